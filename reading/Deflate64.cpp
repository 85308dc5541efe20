// Deflate64 ("enhanced deflate", method 9): deflate with a 64 KiB window,
// length code 285 standing for 3 plus 16 extra bits (up to 65,538 bytes),
// and distance codes 30 and 31 (32,769 and 49,153, 14 extra bits each). No
// library of the distribution decodes it, so this is a deflate decoder of
// our own with those three changes.
//
// Input comes in chunks; decoding stops between two symbols when a chunk
// runs low (or before a block header, which may be several hundred bytes
// long) and goes on when the next one comes. Output goes into two buffers
// taken in turn, each with the last 64 KiB of output in front of it, so that
// every distance reaches back within one buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "reading/MethodDecoder.h"

namespace {

constexpr size_t kWindow = 65536;
constexpr size_t kArea = 1 << 20;             // output per buffer
constexpr size_t kMaxMatch = 65538;
constexpr size_t kSlack = kMaxMatch + 64;     // a match begun at the area's end, and copies by 8 bytes
constexpr size_t kPadding = 16;               // zero bytes after the input: loads of 8 bytes never leave it
constexpr size_t kSymbolMargin = 32;          // input a symbol needs at most, with both refills
constexpr size_t kHeaderMargin = 1024;        // input a block header needs at most (about 570 bytes)

// A decoding table entry: bits 0-3 the bits the code takes, 4-6 the kind,
// 8-12 the extra bits (or, for a subtable, its index bits), 16-31 the value
// (a literal, a base, or where the subtable begins).
enum : uint32_t { kLiteral = 0, kBase = 1, kEndOfBlock = 2, kSubtable = 3, kInvalid = 4 };
constexpr uint32_t Entry(uint32_t length, uint32_t kind, uint32_t extra, uint32_t value) {
    return length | (kind << 4) | (extra << 8) | (value << 16);
}
inline uint32_t EntryLength(uint32_t e) { return e & 15; }
inline uint32_t EntryKind(uint32_t e) { return (e >> 4) & 7; }
inline uint32_t EntryExtra(uint32_t e) { return (e >> 8) & 31; }
inline uint32_t EntryValue(uint32_t e) { return e >> 16; }

constexpr int kLitLenBits = 10;
constexpr int kDistanceBits = 8;
constexpr int kMaxCodeLength = 15;

// Length codes 257 to 285; 285 is Deflate64's own.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0 to 31; 30 and 31 are Deflate64's own.
constexpr uint16_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                        49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                        2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint32_t LitLenEntry(unsigned symbol, unsigned length) {
    if (symbol < 256) return Entry(length, kLiteral, 0, symbol);
    if (symbol == 256) return Entry(length, kEndOfBlock, 0, 0);
    if (symbol <= 285) return Entry(length, kBase, kLengthExtra[symbol - 257], kLengthBase[symbol - 257]);
    return Entry(length, kInvalid, 0, 0);  // 286 and 287 have codes but mean nothing
}
uint32_t DistanceEntry(unsigned symbol, unsigned length) {
    return Entry(length, kBase, kDistanceExtra[symbol], kDistanceBase[symbol]);
}

// A canonical Huffman code from its code lengths, as a table indexed by the
// next primaryBits bits of input, with subtables for longer codes. False
// for lengths that no code can have (more codes of a length than fit); an
// incomplete code is allowed, and its missing codes decode as invalid.
template <class MakeEntry>
bool BuildTable(const uint8_t* lengths, unsigned count, int primaryBits, std::vector<uint32_t>& table,
                MakeEntry makeEntry) {
    unsigned perLength[kMaxCodeLength + 1] = {};
    for (unsigned s = 0; s < count; ++s) ++perLength[lengths[s]];
    perLength[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
        left = (left << 1) - static_cast<int>(perLength[len]);
        if (left < 0) return false;
    }
    // The first code of each length, canonically.
    unsigned next[kMaxCodeLength + 2] = {};
    for (int len = 1, code = 0; len <= kMaxCodeLength; ++len) {
        code = (code + static_cast<int>(perLength[len - 1])) << 1;
        next[len] = static_cast<unsigned>(code);
    }
    const unsigned primarySize = 1u << primaryBits;
    const unsigned primaryMask = primarySize - 1;
    auto reversed = [](unsigned code, int length) {
        unsigned r = 0;
        for (int k = 0; k < length; ++k, code >>= 1) r = (r << 1) | (code & 1);
        return r;
    };
    // Codes longer than the primary index: the longest one behind each
    // primary entry sizes its subtable.
    std::vector<uint8_t> subBits(primarySize, 0);
    unsigned codes[288];
    {
        unsigned running[kMaxCodeLength + 2];
        std::copy(std::begin(next), std::end(next), running);
        for (unsigned s = 0; s < count; ++s) {
            const int len = lengths[s];
            if (len == 0) continue;
            codes[s] = reversed(running[len]++, len);
            if (len > primaryBits) {
                uint8_t& b = subBits[codes[s] & primaryMask];
                b = std::max<uint8_t>(b, static_cast<uint8_t>(len - primaryBits));
            }
        }
    }
    size_t size = primarySize;
    std::vector<uint32_t> start(primarySize, 0);
    for (unsigned k = 0; k < primarySize; ++k)
        if (subBits[k] != 0) {
            start[k] = static_cast<uint32_t>(size);
            size += size_t{1} << subBits[k];
        }
    table.assign(size, Entry(0, kInvalid, 0, 0));
    for (unsigned k = 0; k < primarySize; ++k)
        if (subBits[k] != 0) table[k] = Entry(static_cast<uint32_t>(primaryBits), kSubtable, subBits[k], start[k]);
    for (unsigned s = 0; s < count; ++s) {
        const int len = lengths[s];
        if (len == 0) continue;
        const unsigned code = codes[s];
        if (len <= primaryBits) {
            const uint32_t e = makeEntry(s, static_cast<unsigned>(len));
            for (unsigned i = code; i < primarySize; i += 1u << len) table[i] = e;
        } else {
            const unsigned key = code & primaryMask;
            const int rest = len - primaryBits;
            const uint32_t e = makeEntry(s, static_cast<unsigned>(rest));
            for (unsigned i = code >> primaryBits; i < (1u << subBits[key]); i += 1u << rest) table[start[key] + i] = e;
        }
    }
    return true;
}

class TDeflate64Decoder final : public TMethodDecoder {
public:
    TDeflate64Decoder() {
        for (std::vector<uint8_t>& b : buffers_) b.assign(kWindow + kArea + kSlack, 0);
    }

