// bzip2 items (method 12) through libbz2, block by block on every core.
//
// A bzip2 stream is a header ("BZh" and the block size digit), blocks that
// each begin with the 48-bit number 0x314159265359 at any bit position, and
// an end marker 0x177245385090 with the CRC of the stream. Each block is
// complete in itself: found by its marker, copied behind a header of its own
// and given an end marker, it is a stream that libbz2 decodes alone. The
// blocks are decoded ahead on the other cores (and on this one while it
// waits) and handed on in their order. libbz2 checks each block's CRC. A
// marker found by chance inside a block's data (one bit position in 2^48)
// splits that block in two, neither of which decodes: such a piece is
// decoded again joined with the one after it. Parallel compressors write
// several streams one after another; each is read in turn.
#include <bzlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "reading/MethodDecoder.h"

namespace {

constexpr uint64_t kBlockMarker = 0x314159265359ull;
constexpr uint64_t kEndMarker = 0x177245385090ull;
constexpr int kMarkerBits = 48;
// A block holds at most 900,000 bytes, none of which take more than 20 bits.
constexpr uint64_t kMostBlockBits = uint64_t{3} << 23;  // 3 MiB

// The n (up to 57) bits at bit position `at` of data, most significant first;
// zeros past its end.
uint64_t BitsAt(const uint8_t* data, size_t size, uint64_t at, int n) {
    const size_t first = static_cast<size_t>(at / 8);
    uint64_t v = 0;
    if (first + 8 <= size) {
        for (size_t k = 0; k < 8; ++k) v = (v << 8) | data[first + k];
    } else {
        for (size_t k = 0; k < 8; ++k) v = (v << 8) | (first + k < size ? data[first + k] : 0);
    }
    return (v >> (64 - n - static_cast<int>(at % 8))) & ((uint64_t{1} << n) - 1);
}

// Bytes without the zeroing of a vector: a block's output is written over
// at once.
struct TBytes {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size = 0;
    size_t Capacity = 0;
    void Reserve(size_t n) {
        if (n <= Capacity) return;
        std::unique_ptr<uint8_t[]> grown(new uint8_t[n]);
        if (Size != 0) std::memcpy(grown.get(), Data.get(), Size);
        Data = std::move(grown);
        Capacity = n;
    }
};

// One block (or, after a chance marker, a block and the piece after it): its
// bits in the item's data, and the block size digit of its stream.
struct TPiece {
    uint64_t Begin = 0;  // bit of its marker
    uint64_t End = 0;    // bit after its last
    char Level = '9';
    bool Joined = false;
};

// A piece to decode, with its own copy of the bytes that hold it.
struct TJob {
    enum TState { jsWaiting, jsRunning, jsDone };
    TPiece Piece;
    std::vector<uint8_t> Bytes;  // from the byte its first bit is in
    size_t Limit = 0;            // the most output the item may still take
    TState State = jsWaiting;
    bool Ok = false;
    TBytes Output;
};

// The piece as a stream of its own (a header, its bits, an end marker with
// its block's CRC as the stream's), decoded. Output grows to at most Limit
// bytes, beyond which the item is refused anyway. False when the piece is
// no block of bzip2.
bool RunJob(TJob& job) {
    const TPiece& p = job.Piece;
    const uint8_t* bytes = job.Bytes.data();
    const size_t size = job.Bytes.size();
    const uint64_t begin = p.Begin % 8;
    const uint64_t end = begin + (p.End - p.Begin);
    std::vector<uint8_t> stream;
    stream.reserve(size + 16);
    stream.insert(stream.end(), {'B', 'Z', 'h', static_cast<uint8_t>(p.Level)});
    uint64_t acc = 0;
    int have = 0;
    auto put = [&](uint64_t v, int n) {
        acc = (acc << n) | v;
        have += n;
        while (have >= 8) {
            have -= 8;
            stream.push_back(static_cast<uint8_t>(acc >> have));
        }
    };
    // The whole bytes of the piece, moved by its bit position in its first
    // byte; then the bits left over.
    const size_t whole = static_cast<size_t>((end - begin) / 8);
    const unsigned shift = static_cast<unsigned>(begin);
    const size_t at = stream.size();
    stream.resize(at + whole);
    uint8_t* dst = stream.data() + at;
    if (shift == 0) {
        std::memcpy(dst, bytes, whole);
    } else {
        for (size_t k = 0; k < whole; ++k)
            dst[k] = static_cast<uint8_t>((bytes[k] << shift) | (k + 1 < size ? bytes[k + 1] >> (8 - shift) : 0));
    }
    const uint64_t rest = begin + whole * 8;
    if (rest < end) put(BitsAt(bytes, size, rest, static_cast<int>(end - rest)), static_cast<int>(end - rest));
    put(kEndMarker, kMarkerBits);
    put(end - begin >= kMarkerBits + 32 ? BitsAt(bytes, size, begin + kMarkerBits, 32) : 0, 32);
    if (have > 0) put(0, 8 - have);

    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
    s.next_in = reinterpret_cast<char*>(stream.data());
    s.avail_in = static_cast<unsigned>(stream.size());
    TBytes& out = job.Output;
    out.Reserve(std::min<size_t>(static_cast<size_t>(p.Level - '0') * 100'000 + 65'536, job.Limit));
    int rc = BZ_OK;
    for (;;) {
        if (out.Size == out.Capacity) {
            if (out.Capacity >= job.Limit) break;  // more than the item may hold
            out.Reserve(std::min(out.Capacity * 2, job.Limit));
        }
        s.next_out = reinterpret_cast<char*>(out.Data.get() + out.Size);
        s.avail_out = static_cast<unsigned>(std::min<size_t>(out.Capacity - out.Size, 1u << 30));
        const unsigned before = s.avail_out;
        rc = BZ2_bzDecompress(&s);
        out.Size += before - s.avail_out;
        if (rc != BZ_OK || (s.avail_in == 0 && s.avail_out != 0)) break;
    }
    BZ2_bzDecompressEnd(&s);
    return rc == BZ_STREAM_END || out.Size >= job.Limit;
}

class TBzip2Decoder final : public TMethodDecoder {
public:
    explicit TBzip2Decoder(int64_t expected)
        : expected_(static_cast<uint64_t>(std::max<int64_t>(expected, 0))),
          cores_(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 4)) {}

