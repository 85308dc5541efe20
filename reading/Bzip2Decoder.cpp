// bzip2 items (method 12) through libbz2, block by block on every core.
//
// A bzip2 stream is a header ("BZh" and the block size digit), blocks that
// each begin with the 48-bit number 0x314159265359 at any bit position, and
// an end marker 0x177245385090 with the CRC of the stream. Each block is
// complete in itself: found by its marker, copied behind a header of its own
// and given an end marker, it is a stream that libbz2 decodes alone, on
// whichever core is free, while the blocks are handed on in their order.
// libbz2 checks each block's CRC. A marker found by chance inside a block's
// data (one bit position in 2^48) splits that block in two, neither of which
// decodes: such a piece is decoded again joined with the one after it.
// Parallel compressors write several streams one after another; each is
// read in turn.
#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "reading/MethodDecoder.h"

namespace {

constexpr uint64_t kBlockMarker = 0x314159265359ull;
constexpr uint64_t kEndMarker = 0x177245385090ull;
constexpr uint64_t kMarkerMask = (uint64_t{1} << 48) - 1;
constexpr int kMarkerBits = 48;
constexpr uint64_t kMostBlockBits = uint64_t{3} << 23;  // 3 MiB

// One block (or, after a chance marker, a block and the piece after it): its
// bits in the item's data, and the block size digit of its stream.
struct TPiece {
    uint64_t Begin = 0;  // bit of its marker
    uint64_t End = 0;    // bit after its last
    char Level = '9';
    bool Joined = false;
};

// Decodes one piece as a stream of its own. Output grows to at most Limit
// bytes (beyond which the item is refused anyway); false when it is no
// block of bzip2.
bool DecodePiece(const std::vector<uint8_t>& stream, size_t limit, std::vector<uint8_t>& out) {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
    s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(stream.data()));
    s.avail_in = static_cast<unsigned>(stream.size());
    out.resize(std::min<size_t>(std::max<size_t>(stream.size() * 4, 1 << 20), limit));
    size_t produced = 0;
    int rc = BZ_OK;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= limit) break;  // more than the item may hold
            out.resize(std::min(out.size() * 2, limit));
        }
        s.next_out = reinterpret_cast<char*>(out.data() + produced);
        s.avail_out = static_cast<unsigned>(std::min<size_t>(out.size() - produced, 1u << 30));
        const unsigned before = s.avail_out;
        rc = BZ2_bzDecompress(&s);
        produced += before - s.avail_out;
        if (rc != BZ_OK || (s.avail_in == 0 && s.avail_out != 0)) break;
    }
    BZ2_bzDecompressEnd(&s);
    out.resize(produced);
    return rc == BZ_STREAM_END || produced >= limit;
}

class TBzip2Decoder final : public TMethodDecoder {
public:
    explicit TBzip2Decoder(int64_t expected)
        : expected_(static_cast<uint64_t>(std::max<int64_t>(expected, 0))),
          workers_(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 4)) {}

    void Feed(const uint8_t* In, size_t Length, bool Final) override {
        // The bytes in front of the first piece not yet decoded are done with.
        const uint64_t keep = pieces_.empty() ? std::min(scanBit_, pieceBegin_) / 8 : pieces_.front().Begin / 8;
        const size_t drop = static_cast<size_t>(std::min<uint64_t>(keep - base_, input_.size()));
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
        base_ += drop;
        input_.insert(input_.end(), In, In + Length);
        final_ = Final;
    }

    TStatus Decode(const uint8_t*& Out, size_t& Count) override {
        Out = nullptr;
        Count = 0;
        if (damaged_) return dsDamaged;
        if (ready_.empty()) {
            if (failing_ || !Parse()) return Fail();
            const bool noMore = final_ || streamsEnded_;
            // Blocks are decoded as many at a time as there are cores, once
            // as many are found (or all there are).
            if (pieces_.empty() || (pieces_.size() < workers_ && !noMore))
                return noMore && pieces_.empty() ? End() : dsMore;
            // What decoded before a damaged piece is handed on first (the
            // damaged item's file may be kept).
            failing_ = !DecodePieces();
            if (ready_.empty()) return failing_ ? Fail() : dsMore;
        }
        // Handed on; kept until the call after the next. (A block gives
        // at least one byte.)
        handed_[next_] = std::move(ready_.front());
        ready_.pop_front();
        Out = handed_[next_].data();
        Count = handed_[next_].size();
        next_ ^= 1;
        produced_ += Count;
        return dsMore;
    }

