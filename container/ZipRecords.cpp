// Field values of the ZIP records, the central extra field, stored names.
#include "container/ZipRecords.h"

#include <algorithm>

#include "archiver/DirArray.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "primitives/AKCrc.h"

namespace {

constexpr size_t MaxField16 = 0xFFFF;

// Fixed-width appenders for building extra fields; Put64 appends a signed value as its unsigned
// 64-bit pattern.
void Put16(std::vector<uint8_t>& out, uint16_t v) { AppendBytes(out, v); }
void Put32(std::vector<uint8_t>& out, uint32_t v) { AppendBytes(out, v); }
void Put64(std::vector<uint8_t>& out, int64_t v) { AppendBytes(out, static_cast<uint64_t>(v)); }

// The stored blocks written after the ZIP64 block, given how many bytes the
// field already holds: every block of another ID, in order, as long as the
// 16-bit field length still holds it.
template <class F>
void ForEachForeignBlock(const TDirItem& item, size_t used, F&& f) {
    for (const TExtraBlock& b : item.ExtraBlocks) {
        // A stored ZIP64 block is never copied, because AppendCentralExtraField builds one afresh
        // from the item's header markers and 64-bit fields.
        if (b.HeaderID == Zip64ExtraID)
            continue;
        const size_t len = 4 + static_cast<size_t>(b.DataSize);
        // A block that would push the field past 65535 bytes is dropped, but later, smaller blocks
        // are still tried. For example, with 65000 bytes used, a 1000-byte block (1004 with its
        // header) is skipped, and a following 100-byte block (104) still goes in.
        if (used + len > MaxField16)
            continue;
        used += len;
        f(b);
    }
}

} // namespace

TExtraBlock MakeExtraBlock(uint16_t id, std::vector<uint8_t> data) {
    TExtraBlock b;
    b.HeaderID = id;
    b.DataSize = static_cast<uint16_t>(data.size());
    b.Data = std::move(data);
    return b;
}

bool SizeNeedsZip64(int64_t value, TZip64Mode mode) {
    // A value equal to the marker itself also needs ZIP64, because a field holding the marker is
    // read as pointing to the ZIP64 block. With zmAlways, every value needs ZIP64.
    return mode == zmAlways || value >= static_cast<int64_t>(Zip64Marker32);
}

// This is the same rule for 16-bit fields: the 16-bit marker and anything above it cannot be
// stored directly.
bool CountNeedsZip64(int64_t value) { return value >= static_cast<int64_t>(Zip64Marker16); }

int64_t ItemCompressedSize(const TDirItem& item) {
    // A 32-bit field holding the marker means the real value is in the item's 64-bit copy, such as
    // ParseCentralExtraField fills; any other value is the size itself.
    return item.Header.CompressedSize == Zip64Marker32 ? item.CompressedSize64 : item.Header.CompressedSize;
}

int64_t ItemUncompressedSize(const TDirItem& item) {
    return item.Header.UncompressedSize == Zip64Marker32 ? item.UncompressedSize64 : item.Header.UncompressedSize;
}

int64_t ItemLocalHeaderOffset(const TDirItem& item) {
    return item.Header.LocalHeaderOffset == Zip64Marker32 ? item.LocalHeaderOffset64 : item.Header.LocalHeaderOffset;
}

void SetItemLocalHeaderOffset(TDirItem& item, int64_t offset, bool force) {
    // Field32 stores the marker when the offset does not fit or force is set, and only then are
    // the 64-bit copy and the Zip64 flag written. A small offset never clears a Zip64 flag set
    // earlier.
    item.Header.LocalHeaderOffset = Field32(offset, force);
    if (item.Header.LocalHeaderOffset == Zip64Marker32) {
        item.Zip64 = true;
        item.LocalHeaderOffset64 = offset;
    }
}

uint32_t ItemDiskStart(const TDirItem& item) {
    // A 16-bit marker in the header means the disk number is held in the 32-bit Zip64DiskStart.
    return item.Header.DiskNumberStart == Zip64Marker16 ? item.Zip64DiskStart : item.Header.DiskNumberStart;
}

