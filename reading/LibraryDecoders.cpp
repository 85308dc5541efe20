// LZMA and XZ (liblzma) and Zstandard (libzstd) items. The libraries
// stream: each chunk of the item's data goes in as it is read, and what
// comes out is handed on one buffer at a time.
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/System.h"
#include "reading/MethodDecoder.h"

namespace {

constexpr uint16_t kMethodDeflate64 = 9;
constexpr uint16_t kMethodBzip2 = 12;
constexpr uint16_t kMethodLzma = 14;
constexpr uint16_t kMethodZstd = 93;
constexpr uint16_t kMethodXz = 95;

// Each of the two output buffers: large enough that handing one on to the
// second core costs nothing beside the bytes it carries.
constexpr size_t kOutputBuffer = 1 << 20;

// The most memory a decoder may ask for, for an item of `expected` bytes:
// what a crafted header claims is never simply granted. A dictionary or
// window needs be no larger than the item itself, and the standard levels
// of the writers need less than the floor; never more than half of the
// memory there is.
uint64_t MemoryLimit(int64_t expected) {
    constexpr uint64_t kFloor = uint64_t{128} << 20;
    const uint64_t wanted = std::max(static_cast<uint64_t>(std::max<int64_t>(expected, 0)) + (uint64_t{64} << 20), kFloor);
    return std::min(wanted, std::max(platform::AvailablePhysicalMemory() / 2, uint64_t{64} << 20));
}

// What the library decoders share: the input kept between chunks (a library
// may stop with part of a chunk unread when its output buffer is full), two
// output buffers taken in turn, and the step that each library does.
class TLibraryDecoder : public TMethodDecoder {
public:
    void Feed(const uint8_t* In, size_t Length, bool Final) override {
        // Whatever the last chunk left unread goes first.
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(read_));
        input_.insert(input_.end(), In, In + Length);
        read_ = 0;
        final_ = Final;
    }

    TStatus Decode(const uint8_t*& Out, size_t& Count) override {
        Out = nullptr;
        Count = 0;
        if (ended_)
            return dsEnd;
        // The buffer handed out last may still be being written.
        if (handedOut_)
            current_ ^= 1;
        std::vector<uint8_t>& out = buffers_[current_];
        if (out.empty())
            out.resize(kOutputBuffer);
        size_t produced = 0;
        TStatus status = dsMore;
        // Until something comes out, the stream ends, or the input given
        // takes the library no further.
        for (;;) {
            const size_t before = read_;
            status = Step(input_.data() + read_, input_.size() - read_, read_, out.data(), out.size(), produced);
            if (status != dsMore || produced > 0 || read_ == before)
                break;
        }
        if (status == dsEnd)
            ended_ = true;
        handedOut_ = produced > 0;
        Out = out.data();
        Count = produced;
        return status;
    }

protected:
    // Decodes from In (Length bytes; Used is advanced by what it takes) into
    // Out (Room bytes; Produced is what it wrote). dsMore with nothing
    // produced and nothing used means it needs more input.
    virtual TStatus Step(const uint8_t* In, size_t Length, size_t& Used, uint8_t* Out, size_t Room,
                         size_t& Produced) = 0;
    bool Final() const { return final_; }

private:
    std::vector<uint8_t> input_;
    size_t read_ = 0;
    bool final_ = false;
    bool ended_ = false;
    std::vector<uint8_t> buffers_[2];
    int current_ = 0;
    bool handedOut_ = false;
};

