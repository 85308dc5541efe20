/*
 * Wraps POSIX and Linux calls for the archiver: existence and attribute tests, conversion between
 * Unix times and packed DOS date-time stamps, nanosecond metadata through statx, setting
 * permissions and times, creating, linking and removing files, folder listing, flushing, a
 * background write-back queue and an exclusive lock file. Failure is reported as false, -1 or an
 * empty string; only TLockFile's constructor throws. Several steps open a file and check that the
 * name still refers to the same device and inode before acting, so that a file replaced under its
 * name is left alone.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/Exception.h"
#include "platform/Paths.h"
#include "primitives/AKMasks.h"

namespace platform {

namespace {

// Attributes of the entry itself when it is a link whose target is missing.
bool StatEntry(const std::string& name, struct stat& st)
{
    // stat follows a link; when it fails, lstat still describes a dangling link itself, so such an
    // entry gets attributes instead of a failure.
    if (::stat(name.c_str(), &st) == 0) return true;
    return ::lstat(name.c_str(), &st) == 0;
}

// The last component of a name, ignoring trailing "/".
std::string LastComponent(const std::string& name)
{
    // Example: "a/b//" trims to "a/b" and yields "b"; "/" stays "/" because end never drops below
    // 1, and the leaf after its only slash is empty.
    size_t end = name.size();
    while (end > 1 && name[end - 1] == '/') --end;
    const std::string trimmed = name.substr(0, end);
    const size_t p = trimmed.rfind('/');
    return p == std::string::npos ? trimmed : trimmed.substr(p + 1);
}

// Enumeration keeps the system's own wildcard reading of a trailing ".*":
// it also stands for no extension at all, so "*.*" lists every name and
// "name.*" lists "name" too. Everything else is the add operation's mask rule.
class TEnumMask {
public:
    // all_ lets "*.*" match every name directly. For any other mask ending in ".*" with something
    // before it, bare_ holds the mask without that suffix, so "name.*" also matches plain "name";
    // ".*" alone gets no bare_.
    explicit TEnumMask(const std::string& mask) : all_(mask == "*.*"), mask_(mask)
    {
        if (mask.size() > 2 && mask.compare(mask.size() - 2, 2, ".*") == 0)
            bare_ = std::make_unique<TMask>(mask.substr(0, mask.size() - 2));
    }
    bool Matches(const std::string& name) const
    {
        return all_ || mask_.Matches(name) || (bare_ && bare_->Matches(name));
    }

private:
    bool all_;
    TMask mask_;
    std::unique_ptr<TMask> bare_;
};

bool IsHiddenName(const std::string& leaf)
{
    // A leading dot marks a hidden name, except the folder entries "." and ".." themselves.
    return !leaf.empty() && leaf[0] == '.' && leaf != "." && leaf != "..";
}

uint32_t AttrOf(const struct stat& st, const std::string& leaf)
{
    // Folders get faDirectory and regular files faArchive; other kinds, such as devices, pipes or
    // a link seen through lstat, get neither. Read-only reflects only the owner's write bit.
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= faDirectory;
    else if (S_ISREG(st.st_mode)) a |= faArchive;
    if ((st.st_mode & S_IWUSR) == 0) a |= faReadOnly;
    if (IsHiddenName(leaf)) a |= faHidden;
    return a;
}

// Packed layout, as UnixToDosDateTime builds it: years since 1980 in bits 25-31, month in 21-24,
// day in 16-20, hour in 11-15, minute in 5-10, seconds halved in 0-4. kDosLast is 2107-12-31
// 23:59:58, the latest stamp the 7-bit year holds.
constexpr int32_t kDosEpoch = (0 << 25) | (1 << 21) | (1 << 16); // 1980-01-01 00:00:00
constexpr int32_t kDosLast = static_cast<int32_t>((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u);

timespec ToTimespec(int32_t dos)
{
    timespec ts {};
    // Whole seconds only; the stamp itself has two-second resolution.
    ts.tv_sec = static_cast<time_t>(DosDateTimeToUnix(dos));
    ts.tv_nsec = 0;
    return ts;
}

} // namespace

bool FileExists(const std::string& name)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
    // A link whose target is missing is still an entry of its folder.
    return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool DirectoryExists(const std::string& name)
{
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& name)
{
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0;
}

int64_t FileGetAttr(const std::string& name)
{
    struct stat st {};
    if (name.empty() || !StatEntry(name, st)) return -1;
    return AttrOf(st, LastComponent(name));
}

bool FileSetAttr(const std::string& name, uint32_t attr)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    if (attr & faReadOnly) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else mode |= S_IWUSR;
    if (mode == (st.st_mode & 07777)) return true;
    return ::chmod(name.c_str(), mode) == 0;
}

int32_t UnixToDosDateTime(int64_t unixTime)
{
    const time_t t = static_cast<time_t>(unixTime);
    struct tm lt {};
    // When the time cannot be broken down, its sign chooses the end of the DOS range to clamp to.
    if (::localtime_r(&t, &lt) == nullptr) return unixTime < 0 ? kDosEpoch : kDosLast;
    const int year = lt.tm_year + 1900;
    // Out-of-range years clamp rather than wrap: 1979 becomes the epoch stamp and 2108 the last
    // one.
    if (year < 1980) return kDosEpoch;
    if (year > 2107) return kDosLast;
    const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(lt.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(lt.tm_mday);
    // A leap second (60) still fits the 5-bit field as 30.
    const uint32_t time = (static_cast<uint32_t>(lt.tm_hour) << 11) | (static_cast<uint32_t>(lt.tm_min) << 5) |
                          static_cast<uint32_t>(lt.tm_sec / 2);
    return static_cast<int32_t>((date << 16) | time);
}

int64_t DosDateTimeToUnix(int32_t dosDateTime)
{
    const auto v = static_cast<uint32_t>(dosDateTime);
    const uint32_t date = v >> 16, time = v & 0xFFFF;
    // Stamps from other tools may hold impossible fields; bring each into range
    // rather than letting mktime roll them into a neighbouring day or year.
    struct tm lt {};
    // The 7-bit year 0..127 becomes tm_year 80..207, that is 1980..2107.
    lt.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
    // Example: month field 0 clamps to January and 15 to December; day 0 becomes 1; a seconds
    // field of 31 (62 s) caps at 59.
    lt.tm_mon = std::clamp(static_cast<int>((date >> 5) & 0x0F), 1, 12) - 1;
    lt.tm_mday = std::max(static_cast<int>(date & 0x1F), 1);
    lt.tm_hour = std::min(static_cast<int>((time >> 11) & 0x1F), 23);
    lt.tm_min = std::min(static_cast<int>((time >> 5) & 0x3F), 59);
    lt.tm_sec = std::min(static_cast<int>(time & 0x1F) * 2, 59);
    // -1 lets mktime work out daylight saving for the local time given.
    lt.tm_isdst = -1;
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = lt.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The day is then capped to the month's length, so 31 April becomes 30 April and 29 February
    // of a non-leap year becomes 28 February.
    const int monthDays = lt.tm_mon == 1 && !leap ? 28 : kDays[lt.tm_mon];
    lt.tm_mday = std::min(lt.tm_mday, monthDays);
    // mktime reads the fields as local time, as localtime_r wrote them in UnixToDosDateTime, so a
    // round trip keeps the wall-clock fields.
    return static_cast<int64_t>(::mktime(&lt));
}

int32_t NowDosDateTime()
{
    return UnixToDosDateTime(static_cast<int64_t>(::time(nullptr)));
}

int32_t FileAge(const std::string& name)
{
    struct stat st {};
    if (name.empty() || !StatEntry(name, st)) return -1;
    // Only whole seconds of the modification time enter the stamp.
    return UnixToDosDateTime(static_cast<int64_t>(st.st_mtim.tv_sec));
}

bool FileSetDate(const std::string& name, int32_t dosDateTime)
{
    // Only the modification time, as the stamp describes; access time stays.
    timespec times[2];
    // UTIME_OMIT in the access slot leaves the access time untouched; tv_sec is ignored there.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = ToTimespec(dosDateTime);
    return ::utimensat(AT_FDCWD, name.c_str(), times, 0) == 0;
}

bool FileSetDateFd(int fd, int32_t dosDateTime)
{
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = ToTimespec(dosDateTime);
    return ::futimens(fd, times) == 0;
}

namespace {

int64_t Nanoseconds(const struct statx_timestamp& t)
{
    // Seconds and nanoseconds are folded into one signed count, which int64 holds for about 292
    // years either side of 1970.
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
}

timespec ToTimespecNs(int64_t ns)
{
    // Floor division, so a time before 1970 keeps a nanosecond part in range.
    int64_t sec = ns / 1'000'000'000;
    // Example: -1 ns gives sec 0 and rem -1 through truncating division, then becomes sec -1, nsec
    // 999999999.
    int64_t rem = ns % 1'000'000'000;
    if (rem < 0) {
        rem += 1'000'000'000;
        --sec;
    }
    timespec ts {};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rem);
    return ts;
}

bool FromStatx(int rc, const struct statx& sx, TFileMetadata& out)
{
    if (rc != 0) return false;
    // out is reset first, so CreatedNs keeps its default when the file system reports no birth
    // time.
    out = TFileMetadata {};
    out.Mode = sx.stx_mode;
    out.ModifiedNs = Nanoseconds(sx.stx_mtime);
    out.AccessedNs = Nanoseconds(sx.stx_atime);
    out.HasCreated = (sx.stx_mask & STATX_BTIME) != 0;
    if (out.HasCreated) out.CreatedNs = Nanoseconds(sx.stx_btime);
    return true;
}

constexpr unsigned kStatxWanted = STATX_BASIC_STATS | STATX_BTIME;
constexpr uint32_t kPermissionBits = 0777;

} // namespace

bool FileMetadataFd(int fd, TFileMetadata& out)
{
    struct statx sx {};
    // An empty path with AT_EMPTY_PATH makes statx describe fd itself.
    return FromStatx(::statx(fd, "", AT_EMPTY_PATH, kStatxWanted, &sx), sx, out);
}

bool FileMetadataNamed(const std::string& name, TFileMetadata& out)
{
    if (name.empty()) return false;
    struct statx sx {};
    // Flags 0 follow a final symbolic link to its target.
    return FromStatx(::statx(AT_FDCWD, name.c_str(), 0, kStatxWanted, &sx), sx, out);
}

bool SetFileTimesFd(int fd, int64_t modifiedNs, const int64_t* accessedNs)
{
    timespec times[2];
    // A null accessedNs leaves the access time as it is; the modification time is set in every
    // case.
    if (accessedNs) {
        times[0] = ToTimespecNs(*accessedNs);
    } else {
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
    }
    times[1] = ToTimespecNs(modifiedNs);
    return ::futimens(fd, times) == 0;
}

uint32_t ProcessUmask()
{
    // Read where the kernel shows it: setting it to read it back would
    // change it for a moment under every other thread of the process.
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return mask & 0777;
    }
    // Fallback when /proc is unreadable: the only other way to read the umask is to set it, so it
    // is set and put back at once.
    const mode_t old = ::umask(022);
    ::umask(old);
    return static_cast<uint32_t>(old) & 0777;
}

bool SetPermissionsFd(int fd, uint32_t mode)
{
    // Only the nine permission bits, less the umask: 0666 under umask 022 becomes 0644.
    return ::fchmod(fd, static_cast<mode_t>(mode & kPermissionBits & ~ProcessUmask())) == 0;
}

bool SetFolderPermissions(const std::string& name, uint32_t mode)
{
    // O_DIRECTORY with O_NOFOLLOW refuses a link or a non-folder at the name, so the change
    // reaches only a real folder.
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = SetPermissionsFd(fd, mode);
    ::close(fd);
    return ok;
}

bool SetFolderTimes(const std::string& name, int64_t modifiedNs, const int64_t* accessedNs)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = SetFileTimesFd(fd, modifiedNs, accessedNs);
    ::close(fd);
    return ok;
}

bool DeleteFile(const std::string& name)
{
    return ::unlink(name.c_str()) == 0;
}

bool RemoveDir(const std::string& name)
{
    return ::rmdir(name.c_str()) == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName)
{
    return ::rename(oldName.c_str(), newName.c_str()) == 0;
}

bool CreateDir(const std::string& name)
{
    // Mode 0777 is reduced by the process umask.
    return ::mkdir(name.c_str(), 0777) == 0;
}

bool ForceDirectories(const std::string& name)
{
    if (name.empty()) return false;
    std::string dir = name;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (DirectoryExists(dir)) return true;
    const size_t p = dir.rfind('/');
    if (p != std::string::npos && p > 0) {
        if (!ForceDirectories(dir.substr(0, p))) return false;
    }
    if (::mkdir(dir.c_str(), 0777) == 0) return true;
    // Another process may have made it meanwhile.
    return errno == EEXIST && DirectoryExists(dir);
}

int64_t FileSize(const std::string& name)
{
    struct stat st {};
    if (name.empty() || !StatEntry(name, st)) return -1;
    if (S_ISDIR(st.st_mode)) return 0;
    if (S_ISBLK(st.st_mode)) {
        // A disk or partition holds what its device says, not what stat does.
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return -1;
        // Seeking to the end yields the device's byte size, which st_size does not give for a
        // block device.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        ::close(fd);
        return end < 0 ? -1 : static_cast<int64_t>(end);
    }
    return static_cast<int64_t>(st.st_size);
}

bool IsSymlink(const std::string& name)
{
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool CreateSymlink(const std::string& target, const std::string& name)
{
    return ::symlink(target.c_str(), name.c_str()) == 0;
}

std::vector<TSearchRec> FindFiles(const std::string& pattern, uint32_t attr)
{
    std::vector<TSearchRec> result;
    const std::string folder = ExtractFilePath(pattern);
    const std::string mask = ExtractFileName(pattern);
    // A pattern ending in "/" names no mask and lists nothing.
    if (mask.empty()) return result;
    const TEnumMask matcher(mask);

    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
    if (!dir) return result;

    constexpr uint32_t kFiltered = faHidden | faSysFile | faVolumeID | faDirectory;
    for (;;) {
        // errno is cleared before each readdir so that an end of folder and a read error can be
        // told apart; both end the listing here.
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (e == nullptr) break;
        const std::string name = e->d_name;
        if (!matcher.Matches(name)) continue;
        struct stat st {};
        if (!StatEntry(folder + name, st)) continue; // vanished meanwhile
        TSearchRec rec;
        rec.Name = name;
        rec.Attr = AttrOf(st, name);
        // An entry carrying any of the hidden, system, volume or folder bits is kept only when
        // attr asks for that bit: with attr 0, folders and dot names are skipped.
        if ((rec.Attr & kFiltered & ~attr) != 0) continue;
        rec.Time = UnixToDosDateTime(static_cast<int64_t>(st.st_mtim.tv_sec));
        // Folders report size 0, as FileSize does.
        rec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
        result.push_back(std::move(rec));
    }
    // The order of readdir depends on the file system; a sorted list makes
    // the archives built from it reproducible.
    std::sort(result.begin(), result.end(), [](const TSearchRec& a, const TSearchRec& b) { return a.Name < b.Name; });
    return result;
}

bool FlushFile(int fd)
{
    return ::fsync(fd) == 0;
}

std::string ResolveLinks(const std::string& name)
{
    if (name.empty()) return std::string();
    // realpath with a null buffer allocates its result, hence the free; a missing component gives
    // an empty string.
    char* real = ::realpath(name.c_str(), nullptr);
    if (real == nullptr) return std::string();
    std::string result = real;
    std::free(real);
    return result;
}

bool CreateNewFile(const std::string& name)
{
    const int fd = OpenNewFile(name);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int OpenNewFile(const std::string& name)
{
    int fd;
    do {
        // O_EXCL with O_NOFOLLOW fails when anything, a link included, already has the name; an
        // interrupted open is retried.
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenUnnamedFile(const std::string& folder)
{
    // Without /proc such a file could be named only with a privilege.
    if (::access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd;
    do {
        // O_TMPFILE makes a file with no name in the folder; LinkUnnamedFile can give it one
        // later.
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool LinkUnnamedFile(int fd, const std::string& name)
{
    // Through /proc, which needs no privilege; AT_EMPTY_PATH serves where
    // /proc is not mounted and the process may use it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // A taken name ends the attempt, since the second way would meet the same name.
    if (errno == EEXIST) return false;
    const int first = errno;
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    // The first failure's errno is reported unless the second attempt found the name taken.
    if (errno != EEXIST) errno = first;
    return false;
}

int64_t FileModifiedNs(const std::string& name)
{
    struct stat st {};
    // Only regular files count; a link at the name gives -1 because lstat does not follow it.
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

int64_t NowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool DeleteAbandonedFile(const std::string& name, int64_t olderThanNs)
{
    const int64_t modified = FileModifiedNs(name);
    // Example: a file last modified at 100 s is a candidate only when olderThanNs is above 100 s.
    if (modified < 0 || modified >= olderThanNs) return false;
    int fd;
    do {
        // O_NONBLOCK and O_NOFOLLOW keep the open from waiting on a FIFO or following a link
        // placed at the name.
        fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    bool removed = false;
    // Its writer holds the lock for as long as it lives; the name must still
    // be this file once the lock is ours.
    struct stat held {}, named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino && S_ISREG(named.st_mode))
        removed = ::unlink(name.c_str()) == 0;
    ::close(fd);
    return removed;
}

bool IsStreamOnlyFile(const std::string& name)
{
    struct stat st {};
    // True for character devices, FIFOs and sockets, which can only be read or written as streams.
    return ::stat(name.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool IsRegularFile(const std::string& name)
{
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsBlockDevice(const std::string& name)
{
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

TFileVersion FileVersion(int fd)
{
    struct stat st {};
    TFileVersion v;
    // When fstat fails, the default-constructed version is returned.
    if (::fstat(fd, &st) != 0) return v;
    v.Size = static_cast<int64_t>(st.st_size);
    v.Modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // Changed is the inode change time, which also moves when permissions or links change, so the
    // three fields together catch more than content edits.
    v.Changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return v;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    // Same device and inode means the same file, whatever names or links lead to it.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

namespace {

bool FlushOpened(const std::string& name, int flags)
{
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool FlushFileNamed(const std::string& name)
{
    // O_NONBLOCK avoids hanging on a FIFO; O_NOFOLLOW refuses a link at the name.
    return FlushOpened(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
}

TWritebackQueue::~TWritebackQueue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stopping_ is set under the mutex so that Run cannot miss it between its check and its
        // wait.
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Ranges still queued when the worker stopped are closed without their write-back hint.
    for (const TRange& r : ranges_) ::close(r.Fd);
}

void TWritebackQueue::Start(int fd, int64_t offset, int64_t length)
{
    // An empty or negative range has nothing to hint.
    if (length <= 0) return;
    // A handle of its own, so that the writer may close the file meanwhile;
    // opened afresh, not duplicated, so that it holds none of the writer's
    // locks. Without /proc the hint is given here and now.
    const int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (own < 0) {
        ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ranges_.push_back({own, offset, length});
        // The worker starts with the first queued range and then lives until destruction.
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
}

void TWritebackQueue::Drain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns once the queue is empty and the worker is not inside sync_file_range, so write-back
    // has been started for every queued range.
    changed_.wait(lock, [this] { return ranges_.empty() && !busy_; });
}

void TWritebackQueue::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !ranges_.empty(); });
        if (stopping_) return;
        const TRange r = ranges_.front();
        ranges_.pop_front();
        // busy_ tells Drain that a range has left the queue but is still being handled while the
        // lock is released.
        busy_ = true;
        lock.unlock();
        ::sync_file_range(r.Fd, r.Offset, r.Length, SYNC_FILE_RANGE_WRITE);
        ::close(r.Fd);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

bool FlushFolder(const std::string& folder)
{
    // Syncing the folder itself makes its entries, such as a new or renamed name, durable.
    return FlushOpened(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
}

namespace {

// The command line of a process, as "program command": the program's own
// name and its first argument that is no option.
std::string CommandOf(long pid)
{
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "rb");
    if (!f) return std::string();
    std::string all;
    char buffer[4096];
    // cmdline holds the arguments separated by NUL bytes.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) all.append(buffer, n);
    std::fclose(f);
    std::vector<std::string> args;
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\0', at);
        args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (args.empty()) return std::string();
    // Example: arguments /usr/bin/tool, -v, add, x give "tool add"; control and non-ASCII bytes
    // are then dropped.
    std::string text = LastComponent(args[0]);
    for (size_t i = 1; i < args.size(); ++i)
        if (!args[i].empty() && args[i][0] != '-') {
            text += " " + args[i];
            break;
        }
    std::string shown;
    for (const char c : text)
        if (c >= 0x20 && c < 0x7f) shown += c;
    return shown;
}

} // namespace

std::string TLockFile::Holder(const std::string& lockName)
{
    struct stat st {};
    // With no entry at the name there is nothing to look up.
    if (::lstat(lockName.c_str(), &st) != 0) return std::string();
    // The system's table of locks names the process behind each.
    std::FILE* f = std::fopen("/proc/locks", "r");
    if (!f) return std::string();
    char line[512];
    char device[64];
    // The device:inode form of /proc/locks, major and minor in hex, to compare against each line.
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    long pid = -1;
    while (pid < 0 && std::fgets(line, sizeof line, f)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF"; a waiter's line
        // has "->" after the number.
        char kind[32], mode[32], access[32], where[64];
        long owner = 0;
        if (std::strstr(line, "->") == nullptr &&
            std::sscanf(line, "%*s %31s %31s %31s %ld %63s", kind, mode, access, &owner, where) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(where, device) == 0)
            pid = owner;
    }
    std::fclose(f);
    // No FLOCK holder was found: empty, and the caller leaves the holder out of its message.
    if (pid <= 0) return std::string();
    const std::string command = CommandOf(pid);
    // Example: "tool add, process 4242", or just "process 4242" when the command line cannot be
    // read.
    return (command.empty() ? std::string() : command + ", ") + "process " + std::to_string(pid);
}

TLockFile::TLockFile(const std::string& lockName, const std::string& subject) : name_(lockName)
{
    // Each failure closes any open handle, then throws ELockBusy when another holder has the lock
    // and EFCreateError for every other cause; the message names subject, not the lock file.
    auto refuse = [&](const std::string& reason, bool busy) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        const std::string message = "Cannot create file \"" + subject + "\". " + reason;
        if (busy) throw ELockBusy(message);
        throw EFCreateError(message);
    };
    // The lock file may be removed by its holder between our open and our
    // lock: a lock taken on a file no longer at the name locks nothing, so
    // the name is checked again once the lock is held.
    for (int attempt = 0; attempt < 100; ++attempt) {
        do {
            fd_ = ::open(name_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) refuse(std::strerror(errno), false);
        int rc;
        do {
            rc = ::flock(fd_, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for it.
        if (rc != 0 && errno == EWOULDBLOCK) {
            const std::string holder = Holder(name_);
            refuse(std::string("The process cannot access the file because it is being used by another process") +
                       (holder.empty() ? "." : " (" + holder + ")."),
                   true);
        }
        if (rc != 0) refuse(std::strerror(errno), false);
        struct stat held {}, named {};
        if (::fstat(fd_, &held) == 0 && ::lstat(name_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return;
        ::close(fd_);
        // The name now points elsewhere, so this handle is dropped and the name opened again.
        fd_ = -1;
    }
    // After 100 attempts in which the name kept changing, it gives up with the text for EAGAIN.
    refuse(std::strerror(EAGAIN), false);
}

TLockFile::~TLockFile()
{
    // A handle of -1 means nothing is held.
    if (fd_ < 0) return;
    // Removed while still held, so that nobody locks the file being removed;
    // only while the name is still ours.
    struct stat held {}, named {};
    if (::fstat(fd_, &held) == 0 && ::lstat(name_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        ::unlink(name_.c_str());
    ::close(fd_);
}

} // namespace platform