uint16_t CentralZip64BlockLength(const TDirItem& item) {
    const TCentralHeaderImage& h = item.Header;
    // Each marked 64-bit field adds 8 bytes, a marked disk number adds 4, and the block header
    // adds 4 more. For example, both sizes marked gives 8+8+4 = 20, only the offset gives 12, and
    // nothing marked gives 0, meaning no ZIP64 block.
    uint16_t n = 0;
    if (h.UncompressedSize == Zip64Marker32)
        n += 8;
    if (h.CompressedSize == Zip64Marker32)
        n += 8;
    if (h.LocalHeaderOffset == Zip64Marker32)
        n += 8;
    if (h.DiskNumberStart == Zip64Marker16)
        n += 4;
    return n == 0 ? 0 : static_cast<uint16_t>(n + 4);
}

uint16_t CentralExtraFieldLength(const TDirItem& item) {
    // The ZIP64 length is passed as the bytes already used, just as AppendCentralExtraField passes
    // it, so both pick the same foreign blocks and this length matches the bytes appended.
    size_t total = CentralZip64BlockLength(item);
    ForEachForeignBlock(item, total, [&](const TExtraBlock& b) { total += 4 + static_cast<size_t>(b.DataSize); });
    return static_cast<uint16_t>(total);
}

void AppendCentralExtraField(const TDirItem& item, std::vector<uint8_t>& out) {
    const TCentralHeaderImage& h = item.Header;
    const uint16_t zip64Length = CentralZip64BlockLength(item);
    if (zip64Length != 0) {
        // The values follow in the order and under the markers that CentralZip64BlockLength
        // counted, so the data length written is that total minus the 4-byte block header.
        Put16(out, Zip64ExtraID);
        Put16(out, static_cast<uint16_t>(zip64Length - 4));
        if (h.UncompressedSize == Zip64Marker32)
            Put64(out, item.UncompressedSize64);
        if (h.CompressedSize == Zip64Marker32)
            Put64(out, item.CompressedSize64);
        if (h.LocalHeaderOffset == Zip64Marker32)
            Put64(out, item.LocalHeaderOffset64);
        if (h.DiskNumberStart == Zip64Marker16)
            Put32(out, item.Zip64DiskStart);
    }
    ForEachForeignBlock(item, zip64Length, [&](const TExtraBlock& b) {
        Put16(out, b.HeaderID);
        Put16(out, b.DataSize);
        // DataSize is what the header announces: write exactly that many bytes.
        const size_t have = std::min<size_t>(b.Data.size(), b.DataSize);
        AppendBytes(out, b.Data.data(), have);
        out.insert(out.end(), b.DataSize - have, uint8_t{0});
    });
}

void TakeMarkersAsValues(TDirItem& item) {
    // Each marked field's 64-bit copy is preset to the marker, so a value that the ZIP64 block
    // fails to supply reads back through ItemCompressedSize and the like as the marker, not as a
    // number left from an earlier item.
    const TCentralHeaderImage& h = item.Header;
    if (h.UncompressedSize == Zip64Marker32)
        item.UncompressedSize64 = Zip64Marker32;
    if (h.CompressedSize == Zip64Marker32)
        item.CompressedSize64 = Zip64Marker32;
    if (h.LocalHeaderOffset == Zip64Marker32)
        item.LocalHeaderOffset64 = Zip64Marker32;
    if (h.DiskNumberStart == Zip64Marker16)
        item.Zip64DiskStart = Zip64Marker16;
}

