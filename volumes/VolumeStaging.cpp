// Temporary volumes of a new split set, its lock, and its publication.
#include "volumes/VolumeStaging.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <random>
#include <set>

#include "platform/Paths.h"

namespace {

// A name component stays within the system's 255 bytes with our affixes.
std::string ShortBase(const std::string& archiveName)
{
    const std::string base = platform::ExtractFileName(archiveName);
    return base.size() > 200 ? base.substr(0, 200) : base;
}

constexpr const char* kTemporarySuffix = ".tmp";

std::string RandomToken()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string token(8, 'a');
    for (char& c : token) c = kLetters[device() % (sizeof kLetters - 1)];
    return token;
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::string TVolumeSetStaging::TemporaryPrefix(const std::string& archiveName)
{
    return platform::ExtractFilePath(archiveName) + "." + ShortBase(archiveName) + ".arkiva-";
}

std::string TVolumeSetStaging::LockName(const std::string& archiveName)
{
    return platform::ExtractFilePath(archiveName) + "." + ShortBase(archiveName) + ".arkiva-lock";
}

TVolumeSetStaging::TVolumeSetStaging(const std::string& archiveName, bool flush)
    : prefix_(TemporaryPrefix(archiveName)), flush_(flush)
{
    lock_ = std::make_unique<platform::TLockFile>(LockName(archiveName), archiveName);

    // Holding the lock, no split of this name is running: what its
    // temporaries' names still stand for was left by a killed one.
    const std::string folder = platform::ExtractFilePath(prefix_);
    const std::string leaf = platform::ExtractFileName(prefix_);
    std::vector<platform::TSearchRec> entries;
    try {
        entries = platform::FindFiles((folder.empty() ? "./" : folder) + "*.*", faAnyFile);
    } catch (const std::exception&) {
        return; // an unreadable folder: creating the volumes will say so
    }
    for (const platform::TSearchRec& rec : entries)
        if (!(rec.Attr & faDirectory) && rec.Name.compare(0, leaf.size(), leaf) == 0 &&
            EndsWith(rec.Name, kTemporarySuffix))
            platform::DeleteFile(folder + rec.Name);
}

TVolumeSetStaging::~TVolumeSetStaging()
{
    Discard();
}

std::unique_ptr<TFileStream> TVolumeSetStaging::CreateVolume(const std::string& finalName)
{
    // Beside the final name, so that publishing is a rename within a folder.
    const std::string prefix = platform::ExtractFilePath(finalName) + platform::ExtractFileName(prefix_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = prefix + RandomToken() + kTemporarySuffix;
        std::unique_ptr<TFileStream> stream;
        try {
            stream = TFileStream::CreateNew(temp);
        } catch (EFCreateError& e) {
            // Named after the volume the user knows, not the temporary.
            std::string message = e.Message();
            const size_t at = message.find(temp);
            if (at != std::string::npos) message.replace(at, temp.size(), finalName);
            e.SetMessage(message);
            throw;
        }
        if (!stream) continue; // that name is taken: draw another
        staged_.push_back({temp, finalName});
        return stream;
    }
    throw EFCreateError("Cannot create file \"" + finalName + "\". " + std::strerror(EEXIST));
}

std::string TVolumeSetStaging::TemporaryOf(const std::string& finalName) const
{
    for (const TStaged& s : staged_)
        if (s.Final == finalName) return s.Temp;
    return std::string();
}

void TVolumeSetStaging::Written(TFileStream& volume, bool closing)
{
    // Large enough steps that the disk sees long runs, small enough that
    // little waits at the end.
    constexpr int64_t kStep = 8 << 20;
    if (!flush_) return;
    if (volume.FileName() != writebackFile_) {
        writebackFile_ = volume.FileName();
        writebackFrom_ = 0;
    }
    const int64_t size = volume.Size();
    if (size - writebackFrom_ < kStep && !closing) return;
    platform::StartWriteback(volume.Handle(), writebackFrom_, size - writebackFrom_);
    writebackFrom_ = size;
}

void TVolumeSetStaging::Publish(const std::string& lastTemp, const std::string& lastFinal)
{
    const bool flush = flush_;
    auto fail = [](const char* what, const std::string& name) {
        throw EInOutError(std::string("Cannot ") + what + " file \"" + name + "\". " + std::strerror(errno));
    };
    if (flush)
        for (const TStaged& s : staged_)
            if (!platform::FlushFileNamed(s.Temp)) fail("write", s.Temp == lastTemp ? lastFinal : s.Final);

    std::set<std::string> folders;
    auto rename = [&](const std::string& from, const std::string& to) {
        if (!platform::RenameFile(from, to)) fail("create", to);
        folders.insert(platform::ExtractFilePath(to));
    };
    // The last volume, which lists the set, goes last: until then an older
    // set's directory still describes that older set.
    std::vector<TStaged> pending;
    pending.swap(staged_);
    try {
        for (size_t i = 0; i < pending.size(); ++i) {
            if (pending[i].Temp == lastTemp) continue;
            rename(pending[i].Temp, pending[i].Final);
            pending[i].Temp.clear();
        }
        rename(lastTemp, lastFinal);
    } catch (...) {
        for (const TStaged& s : pending)
            if (!s.Temp.empty() && s.Temp != lastTemp) staged_.push_back(s);
        if (platform::FileExists(lastTemp)) staged_.push_back({lastTemp, lastFinal});
        throw;
    }
    if (flush)
        for (const std::string& folder : folders)
            if (!platform::FlushFolder(folder)) fail("write", folder);
}

void TVolumeSetStaging::Discard()
{
    for (const TStaged& s : staged_) platform::DeleteFile(s.Temp);
    staged_.clear();
}
