#pragma once
// The 0x9901 extra block of AES items in the WinZip AE-x format: an AE-x
// item has compression method 99 and this block, which names the AES
// strength, the vendor version (AE-1 or AE-2) and the real compression
// method. The cipher itself is primitives/AKAes.h.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archiver/AKTypes.h"
#include "primitives/AKAes.h"

struct TDirItem;
struct TExtraBlock;

constexpr uint16_t AesMethod = 99;
constexpr uint16_t AesExtraID = 0x9901;
constexpr int64_t AesExtraBlockLength = 11;  // 4 header bytes and 7 data bytes
// The version that AE-x readers expect in an item's version fields.
constexpr uint8_t AesVersionNeeded = 51;

// What an item's 0x9901 block says.
struct TAKAesInfo {
    uint16_t VendorVersion = 2;  // 1: AE-1, 2: AE-2
    uint8_t Strength = 3;        // 1, 2, 3: AES-128, AES-192, AES-256
    uint16_t Method = 0;         // the real compression method

    int64_t SaltLength() const { return 4 + 4 * static_cast<int64_t>(Strength); }
    int64_t KeyLength() const { return 8 + 8 * static_cast<int64_t>(Strength); }
    // Bytes the cipher adds to the compressed data.
    int64_t Overhead() const { return SaltLength() + AesVerifierLength + AesMacLength; }
    // AE-2 leaves the CRC-32 out: the authentication code checks the data.
    bool ChecksCrc() const { return VendorVersion == 1; }
};

// AES strength of a method: 1 to 3, or 0 for the traditional cipher.
uint8_t AesStrength(TAKEncryptionMethod Method);
// "AES-256" and so on; "ZipCrypto" for strength 0.
const char* AesStrengthName(uint8_t Strength);

// Reads a 0x9901 block's data. False when it is not one this reader can
// take: shorter than 7 bytes, another vendor than "AE", a vendor version
// other than 1 or 2, or a strength outside 1 to 3.
bool ParseAesBlockData(const uint8_t* Data, size_t Length, TAKAesInfo& Info);
// Finds and reads the 0x9901 block among an item's central extra blocks.
bool FindAesInfo(const std::vector<TExtraBlock>& Blocks, TAKAesInfo& Info);
// The same in a raw extra field (a local header's).
bool FindAesInfo(const uint8_t* Field, size_t Length, TAKAesInfo& Info);
// The whole block, header included (AesExtraBlockLength bytes).
std::vector<uint8_t> BuildAesBlock(const TAKAesInfo& Info);
// Puts the block into the item's extra blocks in place of any earlier one;
// without Info, removes it (an item written anew that is no AES item).
void SetAesBlock(TDirItem& Item, const TAKAesInfo* Info);
// An item's version value with at least the ZIP version AE-x needs; the
// host byte stays.
uint16_t AesVersionValue(uint16_t Version);
