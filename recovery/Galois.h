#pragma once
// Arithmetic in GF(2^16) with PAR 2.0's generator polynomial 0x1100B: scalar
// products from our own log tables, region products (the bulk of the work)
// from GF-Complete, and the small linear systems of a repair.
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Finds the slices that recovery slices rebuild: k missing input slices
// (the columns, by their constants) from k of the recovery slices at hand
// (the rows, by their exponents). Row r weighs missing slice j by
// constant_j ^ exponent_r.
class TSliceSolver {
public:
    // The most missing slices solved when the exponents at hand hold no run
    // of consecutive ones: the matrix of the elimination is k by k 16-bit
    // numbers (64 MiB at this size), and its work grows with k^3. A run of
    // consecutive exponents is solved without a matrix, at any size.
    static constexpr size_t kMaxGeneral = 5700;
    static constexpr int64_t kMatrixBudget = int64_t(64) << 20;

    // Chooses as many recovery slices as slices are missing, such that they
    // determine them: a run of consecutive exponents when there is one, else
    // by elimination over all of them (as many as the matrix's memory holds),
    // where a singular choice makes way for the next slice at hand. `check` is called between steps (it may throw to stop). False
    // when the slices at hand do not determine the missing ones; EInOutError
    // when the system is larger than solved here (the message says why).
    bool Prepare(const std::vector<uint16_t>& constants, const std::vector<uint32_t>& exponents,
                 const std::function<void()>& check);
    // Row r of Solve is the recovery slice of exponents[Chosen()[r]].
    const std::vector<size_t>& Chosen() const { return chosen_; }
    // In place, over `bytes` bytes (even) of every row: rows[r] holds that
    // recovery slice with the known input slices' part added out; afterwards
    // rows[j] times Scale(j) is missing slice j. Rows must share their
    // alignment modulo 16. `check` as above.
    void Solve(const std::vector<uint8_t*>& rows, int64_t bytes, const std::function<void()>& check) const;
    uint16_t Scale(size_t j) const { return scale_[j]; }

private:
    bool consecutive_ = false;
    std::vector<uint16_t> constants_;
    std::vector<size_t> chosen_;
    std::vector<uint16_t> scale_;
    // The elimination's rows (for the chosen slices, in pivot order), each
    // `stride_` numbers: multipliers left of the diagonal, the upper
    // triangle (times the scale of its column) right of it.
    size_t stride_ = 0;
    std::vector<uint16_t> matrix_;
    void SolveConsecutive(const std::vector<uint8_t*>& rows, int64_t at, int64_t bytes,
                          const std::function<void()>& check) const;
    void SolveGeneral(const std::vector<uint8_t*>& rows, int64_t at, int64_t bytes,
                      const std::function<void()>& check) const;
};

} // namespace recovery
