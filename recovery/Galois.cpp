// GF(2^16) for PAR 2.0 recovery data.
#include "recovery/Galois.h"

// A C library whose header does not say so.
extern "C" {
#include <gf_complete.h>
}

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/Exception.h"
#include "recovery/RecoveryWork.h"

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
    // A few words are done here: GF-Complete sets up tables for each call.
    if (bytes <= 64) {
        const auto* s = static_cast<const uint8_t*>(src);
        auto* d = static_cast<uint8_t*>(dst);
        for (int64_t i = 0; i + 1 < bytes; i += 2) {
            // Words in the machine's order, as GF-Complete reads them.
            uint16_t word, sum;
            std::memcpy(&word, s + i, 2);
            std::memcpy(&sum, d + i, 2);
            sum ^= Mul(word, value);
            std::memcpy(d + i, &sum, 2);
        }
        return;
    }
    auto* gf = static_cast<gf_t*>(gf_);
    // GF-Complete counts bytes in an int.
    constexpr int64_t kStep = int64_t(1) << 30;
    auto* s = static_cast<uint8_t*>(const_cast<void*>(src));
    auto* d = static_cast<uint8_t*>(dst);
    for (int64_t done = 0; done < bytes; done += kStep)
        gf->multiply_region.w32(gf, s + done, d + done, value, static_cast<int>(std::min(kStep, bytes - done)), 1);
}

bool TSliceSolver::Prepare(const std::vector<uint16_t>& constants, const std::vector<uint32_t>& exponents,
                           const std::function<void()>& check) {
    const TGalois& g = TGalois::Get();
    const size_t k = constants.size();
    constants_ = constants;
    chosen_.clear();
    scale_.assign(k, 1);
    matrix_.clear();
    consecutive_ = false;
    if (k == 0) return true;
    if (exponents.size() < k) return false;

    // A run of k consecutive exponents makes the rows a Vandermonde matrix
    // (times a diagonal one): always invertible, solved in k^2 steps.
    std::vector<size_t> order(exponents.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return exponents[a] < exponents[b]; });
    for (size_t i = 0, start = 0; i < order.size(); ++i) {
        if (i > 0 && exponents[order[i]] != exponents[order[i - 1]] + 1) start = i;
        if (i + 1 - start == k) {
            chosen_.assign(order.begin() + static_cast<std::ptrdiff_t>(start), order.begin() + static_cast<std::ptrdiff_t>(i + 1));
            consecutive_ = true;
            break;
        }
    }
    if (consecutive_) {
        // Bjorck and Pereyra's second stage divides the rows; the divisors
        // are data-independent, so their product is the scale of each row,
        // and the first exponent's power of each constant comes off with it.
        std::vector<uint16_t> s(k, 1);
        for (size_t step = k - 1; step-- > 0;) {
            for (size_t i = step + 1; i < k; ++i) s[i] = g.Mul(s[i], g.Inverse(constants[i] ^ constants[i - step - 1]));
            if (step % 64 == 0) check();
        }
        const uint32_t first = exponents[chosen_.front()];
        for (size_t j = 0; j < k; ++j) scale_[j] = g.Mul(s[j], g.Inverse(g.Pow(constants[j], first)));
        return true;
    }

    if (k > kMaxGeneral)
        throw EInOutError(std::to_string(k) + " slices are missing and the recovery slices at hand hold no run of " +
                          std::to_string(k) + " consecutive exponents: solving for them would take a matrix of " +
                          std::to_string((k * k * 2) >> 20) + " MiB and about k^3 = " + std::to_string(k * k * k) +
                          " steps; a repair here solves at most " + std::to_string(kMaxGeneral) +
                          " slices that way (par2 repair may do it)");
    // Every row given, as many as memory holds: where a choice is singular,
    // another row makes way (the caller gives a few more than needed then).
    stride_ = (k + 31) / 32 * 32;
    const size_t fits = static_cast<size_t>(kMatrixBudget / static_cast<int64_t>(stride_ * 2));
    const size_t m = std::min(exponents.size(), std::max(fits, k));
    std::vector<uint16_t> rows(m * stride_, 0);
    for (size_t r = 0; r < m; ++r)
        for (size_t j = 0; j < k; ++j) rows[r * stride_ + j] = g.Pow(constants[j], exponents[r]);
    std::vector<size_t> active(m);
    for (size_t r = 0; r < m; ++r) active[r] = r;
    std::vector<size_t> pivots;
    for (size_t c = 0; c < k; ++c) {
        check();
        const auto found = std::find_if(active.begin(), active.end(), [&](size_t r) { return rows[r * stride_ + c] != 0; });
        if (found == active.end()) return false;
        const size_t p = *found;
        active.erase(found);
        pivots.push_back(p);
        const uint16_t inverse = g.Inverse(rows[p * stride_ + c]);
        uint16_t* pivot = &rows[p * stride_ + c];
        const int64_t bytes = static_cast<int64_t>(k - c) * 2;
        auto eliminate = [&](size_t i) {
            uint16_t* row = &rows[active[i] * stride_ + c];
            const uint16_t f = g.Mul(row[0], inverse);
            if (f) g.MulAdd(pivot, row, f, bytes);
            row[0] = f; // the multiplier, where the elimination left 0
        };
        // Spread over the cores once a step is worth a thread's start.
        if (active.size() * (k - c) > (size_t(1) << 18)) {
            const size_t blocks = std::min<size_t>(active.size(), 64);
            ParallelFor(blocks, [&](size_t b) {
                for (size_t i = b; i < active.size(); i += blocks) eliminate(i);
            });
        } else {
            for (size_t i = 0; i < active.size(); ++i) eliminate(i);
        }
    }
    // The chosen rows in pivot order; each column's scale is the inverse of
    // its diagonal, and the upper triangle takes it on so that the back
    // substitution needs no division.
    matrix_.assign(k * stride_, 0);
    for (size_t c = 0; c < k; ++c) {
        chosen_.push_back(pivots[c]);
        std::copy_n(&rows[pivots[c] * stride_], k, &matrix_[c * stride_]);
        scale_[c] = g.Inverse(matrix_[c * stride_ + c]);
    }
    for (size_t c = 0; c < k; ++c)
        for (size_t j = c + 1; j < k; ++j) matrix_[c * stride_ + j] = g.Mul(matrix_[c * stride_ + j], scale_[j]);
    return true;
}

