#pragma once
// What an item records about its file beyond the bytes: the exact times in
// the extended timestamp (0x5455) and NTFS (0x000A) extra blocks, the host
// in the version made by, the Unix mode beside the DOS attributes.
#include <cstdint>
#include <vector>

#include "container/ZipRecords.h"

struct TDirItem;

constexpr uint16_t ExtendedTimestampID = 0x5455; // flags, then UTC seconds (unsigned 32-bit)
constexpr uint16_t NtfsTimesID = 0x000A;         // FILETIMEs: 100 ns units since 1601 (UTC)
constexpr uint8_t HostUnix = 3;
constexpr uint8_t HostDarwin = 19;

// Version made by: Unix (3) in the high byte, the ZIP version (2.0, or 4.5
// for a ZIP64 item) in the low byte. Version needed: the ZIP version alone.
uint16_t ItemVersionMadeBy(bool zip64);
uint16_t ItemVersionNeeded(bool zip64);

// Times of an item in nanoseconds since 1970 (UTC).
struct TItemTimes {
    int64_t ModifiedNs = 0;
    bool HasAccessed = false;
    int64_t AccessedNs = 0;
    bool HasCreated = false;
    int64_t CreatedNs = 0;
};

// The most bytes SetItemTimeBlocks adds to a header's extra field.
constexpr int64_t kTimeBlocksLength = (4 + 5) + (4 + 32);

// Replaces the item's timestamp and NTFS blocks with blocks for these times
// (the other blocks stay, in order). The same blocks go into the local
// header and the central entry. The extended timestamp carries the
// modification time when it fits its unsigned 32-bit seconds; the NTFS
// block the three times, 0 standing for an unknown one.
void SetItemTimeBlocks(TDirItem& item, const TItemTimes& times);
// Drops the item's timestamp and NTFS blocks.
void DropItemTimeBlocks(TDirItem& item);
// The item's timestamp and NTFS blocks as the local header holds them.
std::vector<uint8_t> LocalTimeBlockBytes(const TDirItem& item);

// The most precise modification time the item's blocks hold (NTFS, then the
// extended timestamp), with the access time of the same block when it holds
// one; false when neither block gives a modification time.
bool ItemExactTimes(const TDirItem& item, TItemTimes& out);

// External attributes with the Unix mode (type and permission bits) in the
// high 16 bits beside the DOS attributes in the low 16. A read-only DOS
// attribute takes the write bits out of the mode, so both say the same.
uint32_t UnixExternalAttributes(uint32_t dosAttributes, uint32_t mode);
// The Unix mode (type and permission bits) that the external attributes
// carry when the item was made on a Unix host and says one; false otherwise
// (an item from DOS or Windows, or a Unix one without a mode).
bool ItemUnixMode(uint16_t versionMadeBy, uint32_t externalAttributes, uint32_t& mode);
