#pragma once
// File-system services: existence, attributes, MS-DOS stamps, delete,
// rename, folders, directory enumeration with a wildcard and an attribute
// filter, flush to disk.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

// Attribute bits as the archiver knows them.
constexpr uint32_t faReadOnly = 0x01;
constexpr uint32_t faHidden = 0x02;   // name begins with "."
constexpr uint32_t faSysFile = 0x04;  // never set here
constexpr uint32_t faVolumeID = 0x08; // never set here
constexpr uint32_t faDirectory = 0x10;
constexpr uint32_t faArchive = 0x20;  // every regular file
constexpr uint32_t faNormal = 0x80;
constexpr uint32_t faAnyFile = 0x3F;

namespace platform {

bool FileExists(const std::string& name);      // a non-folder entry exists
bool DirectoryExists(const std::string& name); // a folder exists (follows links)
bool PathExists(const std::string& name);      // anything exists

// Attribute bits of the entry, or -1 when it does not exist.
int64_t FileGetAttr(const std::string& name);
// Read-only clears the write bits, its absence gives the owner write
// permission back; other bits are ignored. Returns false on failure.
bool FileSetAttr(const std::string& name, uint32_t attr);

// MS-DOS date-time (date high 16 bits, time low 16 bits) of the last
// modification in local time; -1 when the entry does not exist.
int32_t FileAge(const std::string& name);
bool FileSetDate(const std::string& name, int32_t dosDateTime);
bool FileSetDateFd(int fd, int32_t dosDateTime);

// Conversions between MS-DOS stamps and Unix time, local time zone.
int32_t UnixToDosDateTime(int64_t unixTime);
int64_t DosDateTimeToUnix(int32_t dosDateTime);
int32_t NowDosDateTime();

// What a file holds beside its content: its type and permission bits (the
// st_mode) and its times, in nanoseconds since 1970 (UTC). The creation
// (birth) time is known only where the file system keeps one.
struct TFileMetadata {
    uint32_t Mode = 0;
    int64_t ModifiedNs = 0;
    int64_t AccessedNs = 0;
    bool HasCreated = false;
    int64_t CreatedNs = 0;
};
// Of an open file, or of a named entry (links followed, as the add search
// follows them); false when it cannot be read.
bool FileMetadataFd(int fd, TFileMetadata& out);
bool FileMetadataNamed(const std::string& name, TFileMetadata& out);
// Sets the modification time to the nanosecond where the file system keeps
// it, and the access time when accessedNs is given; otherwise the access
// time stays.
bool SetFileTimesFd(int fd, int64_t modifiedNs, const int64_t* accessedNs = nullptr);
// Gives the file, or the folder at name (a link at the name is not
// followed), the permission bits of mode less the process's umask. Only the
// nine read, write and execute bits are ever set: never set-user-ID,
// set-group-ID or sticky.
bool SetPermissionsFd(int fd, uint32_t mode);
bool SetFolderPermissions(const std::string& name, uint32_t mode);
// Sets the times of the folder at name as SetFileTimesFd does (a link at
// the name is not followed).
bool SetFolderTimes(const std::string& name, int64_t modifiedNs, const int64_t* accessedNs = nullptr);
// The process's file mode creation mask.
uint32_t ProcessUmask();

bool DeleteFile(const std::string& name);
bool RemoveDir(const std::string& name);
// Replaces an existing target (POSIX rename).
bool RenameFile(const std::string& oldName, const std::string& newName);
bool CreateDir(const std::string& name);
// Creates the folder with every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& name);
int64_t FileSize(const std::string& name); // -1 when missing
bool IsSymlink(const std::string& name);
// A symbolic link at `name` (where nothing stands yet) that points to
// `target`; false with errno set when it cannot be made.
bool CreateSymlink(const std::string& target, const std::string& name);
// A character device, FIFO or socket (links followed): it streams bytes but
// holds no content that can be measured and read again.
bool IsStreamOnlyFile(const std::string& name);
// A regular file (links followed): something with content to store.
bool IsRegularFile(const std::string& name);
// A block device (links followed): a disk or partition, whose content is
// as long as the device says.
bool IsBlockDevice(const std::string& name);

// What changes when an open file is written to: its size, its modification
// time and its change time (which no caller can set back), to the
// nanosecond where the file system keeps them.
struct TFileVersion {
    int64_t Size = -1;
    int64_t Modified = 0;
    int64_t Changed = 0;
    bool operator==(const TFileVersion&) const = default;
};
TFileVersion FileVersion(int fd);
// The absolute name with every symbolic link, "." and ".." resolved; empty
// when the entry does not exist or cannot be resolved.
std::string ResolveLinks(const std::string& name);
// Creates a new, empty regular file where nothing exists yet (an existing
// entry or a symbolic link is never opened), with the usual permissions
// (0666 less the umask). False when it exists or cannot be made.
bool CreateNewFile(const std::string& name);
// The same, opened for reading and writing: its handle, or -1 with errno set
// (EEXIST when anything, a link included, stands at the name).
int OpenNewFile(const std::string& name);
// A new regular file without a name in the folder (Linux O_TMPFILE), open
// for reading and writing, with the usual permissions: it vanishes when
// closed unless LinkUnnamedFile gives it a name first, so a process killed
// while writing it leaves nothing. -1 with errno set when the folder's file
// system cannot make one.
int OpenUnnamedFile(const std::string& folder);
// Gives an unnamed file a name where nothing stands yet (an existing entry,
// a link included, is never replaced: EEXIST); false with errno set.
bool LinkUnnamedFile(int fd, const std::string& name);
// The modification time of a regular file (a link at the name is not
// followed), in nanoseconds since 1970; -1 when the name holds no regular file.
int64_t FileModifiedNs(const std::string& name);
// The present time, in the same measure.
int64_t NowNs();
// Removes the regular file at name (never through a link) when it was last
// modified before olderThanNs and no process holds an flock on it: a
// temporary that its writer, killed, left behind. True when it was removed.
bool DeleteAbandonedFile(const std::string& name, int64_t olderThanNs);
// Two names of one file (the same device and inode, links followed).
bool SameFile(const std::string& a, const std::string& b);
// Puts the named file's data on the disk (fsync), without following a link
// at the name; false when it cannot.
bool FlushFileNamed(const std::string& name);
// Asks the system to start writing ranges of files to the disk now, so that
// a later flush finds little left to do. The asking itself can wait for a
// busy disk, so it is done on a thread of its own: the writer goes on.
class TWritebackQueue {
public:
    TWritebackQueue() = default;
    ~TWritebackQueue();
    TWritebackQueue(const TWritebackQueue&) = delete;
    TWritebackQueue& operator=(const TWritebackQueue&) = delete;

