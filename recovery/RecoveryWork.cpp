// The shared machinery of creating and repairing: see RecoveryWork.h.
#include "recovery/RecoveryWork.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Paths.h"
#include "recovery/Galois.h"

namespace recovery {

// hardware_concurrency() may report 0 when it cannot tell, so the count is clamped to 1..16; a
// 32-core machine gets 16.
int Threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 16u));
}

// Indices are handed out one at a time through an atomic counter, so each runs exactly once
// whichever thread takes it. The calling thread works too, so the pool is one thread short of
// min(Threads(), count). After a throw, no new index starts, but the ones already running finish.
// The first exception is rethrown only after every thread has joined.
void ParallelFor(size_t count, const std::function<void(size_t)>& fn) {
    if (count == 0) return;
    const size_t threads = std::min<size_t>(static_cast<size_t>(Threads()), count);
    std::atomic<size_t> next{0};
    std::exception_ptr error;
    std::mutex errorLock;
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorLock);
                if (!error) error = std::current_exception();
                // Jumping the counter to `count` makes every later fetch_add land at or past the
                // end, so all threads leave their loops.
                next = count;
            }
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (error) std::rethrow_exception(error);
}

// `want` is the part of [offset, offset + count) that lies below `available`. For example,
// available 100, offset 90 and count 32 give want 10, followed by 22 zero bytes. If the reader
// returns 0 early, the file is shorter than `available`, and the rest of `buffer` (which must hold
// `count` bytes) is zeroed too.
int64_t ReadPadded(const std::function<int64_t(void*, int64_t, int64_t)>& reader, const std::string& name,
                   uint8_t* buffer, int64_t offset, int64_t count, int64_t available) {
    const int64_t want = std::clamp<int64_t>(available - offset, 0, count);
    int64_t done = 0;
    while (done < want) {
        const int64_t n = reader(buffer + done, want - done, offset + done);
        if (n < 0) throw EReadError("Cannot read file \"" + name + "\". " + std::strerror(errno));
        if (n == 0) break;
        done += n;
    }
    std::memset(buffer + done, 0, static_cast<size_t>(count - done));
    return done;
}

// Any short write counts as failure and is reported with the stream's own error code.
void WriteAll(TFileStream& stream, const void* data, int64_t count) {
    if (stream.Write(data, count) != count)
        throw EWriteError("Cannot write file \"" + stream.FileName() + "\". " + std::strerror(stream.LastError()));
}

