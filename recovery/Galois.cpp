// GF(2^16) for PAR 2.0 recovery data.
#include "recovery/Galois.h"

// A C library whose header does not say so.
extern "C" {
#include <gf_complete.h>
}

#include <algorithm>
#include <utility>

#include "platform/Exception.h"

namespace recovery {

namespace {
constexpr uint32_t kPolynomial = 0x1100B;
constexpr uint32_t kOrder = 65535; // multiplicative group
} // namespace

TGalois::TGalois() : log_(65536), exp_(2 * kOrder) {
    uint32_t x = 1;
    for (uint32_t i = 0; i < kOrder; ++i) {
        exp_[i] = exp_[i + kOrder] = static_cast<uint16_t>(x);
        log_[x] = static_cast<uint16_t>(i);
        x <<= 1;
        if (x & 0x10000) x ^= kPolynomial;
    }
    for (uint32_t n = 1; constants_.size() < kMaxInputSlices; ++n)
        if (n % 3 && n % 5 && n % 17 && n % 257) constants_.push_back(exp_[n % kOrder]);

    auto* gf = new gf_t;
    if (!gf_init_easy(gf, 16)) {
        delete gf;
        throw EInOutError("GF-Complete cannot set up GF(2^16) arithmetic");
    }
    gf_ = gf;
    // x^15 * x = x^16, which the field reduces by its polynomial: this shows
    // which polynomial GF-Complete works with, and a few products that ours
    // and its tables agree.
    const bool same = gf->multiply.w32(gf, 0x8000, 2) == (kPolynomial & 0xFFFF) &&
                      gf->multiply.w32(gf, 0x1234, 0xBEEF) == Mul(0x1234, 0xBEEF) &&
                      gf->multiply.w32(gf, 0xFFFF, 0xFFFF) == Mul(0xFFFF, 0xFFFF);
    if (!same) {
        gf_free(gf, 1);
        delete gf;
        gf_ = nullptr;
        throw EInOutError("GF-Complete's default field for w=16 is not PAR 2.0's (polynomial 0x1100B)");
    }
}

TGalois::~TGalois() {
    if (auto* gf = static_cast<gf_t*>(gf_)) {
        gf_free(gf, 1);
        delete gf;
    }
}

const TGalois& TGalois::Get() {
    static const TGalois instance;
    return instance;
}

uint16_t TGalois::Mul(uint16_t a, uint16_t b) const {
    if (!a || !b) return 0;
    return exp_[log_[a] + log_[b]];
}

uint16_t TGalois::Pow(uint16_t a, uint32_t n) const {
    if (n == 0) return 1;
    if (!a) return 0;
    return exp_[(static_cast<uint64_t>(log_[a]) * n) % kOrder];
}

uint16_t TGalois::Inverse(uint16_t a) const {
    return exp_[(kOrder - log_[a]) % kOrder];
}

void TGalois::MulAdd(const void* src, void* dst, uint16_t value, int64_t bytes) const {
    if (!value || bytes <= 0) return;
    auto* gf = static_cast<gf_t*>(gf_);
    // GF-Complete counts bytes in an int.
    constexpr int64_t kStep = int64_t(1) << 30;
    auto* s = static_cast<uint8_t*>(const_cast<void*>(src));
    auto* d = static_cast<uint8_t*>(dst);
    for (int64_t done = 0; done < bytes; done += kStep)
        gf->multiply_region.w32(gf, s + done, d + done, value, static_cast<int>(std::min(kStep, bytes - done)), 1);
}

bool InvertMatrix(std::vector<uint16_t>& m, size_t k) {
    const TGalois& g = TGalois::Get();
    std::vector<uint16_t> inv(k * k, 0);
    for (size_t i = 0; i < k; ++i) inv[i * k + i] = 1;
    for (size_t col = 0; col < k; ++col) {
        size_t pivot = col;
        while (pivot < k && m[pivot * k + col] == 0) ++pivot;
        if (pivot == k) return false;
        if (pivot != col)
            for (size_t j = 0; j < k; ++j) {
                std::swap(m[pivot * k + j], m[col * k + j]);
                std::swap(inv[pivot * k + j], inv[col * k + j]);
            }
        const uint16_t scale = g.Inverse(m[col * k + col]);
        for (size_t j = 0; j < k; ++j) {
            m[col * k + j] = g.Mul(m[col * k + j], scale);
            inv[col * k + j] = g.Mul(inv[col * k + j], scale);
        }
        for (size_t row = 0; row < k; ++row) {
            const uint16_t f = m[row * k + col];
            if (row == col || !f) continue;
            for (size_t j = 0; j < k; ++j) {
                m[row * k + j] ^= g.Mul(f, m[col * k + j]);
                inv[row * k + j] ^= g.Mul(f, inv[col * k + j]);
            }
        }
    }
    m.swap(inv);
    return true;
}

} // namespace recovery