// liblzma's stream, for LZMA (ZIP's own header in front) and XZ.
class TLzmaDecoder final : public TLibraryDecoder {
public:
    TLzmaDecoder(bool xz, int64_t expected) : xz_(xz), expected_(expected) {}
    ~TLzmaDecoder() override { lzma_end(&s_); }

protected:
    TStatus Step(const uint8_t* In, size_t Length, size_t& Used, uint8_t* Out, size_t Room,
                 size_t& Produced) override {
        if (!open_) {
            if (xz_) {
                if (lzma_stream_decoder(&s_, MemoryLimit(expected_), 0) != LZMA_OK)
                    return dsDamaged;
            } else {
                // ZIP's LZMA header: the version of the SDK that wrote it (2
                // bytes), the size of the properties (2 bytes, 5), then the
                // properties themselves. It may come in pieces.
                const size_t take = std::min(Length, sizeof header_ - headerHave_);
                std::memcpy(header_ + headerHave_, In, take);
                headerHave_ += take;
                Used += take;
                In += take;
                Length -= take;
                if (headerHave_ < sizeof header_)
                    return Final() ? dsDamaged : dsMore;
                if (header_[2] != 5 || header_[3] != 0 || !OpenRaw())
                    return dsDamaged;
            }
            open_ = true;
        }
        s_.next_in = In;
        s_.avail_in = Length;
        s_.next_out = Out;
        s_.avail_out = Room;
        const lzma_ret rc = lzma_code(&s_, Final() ? LZMA_FINISH : LZMA_RUN);
        Used += Length - s_.avail_in;
        Produced = Room - s_.avail_out;
        if (rc == LZMA_STREAM_END)
            return dsEnd;
        if (rc == LZMA_OK)
            return dsMore;
        // LZMA_BUF_ERROR: no progress, the input ended inside the stream.
        if (rc == LZMA_BUF_ERROR && !Final())
            return dsMore;
        return dsDamaged;
    }

private:
    bool OpenRaw() {
        lzma_options_lzma options{};
        // Taken apart by hand: liblzma's own reader of the five bytes
        // would hand the size check of the dictionary to an allocator.
        const uint8_t pb_lp_lc = header_[4];
        if (pb_lp_lc >= 9 * 5 * 5)
            return false;
        options.lc = pb_lp_lc % 9;
        options.lp = (pb_lp_lc / 9) % 5;
        options.pb = pb_lp_lc / 45;
        uint32_t dictionary = 0;
        std::memcpy(&dictionary, header_ + 5, 4);
        // No distance reaches further back than the item's own bytes: a
        // dictionary larger than the item is never used, whatever the header
        // claims, and is not allocated.
        const uint64_t needed = std::max<uint64_t>(std::min<uint64_t>(dictionary, static_cast<uint64_t>(expected_)),
                                                   LZMA_DICT_SIZE_MIN);
        if (needed > MemoryLimit(expected_) || needed > UINT32_MAX)
            return false;
        options.dict_size = static_cast<uint32_t>(needed);
        // The item's size ends the stream; an end marker after it (flag bit
        // 1 says the writer put one) is taken as well.
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options.ext_size_low = static_cast<uint32_t>(static_cast<uint64_t>(expected_));
        options.ext_size_high = static_cast<uint32_t>(static_cast<uint64_t>(expected_) >> 32);
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        return lzma_raw_decoder(&s_, filters) == LZMA_OK;
    }

    bool xz_;
    int64_t expected_;
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool open_ = false;
    uint8_t header_[9] = {};
    size_t headerHave_ = 0;
};

// Zstandard: one frame or several; the window is bounded by the memory.
class TZstdDecoder final : public TLibraryDecoder {
public:
    explicit TZstdDecoder(int64_t expected) : expected_(expected), s_(ZSTD_createDStream()) {
        if (s_ != nullptr) {
            const int most = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound;
            int windowLog = 27;  // the library's default bound, 128 MiB
            while (windowLog < most && (uint64_t{2} << windowLog) <= MemoryLimit(expected_))
                ++windowLog;
            ZSTD_DCtx_setParameter(s_, ZSTD_d_windowLogMax, windowLog);
        }
    }
    ~TZstdDecoder() override { ZSTD_freeDStream(s_); }

protected:
    TStatus Step(const uint8_t* In, size_t Length, size_t& Used, uint8_t* Out, size_t Room,
                 size_t& Produced) override {
        if (s_ == nullptr)
            return dsDamaged;
        ZSTD_inBuffer in{In, Length, 0};
        ZSTD_outBuffer out{Out, Room, 0};
        const size_t rc = ZSTD_decompressStream(s_, &out, &in);
        Used += in.pos;
        Produced = out.pos;
        total_ += static_cast<int64_t>(out.pos);
        if (ZSTD_isError(rc))
            return dsDamaged;
        // 0: a frame has ended and everything it holds is out.
        if (rc == 0 && (total_ >= expected_ || in.pos == in.size))
            return total_ >= expected_ || Final() ? dsEnd : dsMore;
        return dsMore;
    }

private:
    int64_t expected_;
    int64_t total_ = 0;
    ZSTD_DStream* s_;
};

} // namespace

bool IsDecodedMethod(uint16_t Method) {
    switch (Method) {
    case kMethodDeflate64:
    case kMethodBzip2:
    case kMethodLzma:
    case kMethodZstd:
    case kMethodXz:
        return true;
    default:
        return false;
    }
}

std::unique_ptr<TMethodDecoder> MakeMethodDecoder(uint16_t Method, int64_t UncompressedSize) {
    const int64_t expected = std::max<int64_t>(UncompressedSize, 0);
    switch (Method) {
    case kMethodDeflate64: return MakeDeflate64Decoder();
    case kMethodBzip2: return MakeBzip2Decoder(expected);
    case kMethodLzma: return std::make_unique<TLzmaDecoder>(false, expected);
    case kMethodXz: return std::make_unique<TLzmaDecoder>(true, expected);
    case kMethodZstd: return std::make_unique<TZstdDecoder>(expected);
    default: return nullptr;
    }
}
