// The table defines the values and serves the cipher's byte steps; bulk data
// goes through Intel ISA-L's CRC-32, which computes the same function.
#include "primitives/AKCrc.h"

#include <algorithm>
#include <array>
#include <climits>
#include <system_error>
#include <utility>
#include <vector>
#include <cstddef>

#include <isa-l/crc.h>
#include <zlib.h>

namespace {

// The reflected form is the definition (bit j of the register is the
// coefficient of x^(31-j)); everything else is derived from it.
constexpr uint32_t kReflectedPoly = 0xEDB88320u;

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (kReflectedPoly ^ (c >> 1)) : (c >> 1);
        t[n] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u && kTable[255] == 0x2D02EF8Du);

// ISA-L's kernel folds with carry-less multiplication on every CPU that has
// it and picks its own variant at run time. Like zlib it complements on entry
// and on exit; undo both to work on the raw register.
uint32_t Update(uint32_t reg, const unsigned char* p, uint64_t len) {
    return ~crc32_gzip_refl(~reg, p, len);
}

} // namespace

const uint32_t* CRC32Table() { return kTable.data(); }

uint32_t CRC32Update(uint32_t reg, const void* data, int32_t len) {
    if (data == nullptr || len <= 0) return reg;
    return Update(reg, static_cast<const unsigned char*>(data), static_cast<uint64_t>(len));
}

void UpdateCRC(const void* data, int64_t len, uint32_t& reg) {
    if (data == nullptr || len <= 0) return;
    reg = Update(reg, static_cast<const unsigned char*>(data), static_cast<uint64_t>(len));
}

uint32_t CRC32Combine(uint32_t reg, uint32_t regOfNext, int64_t nextLength) {
    if (nextLength <= 0) return reg;
    return ~static_cast<uint32_t>(crc32_combine64(~reg, ~regOfNext, nextLength));
}

namespace {
// Below this a thread hand-over costs more than it saves.
constexpr int64_t MinParallelBlock = 64 * 1024;
} // namespace

TParallelCRC::~TParallelCRC() {
    try {
        Stop();
    } catch (...) {
        // A write that failed on the way out is the owner's to report, and
        // it is leaving through another failure already.
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool TParallelCRC::StartWorker() {
    if (worker_.joinable()) return true;
    try {
        worker_ = std::thread([this] { Loop(); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void TParallelCRC::Begin(const void* data, int64_t len, uint32_t& reg) {
    End();
    if (len < MinParallelBlock || !StartWorker()) {
        UpdateCRC(data, len, reg);
        covered_ = len;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        data_ = data;
        readAt_ = nullptr;
        write_ = nullptr;
        len_ = len;
        reg_ = &reg;
        busy_ = true;
    }
    wake_.notify_one();
}

void TParallelCRC::BeginWrite(const void* data, int64_t len, uint32_t& reg, TWrite Write) {
    End();
    if (len < MinParallelBlock || !StartWorker()) {
        UpdateCRC(data, len, reg);
        const int64_t written = Write(data, len);
        std::lock_guard<std::mutex> lock(mutex_);
        covered_ = written;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        data_ = data;
        readAt_ = nullptr;
        write_ = std::move(Write);
        len_ = len;
        reg_ = &reg;
        busy_ = true;
    }
    wake_.notify_one();
}

void TParallelCRC::BeginRange(TReadAt ReadAt, int64_t offset, int64_t len, uint32_t& reg) {
    End();
    std::unique_lock<std::mutex> lock(mutex_);
    data_ = nullptr;
    write_ = nullptr;
    readAt_ = std::move(ReadAt);
    offset_ = offset;
    len_ = len;
    reg_ = &reg;
    stop_ = false;
    if (len < MinParallelBlock || !StartWorker()) {
        // Done here and now; End reports it as usual.
        lock.unlock();
        const int64_t covered = RunRange();
        lock.lock();
        covered_ = covered;
        return;
    }
    busy_ = true;
    lock.unlock();
    wake_.notify_one();
}

int64_t TParallelCRC::RunRange() {
    // Small enough to stay in the core's cache, so that reading the bytes
    // costs little more than the CRC itself.
    constexpr int64_t kPiece = 256 * 1024;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(len_, kPiece)));
    int64_t done = 0;
    while (done < len_ && !stop_) {
        int64_t n = 0;
        try {
            n = readAt_(buffer.data(), std::min(len_ - done, kPiece), offset_ + done);
        } catch (...) {
            break; // a reader that throws ends the range like a short read
        }
        if (n <= 0) break;
        UpdateCRC(buffer.data(), n, *reg_);
        done += n;
    }
    return done;
}

int64_t TParallelCRC::End() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    const int64_t covered = covered_;
    covered_ = 0;
    readAt_ = nullptr;
    write_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return covered;
}

void TParallelCRC::Stop() {
    stop_ = true;
    End();
}

void TParallelCRC::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return busy_ || quit_; });
        if (!busy_) return; // quit with nothing pending
        const void* data = data_;
        const bool range = readAt_ != nullptr;
        const bool write = write_ != nullptr;
        const int64_t len = len_;
        uint32_t* reg = reg_;
        lock.unlock();
        int64_t covered = len;
        std::exception_ptr failure;
        if (range) {
            covered = RunRange();
        } else {
            UpdateCRC(data, len, *reg);
            if (write) {
                try {
                    covered = write_(data, len);
                } catch (...) {
                    failure = std::current_exception();
                    covered = 0;
                }
            }
        }
        lock.lock();
        failure_ = failure;
        covered_ = covered;
        busy_ = false;
        done_.notify_all();
    }
}
