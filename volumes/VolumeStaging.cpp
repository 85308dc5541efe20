// Temporary volumes of a new split set, its lock, and its publication.
#include "volumes/VolumeStaging.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <random>

#include "platform/Paths.h"

namespace {

// A name component stays within the system's 255 bytes with our affixes.
std::string ShortBase(const std::string& archiveName)
{
    const std::string base = platform::ExtractFileName(archiveName);
    return base.size() > 200 ? base.substr(0, 200) : base;
}

constexpr const char* kTemporarySuffix = ".tmp";

constexpr char kTokenLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTokenLength = 8;

std::string RandomToken()
{
    std::random_device device;
    std::string token(kTokenLength, 'a');
    for (char& c : token) c = kTokenLetters[device() % (sizeof kTokenLetters - 1)];
    return token;
}

// Exactly prefix, token, suffix: never a temporary of a set whose name only
// begins like this one's.
bool IsTemporaryName(const std::string& name, const std::string& prefix)
{
    const std::string suffix = kTemporarySuffix;
    if (name.size() != prefix.size() + kTokenLength + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string token = name.substr(prefix.size(), kTokenLength);
    return token.find_first_not_of(kTokenLetters) == std::string::npos;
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
        if (!(rec.Attr & faDirectory) && IsTemporaryName(rec.Name, leaf)) platform::DeleteFile(folder + rec.Name);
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

std::string TVolumeSetStaging::FinalOf(const std::string& temp) const
{
    for (const TStaged& s : staged_)
        if (s.Temp == temp) return s.Final;
    return temp;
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
    writeback_.Start(volume.Handle(), writebackFrom_, size - writebackFrom_);
    writebackFrom_ = size;
}

void TVolumeSetStaging::Publish(const std::string& lastTemp, const std::string& lastFinal)
{
    const bool flush = flush_;
    writeback_.Drain();
    auto fail = [](const char* what, const std::string& name) {
        throw EInOutError(std::string("Cannot ") + what + " file \"" + name + "\". " + std::strerror(errno));
    };
    if (flush)
        for (const TStaged& s : staged_)
            if (!platform::FlushFileNamed(s.Temp)) fail("write", s.Temp == lastTemp ? lastFinal : s.Final);

    // What cannot be replaced is found before anything is.
    for (const TStaged& s : staged_) {
        const std::string& to = s.Temp == lastTemp ? lastFinal : s.Final;
        if (platform::DirectoryExists(to) && !platform::IsSymlink(to)) {
            errno = EISDIR;
            fail("create", to);
        }
    }
    auto rename = [&](const std::string& from, const std::string& to) {
        if (!platform::RenameFile(from, to)) fail("create", to);
        folders_.insert(platform::ExtractFilePath(to));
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
}

void TVolumeSetStaging::FlushFolders()
{
    if (!flush_) return;
    for (const std::string& folder : folders_)
        if (!platform::FlushFolder(folder))
            throw EInOutError("Cannot write folder \"" + folder + "\". " + std::strerror(errno));
}

void TVolumeSetStaging::Discard()
{
    for (const TStaged& s : staged_) platform::DeleteFile(s.Temp);
    staged_.clear();
}
