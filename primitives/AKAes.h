#pragma once
// AES encryption of ZIP items in the WinZip AE-x format, as 7-Zip, WinZip,
// bsdtar and pyzipper read and write it.
//
// An AE-x item has compression method 99 and an extra block 0x9901 that
// names the AES strength and the real compression method. Its data are the
// salt (8, 12 or 16 bytes), a 2-byte password verifier, the compressed data
// encrypted with AES in counter mode (a 128-bit little-endian counter that
// starts at 1), and a 10-byte authentication code: HMAC-SHA1 over the
// encrypted data, truncated. Keys, HMAC key and verifier come from
// PBKDF2-HMAC-SHA1 with 1,000 iterations over the password and the salt.
// AE-1 items also keep the CRC-32 of their data; AE-2 items store 0 there
// and rely on the authentication code alone.
//
// OpenSSL's libcrypto does the cryptography: AES, HMAC-SHA1 and PBKDF2.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archiver/AKTypes.h"

struct TDirItem;
struct TExtraBlock;
class TStream;
struct evp_cipher_ctx_st;
struct evp_mac_ctx_st;
struct evp_mac_st;

constexpr uint16_t AesMethod = 99;
constexpr uint16_t AesExtraID = 0x9901;
constexpr int64_t AesExtraBlockLength = 11;  // 4 header bytes and 7 data bytes
constexpr int64_t AesVerifierLength = 2;
constexpr int64_t AesMacLength = 10;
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

// Keys, counter and authentication of one item, encrypting or decrypting.
// The HMAC, the slowest part, runs on a second core over a copy of each
// block of ciphertext, beside the caller's reading, AES and writing; the
// caller's buffer is its own again as soon as Encrypt or Decrypt returns.
class TAKAesCipher {
public:
    explicit TAKAesCipher(uint8_t Strength);
    ~TAKAesCipher();
    TAKAesCipher(const TAKAesCipher&) = delete;
    TAKAesCipher& operator=(const TAKAesCipher&) = delete;

    int64_t SaltLength() const { return 4 + 4 * static_cast<int64_t>(strength_); }

    // Derives the keys from the password and the salt (SaltLength bytes)
    // and starts a new item; Verifier receives the 2 verifier bytes.
    void Init(const std::string& Password, const uint8_t* Salt, uint8_t Verifier[AesVerifierLength]);
    // Init, and whether the password gives the stored verifier.
    bool CheckPassword(const std::string& Password, const uint8_t* Salt, const uint8_t Verifier[AesVerifierLength]);

    // Writer side: a new salt from the system's random source, the keys from
    // the password, and salt and verifier written to Destination. Returns
    // the number of bytes written.
    int64_t WriteHeader(TStream& Destination, const std::string& Password);
    // Encrypts n bytes in place, then authenticates them.
    void Encrypt(uint8_t* Data, int64_t N);
    // Authenticates n bytes, then decrypts them in place.
    void Decrypt(uint8_t* Data, int64_t N);
    // The authentication code of all bytes so far.
    void Final(uint8_t Mac[AesMacLength]);
    // Final, written to Destination; returns what Destination's Write took.
    int64_t WriteMac(TStream& Destination);

private:
    void Crypt(uint8_t* Data, int64_t N);
    // Authenticates n bytes: here and now when small, else a copy of them on
    // the worker.
    void Authenticate(const uint8_t* Data, int64_t N);
    void WaitForWorker();
    void WorkerLoop();
    void StopWorker();

    uint8_t strength_;
    evp_cipher_ctx_st* cipher_ = nullptr;  // AES in ECB mode, making the key stream
    evp_mac_st* macAlgorithm_ = nullptr;   // HMAC
    evp_mac_ctx_st* mac_ = nullptr;        // HMAC-SHA1 with the item's HMAC key
    uint64_t counter_ = 0;     // number of the last counter block encrypted
    // Key stream made but not used yet.
    std::vector<uint8_t> stream_;
    size_t streamUsed_ = 0;
    bool macFailed_ = false;

    // The worker and its jobs: copies of the last blocks of ciphertext, two
    // so that the next one is ready when the worker finishes one.
    struct TJob {
        std::vector<uint8_t> Data;
        int64_t Length = 0;
    };
    TJob jobs_[2];
    uint64_t posted_ = 0;    // jobs handed to the worker
    uint64_t finished_ = 0;  // jobs the worker has done
    bool quit_ = false;
    bool workerTried_ = false;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::thread worker_;
};

// A new salt from the system's random source; throws when there is none.
void AesRandomBytes(uint8_t* Buffer, size_t Length);