void RunPass(uint64_t sliceSize, size_t rows, size_t extraRows, std::vector<TSource>& sources,
             const std::function<void(size_t row, uint8_t* buffer, int64_t offset, int64_t count)>& start,
             const std::function<void(std::vector<uint8_t*>& rows, int64_t offset, int64_t count)>& finish,
             const std::function<void(double)>& progress) {
    const TGalois& g = TGalois::Get();
    // The chunk is the slice rounded up to 64 bytes, at most kMaxChunk. It is halved, but not
    // below 4096, while rows + extraRows + 2 chunks exceed the budget. For example, 200 rows give
    // 202 MiB at 1 MiB, which is over 160 MiB, so the chunk becomes 512 KiB (101 MiB).
    int64_t chunk = std::min<int64_t>(static_cast<int64_t>((sliceSize + 63) / 64 * 64), kMaxChunk);
    while (chunk > 4096 && chunk * static_cast<int64_t>(rows + extraRows + 2) > kMemoryBudget) chunk /= 2;
    chunk = std::max<int64_t>(chunk / 64 * 64, 64);
    const int64_t rowMemory = chunk * static_cast<int64_t>(rows + extraRows);
    // As many sources at a time as memory holds, but no more products than
    // take a fraction of a second, so that progress (and a cancel) is heard.
    const int64_t products = std::max<int64_t>(kBatchProducts / (chunk * static_cast<int64_t>(std::max<size_t>(rows, 1))), 1);
    // A budget already spent on rows makes the first term negative; the clamp still keeps one
    // input buffer. With a 1 MiB chunk and 10 rows, products is 204 and memory allows 150, so the
    // batch is 150.
    const size_t batch = static_cast<size_t>(std::clamp<int64_t>(std::min((kMemoryBudget - rowMemory) / chunk, products), 1,
                                                                 std::max<int64_t>(int64_t(sources.size()), 1)));

    std::vector<std::unique_ptr<TBuffer>> rowBuffers, inputs;
    std::vector<uint8_t*> rowData;
    for (size_t r = 0; r < rows; ++r) {
        rowBuffers.push_back(std::make_unique<TBuffer>(chunk));
        rowData.push_back(rowBuffers.back()->Data());
    }
    for (size_t b = 0; b < batch; ++b) inputs.push_back(std::make_unique<TBuffer>(chunk));

    const int64_t size = static_cast<int64_t>(sliceSize);
    for (int64_t offset = 0; offset < size; offset += chunk) {
        const int64_t count = std::min<int64_t>(chunk, size - offset);
        // Rows are refilled by `start` at every chunk, so the products of the previous chunk never
        // carry over.
        ParallelFor(rows, [&](size_t r) { start(r, rowData[r], offset, count); });
        for (size_t first = 0; first < sources.size(); first += batch) {
            const size_t n = std::min(batch, sources.size() - first);
            // This ParallelFor returns only after every read of the batch, so the products below
            // never see a half-filled input buffer.
            ParallelFor(n, [&](size_t b) { sources[first + b].Read(inputs[b]->Data(), offset, count); });
            // By byte ranges: each core a share of cache-sized blocks.
            const size_t blocks = static_cast<size_t>((count + kCacheBlock - 1) / kCacheBlock);
            // Each block owns a distinct byte range of every row, so the threads add into the rows
            // without locking.
            ParallelFor(blocks, [&](size_t block) {
                const int64_t at = static_cast<int64_t>(block) * kCacheBlock;
                const int64_t len = std::min<int64_t>(kCacheBlock, count - at);
                for (size_t b = 0; b < n; ++b)
                    for (size_t r = 0; r < rows; ++r)
                        g.MulAdd(inputs[b]->Data() + at, rowData[r] + at, sources[first + b].Coefficient(r), len);
            });
            // The last batch of a chunk reports nothing here, because the report after `finish`
            // covers it.
            if (progress && first + n < sources.size())
                progress((static_cast<double>(offset) +
                          static_cast<double>(count) * static_cast<double>(first + n) / static_cast<double>(sources.size())) /
                         static_cast<double>(size));
        }
        finish(rowData, offset, count);
        if (progress) progress(static_cast<double>(offset + count) / static_cast<double>(size));
    }
}

// Only the last extension is dropped: "d/a.tar.gz" gives "d/a.tar". A name with no dot, or only a
// leading one such as ".x", stays whole.
std::string RecoveryBase(const std::string& archive) {
    const std::string name = platform::ExtractFileName(archive);
    const size_t dot = name.rfind('.');
    return platform::ExtractFilePath(archive) + (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
}

bool EndsWithPar2(const std::string& name) {
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 5);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".par2";
}

// The prefix and ".par2" are compared case-sensitively. The strict size test keeps the middle
// non-empty, and the middle must be digits, a sign, then digits, as in "x.vol03+12.par2".
bool IsRecoveryVolumeName(const std::string& name, const std::string& base) {
    const std::string head = base + ".vol", tail = ".par2";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string mid = name.substr(head.size(), name.size() - head.size() - tail.size());
    const size_t sign = mid.find_first_of("+-");
    if (sign == std::string::npos || sign == 0 || sign + 1 == mid.size()) return false;
    auto digits = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
    return digits(mid.substr(0, sign)) && digits(mid.substr(sign + 1));
}

// Padded(7, 3) gives "007"; a value already wider than `width` is returned unchanged.
std::string Padded(int value, int width) {
    std::string s = std::to_string(value);
    return std::string(static_cast<size_t>(std::max<int>(width - static_cast<int>(s.size()), 0)), '0') + s;
}

bool IsSafeName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false; // a drive
    size_t start = 0;
    // Looping while start <= size also checks the part after a trailing separator, so "a/" and
    // "a//b" are refused for their empty part.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == ".." || part.empty() || part == ".") return false;
        start = end + 1;
    }
    return name.find('\0') == std::string::npos;
}

} // namespace recovery