void ParseCentralExtraField(TDirItem& item, const uint8_t* data, size_t length) {
    // ZIP64 state and blocks are reset first, so a reparse keeps nothing from an earlier call.
    // With null data, the item ends with no blocks and the markers as its values.
    item.Zip64 = false;
    item.ExtraBlocks.clear();
    TakeMarkersAsValues(item);
    if (data == nullptr)
        return;
    size_t pos = 0;
    while (pos < length) {
        if (length - pos < 4)
            break; // too short for a block header: the rest is skipped
        TExtraBlock block;
        block.HeaderID = ReadRecord<uint16_t>(data + pos);
        size_t size = ReadRecord<uint16_t>(data + pos + 2);
        pos += 4;
        // For example, a block announcing 10 data bytes with only 6 left gets DataSize 6, and the
        // loop then ends.
        size = std::min(size, length - pos); // cut to what the field still holds
        block.DataSize = static_cast<uint16_t>(size);
        block.Data.assign(data + pos, data + pos + size);
        pos += size;

        if (block.HeaderID == Zip64ExtraID) {
            // Only fields holding a marker have a value here. For example, with both sizes marked
            // but only 8 data bytes, the uncompressed size is read and the compressed size keeps
            // the marker value preset above.
            item.Zip64 = true;
            const TCentralHeaderImage& h = item.Header;
            const uint8_t* d = block.Data.data();
            size_t q = 0;
            // Values lie in a fixed order; once one is missing none follows.
            auto take64 = [&](bool wanted, int64_t& target) {
                if (!wanted)
                    return true;
                if (size - q < 8)
                    return false;
                target = static_cast<int64_t>(ReadRecord<uint64_t>(d + q));
                q += 8;
                return true;
            };
            if (take64(h.UncompressedSize == Zip64Marker32, item.UncompressedSize64) &&
                take64(h.CompressedSize == Zip64Marker32, item.CompressedSize64) &&
                take64(h.LocalHeaderOffset == Zip64Marker32, item.LocalHeaderOffset64) &&
                h.DiskNumberStart == Zip64Marker16 && size - q >= 4) {
                item.Zip64DiskStart = ReadRecord<uint32_t>(d + q);
            }
        }
        // Every block, including the ZIP64 one, is kept; ForEachForeignBlock leaves the ZIP64 one
        // out when the field is written again.
        item.ExtraBlocks.push_back(std::move(block));
    }
}

std::vector<uint8_t> BuildLocalZip64Block(int64_t uncompressed, int64_t compressed) {
    // A local ZIP64 block always carries both sizes: a 2-byte ID, a length of 16, and two 8-byte
    // values. That makes 20 bytes, the ExtraFieldLength that LocalHeaderFromCentral announces.
    std::vector<uint8_t> out;
    out.reserve(20);
    Put16(out, Zip64ExtraID);
    Put16(out, 16);
    Put64(out, uncompressed);
    Put64(out, compressed);
    return out;
}

std::string EncodeStoredName(const std::string& name, bool oemFileNames, bool& utf8Flag) {
    // Every current reader decodes a flagged name as UTF-8, while code page
    // 437 bytes are shown as other characters by any reader that does not
    // assume that code page (7-Zip on Linux does not). Only valid UTF-8 is
    // flagged; other bytes go as they stand.
    utf8Flag = !platform::IsAscii(name) && platform::IsValidUtf8(name);
    // A pure ASCII name is never flagged and falls through to the OEM check below.
    if (utf8Flag)
        return name;
    // The OEM form is used only where it keeps every character; otherwise the
    // name would be destroyed on the way into the archive.
    if (oemFileNames && platform::ConvertsToOemLosslessly(name))
        return platform::AnsiToOem(name);
    return name;
}

std::string DecodeStoredName(const std::string& raw, bool oemFileNames, uint16_t flags) {
    // The name ends at the first zero byte, if any.
    const std::string bytes = raw.substr(0, raw.find('\0'));
    // A flagged name is returned as its bytes. An unflagged one goes through OemToAnsi only when
    // the OEM option is set, so decoding follows the same option as EncodeStoredName.
    if ((flags & FlagUtf8) != 0)
        return bytes;
    return oemFileNames ? platform::OemToAnsi(bytes) : bytes;
}

std::vector<TExtraBlock> SplitExtraField(const uint8_t* data, size_t length) {
    std::vector<TExtraBlock> blocks;
    size_t pos = 0;
    // Blocks are split without reading ZIP64 values. A block is cut to the bytes left and the loop
    // stops under four remaining bytes, so pos never passes length and the subtraction cannot
    // wrap.
    while (data != nullptr && length - pos >= 4) {
        const uint16_t id = ReadRecord<uint16_t>(data + pos);
        const size_t size = std::min<size_t>(ReadRecord<uint16_t>(data + pos + 2), length - pos - 4);
        pos += 4;
        blocks.push_back(MakeExtraBlock(id, std::vector<uint8_t>(data + pos, data + pos + size)));
        pos += size;
    }
    return blocks;
}

