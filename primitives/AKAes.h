#pragma once
// The cipher of ZIP items in the WinZip AE-x format, as 7-Zip, WinZip,
// bsdtar and pyzipper read and write it; the 0x9901 block that marks such
// an item lives with the other extra blocks (container/AesExtra.h).
//
// An AE-x item's data are the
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

class TStream;
struct evp_cipher_ctx_st;
struct evp_mac_ctx_st;
struct evp_mac_st;

constexpr int64_t AesVerifierLength = 2;
constexpr int64_t AesMacLength = 10;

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