void TSliceSolver::Solve(const std::vector<uint8_t*>& rows, int64_t bytes, const std::function<void()>& check) const {
    const size_t k = constants_.size();
    if (k == 0 || bytes <= 0) return;
    // Every step works on the same byte positions of every row: blocks of
    // bytes are independent, one per core at a time, each small enough that
    // the rows' share of it stays in the cache.
    constexpr int64_t kBlock = 16 << 10;
    const size_t blocks = static_cast<size_t>((bytes + kBlock - 1) / kBlock);
    ParallelFor(blocks, [&](size_t b) {
        const int64_t at = static_cast<int64_t>(b) * kBlock;
        const int64_t n = std::min<int64_t>(kBlock, bytes - at);
        if (consecutive_) SolveConsecutive(rows, at, n, check);
        else SolveGeneral(rows, at, n, check);
    });
}

void TSliceSolver::SolveConsecutive(const std::vector<uint8_t*>& rows, int64_t at, int64_t bytes,
                                    const std::function<void()>& check) const {
    // Bjorck and Pereyra (Golub and Van Loan, algorithm 4.6.2) for
    // sum_j c_j^r y_j = b_r, with every division kept as a scale of its row
    // (true row i = s_i * stored row i) instead of a pass over the row.
    const TGalois& g = TGalois::Get();
    const size_t k = constants_.size();
    const std::vector<uint16_t>& c = constants_;
    size_t steps = 0;
    auto step = [&] {
        if (++steps % 4096 == 0) check();
    };
    for (size_t j = 0; j + 1 < k; ++j)
        for (size_t i = k - 1; i > j; --i) {
            g.MulAdd(rows[i - 1] + at, rows[i] + at, c[j], bytes);
            step();
        }
    std::vector<uint16_t> s(k, 1);
    for (size_t j = k - 1; j-- > 0;) {
        for (size_t i = j + 1; i < k; ++i) s[i] = g.Mul(s[i], g.Inverse(c[i] ^ c[i - j - 1]));
        for (size_t i = j; i + 1 < k; ++i) {
            g.MulAdd(rows[i + 1] + at, rows[i] + at, g.Mul(s[i + 1], g.Inverse(s[i])), bytes);
            step();
        }
    }
}

void TSliceSolver::SolveGeneral(const std::vector<uint8_t*>& rows, int64_t at, int64_t bytes,
                                const std::function<void()>& check) const {
    const TGalois& g = TGalois::Get();
    const size_t k = constants_.size();
    // The elimination's steps, in its order, then the back substitution.
    for (size_t c = 0; c < k; ++c) {
        for (size_t d = c + 1; d < k; ++d) g.MulAdd(rows[c] + at, rows[d] + at, matrix_[d * stride_ + c], bytes);
        check();
    }
    for (size_t c = k; c-- > 0;) {
        for (size_t j = c + 1; j < k; ++j) g.MulAdd(rows[j] + at, rows[c] + at, matrix_[c * stride_ + j], bytes);
        check();
    }
}

} // namespace recovery