std::string DecodeItemName(const std::string& raw, bool oemFileNames, uint16_t flags, int host,
                           const std::vector<TExtraBlock>& extraBlocks) {
    // The returned name stops at the first zero byte, but the Unicode path CRC below is taken over
    // all of raw.
    const std::string bytes = raw.substr(0, raw.find('\0'));
    if ((flags & FlagUtf8) == 0) {
        constexpr uint16_t UnicodePathID = 0x7075;
        for (const TExtraBlock& b : extraBlocks) {
            // version (1), CRC-32 of the stored name bytes (4), UTF-8 name.
            if (b.HeaderID != UnicodePathID || b.Data.size() < 5 || b.Data[0] != 1) continue;
            uint32_t crc = 0;
            // The stored CRC is read little-endian from bytes 1 to 4 and compared with the CRC-32
            // of the raw name bytes (register started at all ones, inverted at the end). A path
            // block whose CRC does not match the name beside it is passed over, and the next block
            // is tried.
            for (int k = 0; k < 4; ++k) crc |= static_cast<uint32_t>(b.Data[1 + k]) << (8 * k);
            uint32_t reg = 0xFFFFFFFFu;
            UpdateCRC(raw.data(), static_cast<int64_t>(raw.size()), reg);
            const std::string name(b.Data.begin() + 5, b.Data.end());
            if (~reg == crc && platform::IsValidUtf8(name) && name.find('\0') == std::string::npos) return name;
        }
        // A Unix or macOS writer stores the bytes of the file's name, which
        // are no code page's: they are taken as they are (UTF-8 when they
        // are valid UTF-8), as 7-Zip and bsdtar take them, so that any name
        // comes back byte for byte. A header that names no host is taken so
        // when its bytes are valid UTF-8.
        if (HostKeepsNameBytes(host) || (host == UnknownHost && !platform::IsAscii(bytes) && platform::IsValidUtf8(bytes)))
            return bytes;
    }
    return DecodeStoredName(raw, oemFileNames, flags);
}

bool HostKeepsNameBytes(int host) {
    // These are compared with the host byte, the high byte of VersionMadeBy as DecodeCentralName
    // and BackslashSeparates take it.
    constexpr int HostUnix = 3;
    constexpr int HostDarwin = 19;
    return host == HostUnix || host == HostDarwin;
}

// Names from Unix or macOS hosts keep a backslash as an ordinary byte. Names from every other host
// go through ForwardSlashes in ItemPathName.
bool BackslashSeparates(const TDirItem& item) { return !HostKeepsNameBytes(item.Header.VersionMadeBy >> 8); }

std::string ItemPathName(const TDirItem& item) {
    std::string name = item.StoredName;
    return BackslashSeparates(item) ? platform::ForwardSlashes(name) : name;
}

std::string DecodeCentralName(const std::string& raw, bool oemFileNames, uint16_t flags, uint16_t versionMadeBy,
                              const std::vector<TExtraBlock>& extraBlocks) {
    return DecodeItemName(raw, oemFileNames, flags, versionMadeBy >> 8, extraBlocks);
}

std::string DecodeLocalName(const std::string& raw, bool oemFileNames, uint16_t flags,
                            const std::vector<TExtraBlock>& extraBlocks) {
    // A local header has no made-by field, so the host is unknown. Non-ASCII valid UTF-8 is kept
    // as it is, and anything else follows the flag and OEM rules.
    return DecodeItemName(raw, oemFileNames, flags, UnknownHost, extraBlocks);
}

std::string EncodeItemName(TDirItem& item, bool oemFileNames) {
    bool utf8 = false;
    // The UTF-8 flag is set or cleared to match the bytes, and the bytes are kept in RawName, so
    // CentralNameBytes later repeats the same bytes and length in the central entry.
    std::string bytes = EncodeStoredName(item.StoredName, oemFileNames, utf8);
    if (bytes.size() > MaxField16)
        bytes.resize(MaxField16);
    item.Header.FileNameLength = static_cast<uint16_t>(bytes.size());
    if (utf8)
        item.Header.Flags |= FlagUtf8;
    else
        item.Header.Flags &= static_cast<uint16_t>(~FlagUtf8);
    item.RawName = bytes;
    return bytes;
}

