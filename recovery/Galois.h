#pragma once
// Arithmetic in GF(2^16) with PAR 2.0's generator polynomial 0x1100B: scalar
// products from our own log tables, region products (the bulk of the work)
// from GF-Complete, and the small linear systems of a repair.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace recovery {

class TGalois {
public:
    // The one instance; the first call checks that GF-Complete's default
    // field for w=16 is PAR 2.0's and throws EInOutError when it is not.
    static const TGalois& Get();

    uint16_t Mul(uint16_t a, uint16_t b) const;
    uint16_t Pow(uint16_t a, uint32_t n) const;
    uint16_t Inverse(uint16_t a) const; // a != 0

    // dst ^= value * src over `bytes` bytes (even) of 16-bit little-endian
    // words. src and dst must have the same alignment modulo 16. Safe to call
    // from several threads at once.
    void MulAdd(const void* src, void* dst, uint16_t value, int64_t bytes) const;

    // The constant of input slice `index` (0-based): 2^n for the index-th
    // exponent n >= 1 not divisible by 3, 5, 17 or 257. There are 32768.
    uint16_t InputConstant(uint32_t index) const { return constants_[index]; }
    static constexpr uint32_t kMaxInputSlices = 32768;

    TGalois(const TGalois&) = delete;
    TGalois& operator=(const TGalois&) = delete;

private:
    TGalois();
    ~TGalois();
    std::vector<uint16_t> log_, exp_, constants_;
    void* gf_ = nullptr; // gf_t of GF-Complete
};

// Inverts the k-by-k matrix (row-major) in place by Gauss-Jordan elimination;
// false when it is singular.
bool InvertMatrix(std::vector<uint16_t>& matrix, size_t k);

} // namespace recovery