private:
    TStatus Fail() {
        damaged_ = true;
        return dsDamaged;
    }
    TStatus End() { return sawBlock_ || streamsEnded_ ? dsEnd : dsDamaged; }

    uint64_t Available() const { return (base_ + input_.size()) * 8; }
    // The n (up to 57) bits from absolute bit position at, most significant first.
    uint64_t Bits(uint64_t at, int n) const {
        const size_t first = static_cast<size_t>(at / 8 - base_);
        uint64_t v = 0;
        for (size_t k = 0; k < 8; ++k) v = (v << 8) | (first + k < input_.size() ? input_[first + k] : 0);
        return (v >> (64 - n - static_cast<int>(at % 8))) & ((uint64_t{1} << n) - 1);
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
                for (;;) {
                    const uint64_t at = byte - base_ + skip;
                    if (at >= input_.size()) break;
                    const void* hit = std::memchr(input_.data() + at, key, input_.size() - at);
                    if (hit == nullptr) break;
                    byte = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - input_.data()) + base_ - skip;
                    const uint64_t candidate = byte * 8 + s;
                    if (candidate + kMarkerBits > Available() || (best >= 0 && candidate >= static_cast<uint64_t>(best)))
                        break;
                    if (Bits(candidate, kMarkerBits) == marker) {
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
                    // A block holds at most 900,000 bytes, none of which take
                    // more than 20 bits: a longer piece without a marker after
                    // it is no block, and is not held in memory any longer.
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

    // The piece as a stream of its own: a header, its bits, an end marker
    // with its block's CRC as the stream's.
    std::vector<uint8_t> PieceStream(const TPiece& p) const {
        std::vector<uint8_t> out;
        out.reserve(static_cast<size_t>((p.End - p.Begin) / 8 + 16));
        out.insert(out.end(), {'B', 'Z', 'h', static_cast<uint8_t>(p.Level)});
        uint64_t acc = 0;
        int have = 0;
        auto put = [&](uint64_t v, int n) {
            acc = (acc << n) | v;
            have += n;
            while (have >= 8) {
                have -= 8;
                out.push_back(static_cast<uint8_t>(acc >> have));
            }
        };
        uint64_t at = p.Begin;
        for (; at + 32 <= p.End; at += 32) put(Bits(at, 32), 32);
        if (at < p.End) put(Bits(at, static_cast<int>(p.End - at)), static_cast<int>(p.End - at));
        const uint64_t crc = p.End - p.Begin >= kMarkerBits + 32 ? Bits(p.Begin + kMarkerBits, 32) : 0;
        put(kEndMarker, kMarkerBits);
        put(crc, 32);
        if (have > 0) put(0, 8 - have);
        return out;
    }

    // Decodes the next pieces at once, one per core, into ready_ in order.
    bool DecodePieces() {
        const size_t n = std::min<size_t>(pieces_.size(), workers_);
        std::vector<std::vector<uint8_t>> streams(n), outputs(n);
        std::vector<char> ok(n, 0);
        for (size_t k = 0; k < n; ++k) streams[k] = PieceStream(pieces_[k]);
        // Whatever comes out past the item's size is refused by the reader:
        // no piece need give more than one byte past it.
        const size_t limit = static_cast<size_t>(std::min<uint64_t>(
            expected_ >= produced_ ? expected_ - produced_ + 1 : 1, uint64_t{1} << 40));
        std::vector<std::thread> threads;
        for (size_t k = 1; k < n; ++k)
            threads.emplace_back([&, k] { ok[k] = DecodePiece(streams[k], limit, outputs[k]); });
        ok[0] = DecodePiece(streams[0], limit, outputs[0]);
        for (std::thread& t : threads) t.join();

        size_t used = 0;
        for (size_t k = 0; k < n; ++k) {
            if (ok[k]) {
                ready_.push_back(std::move(outputs[k]));
                ++used;
                continue;
            }
            // A piece that does not decode is joined with the next one once
            // (a marker by chance in its data); when that fails too, or
            // there is none, the data are damaged.
            if (pieces_[k].Joined) return false;
            if (k + 1 >= pieces_.size()) {
                if (!final_ && !streamsEnded_) break;  // its neighbour is not here yet
                return false;
            }
            TPiece joined = pieces_[k];
            joined.End = pieces_[k + 1].End;
            joined.Joined = true;
            pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            pieces_[k] = joined;
            break;
        }
        pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(used));
        return true;
    }

    uint64_t expected_;
    unsigned workers_;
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
    bool failing_ = false;  // damaged once what is ready is handed on
    std::deque<TPiece> pieces_;  // found whole, not yet decoded

    std::deque<std::vector<uint8_t>> ready_;  // decoded, in order
    std::vector<uint8_t> handed_[2];
    int next_ = 0;
    uint64_t produced_ = 0;
};

} // namespace

std::unique_ptr<TMethodDecoder> MakeBzip2Decoder(int64_t UncompressedSize) {
    return std::make_unique<TBzip2Decoder>(UncompressedSize);
}
