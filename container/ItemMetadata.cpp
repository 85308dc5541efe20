// Exact times and Unix modes of items: their extra blocks and attribute bits.
#include "container/ItemMetadata.h"

#include <cstring>
#include <algorithm>

#include "archiver/DirArray.h"

namespace {

constexpr int64_t kNsPerTick = 100;
constexpr int64_t kNsPerSecond = 1'000'000'000;
// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t kFiletimeAt1970 = 116'444'736'000'000'000;
constexpr uint16_t kNtfsTimesTag = 0x0001;
constexpr uint8_t kTimestampModified = 0x01;
constexpr uint8_t kTimestampAccessed = 0x02;

// Rounds toward negative infinity, not toward zero. Example: FloorDiv(-150, 100) gives q -1 and
// remainder -50, and the signs differ, so the result is -2.
int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A FILETIME, or 0 (unknown) for a time before 1601.
uint64_t ToFiletime(int64_t ns) {
    // Example: ns 0 gives 116,444,736,000,000,000 ticks. A negative ns is floored, so -1 ns falls
    // on the tick before 1970 rather than on 1970 itself.
    const int64_t ticks = FloorDiv(ns, kNsPerTick) + kFiletimeAt1970;
    return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

// Nanoseconds since 1970, for FILETIMEs that fit them (1677 to 2262).
bool FromFiletime(uint64_t filetime, int64_t& ns) {
    // 0 is the NTFS block's unknown time, so it gives no time.
    if (filetime == 0)
        return false;
    const int64_t limit = INT64_MAX / kNsPerTick;
    // The value is clamped to INT64_MAX before the cast, so a huge FILETIME cannot turn negative.
    // The limit keeps ticks * 100 from overflowing.
    const int64_t ticks = static_cast<int64_t>(std::min<uint64_t>(filetime, INT64_MAX)) - kFiletimeAt1970;
    if (ticks > limit || ticks < -limit)
        return false;
    ns = ticks * kNsPerTick;
    return true;
}

// Grown first, then copied into: GCC 12 at -O3 takes the range insert of
// a freshly made vector for an overflow (-Wstringop-overflow).
template <class T>
void Put(std::vector<uint8_t>& out, T v) {
    // Writes T in the machine's own byte order.
    const size_t at = out.size();
    out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

bool IsTimeBlock(const TExtraBlock& b) { return b.HeaderID == ExtendedTimestampID || b.HeaderID == NtfsTimesID; }

// After four reserved bytes, the data is a run of tagged attributes, each with a 16-bit tag and
// size. Only tag 1 with at least 24 bytes yields times: modified, accessed, then created
// FILETIMEs. Other tags are skipped.
bool NtfsTimes(const TExtraBlock& b, TItemTimes& out) {
    const std::vector<uint8_t>& d = b.Data;
    size_t pos = 4; // reserved
    while (pos + 4 <= d.size()) {
        const uint16_t tag = ReadRecord<uint16_t>(d.data() + pos);
        const size_t size = ReadRecord<uint16_t>(d.data() + pos + 2);
        pos += 4;
        // The loop keeps pos at most d.size(), so this subtraction cannot wrap. An attribute
        // running past the data ends the parse with false.
        if (size > d.size() - pos)
            return false;
        if (tag == kNtfsTimesTag && size >= 24) {
            TItemTimes t;
            // The modification time is required; an unknown or out-of-range one rejects the whole
            // block, while access and creation times are merely marked absent.
            if (!FromFiletime(ReadRecord<uint64_t>(d.data() + pos), t.ModifiedNs))
                return false;
            t.HasAccessed = FromFiletime(ReadRecord<uint64_t>(d.data() + pos + 8), t.AccessedNs);
            t.HasCreated = FromFiletime(ReadRecord<uint64_t>(d.data() + pos + 16), t.CreatedNs);
            out = t;
            return true;
        }
        pos += size;
    }
    return false;
}

bool ExtendedTimestamp(const TExtraBlock& b, TItemTimes& out) {
    const std::vector<uint8_t>& d = b.Data;
    // A flags byte, then 32-bit seconds per flagged time. Without the modification flag the block
    // gives nothing, and a creation time is never read.
    if (d.size() < 5 || (d[0] & kTimestampModified) == 0)
        return false;
    TItemTimes t;
    // The seconds are unsigned, so this block cannot hold a time before 1970.
    t.ModifiedNs = static_cast<int64_t>(ReadRecord<uint32_t>(d.data() + 1)) * kNsPerSecond;
    // A central block holds the modification time alone, whatever its flags say.
    if ((d[0] & kTimestampAccessed) != 0 && d.size() >= 9) {
        t.HasAccessed = true;
        t.AccessedNs = static_cast<int64_t>(ReadRecord<uint32_t>(d.data() + 5)) * kNsPerSecond;
    }
    out = t;
    return true;
}

} // namespace

uint16_t ItemVersionMadeBy(bool zip64) {
    return static_cast<uint16_t>(HostUnix << 8 | ItemVersionNeeded(zip64));
}

uint16_t ItemVersionNeeded(bool zip64) { return zip64 ? VersionZip64 : VersionOem; }

// Both kinds of time block are removed; the other blocks keep their order.
void DropItemTimeBlocks(TDirItem& item) { std::erase_if(item.ExtraBlocks, IsTimeBlock); }

void SetItemTimeBlocks(TDirItem& item, const TItemTimes& times) {
    DropItemTimeBlocks(item);
    // The extended timestamp is written only for seconds from 0 to UINT32_MAX. The NTFS block is
    // always written, with a 4-byte reserved field, tag 1 and size 24. These blocks of 5 and 32
    // data bytes plus headers make up kTimeBlocksLength.
    const int64_t seconds = FloorDiv(times.ModifiedNs, kNsPerSecond);
    if (seconds >= 0 && seconds <= static_cast<int64_t>(UINT32_MAX)) {
        std::vector<uint8_t> d;
        Put<uint8_t>(d, kTimestampModified);
        Put(d, static_cast<uint32_t>(seconds));
        item.ExtraBlocks.push_back(MakeExtraBlock(ExtendedTimestampID, std::move(d)));
    }
    std::vector<uint8_t> d;
    Put<uint32_t>(d, 0); // reserved
    Put(d, kNtfsTimesTag);
    Put<uint16_t>(d, 24);
    Put(d, ToFiletime(times.ModifiedNs));
    // An absent time is written as 0, and so is a time before 1601 through ToFiletime.
    // FromFiletime then reports either one as absent.
    Put<uint64_t>(d, times.HasAccessed ? ToFiletime(times.AccessedNs) : 0);
    Put<uint64_t>(d, times.HasCreated ? ToFiletime(times.CreatedNs) : 0);
    item.ExtraBlocks.push_back(MakeExtraBlock(NtfsTimesID, std::move(d)));
}

std::vector<uint8_t> LocalTimeBlockBytes(const TDirItem& item) {
    std::vector<uint8_t> out;
    for (const TExtraBlock& b : item.ExtraBlocks) {
        if (!IsTimeBlock(b))
            continue;
        // Each time block is written as ID, 16-bit data size, then the data, in list order.
        Put(out, b.HeaderID);
        Put(out, static_cast<uint16_t>(b.Data.size()));
        AppendBytes(out, b.Data);
    }
    return out;
}

// NTFS blocks are tried first across all blocks, so an NTFS block later in the list wins over an
// extended timestamp before it. out is written only on success.
bool ItemExactTimes(const TDirItem& item, TItemTimes& out) {
    for (const TExtraBlock& b : item.ExtraBlocks)
        if (b.HeaderID == NtfsTimesID && NtfsTimes(b, out))
            return true;
    for (const TExtraBlock& b : item.ExtraBlocks)
        if (b.HeaderID == ExtendedTimestampID && ExtendedTimestamp(b, out))
            return true;
    return false;
}

uint32_t UnixExternalAttributes(uint32_t dosAttributes, uint32_t mode) {
    constexpr uint32_t kReadOnly = 0x01, kWriteBits = 0222;
    // Example: mode 0100644 with the read-only bit gives 0100444, and the result is 0x81240001.
    if ((dosAttributes & kReadOnly) != 0)
        mode &= ~kWriteBits;
    return (mode & 0xFFFFu) << 16 | (dosAttributes & 0xFFFFu);
}

bool ItemUnixMode(uint16_t versionMadeBy, uint32_t externalAttributes, uint32_t& mode) {
    const uint8_t host = static_cast<uint8_t>(versionMadeBy >> 8);
    if (host != HostUnix && host != HostDarwin)
        return false;
    // When the host matches, mode is set even when it is 0 and false is returned.
    mode = externalAttributes >> 16;
    return mode != 0;
}