    void Feed(const uint8_t* In, size_t Length, bool Final) override {
        const size_t kept = end_ - std::min(pos_, end_);
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, end_)));
        input_.resize(kept);
        input_.insert(input_.end(), In, In + Length);
        end_ = input_.size();
        input_.resize(end_ + kPadding, 0);
        pos_ = 0;
        final_ = Final;
    }

    TStatus Decode(const uint8_t*& Out, size_t& Count) override {
        Out = nullptr;
        Count = 0;
        if (state_ == sEnd) return dsEnd;
        if (state_ == sDamaged) return dsDamaged;
        // The next buffer, with the window of the last one in front.
        if (lastCount_ > 0) {
            const uint8_t* previousEnd = buffers_[current_].data() + kWindow + lastCount_;
            current_ ^= 1;
            std::memcpy(buffers_[current_].data(), previousEnd - kWindow, kWindow);
        }
        uint8_t* const area = buffers_[current_].data() + kWindow;
        uint8_t* out = area;
        const TStatus status = Run(out, area + kArea);
        lastCount_ = static_cast<size_t>(out - area);
        total_ += lastCount_;
        Out = area;
        Count = lastCount_;
        if (status == dsDamaged) state_ = sDamaged;
        return status;
    }

private:
    enum TState { sHeader, sStored, sHuffman, sEnd, sDamaged };

    // The bit reader: bits_ holds count_ bits not yet taken, the earliest in
    // the lowest bits, loaded from the input up to pos_.
    void Refill() {
        if (count_ <= 56) {
            uint64_t word;
            std::memcpy(&word, input_.data() + pos_, 8);
            bits_ |= word << count_;
            pos_ += (63 - count_) >> 3;
            count_ |= 56;
        }
    }
    uint32_t Take(unsigned n) {
        const uint32_t v = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
        bits_ >>= n;
        count_ -= n;
        return v;
    }
    // The bits taken so far lie beyond the input's end: the stream was cut.
    // (Up to 7 bits of the buffer may come from the chunk before this one.)
    bool Overrun() const {
        return static_cast<int64_t>(pos_ * 8) - static_cast<int64_t>(count_) > static_cast<int64_t>(end_ * 8);
    }
    // Whether a refill may load 8 bytes at pos_ (within the padding).
    bool CanLoad() const { return pos_ + 8 <= input_.size(); }
    // Gives back the whole bytes of the bit buffer, so that the reader can
    // stop here and go on with the next chunk.
    void Unread() {
        pos_ -= count_ / 8;
        count_ %= 8;
        bits_ &= (uint64_t{1} << count_) - 1;
    }

    // Decodes one code through the table (refilled before).
    uint32_t DecodeSymbol(const std::vector<uint32_t>& table, int primaryBits) {
        uint32_t e = table[bits_ & ((1u << primaryBits) - 1)];
        if (EntryKind(e) == kSubtable) {
            Take(static_cast<unsigned>(primaryBits));
            e = table[EntryValue(e) + (bits_ & ((1u << EntryExtra(e)) - 1))];
        }
        Take(EntryLength(e));
        return e;
    }

    TStatus Run(uint8_t*& out, uint8_t* const limit) {
        for (;;) {
            switch (state_) {
            case sEnd:
                return dsEnd;
            case sDamaged:
                return dsDamaged;
            case sHeader:
                if (!final_ && end_ - pos_ < kHeaderMargin) {
                    Unread();
                    return dsMore;
                }
                if (!ReadBlockHeader()) return dsDamaged;
                break;
            case sStored: {
                const size_t n = std::min({storedLeft_, end_ - std::min(pos_, end_), static_cast<size_t>(limit - out)});
                std::memcpy(out, input_.data() + pos_, n);
                out += n;
                pos_ += n;
                storedLeft_ -= n;
                if (storedLeft_ == 0) {
                    state_ = lastBlock_ ? sEnd : sHeader;
                    break;
                }
                if (out == limit) return dsMore;
                return final_ ? dsDamaged : dsMore;  // the input ran out inside the block
            }
            case sHuffman: {
                const TStatus s = DecodeHuffman(out, limit);
                if (s != dsMore || state_ == sHuffman) return s;
                break;
            }
            }
        }
    }

    // The three header bits and what follows them: LEN and NLEN of a stored
    // block, or the code of a dynamic one. Leaves the state for the block.
    bool ReadBlockHeader() {
        if (!CanLoad()) return false;
        Refill();
        lastBlock_ = Take(1) != 0;
        const uint32_t type = Take(2);
        if (type == 0) {
            // Stored: the rest of this byte is skipped, then LEN and NLEN.
            Take(count_ % 8);
            Unread();
            if (end_ - std::min(pos_, end_) < 4) return false;
            const uint32_t len = input_[pos_] | (input_[pos_ + 1] << 8);
            const uint32_t nlen = input_[pos_ + 2] | (input_[pos_ + 3] << 8);
            pos_ += 4;
            if ((len ^ nlen) != 0xFFFF) return false;
            storedLeft_ = len;
            state_ = sStored;
            return true;
        }
        if (type == 1) {
            if (fixedLitLen_.empty()) {
                uint8_t lengths[288 + 32];
                std::fill(lengths, lengths + 144, 8);
                std::fill(lengths + 144, lengths + 256, 9);
                std::fill(lengths + 256, lengths + 280, 7);
                std::fill(lengths + 280, lengths + 288, 8);
                std::fill(lengths + 288, lengths + 320, 5);
                BuildTable(lengths, 288, kLitLenBits, fixedLitLen_, LitLenEntry);
                BuildTable(lengths + 288, 32, kDistanceBits, fixedDistance_, DistanceEntry);
            }
            litLen_ = fixedLitLen_;
            distance_ = fixedDistance_;
            state_ = sHuffman;
            return !Overrun();
        }
        if (type == 3) return false;
        return ReadDynamicCode() && !Overrun();
    }

    bool ReadDynamicCode() {
        if (!CanLoad()) return false;
        Refill();
        const unsigned litLenCount = Take(5) + 257;
        const unsigned distanceCount = Take(5) + 1;
        const unsigned codeLengthCount = Take(4) + 4;
        uint8_t codeLengthLengths[19] = {};
        for (unsigned i = 0; i < codeLengthCount; ++i) {
            if (count_ < 3) {
                if (!CanLoad()) return false;
                Refill();
            }
            codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(Take(3));
        }
        std::vector<uint32_t> codeLengthTable;
        if (!BuildTable(codeLengthLengths, 19, 7, codeLengthTable,
                        [](unsigned symbol, unsigned length) { return Entry(length, kLiteral, 0, symbol); }))
            return false;
        uint8_t lengths[288 + 32] = {};
        const unsigned total = litLenCount + distanceCount;
        for (unsigned i = 0; i < total;) {
            if (!CanLoad() || Overrun()) return false;
            Refill();
            const uint32_t e = DecodeSymbol(codeLengthTable, 7);
            if (EntryKind(e) != kLiteral) return false;
            const uint32_t symbol = EntryValue(e);
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t value = 0;
            unsigned repeat = 0;
            if (symbol == 16) {
                if (i == 0) return false;
                value = lengths[i - 1];
                repeat = 3 + Take(2);
            } else if (symbol == 17) {
                repeat = 3 + Take(3);
            } else {
                repeat = 11 + Take(7);
            }
            if (i + repeat > total) return false;
            std::fill(lengths + i, lengths + i + repeat, value);
            i += repeat;
        }
        if (lengths[256] == 0) return false;  // a block must be able to end
        // The distance lengths follow the literal/length ones directly.
        uint8_t distanceLengths[32] = {};
        std::copy(lengths + litLenCount, lengths + total, distanceLengths);
        std::fill(lengths + litLenCount, lengths + 288, 0);
        if (!BuildTable(lengths, 288, kLitLenBits, litLen_, LitLenEntry) ||
            !BuildTable(distanceLengths, 32, kDistanceBits, distance_, DistanceEntry))
            return false;
        state_ = sHuffman;
        return true;
    }

    // Symbols until the block ends, the output area fills or (unless it is
    // the last) the input runs low.
    TStatus DecodeHuffman(uint8_t*& out, uint8_t* const limit) {
        const uint8_t* const base = buffers_[current_].data() + kWindow;
        for (;;) {
            if (out >= limit) return dsMore;
            if (!final_ && end_ - pos_ < kSymbolMargin) {
                Unread();
                return dsMore;
            }
            if (final_) {
                if (Overrun() || !CanLoad()) return dsDamaged;
            }
            Refill();
            const uint32_t e = DecodeSymbol(litLen_, kLitLenBits);
            const uint32_t kind = EntryKind(e);
            if (kind == kLiteral) {
                *out++ = static_cast<uint8_t>(EntryValue(e));
                continue;
            }
            if (kind == kEndOfBlock) {
                if (final_ && Overrun()) return dsDamaged;
                state_ = lastBlock_ ? sEnd : sHeader;
                return dsMore;
            }
            if (kind != kBase) return dsDamaged;
            const size_t length = EntryValue(e) + Take(EntryExtra(e));
            // Up to 15 + 16 bits are gone: the distance needs a refill.
            if (final_ && !CanLoad()) return dsDamaged;
            Refill();
            const uint32_t d = DecodeSymbol(distance_, kDistanceBits);
            if (EntryKind(d) != kBase) return dsDamaged;
            const size_t dist = EntryValue(d) + Take(EntryExtra(d));
            // Nothing lies before the first byte of the item.
            if (dist > total_ + static_cast<size_t>(out - base)) return dsDamaged;
            Copy(out, dist, length);
        }
    }

    // A match: length bytes from dist back; the area's slack takes the
    // bytes that copies by 8 write past the end of the match.
    static void Copy(uint8_t*& out, size_t dist, size_t length) {
        const uint8_t* src = out - dist;
        uint8_t* const end = out + length;
        if (dist >= 8) {
            uint8_t* dst = out;
            do {
                std::memcpy(dst, src, 8);
                dst += 8;
                src += 8;
            } while (dst < end);
        } else if (dist == 1) {
            std::memset(out, *src, length);
        } else {
            for (uint8_t* dst = out; dst < end;) *dst++ = *src++;
        }
        out = end;
    }

    std::vector<uint8_t> input_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool final_ = false;
    uint64_t bits_ = 0;
    unsigned count_ = 0;

    TState state_ = sHeader;
    bool lastBlock_ = false;
    size_t storedLeft_ = 0;
    std::vector<uint32_t> litLen_, distance_, fixedLitLen_, fixedDistance_;

    std::vector<uint8_t> buffers_[2];
    int current_ = 0;
    size_t lastCount_ = 0;  // what the last call gave, in buffers_[current_]
    size_t total_ = 0;      // given before the current buffer
};

} // namespace

std::unique_ptr<TMethodDecoder> MakeDeflate64Decoder() { return std::make_unique<TDeflate64Decoder>(); }
