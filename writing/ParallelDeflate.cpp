/*
 * Splits one item's deflate into independently compressed blocks that still join into one stream.
 * The caller takes a block from Begin, fills Input, and calls Submit. Submit copies the trailing
 * history in as the block's dictionary, then either compresses the block at once on the inline
 * engine or queues it for the worker threads. Each worker pops from queue_, compresses with the
 * mutex released, and sets Finished. The caller reads blocks back in submission order through
 * Oldest or OldestIfFinished and recycles each with Release; a single mutex guards the queues and
 * the Finished flags.
 */
#include "writing/ParallelDeflate.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include "primitives/AKCrc.h"

namespace {

// Blocks in flight take at most this much memory together (input and
// output); with the workers' own state the item stays well below 64 MiB
// however many cores there are.
constexpr int64_t kSlotBudget = 32 * 1048576;

// Room for a block's output: incompressible input grows a little.
int64_t OutputBound(int64_t n) { return (n + n / 10 + 12 + 255) / 256 * 256 + 256; }

} // namespace

// One compressor's state: a worker owns one, and the caller one when the
// item is deflated on its own thread.
class TParallelDeflate::TEngine {
public:
    // Mode 1 takes the ISA-L path, whose level buffer is sized for level 3. Other modes pass the
    // mode as zlib's level, with windowBits -15 for a raw stream without header; ready_ records
    // whether that init succeeded.
    explicit TEngine(int mode) : mode_(mode) {
        if (UsesIsal()) {
            level_.resize(ISAL_DEF_LVL3_DEFAULT);
        } else {
            std::memset(&zs_, 0, sizeof zs_);
            ready_ = deflateInit2(&zs_, mode, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        }
    }
    ~TEngine() {
        if (ready_) deflateEnd(&zs_);
    }
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    // Deflates the block and takes its CRC; sets Failed when the
    // compressor refuses it.
    void Compress(TBlock& b) {
        // The register starts at all ones, as the field's default does, and is left unfinalised.
        b.Crc = 0xFFFFFFFFu;
        UpdateCRC(b.Input.data(), b.InputLength, b.Crc);
        // Output is only ever grown, so a recycled block keeps its earlier capacity.
        const auto bound = static_cast<size_t>(OutputBound(b.InputLength));
        if (b.Output.size() < bound) b.Output.resize(bound);
        b.OutputLength = 0;
        b.Failed = !(UsesIsal() ? CompressIsal(b) : CompressZlib(b));
    }

private:
    bool UsesIsal() const { return mode_ == 1; }

    bool CompressZlib(TBlock& b) {
        // The reset drops whatever state the previous block left in this engine, so each block
        // depends only on its own dictionary.
        if (!ready_ || deflateReset(&zs_) != Z_OK) return false;
        if (!b.Dictionary.empty() &&
            deflateSetDictionary(&zs_, b.Dictionary.data(), static_cast<uInt>(b.Dictionary.size())) != Z_OK)
            return false;
        // A sync flush ends the block's output on a byte boundary, which lets the next block's
        // bytes follow it directly.
        const int flush = b.Last ? Z_FINISH : Z_SYNC_FLUSH;
        zs_.next_in = b.Input.data();
        zs_.avail_in = static_cast<uInt>(b.InputLength);
        size_t produced = 0;
        for (;;) {
            zs_.next_out = b.Output.data() + produced;
            zs_.avail_out = static_cast<uInt>(b.Output.size() - produced);
            const int r = deflate(&zs_, flush);
            // Z_BUF_ERROR only means no progress was possible with the space given; a full buffer
            // is handled below by growing.
            if (r < 0 && r != Z_BUF_ERROR) return false;
            produced = b.Output.size() - zs_.avail_out;
            // A non-last block is complete only when all input is consumed and output room is
            // left. A completely full buffer may still hold back flush bytes.
            const bool done = b.Last ? r == Z_STREAM_END : zs_.avail_in == 0 && zs_.avail_out != 0;
            if (done) break;
            if (zs_.avail_out != 0) return false; // stuck with room left
            // The next pass resumes writing at produced in the doubled buffer.
            b.Output.resize(b.Output.size() * 2);
        }
        b.OutputLength = static_cast<int64_t>(produced);
        return true;
    }

    bool CompressIsal(TBlock& b) {
        isal_zstream s;
        isal_deflate_init(&s);
        // Level 3 requires level_buf, which the constructor sized with ISAL_DEF_LVL3_DEFAULT.
        s.level = 3;
        s.level_buf = level_.data();
        s.level_buf_size = static_cast<uint32_t>(level_.size());
        s.gzip_flag = IGZIP_DEFLATE;
        s.flush = SYNC_FLUSH;
        // Every block is sync-flushed; only the last one also ends the stream.
        s.end_of_stream = b.Last ? 1 : 0;
        if (!b.Dictionary.empty() &&
            isal_deflate_set_dict(&s, b.Dictionary.data(), static_cast<uint32_t>(b.Dictionary.size())) != COMP_OK)
            return false;
        s.next_in = b.Input.data();
        s.avail_in = static_cast<uint32_t>(b.InputLength);
        size_t produced = 0;
        for (;;) {
            s.next_out = b.Output.data() + produced;
            s.avail_out = static_cast<uint32_t>(b.Output.size() - produced);
            // The stream is set up anew on each call, so no reset is needed between blocks.
            if (isal_deflate(&s) != COMP_OK) return false;
            produced = b.Output.size() - s.avail_out;
            // A sync flush is complete when all input is taken and a new
            // block header is due; the last block when the stream has ended.
            const bool done = b.Last ? s.internal_state.state == ZSTATE_END
                                     : s.avail_in == 0 && s.internal_state.state == ZSTATE_NEW_HDR;
            if (done) break;
            if (s.avail_out != 0) return false;
            b.Output.resize(b.Output.size() * 2);
        }
        b.OutputLength = static_cast<int64_t>(produced);
        return true;
    }

    int mode_;
    z_stream zs_{};
    bool ready_ = false;
    std::vector<uint8_t> level_;
};

// Worked example for a 1 MiB block: OutputBound gives 1153792, so perSlot is 2235136. That yields
// 32 MiB / perSlot = 15 slots, and 8 workers on 8 cores.
TParallelDeflate::TParallelDeflate(int mode, int64_t blockSize, int64_t blocks)
    : mode_(std::clamp(mode, 1, 9)), blockSize_(blockSize) {
    const int64_t cores = std::max<int64_t>(std::thread::hardware_concurrency(), 1);
    const int64_t perSlot = blockSize_ + OutputBound(blockSize_) + kHistory;
    // Two blocks per core keep every core busy while the caller reads and writes.
    const int64_t slots = std::clamp<int64_t>(kSlotBudget / perSlot, 2, 2 * cores);
    const int64_t workers = std::min(cores, slots);
    // With a single block, no thread is started.
    if (blocks > 1) {
        try {
            // If creating a thread throws, the workers already started are kept.
            for (int64_t i = 0; i < workers; ++i) workers_.emplace_back([this] {
                TEngine engine(mode_);
                Work(engine);
            });
        } catch (const std::system_error&) {
            // Fewer workers, or none: the caller deflates on its own thread.
        }
    }
    if (workers_.empty()) inline_ = std::make_unique<TEngine>(mode_);
    // Inline compression finishes each block inside Submit, so one slot is enough.
    maxSlots_ = inline_ ? 1 : static_cast<size_t>(slots);
}

TParallelDeflate::~TParallelDeflate() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // quit_ is set under the lock so a waiting worker sees it. Workers then leave even when
        // blocks are still queued.
        quit_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void TParallelDeflate::Work(TEngine& engine) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The lock is released before compressing, so Submit and the readers are not held up by
        // it.
        work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (quit_) return;
        TBlock* block = queue_.front();
        queue_.pop_front();
        lock.unlock();
        try {
            engine.Compress(*block);
        } catch (...) {
            block->Failed = true; // no memory for a larger output
        }
        lock.lock();
        // Finished is set under the lock, which lets Oldest's wait observe it.
        block->Finished = true;
        done_.notify_all();
    }
}