    ~TBzip2Decoder() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    void Feed(const uint8_t* In, size_t Length, bool Final) override {
        // The bytes in front of the first piece still wanted (for a join
        // too) are done with.
        uint64_t keep = std::min(scanBit_, pieceBegin_);
        if (!pieces_.empty()) keep = std::min(keep, pieces_.front().Begin);
        if (!jobs_.empty()) keep = std::min(keep, jobs_.front()->Piece.Begin);
        const size_t drop = static_cast<size_t>(std::min<uint64_t>(keep / 8 - base_, input_.size()));
        // Moved down only once most of the buffer is done with.
        if (drop > input_.size() / 2) {
            input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
            base_ += drop;
        }
        input_.insert(input_.end(), In, In + Length);
        final_ = Final;
    }

    TStatus Decode(const uint8_t*& Out, size_t& Count) override {
        Out = nullptr;
        Count = 0;
        if (damaged_) return dsDamaged;
        for (;;) {
            if (!failing_ && !Parse()) failing_ = true;  // what was found before goes out first
            Enqueue();
            const bool noMore = final_ || streamsEnded_ || failing_;
            if (jobs_.empty()) return failing_ ? Fail() : noMore ? End() : dsMore;

            TJob& front = *jobs_.front();
            if (StateOf(front) == TJob::jsDone) {
                if (!front.Ok) {
                    const int joined = JoinFront();
                    if (joined < 0) return Fail();
                    if (joined == 0) return dsMore;  // its neighbour is not here yet
                    continue;
                }
                // Handed on; kept until the call after the next. (A block
                // gives at least one byte.)
                handed_[next_] = std::move(front.Output);
                Out = handed_[next_].Data.get();
                Count = handed_[next_].Size;
                next_ ^= 1;
                produced_ += Count;
                std::lock_guard<std::mutex> lock(mutex_);
                jobs_.pop_front();
                return dsMore;
            }
            // While pieces are decoded ahead, more input finds more.
            if (!noMore && jobs_.size() + pieces_.size() < InFlight()) return dsMore;
            // Else this core helps, or waits for the piece it needs.
            if (TJob* job = Take()) {
                Finish(*job, RunJob(*job));
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return front.State == TJob::jsDone; });
        }
    }

