// The cipher of AE-x items: the keys, the counter-mode key stream and the
// authentication code. The cipher, the HMAC
// and the key derivation are libcrypto's; only the counter blocks (the
// format counts little-endian, libcrypto's own counter mode big-endian) and
// the XOR with the key stream are made here.
#include "primitives/AKAes.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "platform/Exception.h"
#include "platform/Streams.h"

namespace {

constexpr int kPbkdf2Iterations = 1000;
constexpr size_t kAesBlock = 16;
// Key stream is made this many bytes at a time: counter blocks filled in and
// encrypted in place while they are in the first-level cache.
constexpr size_t kStreamPiece = 16384;
// Blocks shorter than this are authenticated at once: a thread hand-over
// would cost more than it saves.
constexpr int64_t kParallelMin = 65536;

[[noreturn]] void Fail(const char* what) { throw Exception(std::string("AES: ") + what); }

const EVP_CIPHER* EcbCipher(uint8_t strength) {
    switch (strength) {
    case 1: return EVP_aes_128_ecb();
    case 2: return EVP_aes_192_ecb();
    default: return EVP_aes_256_ecb();
    }
}

// Sixteen bytes at a time, which every x86-64 does in one instruction.
typedef uint64_t TLane __attribute__((vector_size(16)));

void Xor(uint8_t* data, const uint8_t* stream, size_t n) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        TLane a[4], b[4];
        std::memcpy(a, data + i, 64);
        std::memcpy(b, stream + i, 64);
        for (int k = 0; k < 4; ++k) a[k] ^= b[k];
        std::memcpy(data + i, a, 64);
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, data + i, 8);
        std::memcpy(&b, stream + i, 8);
        a ^= b;
        std::memcpy(data + i, &a, 8);
    }
    for (; i < n; ++i) data[i] ^= stream[i];
}

} // namespace

void AesRandomBytes(uint8_t* Buffer, size_t Length) {
    if (Length > 0 && RAND_bytes(Buffer, static_cast<int>(Length)) != 1)
        throw Exception("Cannot obtain random data for the AES salt");
}

// ---------------------------------------------------------------------------

TAKAesCipher::TAKAesCipher(uint8_t Strength) : strength_(std::clamp<uint8_t>(Strength, 1, 3)) {
    cipher_ = EVP_CIPHER_CTX_new();
    macAlgorithm_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    mac_ = macAlgorithm_ ? EVP_MAC_CTX_new(macAlgorithm_) : nullptr;
    if (cipher_ == nullptr || mac_ == nullptr) {
        EVP_MAC_CTX_free(mac_);
        EVP_MAC_free(macAlgorithm_);
        EVP_CIPHER_CTX_free(cipher_);
        Fail("libcrypto offers no AES or HMAC-SHA1");
    }
}

TAKAesCipher::~TAKAesCipher() {
    StopWorker();
    EVP_MAC_CTX_free(mac_);
    EVP_MAC_free(macAlgorithm_);
    EVP_CIPHER_CTX_free(cipher_);
}

void TAKAesCipher::Init(const std::string& Password, const uint8_t* Salt, uint8_t Verifier[AesVerifierLength]) {
    WaitForWorker();
    const size_t keyLength = 8 + 8 * static_cast<size_t>(strength_);
    // AES key, HMAC key, verifier.
    uint8_t keys[2 * 32 + AesVerifierLength];
    const size_t derived = 2 * keyLength + AesVerifierLength;
    if (PKCS5_PBKDF2_HMAC(Password.data(), static_cast<int>(Password.size()), Salt, static_cast<int>(SaltLength()),
                          kPbkdf2Iterations, EVP_sha1(), static_cast<int>(derived), keys) != 1)
        Fail("key derivation failed");
    if (EVP_EncryptInit_ex(cipher_, EcbCipher(strength_), nullptr, keys, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(cipher_, 0) != 1)
        Fail("cannot set the key");
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(mac_, keys + keyLength, keyLength, params) != 1) Fail("cannot set the HMAC key");
    std::memcpy(Verifier, keys + 2 * keyLength, AesVerifierLength);
    OPENSSL_cleanse(keys, sizeof keys);
    counter_ = 0;
    stream_.resize(kStreamPiece);
    streamUsed_ = stream_.size();
    macFailed_ = false;
}

