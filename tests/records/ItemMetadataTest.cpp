// Exact times in the extended timestamp and NTFS blocks, and Unix modes in
// the external attributes: the bytes written and what is read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/DirArray.h"
#include "container/ItemMetadata.h"

namespace {

// Returns the first block whose HeaderID equals id, or nullptr when the item has none.
const TExtraBlock* Block(const TDirItem& item, uint16_t id) {
    for (const TExtraBlock& b : item.ExtraBlocks)
        if (b.HeaderID == id)
            return &b;
    return nullptr;
}

// Copies sizeof(T) bytes at offset with memcpy, so any alignment works; the value comes out in
// host byte order, and there is no bounds check, so callers assert the data size before reading.
template <class T>
T At(const std::vector<uint8_t>& d, size_t offset) {
    T v{};
    std::memcpy(&v, d.data() + offset, sizeof v);
    return v;
}

TExtraBlock RawBlock(uint16_t id, const std::vector<uint8_t>& data) { return MakeExtraBlock(id, data); }

} // namespace

TEST(ItemMetadata, TimeBlocksRoundTripTo100ns) {
    constexpr int64_t s = 1'000'000'000;
    // The 32-bit unsigned seconds of the extended timestamp cannot hold negative seconds (before
    // 1970) or 0x100000000 seconds and more, so those cases expect no timestamp block, while
    // 0x90000000 seconds still fits.
    struct {
        const char* what;
        int64_t modified;
        bool extendedTimestamp; // the 32-bit seconds hold it
    } cases[] = {
        {"2021-03-04 05:06:07.1234567 UTC", 1614834367 * s + 123'456'789, true},
        {"the epoch", 0, true},
        {"before 1970", -86400 * s - 1, false},
        {"after 2038, still unsigned 32-bit", 0x90000000LL * s + 5, true},
        {"after 2106", 0x100000000LL * s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDirItem item;
        // The check on ExtraBlocks[0] below shows that setting the times leaves this block first.
        item.ExtraBlocks.push_back(RawBlock(0x7875, {1, 4, 0, 0, 0, 0, 4, 0, 0, 0, 0})); // stays
        item.ExtraBlocks.push_back(RawBlock(ExtendedTimestampID, {1, 9, 9, 9, 9}));    // replaced
        TItemTimes t;
        t.ModifiedNs = c.modified;
        t.HasAccessed = true;
        t.AccessedNs = c.modified + 200;
        SetItemTimeBlocks(item, t);

        // The count is three when the seconds fit (this block, the timestamp and NTFS) and two
        // otherwise; the NTFS block is written in every case.
        ASSERT_EQ(item.ExtraBlocks.size(), c.extendedTimestamp ? 3u : 2u);
        EXPECT_EQ(item.ExtraBlocks[0].HeaderID, 0x7875);
        const TExtraBlock* ut = Block(item, ExtendedTimestampID);
        ASSERT_EQ(ut != nullptr, c.extendedTimestamp);
        if (ut) {
            // Five bytes: a flag byte and one 32-bit seconds value, so the access time set above
            // is left out of this block.
            ASSERT_EQ(ut->Data.size(), 5u);
            EXPECT_EQ(ut->Data[0], 1); // modification time only
            // Integer division truncates toward zero, so one is taken off when the remainder is
            // negative to get the floor; 1614834367 s + 123456789 ns gives 1614834367.
            const int64_t floorSeconds = c.modified / s - (c.modified % s < 0 ? 1 : 0);
            EXPECT_EQ(At<uint32_t>(ut->Data, 1), static_cast<uint32_t>(floorSeconds));
        }
        const TExtraBlock* ntfs = Block(item, NtfsTimesID);
        ASSERT_NE(ntfs, nullptr);
        // Four reserved bytes, a 2-byte tag, a 2-byte size and three 8-byte times (modification,
        // access, creation); with the 4-byte block header that makes the 36 bytes, and the
        // timestamp's 4 + 5 the 9, that the local bytes are checked against.
        ASSERT_EQ(ntfs->Data.size(), 32u);
        EXPECT_EQ(At<uint32_t>(ntfs->Data, 0), 0u);  // reserved
        EXPECT_EQ(At<uint16_t>(ntfs->Data, 4), 1);   // tag 1
        EXPECT_EQ(At<uint16_t>(ntfs->Data, 6), 24);  // three FILETIMEs
        EXPECT_EQ(At<uint64_t>(ntfs->Data, 24), 0u); // creation time unknown
        // The local header carries the same two blocks.
        EXPECT_EQ(LocalTimeBlockBytes(item).size(), c.extendedTimestamp ? 9u + 36u : 36u);

        TItemTimes back;
        ASSERT_TRUE(ItemExactTimes(item, back));
        // Rounds down to a multiple of 100 ns, toward minus infinity: -86400000000001 truncates to
        // -86400000000000 and, with remainder -1, becomes -86400000000100.
        auto floor100 = [](int64_t ns) { return ns / 100 * 100 - (ns % 100 < 0 ? 100 : 0); };
        EXPECT_EQ(back.ModifiedNs, floor100(c.modified));
        EXPECT_TRUE(back.HasAccessed);
        EXPECT_EQ(back.AccessedNs, floor100(c.modified + 200));
        EXPECT_FALSE(back.HasCreated);
    }
}

TEST(ItemMetadata, MostPreciseTimeFromPeerBlocks) {
    // A flag byte, then each value as 4 little-endian bytes, as many as given whatever the flags
    // say.
    auto ut = [](uint8_t flags, std::vector<uint32_t> values) {
        std::vector<uint8_t> d{flags};
        for (uint32_t v : values)
            for (int k = 0; k < 4; ++k) d.push_back(static_cast<uint8_t>(v >> (8 * k)));
        return RawBlock(ExtendedTimestampID, d);
    };
    // Four zero reserved bytes, then per attribute its tag and a size of 8 per time as 16-bit
    // little-endian, then the times as 8-byte little-endian values.
    auto ntfs = [](std::vector<std::pair<uint16_t, std::vector<uint64_t>>> attrs) {
        std::vector<uint8_t> d(4, 0);
        for (const auto& [tag, times] : attrs) {
            const uint16_t size = static_cast<uint16_t>(8 * times.size());
            for (uint16_t v : {tag, size}) {
                d.push_back(static_cast<uint8_t>(v));
                d.push_back(static_cast<uint8_t>(v >> 8));
            }
            for (uint64_t v : times)
                for (int k = 0; k < 8; ++k) d.push_back(static_cast<uint8_t>(v >> (8 * k)));
        }
        return RawBlock(NtfsTimesID, d);
    };
    // Read back as 0 ns: kFt1970 + 10'000'000'123 below is expected as 1000 s + 12'300 ns, so one
    // unit is 100 ns.
    constexpr uint64_t kFt1970 = 116'444'736'000'000'000ULL;
    constexpr int64_t s = 1'000'000'000;
    struct {
        const char* what;
        std::vector<TExtraBlock> blocks;
        bool found;
        int64_t modified;
        bool accessed;
    } cases[] = {
        {"no blocks: the DOS stamp it is", {}, false, 0, false},
        {"Info-ZIP central block: flags say more than it holds", {ut(3, {1000})}, true, 1000 * s, false},
        {"Info-ZIP local block with the access time", {ut(3, {1000, 2000})}, true, 1000 * s, true},
        {"no modification flag", {ut(2, {1000})}, false, 0, false},
        {"NTFS wins over the timestamp, whatever the order",
         {ut(1, {1000}), ntfs({{1, {kFt1970 + 10'000'000'123, kFt1970, 0}}})}, true, 1000 * s + 12'300, true},
        {"another NTFS attribute first", {ntfs({{2, {7}}, {1, {kFt1970 + 50, 0, 0}}})}, true, 5000, false},
        {"NTFS with a zero modification time falls back", {ntfs({{1, {0, 0, 0}}}), ut(1, {7})}, true, 7 * s, false},
        {"truncated NTFS attribute", {RawBlock(NtfsTimesID, {0, 0, 0, 0, 1, 0, 24, 0, 1, 2, 3})}, false, 0, false},
        {"truncated timestamp", {RawBlock(ExtendedTimestampID, {1, 2, 3})}, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDirItem item;
        item.ExtraBlocks = c.blocks;
        TItemTimes t;
        // t is checked only when a modification time was found.
        ASSERT_EQ(ItemExactTimes(item, t), c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(t.ModifiedNs, c.modified);
        // A raw access value of kFt1970 counts as present; a raw 0 does not.
        EXPECT_EQ(t.HasAccessed, c.accessed);
    }
}

TEST(ItemMetadata, UnixModesBesideDosAttributes) {
    // Mode in the high 16 bits, DOS attributes in the low: octal 0100750 is 0x81E8, giving 0x81E8
    // << 16 | 0x20.
    EXPECT_EQ(UnixExternalAttributes(0x20, 0100750), 0x81E80020u);
    // A read-only attribute takes the write bits out of the mode.
    EXPECT_EQ(UnixExternalAttributes(0x21, 0100644) >> 16, 0100444u);
    // Octal 040700 is 0x41C0, beside the folder attribute 0x10.
    EXPECT_EQ(UnixExternalAttributes(0x10, 040700), 0x41C00010u);

    // The host is the high byte of madeBy; among these cases only hosts 3 and 19 with a nonzero
    // high half of the attributes give a mode.
    struct {
        uint16_t madeBy;
        uint32_t attributes;
        bool unix;
    } cases[] = {
        {0x0314, 0x81ED0020, true},  // ours, Info-ZIP, Python on Linux
        {0x1314, 0x81A40000, true},  // Darwin
        {0x0014, 0x81ED0020, false}, // MS-DOS: the high bits mean nothing
        {0x0B14, 0x00000021, false}, // host 11, the old mark of ANSI names
        {0x0A3F, 0x81ED0020, false}, // Windows NTFS host 10
        {0x0314, 0x00000020, false}, // Unix without a mode: the DOS rule
    };
    for (const auto& c : cases) {
        uint32_t mode = 0;
        EXPECT_EQ(ItemUnixMode(c.madeBy, c.attributes, mode), c.unix) << std::hex << c.madeBy << " " << c.attributes;
        if (c.unix) {
            // The mode is the high 16 bits unchanged, e.g. 0x81ED for 0x81ED0020.
            EXPECT_EQ(mode, c.attributes >> 16);
        }
    }
}
