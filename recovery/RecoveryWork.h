#pragma once
// What creating recovery files and repairing with them share: aligned
// buffers, work spread over every core, reads padded with zeros, the pass of
// region products over GF(2^16), and the names of recovery files.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/Streams.h"

namespace recovery {

// Buffers of one pass (input chunks, recovery and solution rows) stay within
// this, whatever the slice size; the rest of the process needs little.
constexpr int64_t kMemoryBudget = int64_t(160) << 20;
// Chunks of 1 MiB: a pass's inputs are multiplied while their read has left
// them in the cache (at 4 MiB they went out to memory and back, and the
// kernel's copies of the reads cost a third more).
constexpr int64_t kMaxChunk = int64_t(1) << 20;
// Work done between two memory-resident steps of the region products, so
// that the rows and inputs touched stay in the cache.
constexpr int64_t kCacheBlock = 32 << 10;
// Bytes of region products between two reports of a pass (about a second
// of one core's work).
constexpr int64_t kBatchProducts = int64_t(2) << 30;

// An aligned buffer (GF-Complete wants source and target at the same
// alignment; every buffer here starts at 64).
class TBuffer {
public:
    explicit TBuffer(int64_t size) : size_(size), data_(static_cast<uint8_t*>(::operator new[](
                                                       static_cast<size_t>(std::max<int64_t>(size, 64)),
                                                       std::align_val_t(64)))) {}
    ~TBuffer() { ::operator delete[](data_, std::align_val_t(64)); }
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;
    uint8_t* Data() { return data_; }

private:
    int64_t size_;
    uint8_t* data_;
};

int Threads();

// Runs fn(0 .. count-1) on all cores; the first exception is rethrown.
void ParallelFor(size_t count, const std::function<void(size_t)>& fn);

// Reads exactly `count` bytes at `offset`, or as many as the file has there
// (the rest zeros); returns the number read.
int64_t ReadPadded(const std::function<int64_t(void*, int64_t, int64_t)>& reader, const std::string& name,
                   uint8_t* buffer, int64_t offset, int64_t count, int64_t available);

void WriteAll(TFileStream& stream, const void* data, int64_t count);

// One input of a pass of region products: reads its bytes [offset,
// offset + count) (zeros beyond its end) into buffer, with a coefficient per
// row.
struct TSource {
    std::function<void(uint8_t* buffer, int64_t offset, int64_t count)> Read;
    std::vector<uint16_t> Coefficients;
    // Instead of Coefficients, where sources times rows would not fit in
    // memory: the coefficient of a row, computed when needed.
    std::function<uint16_t(size_t row)> CoefficientOf;
    uint16_t Coefficient(size_t row) const { return Coefficients.empty() ? CoefficientOf(row) : Coefficients[row]; }
};

// For each chunk of the slice: starts every row with start(row, ...), adds
// coefficient x source of every source into each row, and hands the rows to
// finish(...). Sources are read in parallel, a batch at a time; the products
// are split among the cores by byte ranges. progress (fraction done) is told
// after every batch, so that it can stop a pass over many sources soon. `extraRows` more buffers of the
// chunk size are what finish needs for itself (counted in the budget).
void RunPass(uint64_t sliceSize, size_t rows, size_t extraRows, std::vector<TSource>& sources,
             const std::function<void(size_t row, uint8_t* buffer, int64_t offset, int64_t count)>& start,
             const std::function<void(std::vector<uint8_t*>& rows, int64_t offset, int64_t count)>& finish,
             const std::function<void(double)>& progress);

// The part of a name after the folder and before the extension.
std::string RecoveryBase(const std::string& archive);
bool EndsWithPar2(const std::string& name);
// NAME.volA+B.par2 or NAME.volA-B.par2, the digits any width.
bool IsRecoveryVolumeName(const std::string& name, const std::string& base);
std::string Padded(int value, int width);
// Names from other tools are used only when they stay inside the folder.
bool IsSafeName(const std::string& name);

} // namespace recovery