bool TAKAesCipher::CheckPassword(const std::string& Password, const uint8_t* Salt,
                                 const uint8_t Verifier[AesVerifierLength]) {
    uint8_t expected[AesVerifierLength];
    Init(Password, Salt, expected);
    return std::memcmp(expected, Verifier, AesVerifierLength) == 0;
}

int64_t TAKAesCipher::WriteHeader(TStream& Destination, const std::string& Password) {
    uint8_t header[16 + AesVerifierLength];
    const int64_t salt = SaltLength();
    AesRandomBytes(header, static_cast<size_t>(salt));
    Init(Password, header, header + salt);
    // In one piece: behind the volume writer every write is a placement.
    Destination.WriteBuffer(header, salt + AesVerifierLength);
    return salt + AesVerifierLength;
}

void TAKAesCipher::Crypt(uint8_t* Data, int64_t N) {
    size_t left = static_cast<size_t>(std::max<int64_t>(N, 0));
    while (left > 0) {
        if (streamUsed_ == stream_.size()) {
            // The next counter blocks: a 128-bit little-endian number, of
            // which only the low 64 bits ever move.
            uint8_t* p = stream_.data();
            uint64_t n = counter_;
            for (size_t k = 0; k < kStreamPiece; k += kAesBlock) {
                const TLane block = {++n, 0};
                std::memcpy(p + k, &block, kAesBlock);
            }
            counter_ = n;
            int length = 0;
            if (EVP_EncryptUpdate(cipher_, p, &length, p, static_cast<int>(kStreamPiece)) != 1 ||
                length != static_cast<int>(kStreamPiece))
                Fail("encryption failed");
            streamUsed_ = 0;
        }
        const size_t take = std::min(left, stream_.size() - streamUsed_);
        Xor(Data, stream_.data() + streamUsed_, take);
        streamUsed_ += take;
        Data += take;
        left -= take;
    }
}

void TAKAesCipher::Encrypt(uint8_t* Data, int64_t N) {
    Crypt(Data, N);
    Authenticate(Data, N);
}

void TAKAesCipher::Decrypt(uint8_t* Data, int64_t N) {
    Authenticate(Data, N);
    Crypt(Data, N);
}

void TAKAesCipher::Authenticate(const uint8_t* Data, int64_t N) {
    if (N <= 0) return;
    if (N >= kParallelMin && !workerTried_) {
        workerTried_ = true;
        try {
            worker_ = std::thread([this] { WorkerLoop(); });
        } catch (const std::system_error&) {
            // No thread to be had: everything is done here.
        }
    }
    if (N < kParallelMin || !worker_.joinable()) {
        WaitForWorker();
        if (EVP_MAC_update(mac_, Data, static_cast<size_t>(N)) != 1) macFailed_ = true;
        return;
    }
    // A free slot: at most one job waits behind the one being done.
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return posted_ - finished_ < 2; });
    TJob& job = jobs_[posted_ % 2];
    lock.unlock();
    if (job.Data.size() < static_cast<size_t>(N)) job.Data.resize(static_cast<size_t>(N));
    std::memcpy(job.Data.data(), Data, static_cast<size_t>(N));
    job.Length = N;
    lock.lock();
    ++posted_;
    lock.unlock();
    wake_.notify_one();
}

void TAKAesCipher::WaitForWorker() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return finished_ == posted_; });
}

void TAKAesCipher::WorkerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return finished_ != posted_ || quit_; });
        if (finished_ == posted_) return;
        TJob& job = jobs_[finished_ % 2];
        lock.unlock();
        // Jobs are done in the order they were posted: the HMAC is one stream.
        const bool ok = EVP_MAC_update(mac_, job.Data.data(), static_cast<size_t>(job.Length)) == 1;
        lock.lock();
        if (!ok) macFailed_ = true;
        ++finished_;
        done_.notify_all();
    }
}

void TAKAesCipher::StopWorker() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void TAKAesCipher::Final(uint8_t Mac[AesMacLength]) {
    WaitForWorker();
    uint8_t full[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (macFailed_ || EVP_MAC_final(mac_, full, &length, sizeof full) != 1 ||
        length < static_cast<size_t>(AesMacLength))
        Fail("authentication failed");
    std::memcpy(Mac, full, AesMacLength);
}

int64_t TAKAesCipher::WriteMac(TStream& Destination) {
    uint8_t mac[AesMacLength];
    Final(mac);
    return Destination.Write(mac, AesMacLength);
}
