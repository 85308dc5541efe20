#pragma once
// Streams with 64-bit positions and a settable size.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"

// Open-mode values: access in the low two bits, sharing in the next four.
constexpr uint16_t fmCreate = 0xFFFF;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

enum class SeekOrigin { Begin, Current, End };

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual int64_t Size();
    // Truncates or extends; the position is kept unless it lies beyond the new end.
    virtual void SetSize(int64_t newSize) = 0;

    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Begin); }
    // Exactly count bytes or EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source's position (through TransferFrom); count
    // 0 copies the whole source from its start. Returns the bytes copied; a
    // short source -> EReadError, a failed write -> EWriteError.
    int64_t CopyFrom(TStream& source, int64_t count);
    // Moves up to count bytes from source's position to this stream's
    // position, advancing both; returns the bytes moved, fewer when the
    // source ends or a write fails (as Read and Write report it).
    virtual int64_t TransferFrom(TStream& source, int64_t count);
    // What the system said (an errno value) when the last read or write of
    // this stream came up short; 0 when it simply ended or never failed.
    virtual int LastError() const { return 0; }
};

// The system's reason for an errno value with the file it concerns, as
// failures append it to their message: "No space left on device (f_003.qvt)".
std::string SystemErrorCause(int error, const std::string& file);
// The same for the last failure of a stream, naming its file where it has one.
std::string StreamErrorCause(const TStream& stream);

class TFileStream : public TStream {
public:
    // mode: fmCreate, or access | share. A share mode that denies writing
    // (exclusive, deny write) holds an advisory lock so a second writer fails.
    // Throws EFCreateError (fmCreate) or EFOpenError.
    TFileStream(const std::string& fileName, uint16_t mode);
    ~TFileStream() override;
    // A new file at a name where nothing stands yet, never through a link,
    // opened for reading and writing under the creator's lock; null when
    // something (a link included) is already there. Other failures throw
    // EFCreateError.
    static std::unique_ptr<TFileStream> CreateNew(const std::string& fileName);
    // Takes over an open handle (closed with the stream); fileName is the
    // name the stream goes by in messages.
    static std::unique_ptr<TFileStream> Adopt(int handle, const std::string& fileName);
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t newSize) override;
    // Between two files the bytes are spliced inside the kernel, never
    // passing through this process; where the kernel cannot, they are read
    // and written as usual.
    int64_t TransferFrom(TStream& source, int64_t count) override;
    // The same, by the kernel's own file copy first, which shares extents
    // where the file system can and otherwise copies in the page cache
    // without a pipe between; where the kernel cannot copy between the two
    // files, TransferFrom goes on.
    int64_t CopyRangeFrom(TFileStream& source, int64_t count);
    // A reader of this file at any offset, reader(buffer, count, offset),
    // that leaves the position alone; it may run on another thread beside
    // the stream's other calls. It holds the handle, not the stream, so that
    // a stream closed meanwhile gives a failed read, not a dangling object.
    std::function<int64_t(void* buffer, int64_t count, int64_t offset)> PositionalReader() const;

    const std::string& FileName() const { return fileName_; }
    // The open file was renamed: its messages name it so from now on.
    void Renamed(const std::string& newName) { fileName_ = newName; }
    int Handle() const { return fd_; }
    int LastError() const override { return lastError_; }
    // fsync; returns false when the OS refused.
    bool Flush();

private:
    struct TAdopt {};
    TFileStream(TAdopt, const std::string& fileName, int handle) : fileName_(fileName), fd_(handle) {}
    // Counts a change of the file for platform::WritesTo.
    void Changed();
    std::string fileName_;
    int fd_ = -1;
    int lastError_ = 0;
    uint64_t device_ = 0, inode_ = 0;
    bool identified_ = false;
};

namespace platform {

// A file by its device and inode, whatever names it goes by.
struct TFileKey {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator<(const TFileKey& o) const { return Device != o.Device ? Device < o.Device : Inode < o.Inode; }
    bool operator==(const TFileKey& o) const { return Device == o.Device && Inode == o.Inode; }
};
// The key of the open file fd; false when the system cannot say.
bool FileKeyOf(int fd, TFileKey& key);

// Every change of a watched file through any TFileStream of this process
// (a write, a transfer into it, a new size), whichever handle or name it
// was opened by, is counted, so that a digest taken of the file can prove
// it is still current: the count read before the digest's first read
// equals the count now. Watches nest; the count lives while one does.
void WatchWrites(const TFileKey& key);
void UnwatchWrites(const TFileKey& key);
// The changes of a watched file so far (0 for a file not watched).
uint64_t WritesTo(const TFileKey& key);

} // namespace platform

// A descriptor read or written from start to end only: a pipe, a terminal,
// standard input or output. Its length is known only once it has ended, so
// Size() is -1 (the store pipeline then reads it to its end). Seeking only
// tells the position; the descriptor is not closed.
class TPipeStream : public TStream {
public:
    TPipeStream(int handle, std::string name) : fd_(handle), name_(std::move(name)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return -1; }
    void SetSize(int64_t newSize) override;
    int LastError() const override { return lastError_; }
    const std::string& FileName() const { return name_; }

private:
    int fd_;
    std::string name_;
    int64_t pos_ = 0;
    int lastError_ = 0;
};

// Takes bytes and forgets them: where an item is read only to check it.
class TNullStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return size_; }
    void SetSize(int64_t newSize) override { size_ = newSize; }

private:
    int64_t pos_ = 0, size_ = 0;
};

class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t newSize) override;

    void Clear() { data_.clear(); pos_ = 0; }
    uint8_t* Memory() { return data_.data(); }
    const uint8_t* Memory() const { return data_.data(); }
    // Replaces the content with the whole of source (from its start).
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& dest);

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};
