#pragma once
// The packets of PAR 2.0 files: building them, and reading every packet of a
// file that passes its own MD5 check, whatever else the file holds.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace recovery {

using TDigest = std::array<uint8_t, 16>;

// Streaming MD5 (OpenSSL).
class TMd5 {
public:
    TMd5();
    ~TMd5();
    TMd5(const TMd5& other);
    TMd5& operator=(const TMd5&) = delete;
    void Update(const void* data, size_t size);
    // Adds `count` zero bytes.
    void UpdateZeros(uint64_t count);
    TDigest Final();

private:
    void* ctx_;
};

TDigest Md5Of(const void* data, size_t size);

constexpr size_t kHeaderSize = 64;
// What the Creator packet of our files says.
inline constexpr const char* kCreatorText = "QVT Zedidoru 0.1.2";
constexpr int64_t kFirstBytes = 16384; // the "first 16 KiB" hash of FileDesc

// File IDs in the order of the Main packet: as 16-byte little-endian numbers.
bool IdLess(const TDigest& a, const TDigest& b);

TDigest FileIdOf(const TDigest& md5First16k, uint64_t length, const std::string& name);

struct TSliceCheck {
    TDigest Md5{};
    uint32_t Crc = 0;
};

// One input file of a recovery set, as the packets describe it.
struct TFileEntry {
    TDigest Id{}, Md5{}, Md5First16k{};
    uint64_t Length = 0;
    std::string Name;
    std::vector<TSliceCheck> Slices; // empty without an IFSC packet
    bool Described = false;           // a FileDesc packet was found
};

// Packet types.
extern const char kTypeMain[16], kTypeFileDesc[16], kTypeIfsc[16], kTypeRecvSlice[16], kTypeCreator[16];

// A whole packet: header with its MD5, then body (a multiple of 4 bytes).
std::string MakePacket(const TDigest& setId, const char* type, const std::string& body);
std::string MainBody(uint64_t sliceSize, const std::vector<TDigest>& sortedIds);
std::string FileDescBody(const TFileEntry& file);
std::string IfscBody(const TFileEntry& file);
std::string CreatorBody(const std::string& text);
// The header of a recovery slice packet of `sliceSize` bytes with the
// exponent, without its MD5 (bytes 16-31 zero); the MD5 covers header bytes
// 32-67 and the slice.
std::string RecvSliceHead(const TDigest& setId, uint32_t exponent, uint64_t sliceSize);

// A recovery slice found in a file; its packet's MD5 is checked only when
// it is used (reading it costs as much as using it).
struct TRecoverySlice {
    std::string File;
    int64_t PacketOffset = 0;
    int64_t PacketLength = 0;
    uint32_t Exponent = 0;
    TDigest PacketMd5{};
    int64_t DataOffset() const { return PacketOffset + 68; }
};

// What the valid packets of one recovery set say.
struct TRecoverySet {
    TDigest Id{};
    bool HasMain = false;
    uint64_t SliceSize = 0;
    std::vector<TDigest> FileIds; // the recovery set's files, in Main order
    std::map<TDigest, TFileEntry> Files;
    std::vector<TRecoverySlice> Slices;
    std::vector<std::string> SourceFiles; // the PAR files its packets came from
};

// Reads every packet of the PAR file `path` that passes its MD5 check (the
// recovery slices' MD5 excepted, see above) into `sets`, by recovery set ID.
// Damaged or foreign bytes between packets are skipped. Throws EInOutError
// when the file cannot be read at all. `check` is called as the reading goes
// on (it may throw to stop).
void ScanPar2File(const std::string& path, std::map<TDigest, TRecoverySet>& sets,
                  const std::function<void()>& check = {});

} // namespace recovery
