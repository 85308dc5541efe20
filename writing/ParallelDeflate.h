#pragma once
// Deflate of one item's data on every core. The item is read in blocks; each
// block is deflated on its own by a worker thread, primed with the 32 KiB
// that precede it as its dictionary and ended with a sync flush (the last
// one ends the stream), so the pieces, written in order, join into one raw
// deflate stream that any reader inflates. Each worker also takes the CRC-32
// of its block; the blocks' values are joined in order into the item's.
//
// Compression mode 1 runs on Intel ISA-L at its level 3 (zlib level 1's
// ratio at several times its speed); modes 2 to 9 are zlib's levels.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TParallelDeflate {
public:
    // One block on its way: the caller reads its input into Input (up to
    // the block size), Submit deflates it, and once Finished the output
    // (Output, OutputLength) goes out in the order of submission.
    struct TBlock {
        std::vector<uint8_t> Input;
        int64_t InputLength = 0;
        std::vector<uint8_t> Dictionary;
        bool Last = false;
        std::vector<uint8_t> Output;
        int64_t OutputLength = 0;
        uint32_t Crc = 0xFFFFFFFFu; // register of this block alone
        bool Failed = false;        // the compressor refused it
        bool Finished = false;
    };

    // mode 1 to 9; blockSize the largest input of a block; blocks the number
    // of blocks the item has (1 deflates at once on the caller's thread).
    TParallelDeflate(int mode, int64_t blockSize, int64_t blocks);
    ~TParallelDeflate();
    TParallelDeflate(const TParallelDeflate&) = delete;
    TParallelDeflate& operator=(const TParallelDeflate&) = delete;

    // True when every slot holds a block not yet handed back: the oldest
    // must be taken out (Oldest, Release) before another is begun.
    bool Full() const;
    // A free block to read the next input into (Input has blockSize bytes).
    TBlock& Begin();
    // Deflates the block given by Begin with InputLength and Last set; the
    // dictionary is the history of the blocks submitted before it.
    void Submit(TBlock& block);
    // The oldest block submitted and not yet released, waited for until it
    // is Finished; null when none is pending.
    TBlock* Oldest();
    // The oldest block, if it is already finished; null otherwise.
    TBlock* OldestIfFinished();
    // Hands the oldest block back for reuse.
    void Release();
    // True once a block was handed to the compressor.
    bool Started() const { return started_; }

    // How many bytes of history prime each block.
    static constexpr int64_t kHistory = 32768;

private:
    class TEngine;
    void Work(TEngine& engine);
    void RecordHistory(const TBlock& block);

    int mode_;
    int64_t blockSize_;
    bool started_ = false;
    std::vector<uint8_t> history_; // the last bytes submitted, up to kHistory
    std::vector<std::unique_ptr<TBlock>> slots_;
    size_t maxSlots_ = 1;
    std::deque<TBlock*> pending_;   // submitted, in order, not yet released
    std::deque<TBlock*> queue_;     // submitted, not yet taken by a worker
    std::vector<TBlock*> free_;
    std::unique_ptr<TEngine> inline_; // the caller's own, when no worker runs

    mutable std::mutex mutex_;
    std::condition_variable work_, done_;
    bool quit_ = false;
    std::vector<std::thread> workers_;
};