std::vector<uint8_t> RecordBytes(const TEndRecord& r, const std::string& comment) {
    // The comment length always tells the truth: a reader recognises the
    // record only when it does.
    TEndRecord rec = r;
    const size_t n = std::min(comment.size(), MaxField16);
    rec.CommentLength = static_cast<uint16_t>(n);
    std::vector<uint8_t> out;
    out.reserve(sizeof rec + n);
    AppendBytes(out, rec);
    AppendBytes(out, comment.data(), n);
    return out;
}

uint32_t Field32(int64_t value, bool forceMarker) {
    // For example, 5 gives 5 and a negative value gives 0. The marker or more, or a forced marker,
    // gives the marker, which sends readers to the ZIP64 value.
    if (forceMarker || value >= static_cast<int64_t>(Zip64Marker32))
        return Zip64Marker32;
    return value < 0 ? 0 : static_cast<uint32_t>(value);
}

uint16_t Field16(int64_t value) {
    // This is the 16-bit counterpart of Field32, without a force option.
    if (value >= static_cast<int64_t>(Zip64Marker16))
        return Zip64Marker16;
    return value < 0 ? 0 : static_cast<uint16_t>(value);
}

uint16_t NewItemFlags(bool isFolder, bool encrypted) {
    // A folder gets only the directory flag, even when encrypted is true.
    if (isFolder)
        return FlagDirectory;
    return encrypted ? FlagEncrypted : 0;
}

TLocalFileHeader LocalHeaderFromCentral(const TCentralHeaderImage& h) {
    TLocalFileHeader l{};
    l.Signature = SigLocalHeader;
    l.VersionNeeded = h.VersionNeeded;
    l.Flags = h.Flags;
    l.Method = h.Method;
    l.LastModTime = h.LastModTime;
    l.LastModDate = h.LastModDate;
    l.Crc32 = h.Crc32;
    // The local ZIP64 block holds both sizes: with it, both fields say so.
    const bool zip64 = h.UncompressedSize == Zip64Marker32;
    l.CompressedSize = zip64 ? Zip64Marker32 : h.CompressedSize;
    l.UncompressedSize = h.UncompressedSize;
    l.FileNameLength = h.FileNameLength;
    // 20 is the length of the block BuildLocalZip64Block produces, and the ZIP64 choice rests on
    // the uncompressed size alone.
    l.ExtraFieldLength = zip64 ? 20 : 0;
    return l;
}

TCentralHeaderImage CentralHeaderFromLocal(const TLocalFileHeader& l) {
    TCentralHeaderImage h{};
    h.Signature = SigCentralHeader;
    // The made-by field copies VersionNeeded, so the host byte later read from it is that field's
    // high byte. Fields the local header lacks, such as the offset, disk and attributes, stay
    // zero.
    h.VersionMadeBy = l.VersionNeeded;
    h.VersionNeeded = l.VersionNeeded;
    h.Flags = l.Flags;
    h.Method = l.Method;
    h.LastModTime = l.LastModTime;
    h.LastModDate = l.LastModDate;
    h.Crc32 = l.Crc32;
    h.CompressedSize = l.CompressedSize;
    h.UncompressedSize = l.UncompressedSize;
    h.FileNameLength = l.FileNameLength;
    h.ExtraFieldLength = l.ExtraFieldLength;
    return h;
}

uint32_t RebuiltExternalAttributes(const TLocalFileHeader& l) {
    // The choice rests on the local header alone: 0x10 when the entry holds no data and no data
    // descriptor defers its sizes, 0x20 otherwise.
    return (l.UncompressedSize == 0 && (l.Flags & FlagDataDescriptor) == 0) ? 0x10u : 0x20u;
}