bool TParallelDeflate::Full() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A free block, or room for a new slot, lets Begin proceed without anything being released.
    return free_.empty() && slots_.size() >= maxSlots_;
}

TParallelDeflate::TBlock& TParallelDeflate::Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    TBlock* block;
    if (!free_.empty()) {
        block = free_.back();
        free_.pop_back();
    } else {
        slots_.push_back(std::make_unique<TBlock>());
        block = slots_.back().get();
        block->Input.resize(static_cast<size_t>(blockSize_));
    }
    // Recycled blocks carry the flags of their previous use, so each one is reset here.
    block->InputLength = 0;
    block->OutputLength = 0;
    block->Last = false;
    block->Failed = false;
    block->Finished = false;
    return *block;
}

void TParallelDeflate::RecordHistory(const TBlock& block) {
    const auto n = static_cast<size_t>(block.InputLength);
    const uint8_t* data = block.Input.data();
    // Example: with 30000 bytes of history and a 5000-byte block, the total is 35000. The first
    // 2232 bytes are erased to keep 32768.
    if (n >= static_cast<size_t>(kHistory)) {
        history_.assign(data + n - kHistory, data + n);
        return;
    }
    history_.insert(history_.end(), data, data + n);
    if (history_.size() > static_cast<size_t>(kHistory))
        history_.erase(history_.begin(), history_.end() - kHistory);
}

void TParallelDeflate::Submit(TBlock& block) {
    // The dictionary is copied before the history is updated, so it holds only the bytes preceding
    // this block. history_ and started_ are used without the lock, so Submit belongs to one
    // thread.
    block.Dictionary = history_;
    RecordHistory(block);
    started_ = true;
    if (inline_) {
        try {
            inline_->Compress(block);
        } catch (...) {
            block.Failed = true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        block.Finished = true;
        pending_.push_back(&block);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(&block);
        queue_.push_back(&block);
    }
    // The worker is notified after the lock is released.
    work_.notify_one();
}

TParallelDeflate::TBlock* TParallelDeflate::Oldest() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (pending_.empty()) return nullptr;
    TBlock* block = pending_.front();
    // The wait targets this block alone; later blocks may finish first, but output order is kept.
    done_.wait(lock, [block] { return block->Finished; });
    return block;
}

TParallelDeflate::TBlock* TParallelDeflate::OldestIfFinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty() || !pending_.front()->Finished) return nullptr;
    return pending_.front();
}

void TParallelDeflate::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Releasing with nothing pending does nothing. The block goes back to free_, so its output
    // must be consumed before this call.
    if (pending_.empty()) return;
    free_.push_back(pending_.front());
    pending_.pop_front();
}