    // The range of the open file fd (which may be closed meanwhile).
    void Start(int fd, int64_t offset, int64_t length);
    // Returns once every range asked for has been handed to the system.
    void Drain();

private:
    struct TRange {
        int Fd;
        int64_t Offset;
        int64_t Length;
    };
    void Run();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TRange> ranges_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
// Makes the entries created, renamed or removed in a folder durable.
bool FlushFolder(const std::string& folder);

// An exclusive advisory lock held on a lock file of its own, which is
// removed again when the lock is released. A second holder, in this process
// or another, is refused at once instead of waiting; a refusal names the
// holder.
class TLockFile {
public:
    // Throws ELockBusy naming `subject` and the holder when another holder
    // has the lock ("being used by another process"), EFCreateError when the
    // lock file cannot be made.
    TLockFile(const std::string& lockName, const std::string& subject);
    ~TLockFile();
    TLockFile(const TLockFile&) = delete;
    TLockFile& operator=(const TLockFile&) = delete;

    // Who holds the lock `lockName`, as the system's table of locks and the
    // holder's command line say ("qvt split, process 4242"); empty when
    // nobody can be named.
    static std::string Holder(const std::string& lockName);

private:
    std::string name_;
    int fd_ = -1;
};

struct TSearchRec {
    std::string Name;   // without folder
    uint32_t Attr = 0;  // attribute bits
    int32_t Time = 0;   // MS-DOS stamp
    int64_t Size = 0;
};

// Lists the entries of the folder part of pattern whose names match its
// name part by the add operation's mask rule ("*.*" matches every name,
// ASCII letters ignore case). An entry with hidden, system, volume-label
// or folder bits is returned only when attr holds every one of those bits
// that it has. "." and ".." are returned like any folder.
std::vector<TSearchRec> FindFiles(const std::string& pattern, uint32_t attr);

bool FlushFile(int fd);

} // namespace platform