TEndRecord MakeEndRecord(int64_t thisDisk, int64_t startDisk, int64_t entries, int64_t directorySize,
                         int64_t directoryOffset, size_t commentLength) {
    TEndRecord r{};
    r.Signature = SigEndRecord;
    // Each field saturates at its marker through Field16 and Field32. EndRecordsNeedZip64 then
    // sees the marker, and the ZIP64 pair carries the full value.
    r.ThisDisk = Field16(thisDisk);
    r.StartDisk = Field16(startDisk);
    r.EntriesOnDisk = Field16(entries);
    r.TotalEntries = Field16(entries);
    r.DirectorySize = Field32(directorySize);
    r.DirectoryOffset = Field32(directoryOffset);
    r.CommentLength = static_cast<uint16_t>(std::min(commentLength, MaxField16));
    return r;
}

TZip64EndRecord MakeZip64EndRecord(int64_t thisDisk, int64_t startDisk, int64_t entries, int64_t directorySize,
                                   int64_t directoryOffset) {
    // 32-bit disk numbers are clamped and 64-bit values floored at zero, so a negative argument
    // never wraps into a huge number.
    auto u32 = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); };
    auto u64 = [](int64_t v) { return static_cast<uint64_t>(std::max<int64_t>(v, 0)); };
    TZip64EndRecord r{};
    r.Signature = SigZip64EndRecord;
    r.RestSize = 44;
    r.VersionMadeBy = VersionZip64;
    r.VersionNeeded = VersionZip64;
    r.ThisDisk = u32(thisDisk);
    r.StartDisk = u32(startDisk);
    r.EntriesOnDisk = u64(entries);
    r.TotalEntries = u64(entries);
    r.DirectorySize = u64(directorySize);
    r.DirectoryOffset = u64(directoryOffset);
    return r;
}

TZip64Locator MakeZip64Locator(int64_t disk, int64_t endRecordOffset) {
    // Clamping to one below the 32-bit maximum keeps TotalDisks = d + 1 from wrapping to zero. For
    // example, disk 2 gives EndRecordDisk 2 and TotalDisks 3.
    const uint32_t d = static_cast<uint32_t>(std::clamp<int64_t>(disk, 0, UINT32_MAX - 1));
    TZip64Locator l{};
    l.Signature = SigZip64Locator;
    l.EndRecordDisk = d;
    l.EndRecordOffset = static_cast<uint64_t>(std::max<int64_t>(endRecordOffset, 0));
    l.TotalDisks = d + 1;
    return l;
}

bool EndRecordsNeedZip64(const TEndRecord& record, int64_t positionAfterDirectory) {
    // ZIP64 is needed when any field saturated, or when the position where the end records start,
    // which the locator would hold, reaches the 32-bit marker.
    return positionAfterDirectory >= static_cast<int64_t>(Zip64Marker32) || record.ThisDisk == Zip64Marker16 ||
           record.StartDisk == Zip64Marker16 || record.TotalEntries == Zip64Marker16 ||
           record.DirectorySize == Zip64Marker32 || record.DirectoryOffset == Zip64Marker32;
}

TMethodNames MethodNames(uint16_t method) {
    // Each method number gives a long and a short name, and several numbers share one name. Some
    // methods have a null short name, and an unknown number gives two nulls.
    switch (method) {
    case 0: return {"Stored", "Stored"};
    case 1: return {"Shrink", "Shrink"};
    case 2: case 3: case 4: case 5: return {"Reduce", "Reduce"};
    case 6: return {"Implode", "Implode"};
    case 7: return {"Tokenize", nullptr};
    case 8: return {"Deflate", "Deflate"};
    case 9: return {"Deflate64", "Defl64"};
    case 10: return {"PKWARE DCL Implode", "DCL"};
    case 12: return {"bzip2", "BZip2"};
    case 14: return {"LZMA", "LZMA"};
    case 16: return {"IBM z/OS CMPSC", nullptr};
    case 18: return {"IBM TERSE", nullptr};
    case 19: return {"IBM LZ77 z", nullptr};
    case 20: case 93: return {"zstd", "Zstd"};
    case 94: return {"MP3", nullptr};
    case 95: return {"xz", "XZ"};
    case 96: return {"JPEG", "Jpeg"};
    case 97: return {"WavPack", "WavPack"};
    case 98: return {"PPMd", "PPMd"};
    case 99: return {"AES", nullptr};
    default: return {nullptr, nullptr};
    }
}