private:
    TStatus Fail() {
        damaged_ = true;
        return dsDamaged;
    }
    TStatus End() { return sawBlock_ || streamsEnded_ ? dsEnd : dsDamaged; }

    // Pieces decoded ahead at most: two for each core.
    size_t InFlight() const { return 2 * static_cast<size_t>(cores_); }
    uint64_t Available() const { return (base_ + input_.size()) * 8; }
    uint64_t Bits(uint64_t at, int n) const { return BitsAt(input_.data(), input_.size(), at - base_ * 8, n); }

    TJob::TState StateOf(const TJob& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        return job.State;
    }
    // The first piece no core has taken yet, now taken; null when none.
    TJob* FirstWaiting() {
        for (const std::unique_ptr<TJob>& j : jobs_)
            if (j->State == TJob::jsWaiting) {
                j->State = TJob::jsRunning;
                return j.get();
            }
        return nullptr;
    }
    TJob* Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return FirstWaiting();
    }
    void Finish(TJob& job, bool ok) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job.Ok = ok;
            job.State = TJob::jsDone;
        }
        changed_.notify_all();
    }
    void Work() {
        for (;;) {
            TJob* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || (job = FirstWaiting()) != nullptr; });
                if (job == nullptr) return;
            }
            Finish(*job, RunJob(*job));
        }
    }

    // A job for the piece, with a copy of its bytes.
    std::unique_ptr<TJob> MakeJob(const TPiece& piece) const {
        auto job = std::make_unique<TJob>();
        job->Piece = piece;
        const size_t from = static_cast<size_t>(piece.Begin / 8 - base_);
        const size_t to = static_cast<size_t>(std::min<uint64_t>((piece.End + 7) / 8 - base_, input_.size()));
        job->Bytes.assign(input_.begin() + static_cast<std::ptrdiff_t>(from),
                          input_.begin() + static_cast<std::ptrdiff_t>(to));
        // No piece need give more than one byte past the item's size.
        job->Limit = static_cast<size_t>(
            std::min<uint64_t>(expected_ >= produced_ ? expected_ - produced_ + 1 : 1, uint64_t{1} << 40));
        return job;
    }

    // The pieces found go to the cores, as many as may be in flight.
    void Enqueue() {
        while (!pieces_.empty() && jobs_.size() < InFlight()) {
            std::unique_ptr<TJob> job = MakeJob(pieces_.front());
            pieces_.pop_front();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                jobs_.push_back(std::move(job));
            }
            changed_.notify_one();
            if (threads_.empty())
                for (unsigned k = 1; k < cores_; ++k) threads_.emplace_back([this] { Work(); });
        }
    }

    // The first piece did not decode: it is joined with the next once (a
    // marker by chance in its data) and decoded again. 1 when joined, 0 when
    // the next piece is not found yet, -1 when there is none or the piece
    // was joined already: the data are damaged.
    int JoinFront() {
        TJob& front = *jobs_.front();
        if (front.Piece.Joined) return -1;
        TPiece next;
        if (jobs_.size() > 1) {
            TJob& second = *jobs_[1];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return second.State != TJob::jsRunning; });
                second.State = TJob::jsDone;  // taken by none from here on
            }
            next = second.Piece;
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.erase(jobs_.begin() + 1);
        } else if (!pieces_.empty()) {
            next = pieces_.front();
            pieces_.pop_front();
        } else {
            return final_ || streamsEnded_ || failing_ ? -1 : 0;
        }
        TPiece joined = front.Piece;
        joined.End = next.End;
        joined.Joined = true;
        // In its place, at the front.
        std::unique_ptr<TJob> job = MakeJob(joined);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.front() = std::move(job);
        }
        changed_.notify_one();
        return 1;
    }

    // The next block or end marker at or after bit from, whose 48 bits are
    // all here; -1 when there is none yet. Looked for through the first
    // byte that a marker covers whole, whose value its bit position within
    // the byte fixes.
    int64_t FindMarker(uint64_t from) const {
        int64_t best = -1;
        for (const uint64_t marker : {kBlockMarker, kEndMarker}) {
            for (int shift = 0; shift < 8; ++shift) {
                // A marker `shift` bits into byte B covers byte B whole when
                // shift is 0, else byte B + 1 from its (8 - shift)th bit on.
                const uint64_t skip = shift == 0 ? 0 : 1;
                const uint8_t key = static_cast<uint8_t>((marker >> (shift == 0 ? 40 : 32 + shift)) & 0xFF);
                const uint64_t s = static_cast<uint64_t>(shift);
                uint64_t byte = std::max(from > s ? (from - s + 7) / 8 : 0, base_);
                // The byte after it is whole too: both are compared before
                // the marker is.
                const uint8_t second = static_cast<uint8_t>((marker >> (shift == 0 ? 32 : 24 + shift)) & 0xFF);
                for (;;) {
                    const uint64_t at = byte - base_ + skip;
                    if (at >= input_.size()) break;
                    const void* hit = std::memchr(input_.data() + at, key, input_.size() - at);
                    if (hit == nullptr) break;
                    const size_t index = static_cast<size_t>(static_cast<const uint8_t*>(hit) - input_.data());
                    byte = index + base_ - skip;
                    const uint64_t candidate = byte * 8 + s;
                    if (candidate + kMarkerBits > Available() || (best >= 0 && candidate >= static_cast<uint64_t>(best)))
                        break;
                    if (input_[index + 1] == second && Bits(candidate, kMarkerBits) == marker) {
                        best = static_cast<int64_t>(candidate);
                        break;
                    }
                    ++byte;
                }
            }
        }
        return best;
    }

    // Finds the pieces the input holds whole. False for data that are no
    // bzip2 stream.
    bool Parse() {
        for (;;) {
            switch (state_) {
            case psHeader: {
                // A stream begins with "BZh" and the block size digit.
                if (scanBit_ + 32 > Available()) {
                    if (!final_) return true;
                    streamsEnded_ = streams_ > 0;
                    return streams_ > 0;
                }
                const uint64_t header = Bits(scanBit_, 32);
                const char level = static_cast<char>(header & 0xFF);
                if ((header >> 8) != 0x425A68 || level < '1' || level > '9') {
                    // Bytes after the last stream are not read.
                    streamsEnded_ = streams_ > 0;
                    return streams_ > 0;
                }
                ++streams_;
                level_ = level;
                scanBit_ += 32;
                state_ = psFirstMarker;
                break;
            }
            case psFirstMarker: {
                // The stream's first block, or its end, follows at once.
                if (scanBit_ + kMarkerBits > Available()) return !final_;
                const uint64_t marker = Bits(scanBit_, kMarkerBits);
                if (marker == kEndMarker) {
                    NextStream(scanBit_);
                    break;
                }
                if (marker != kBlockMarker) return false;
                sawBlock_ = true;
                pieceBegin_ = scanBit_;
                scanBit_ += kMarkerBits;
                state_ = psBlocks;
                break;
            }
            case psBlocks: {
                const int64_t found = FindMarker(scanBit_);
                if (found < 0) {
                    // A longer piece without a marker after it is no block,
                    // and is not held in memory any longer.
                    if (Available() - pieceBegin_ > kMostBlockBits) return false;
                    if (!final_) return true;
                    // A stream cut short: its last piece goes as it is, and fails.
                    pieces_.push_back({pieceBegin_, Available(), level_, false});
                    pieceBegin_ = scanBit_ = Available();
                    state_ = psDone;
                    streamsEnded_ = true;
                    return true;
                }
                const uint64_t m = static_cast<uint64_t>(found);
                pieces_.push_back({pieceBegin_, m, level_, false});
                if (Bits(m, kMarkerBits) == kEndMarker) {
                    NextStream(m);
                } else {
                    pieceBegin_ = m;
                    scanBit_ = m + kMarkerBits;
                }
                break;
            }
            case psDone:
                return true;
            }
        }
    }

    // After the end marker at bit m and its CRC, the next stream may begin at
    // the next whole byte.
    void NextStream(uint64_t m) {
        state_ = psHeader;
        scanBit_ = (m + kMarkerBits + 32 + 7) / 8 * 8;
        pieceBegin_ = scanBit_;
    }

    uint64_t expected_;
    unsigned cores_;
    std::vector<uint8_t> input_;
    uint64_t base_ = 0;  // byte of the item's data at input_[0]
    bool final_ = false;

    enum { psHeader, psFirstMarker, psBlocks, psDone } state_ = psHeader;
    uint64_t scanBit_ = 0;     // where the next header or marker is looked for
    uint64_t pieceBegin_ = 0;  // the open piece's marker
    char level_ = '9';
    int streams_ = 0;
    bool sawBlock_ = false;
    bool streamsEnded_ = false;
    bool damaged_ = false;
    bool failing_ = false;         // damaged once what was found before is handed on
    std::deque<TPiece> pieces_;    // found whole, not yet given to a core

    // The pieces in flight, in order; their states are read and written
    // under the lock, by this thread and the others.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<TJob>> jobs_;
    std::vector<std::thread> threads_;
    bool stop_ = false;

    TBytes handed_[2];
    int next_ = 0;
    uint64_t produced_ = 0;
};

} // namespace

std::unique_ptr<TMethodDecoder> MakeBzip2Decoder(int64_t UncompressedSize) {
    return std::make_unique<TBzip2Decoder>(UncompressedSize);
}
