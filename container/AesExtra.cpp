// Reading and building the 0x9901 block of AE-x items.
#include "container/AesExtra.h"

#include <algorithm>

#include "archiver/DirArray.h"
#include "container/ZipRecords.h"

// Maps the three AES methods to the strength byte stored in the block. Every other method gives 0,
// a strength that ParseAesBlockData rejects.
uint8_t AesStrength(TAKEncryptionMethod Method) {
    switch (Method) {
    case emAES128: return 1;
    case emAES192: return 2;
    case emAES256: return 3;
    default: return 0;
    }
}

// Any strength outside 1 to 3 is named as the traditional cipher, not only 0.
const char* AesStrengthName(uint8_t Strength) {
    switch (Strength) {
    case 1: return "AES-128";
    case 2: return "AES-192";
    case 3: return "AES-256";
    default: return "ZipCrypto";
    }
}

// Layout: bytes 0-1 vendor version, 2-3 "AE", 4 strength, 5-6 real method; bytes past the seventh
// are ignored. Parsing goes into a local copy, so Info is left untouched whenever false is
// returned.
bool ParseAesBlockData(const uint8_t* Data, size_t Length, TAKAesInfo& Info) {
    if (Data == nullptr || Length < 7) return false;
    TAKAesInfo info;
    info.VendorVersion = ReadRecord<uint16_t>(Data);
    info.Strength = Data[4];
    info.Method = ReadRecord<uint16_t>(Data + 5);
    if (Data[2] != 'A' || Data[3] != 'E') return false;
    if (info.VendorVersion != 1 && info.VendorVersion != 2) return false;
    if (info.Strength < 1 || info.Strength > 3) return false;
    Info = info;
    return true;
}

// Only the first 0x9901 block is looked at; a later one is never read, even when the first fails
// to parse. The length is the smaller of the bytes held and DataSize, so parsing never reads past
// Data.
bool FindAesInfo(const std::vector<TExtraBlock>& Blocks, TAKAesInfo& Info) {
    for (const TExtraBlock& b : Blocks)
        if (b.HeaderID == AesExtraID)
            return ParseAesBlockData(b.Data.data(), std::min<size_t>(b.Data.size(), b.DataSize), Info);
    return false;
}

bool FindAesInfo(const uint8_t* Field, size_t Length, TAKAesInfo& Info) {
    size_t pos = 0;
    while (Field != nullptr && Length - pos >= 4) {
        const uint16_t id = ReadRecord<uint16_t>(Field + pos);
        // A size claiming more than is left is clamped to the rest. Example: Length 10, a block at
        // 0 claiming 20 gets size 6, pos becomes 10, and the loop ends.
        const size_t size = std::min<size_t>(ReadRecord<uint16_t>(Field + pos + 2), Length - pos - 4);
        if (id == AesExtraID) return ParseAesBlockData(Field + pos + 4, size, Info);
        pos += 4 + size;
    }
    return false;
}

// Eleven bytes: ID, the data size 7, then the seven data bytes in the order ParseAesBlockData
// reads them.
std::vector<uint8_t> BuildAesBlock(const TAKAesInfo& Info) {
    std::vector<uint8_t> out;
    out.reserve(AesExtraBlockLength);
    AppendBytes(out, AesExtraID);
    AppendBytes(out, uint16_t{7});
    AppendBytes(out, Info.VendorVersion);
    out.push_back('A');
    out.push_back('E');
    out.push_back(Info.Strength);
    AppendBytes(out, Info.Method);
    return out;
}

void SetAesBlock(TDirItem& Item, const TAKAesInfo* Info) {
    auto& blocks = Item.ExtraBlocks;
    // Every earlier 0x9901 block is removed, and the new one is appended after the other blocks.
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                [](const TExtraBlock& b) { return b.HeaderID == AesExtraID; }),
                 blocks.end());
    if (Info == nullptr) return;
    const std::vector<uint8_t> block = BuildAesBlock(*Info);
    // The first four bytes (ID and size) are dropped: MakeExtraBlock is given the data alone.
    blocks.push_back(MakeExtraBlock(AesExtraID, std::vector<uint8_t>(block.begin() + 4, block.end())));
}

// The low byte is the ZIP version and is raised to 51 when lower; the high byte is kept. Example:
// 0x0314 becomes 0x0333.
uint16_t AesVersionValue(uint16_t Version) {
    if ((Version & 0xFF) >= AesVersionNeeded) return Version;
    return static_cast<uint16_t>((Version & 0xFF00) | AesVersionNeeded);
}
