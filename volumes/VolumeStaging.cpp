// Temporary volumes of a new split set, its lock, and its publication.
#include "volumes/VolumeStaging.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/Paths.h"
#include "platform/System.h"

namespace {

// A name component stays within the system's 255 bytes with our affixes.
std::string ShortBase(const std::string& archiveName)
{
    const std::string base = platform::ExtractFileName(archiveName);
    // 200 bytes leaves room for the leading dot, ".arkiva-", an eight-character token and ".tmp"
    // within a 255-byte name.
    return base.size() > 200 ? base.substr(0, 200) : base;
}

constexpr const char* kTemporarySuffix = ".tmp";

constexpr char kTokenLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTokenLength = 8;

std::string RandomToken()
{
    std::random_device device;
    std::string token(kTokenLength, 'a');
    // sizeof counts the terminating NUL, hence the minus one: each of the eight places takes one
    // of 36 characters.
    for (char& c : token) c = kTokenLetters[device() % (sizeof kTokenLetters - 1)];
    return token;
}

// Exactly prefix, token, suffix: never a temporary of a set whose name only
// begins like this one's.
bool IsTemporaryName(const std::string& name, const std::string& prefix)
{
    const std::string suffix = kTemporarySuffix;
    // The lock's name, the prefix plus "lock", fails the length and suffix tests, so sweeping
    // temporaries never deletes the lock.
    if (name.size() != prefix.size() + kTokenLength + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string token = name.substr(prefix.size(), kTokenLength);
    return token.find_first_not_of(kTokenLetters) == std::string::npos;
}

} // namespace

std::string TVolumeSetStaging::TemporaryPrefix(const std::string& archiveName)
{
    // For "dir/set.zip" this gives "dir/.set.zip.arkiva-"; the leading dot hides every name built
    // on it.
    return platform::ExtractFilePath(archiveName) + "." + ShortBase(archiveName) + ".arkiva-";
}

std::string TVolumeSetStaging::HiddenName(const std::string& archiveName, const std::string& folder,
                                          const char* suffix, const char* fixed)
{
    const std::string head = folder + platform::ExtractFileName(TemporaryPrefix(archiveName));
    // Only the prefix's file part is kept and placed in `folder`, which may differ from the
    // archive's folder. A non-empty `fixed` gives a fixed name (the lock's); otherwise a random
    // token and `suffix` follow.
    return *fixed ? head + fixed : head + RandomToken() + suffix;
}

std::string TVolumeSetStaging::LockName(const std::string& archiveName)
{
    return HiddenName(archiveName, platform::ExtractFilePath(archiveName), "", "lock");
}

// ---- the set's lock ----

namespace {

// The sets whose TSetLock this process holds, by their lock's full name.
std::mutex gHeldLock;
// Counts per set, so nested TSetLocks in one process share one lock file; the key is the expanded
// path so that relative and absolute spellings of one set meet.
std::map<std::string, int> gHeld;

std::string LockKey(const std::string& archiveName)
{
    return platform::ExpandFileName(TVolumeSetStaging::LockName(archiveName));
}

} // namespace

TSetLock::TSetLock(const std::string& archiveName, int waitSeconds) : key_(LockKey(archiveName))
{
    {
        std::lock_guard<std::mutex> guard(gHeldLock);
        // Already held here: only the count grows, and this instance neither takes a lock file nor
        // resolves again.
        if (gHeld.count(key_) != 0) {
            ++gHeld[key_];
            return;
        }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    // A busy lock is retried every 100 ms until waitSeconds pass or an interrupt signal arrives;
    // the error then names the holder when the lock file tells one.
    for (;;) {
        try {
            lock_ = std::make_unique<platform::TLockFile>(TVolumeSetStaging::LockName(archiveName), archiveName);
            break;
        } catch (const ELockBusy&) {
            if (std::chrono::steady_clock::now() >= until || platform::InterruptSignal() != 0) {
                const std::string holder = platform::TLockFile::Holder(TVolumeSetStaging::LockName(archiveName));
                throw ELockBusy("Cannot use \"" + archiveName + "\": it is being used by another process" +
                                (holder.empty() ? std::string() : " (" + holder + ")") + "; nothing was changed");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    {
        std::lock_guard<std::mutex> guard(gHeldLock);
        // Counted before Resolve, so HeldHere already reports the set as held while the record is
        // finished or undone.
        ++gHeld[key_];
    }
    try {
        TSetPublication::Resolve(archiveName);
    } catch (...) {
        // A throwing constructor runs no destructor, so the count is taken back here; lock_, a
        // member, is still destroyed, releasing the lock file.
        std::lock_guard<std::mutex> guard(gHeldLock);
        if (--gHeld[key_] == 0) gHeld.erase(key_);
        throw;
    }
}

TSetLock::~TSetLock()
{
    std::lock_guard<std::mutex> guard(gHeldLock);
    // The lock file itself goes when lock_ is destroyed after this body; nested instances hold
    // none.
    if (--gHeld[key_] == 0) gHeld.erase(key_);
}

bool TSetLock::HeldHere(const std::string& archiveName)
{
    std::lock_guard<std::mutex> guard(gHeldLock);
    return gHeld.count(LockKey(archiveName)) != 0;
}

void TSetLock::FinishInterrupted(const std::string& archiveName)
{
    // Checks for a record first, so no lock is taken when nothing was left; otherwise the lock's
    // constructor resolves the record (unless this process already holds the set) and the lock is
    // dropped at the end of the scope.
    if (!TSetPublication::Pending(archiveName)) return;
    // A process publishing the set right now holds the lock only briefly.
    TSetLock lock(archiveName, 30);
}

// ---- staging ----

TVolumeSetStaging::TVolumeSetStaging(const std::string& archiveName, bool flush)
    : archive_(archiveName), prefix_(TemporaryPrefix(archiveName)), flush_(flush)
{
    if (!TSetLock::HeldHere(archiveName)) {
        // Not held by this process: the lock is taken once, with no retry, and a left record is
        // resolved before anything is staged; a TSetLock already held here has resolved it.
        lock_ = std::make_unique<platform::TLockFile>(LockName(archiveName), archiveName);
        TSetPublication::Resolve(archiveName);
    }

    // Holding the lock, no split of this name is running: what its
    // temporaries' names still stand for was left by a killed one.
    const std::string folder = platform::ExtractFilePath(prefix_);
    const std::string leaf = platform::ExtractFileName(prefix_);
    std::vector<platform::TSearchRec> entries;
    try {
        // Only the archive's own folder is searched; an empty folder means the current one.
        entries = platform::FindFiles((folder.empty() ? "./" : folder) + "*.*", faAnyFile);
    } catch (const std::exception&) {
        return; // an unreadable folder: creating the volumes will say so
    }
    for (const platform::TSearchRec& rec : entries)
        if (!(rec.Attr & faDirectory) && IsTemporaryName(rec.Name, leaf)) platform::DeleteFile(folder + rec.Name);
}

TVolumeSetStaging::~TVolumeSetStaging()
{
    // After Publish staged_ is empty, so this deletes only temporaries never published, including
    // those left when publishing threw.
    Discard();
}

std::unique_ptr<TFileStream> TVolumeSetStaging::CreateVolume(const std::string& finalName)
{
    // Beside the final name, so that publishing is a rename within a folder.
    const std::string folder = platform::ExtractFilePath(finalName);
    // Up to 100 random names are tried; a null stream means the name was already taken.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = HiddenName(archive_, folder, kTemporarySuffix);
        std::unique_ptr<TFileStream> stream;
        try {
            stream = TFileStream::CreateNew(temp);
        } catch (EFCreateError& e) {
            // Named after the file the user knows, not the temporary.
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
        if (s.Temp == temp || s.Final == temp) return s.Final;
    return temp;
}

std::string TVolumeSetStaging::TemporaryOf(const std::string& finalName) const
{
    for (const TStaged& s : staged_)
        if (s.Final == finalName) return s.Temp;
    return std::string();
}

std::vector<TPublishedFile> TVolumeSetStaging::Staged() const
{
    std::vector<TPublishedFile> files;
    // The last volume is listed under the name given to SetLastVolume, not the one it was created
    // for.
    for (const TStaged& s : staged_) files.push_back({s.Temp, s.Temp == lastTemp_ ? lastFinal_ : s.Final});
    return files;
}

void TVolumeSetStaging::Drop(const std::string& finalName)
{
    drops_.push_back(finalName);
}

void TVolumeSetStaging::Keep(const std::string& name)
{
    // Kept names are compared with drops by SameFile at Publish, so a differently spelled path to
    // the same file still protects it.
    kept_.push_back(name);
}

void TVolumeSetStaging::Written(TFileStream& volume, bool closing)
{
    // Large enough steps that the disk sees long runs, small enough that
    // little waits at the end.
    constexpr int64_t kStep = 8 << 20;
    // While a temporary is unsettled its close is held in closedUnsettled_, and Settled reports it
    // once the last count is gone.
    if (closing && closed_) {
        if (unsettled_.count(volume.FileName()))
            closedUnsettled_.insert(volume.FileName());
        else
            closed_(volume.FileName());
    }
    if (!flush_) return;
    if (volume.FileName() != writebackFile_) {
        writebackFile_ = volume.FileName();
        writebackFrom_ = 0;
    }
    const int64_t size = volume.Size();
    // Writeback starts per 8 MiB past the last started offset: at 20 MiB from 0 it starts 0 to 20
    // MiB, then waits until 28 MiB; closing starts whatever remains, however small. A new file
    // name restarts from offset 0.
    if (size - writebackFrom_ < kStep && !closing) return;
    writeback_.Start(volume.Handle(), writebackFrom_, size - writebackFrom_);
    writebackFrom_ = size;
}

void TVolumeSetStaging::Unsettled(const std::string& temp)
{
    ++unsettled_[temp];
}

void TVolumeSetStaging::Settled(const std::string& temp)
{
    const auto it = unsettled_.find(temp);
    // Unknown temporaries are ignored; a count still above zero keeps the close held back.
    if (it == unsettled_.end() || --it->second > 0) return;
    unsettled_.erase(it);
    if (closedUnsettled_.erase(temp) && closed_) closed_(temp);
}

void TVolumeSetStaging::SetLastVolume(const std::string& lastTemp, const std::string& lastFinal)
{
    std::string temp = lastTemp;
    // Given by either of its names.
    for (const TStaged& s : staged_)
        if (s.Final == lastTemp || s.Temp == lastTemp) temp = s.Temp;
    lastTemp_ = temp;
    lastFinal_ = lastFinal;
}

void TVolumeSetStaging::Publish(const std::string& lastTemp, const std::string& lastFinal)
{
    SetLastVolume(lastTemp, lastFinal);
    Publish();
}

void TVolumeSetStaging::Publish()
{
    // Started writeback is waited for first. With flush_, every temporary must reach the disk
    // before any name changes, and a failure throws under the name the user knows.
    writeback_.Drain();
    std::vector<TPublishedFile> files;
    std::vector<TPublishedFile> last;
    for (const TStaged& s : staged_) {
        if (flush_ && !platform::FlushFileNamed(s.Temp)) {
            const int error = errno;
            throw EInOutError("Cannot write file \"" + (s.Temp == lastTemp_ ? lastFinal_ : s.Final) + "\". " +
                              std::strerror(error));
        }
        // The last volume, which lists the set, goes last: until then an
        // older set's directory still describes that older set.
        if (s.Temp == lastTemp_)
            last.push_back({s.Temp, lastFinal_});
        else
            files.push_back({s.Temp, s.Final});
    }
    files.insert(files.end(), last.begin(), last.end());
    std::vector<std::string> drops;
    for (const std::string& d : drops_)
        if (std::none_of(kept_.begin(), kept_.end(), [&](const std::string& k) { return platform::SameFile(d, k); }))
            drops.push_back(d);
    // If this throws, staged_ and drops_ stay as they were, so the destructor's Discard deletes
    // whatever temporaries remain.
    TSetPublication::Publish(archive_, files, drops, flush_);
    // Published: nothing of it is a temporary any more.
    staged_.clear();
    drops_.clear();
}

void TVolumeSetStaging::Discard()
{
    for (const TStaged& s : staged_) platform::DeleteFile(s.Temp);
    staged_.clear();
    drops_.clear();
}
