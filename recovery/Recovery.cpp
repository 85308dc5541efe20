// Creating PAR 2.0 recovery files for a set, and repairing a set with them.
#include "recovery/Recovery.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "primitives/AKCrc.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Streams.h"
#include "recovery/Galois.h"
#include "recovery/Par2Packets.h"
#include "volumes/VolumeStaging.h"

namespace recovery {

namespace {

// Makes PAR 2.0 recovery files for a set of volumes, and repairs a set from such files. Creation
// treats each volume as one slice the size of the largest volume and computes every recovery slice
// in one RunPass of region products. It writes them through volume staging with the critical
// packets appended, and publishes them with an index file. Repair picks the best matching set
// found by ScanPar2File and checks each volume by whole-file and per-slice MD5. It chooses
// verified recovery slices with distinct exponents and inverts their k by k coefficient matrix. A
// second RunPass then solves for the missing slices, and every rebuilt file must match its
// recorded MD5 before it is published.
constexpr const char* kCreator = "QVT Zedidoru 0.1.2";
// Buffers of one pass (input chunks, recovery and solution rows) stay within
// this, whatever the slice size; the rest of the process needs little.
constexpr int64_t kMemoryBudget = int64_t(160) << 20;
// The largest piece of a slice handled in one step: a 10,000,000-byte slice goes through in chunks
// of 4,194,304 bytes.
constexpr int64_t kMaxChunk = int64_t(4) << 20;
// Work done between two memory-resident steps of the region products, so
// that the rows and inputs touched stay in the cache.
constexpr int64_t kCacheBlock = 32 << 10;
// A repair solves one system of this many missing slices at most (the
// elimination grows with its cube).
constexpr size_t kMaxMissingSlices = 4096;

// An aligned buffer (GF-Complete wants source and target at the same
// alignment; every buffer here starts at 64).
class TBuffer {
public:
    // At least 64 bytes are allocated, so a zero or tiny size still gives a valid aligned block;
    // the destructor releases it with the same alignment.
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

int Threads() {
    // hardware_concurrency may report 0; the clamp turns that into one thread and caps the pool at
    // 16.
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 16u));
}

// Runs fn(0 .. count-1) on all cores; the first exception is rethrown.
void ParallelFor(size_t count, const std::function<void(size_t)>& fn) {
    if (count == 0) return;
    // No more threads than items, and the calling thread counts as one of them.
    const size_t threads = std::min<size_t>(static_cast<size_t>(Threads()), count);
    std::atomic<size_t> next{0};
    std::exception_ptr error;
    std::mutex errorLock;
    auto work = [&] {
        // Items are handed out one at a time by the shared counter, so uneven items balance
        // themselves across threads.
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorLock);
                if (!error) error = std::current_exception();
                // Setting the counter to count makes every worker stop after its current item;
                // only the first exception is kept and rethrown after all threads have joined.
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

// Reads exactly `count` bytes at `offset`, or as many as the file has there
// (the rest zeros); returns the number read.
int64_t ReadPadded(const std::function<int64_t(void*, int64_t, int64_t)>& reader, const std::string& name,
                   uint8_t* buffer, int64_t offset, int64_t count, int64_t available) {
    // Only bytes below `available` are read: with available 100, offset 80 and count 64, 20 bytes
    // are read and 44 are zeroed; an offset at or past available reads nothing.
    const int64_t want = std::clamp<int64_t>(available - offset, 0, count);
    int64_t done = 0;
    while (done < want) {
        const int64_t n = reader(buffer + done, want - done, offset + done);
        if (n < 0) throw EReadError("Cannot read file \"" + name + "\". " + std::strerror(errno));
        // An early end of file is not an error here; the rest is zero-filled and callers compare
        // the returned count to detect a shortened file.
        if (n == 0) break;
        done += n;
    }
    std::memset(buffer + done, 0, static_cast<size_t>(count - done));
    return done;
}

void WriteAll(TFileStream& stream, const void* data, int64_t count) {
    // A short write throws, so no caller goes on after a partly written row or packet.
    if (stream.Write(data, count) != count)
        throw EWriteError("Cannot write file \"" + stream.FileName() + "\". " + std::strerror(stream.LastError()));
}

// One input of a pass of region products: reads its bytes [offset,
// offset + count) (zeros beyond its end) into buffer, with a coefficient per
// row.
struct TSource {
    // Called once per chunk, with rising offsets, into a buffer that holds a whole chunk.
    std::function<void(uint8_t* buffer, int64_t offset, int64_t count)> Read;
    std::vector<uint16_t> Coefficients;
};

// For each chunk of the slice: starts every row with start(row, ...), adds
// coefficient x source of every source into each row, and hands the rows to
// finish(...). Sources are read in parallel, a batch at a time; the products
// are split among the cores by byte ranges. `extraRows` more buffers of the
// chunk size are what finish needs for itself (counted in the budget).
void RunPass(uint64_t sliceSize, size_t rows, size_t extraRows, std::vector<TSource>& sources,
             const std::function<void(size_t row, uint8_t* buffer, int64_t offset, int64_t count)>& start,
             const std::function<void(std::vector<uint8_t*>& rows, int64_t offset, int64_t count)>& finish,
             const std::function<void(double)>& progress) {
    const TGalois& g = TGalois::Get();
    // The chunk starts as the slice rounded up to 64 bytes, capped at kMaxChunk, and halves while
    // all rows, extra rows and two inputs would exceed the budget. With 1000 rows and 1000 extra,
    // 4 MiB halves down to 65536, since 65536 times 2002 fits in 160 MiB and 131072 times 2002
    // does not.
    int64_t chunk = std::min<int64_t>(static_cast<int64_t>((sliceSize + 63) / 64 * 64), kMaxChunk);
    while (chunk > 4096 && chunk * static_cast<int64_t>(rows + extraRows + 2) > kMemoryBudget) chunk /= 2;
    // Chunk offsets stay multiples of 64, so each chunk keeps the 64-byte alignment of the
    // buffers.
    chunk = std::max<int64_t>(chunk / 64 * 64, 64);
    const int64_t rowMemory = chunk * static_cast<int64_t>(rows + extraRows);
    // The memory the rows leave is spent on input buffers, at least one and no more than there are
    // sources: 10 rows of 4 MiB leave room for (160 - 40) / 4 = 30 inputs.
    const size_t batch = static_cast<size_t>(
        std::clamp<int64_t>((kMemoryBudget - rowMemory) / chunk, 1, std::max<int64_t>(int64_t(sources.size()), 1)));

    std::vector<std::unique_ptr<TBuffer>> rowBuffers, inputs;
    std::vector<uint8_t*> rowData;
    for (size_t r = 0; r < rows; ++r) {
        rowBuffers.push_back(std::make_unique<TBuffer>(chunk));
        rowData.push_back(rowBuffers.back()->Data());
    }
    for (size_t b = 0; b < batch; ++b) inputs.push_back(std::make_unique<TBuffer>(chunk));

    const int64_t size = static_cast<int64_t>(sliceSize);
    // Chunks go in order, so each source's Read sees its bytes at rising offsets;
    // CreateRecoveryFiles relies on this for its streaming MD5 and CRC.
    for (int64_t offset = 0; offset < size; offset += chunk) {
        const int64_t count = std::min<int64_t>(chunk, size - offset);
        ParallelFor(rows, [&](size_t r) { start(r, rowData[r], offset, count); });
        for (size_t first = 0; first < sources.size(); first += batch) {
            const size_t n = std::min(batch, sources.size() - first);
            // Each read fills its own input buffer, so the reads of a batch run side by side.
            ParallelFor(n, [&](size_t b) { sources[first + b].Read(inputs[b]->Data(), offset, count); });
            // By byte ranges: each core a share of cache-sized blocks.
            const size_t blocks = static_cast<size_t>((count + kCacheBlock - 1) / kCacheBlock);
            // Each block is one byte range across all inputs and rows, so no two threads touch the
            // same bytes and no lock is needed.
            ParallelFor(blocks, [&](size_t block) {
                const int64_t at = static_cast<int64_t>(block) * kCacheBlock;
                const int64_t len = std::min<int64_t>(kCacheBlock, count - at);
                for (size_t b = 0; b < n; ++b)
                    for (size_t r = 0; r < rows; ++r)
                        g.MulAdd(inputs[b]->Data() + at, rowData[r] + at, sources[first + b].Coefficients[r], len);
            });
        }
        // finish runs on this thread once every source has been added into the rows for this
        // chunk.
        finish(rowData, offset, count);
        if (progress) progress(static_cast<double>(offset + count) / static_cast<double>(size));
    }
}

// The part of a name after the folder and before the extension.
std::string RecoveryBase(const std::string& archive) {
    // dir/arch.zip gives dir/arch; a name with no dot, or whose only dot leads (.hidden), is kept
    // whole.
    const std::string name = platform::ExtractFileName(archive);
    const size_t dot = name.rfind('.');
    return platform::ExtractFilePath(archive) + (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
}

bool EndsWithPar2(const std::string& name) {
    // The extension test ignores case, so x.PAR2 counts.
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 5);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".par2";
}

// NAME.volA+B.par2 or NAME.volA-B.par2, the digits any width.
bool IsRecoveryVolumeName(const std::string& name, const std::string& base) {
    // For base arch, arch.vol03+01.par2 and arch.vol0-12.par2 match; arch.vol+1.par2,
    // arch.vol3+.par2 and arch.vol1+2-3.par2 do not, and neither does an upper-case .PAR2.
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

// Left-pads with zeros: Padded(3, 2) is 03; a value wider than width is returned unchanged.
std::string Padded(int value, int width) {
    std::string s = std::to_string(value);
    return std::string(static_cast<size_t>(std::max<int>(width - static_cast<int>(s.size()), 0)), '0') + s;
}

// Names from other tools are used only when they stay inside the folder.
bool IsSafeName(const std::string& name) {
    // Rejects paths that start at a root, with either kind of slash, and drive prefixes such as
    // C:.
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false; // a drive
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        // Empty parts reject doubled or trailing slashes (a//b, a/), while . and .. reject any
        // step that stays put or climbs; sub/x.rar passes.
        if (part == ".." || part.empty() || part == ".") return false;
        start = end + 1;
    }
    return name.find('\0') == std::string::npos;
}

} // namespace

// Three names a, b, c give "a, b and c"; one name comes back alone, and none gives an empty
// string.
std::string JoinNames(const std::vector<std::string>& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) s += i + 1 == names.size() ? " and " : ", ";
        s += names[i];
    }
    return s;
}

std::string IndexFileName(const std::string& archive) {
    return RecoveryBase(archive) + ".par2";
}

// A failed listing leaves every file in place; only plain files named as the index or a numbered
// volume of this base are deleted, never directories.
void RemoveRecoveryFiles(const std::string& archive) {
    const std::string folder = platform::ExtractFilePath(archive);
    const std::string base = platform::ExtractFileName(RecoveryBase(archive));
    std::vector<platform::TSearchRec> entries;
    try {
        // An empty folder part means the current directory.
        entries = platform::FindFiles((folder.empty() ? "./" : folder) + "*.*", faAnyFile);
    } catch (const std::exception&) {
        return;
    }
    for (const platform::TSearchRec& rec : entries)
        if (!(rec.Attr & faDirectory) && (rec.Name == base + ".par2" || IsRecoveryVolumeName(rec.Name, base)))
            platform::DeleteFile(folder + rec.Name);
}

std::vector<std::string> CreateRecoveryFiles(const std::string& archive, const std::vector<std::string>& volumes,
                                             int count, bool flush, const TProgress& progress) {
    const TGalois& g = TGalois::Get();
    if (volumes.empty()) throw EInOutError("No volumes to protect for \"" + archive + "\"");
    // Each volume is one input slice and each recovery file one recovery slice, and both are
    // counted against kMaxInputSlices together.
    if (count < 1 || volumes.size() + static_cast<size_t>(count) > TGalois::kMaxInputSlices)
        throw EInOutError("Cannot make " + std::to_string(count) + " recovery volumes for " +
                          std::to_string(volumes.size()) + " volumes: PAR 2.0 allows 32768 slices in all");

    // The file IDs, and with them the order of the slices, come from the
    // first 16 KiB of each volume, its length and its name.
    struct TVolume {
        std::string Path;
        TFileEntry Entry;
        std::unique_ptr<TFileStream> Stream;
        std::function<int64_t(void*, int64_t, int64_t)> Reader;
        std::unique_ptr<TMd5> Md5;
        // Running CRC, begun at all ones and inverted when the slice check is stored.
        uint32_t Crc = 0xFFFFFFFF;
        // The number of bytes actually hashed, compared with Length once the pass ends.
        int64_t Read = 0;
    };
    std::vector<TVolume> set(volumes.size());
    uint64_t largest = 0;
    for (size_t i = 0; i < volumes.size(); ++i) {
        TVolume& v = set[i];
        v.Path = volumes[i];
        v.Stream = std::make_unique<TFileStream>(v.Path, fmOpenRead | fmShareDenyNone);
        v.Reader = v.Stream->PositionalReader();
        v.Entry.Name = platform::ExtractFileName(v.Path);
        v.Entry.Length = static_cast<uint64_t>(v.Stream->Size());
        v.Md5 = std::make_unique<TMd5>();
        // The largest volume sets the slice size, so every volume fits in one slice.
        largest = std::max(largest, v.Entry.Length);
    }
    ParallelFor(set.size(), [&](size_t i) {
        TVolume& v = set[i];
        // Only the first min(length, 16384) bytes: a 10-byte volume hashes its 10 bytes.
        std::vector<uint8_t> first(static_cast<size_t>(std::min<uint64_t>(v.Entry.Length, kFirstBytes)));
        // available equals the wanted size here, so a shortfall means the file shrank after its
        // size was taken.
        if (ReadPadded(v.Reader, v.Path, first.data(), 0, int64_t(first.size()), int64_t(first.size())) !=
            int64_t(first.size()))
            throw EReadError("Cannot read file \"" + v.Path + "\": it was shortened");
        v.Entry.Md5First16k = Md5Of(first.data(), first.size());
        v.Entry.Id = FileIdOf(v.Entry.Md5First16k, v.Entry.Length, v.Entry.Name);
    });
    // Volumes that are all empty would give a slice size of 0, which FindSets refuses when reading
    // sets back.
    if (largest == 0) throw EInOutError("The volumes of \"" + archive + "\" are empty");
    // The order of IDs is the order of slices: after this sort, volume i is input slice i and is
    // given InputConstant(i) below.
    std::sort(set.begin(), set.end(), [](const TVolume& a, const TVolume& b) { return IdLess(a.Entry.Id, b.Entry.Id); });
    // Equal IDs mean the same name, length and first 16 KiB, so the Main packet could not tell the
    // two apart.
    for (size_t i = 1; i < set.size(); ++i)
        if (set[i].Entry.Id == set[i - 1].Entry.Id)
            throw EInOutError("\"" + set[i].Path + "\" is named twice among the volumes");
    // Rounded up to 4 bytes: a largest volume of 10 bytes gives 12-byte slices.
    const uint64_t sliceSize = (largest + 3) / 4 * 4;
    std::vector<TDigest> ids;
    for (const TVolume& v : set) ids.push_back(v.Entry.Id);
    const std::string mainBody = MainBody(sliceSize, ids);
    // The set ID is the MD5 of the Main body, the same test TakePacket applies when reading it
    // back.
    const TDigest setId = Md5Of(mainBody.data(), mainBody.size());

    TVolumeSetStaging staging(archive, flush);
    const std::string base = RecoveryBase(archive);
    // The width of count in digits: 12 recovery files are named vol00+01 through vol11+01.
    const int width = static_cast<int>(std::to_string(count).size());
    struct TOutput {
        std::string Final;
        std::unique_ptr<TFileStream> Stream;
        std::unique_ptr<TMd5> Md5;
    };
    std::vector<TOutput> outputs(static_cast<size_t>(count));
    for (int e = 0; e < count; ++e) {
        TOutput& o = outputs[static_cast<size_t>(e)];
        o.Final = base + ".vol" + Padded(e, width) + "+" + Padded(1, width) + ".par2";
        o.Stream = staging.CreateVolume(o.Final);
        // The header goes out first with zeros where its MD5 belongs; its hashed part (set ID,
        // type, exponent, from byte 32) seeds the running MD5 that the slice bytes continue.
        const std::string head = RecvSliceHead(setId, static_cast<uint32_t>(e), sliceSize);
        WriteAll(*o.Stream, head.data(), int64_t(head.size()));
        o.Md5 = std::make_unique<TMd5>();
        o.Md5->Update(head.data() + 32, head.size() - 32);
    }

    platform::TWritebackQueue writeback;
    // One pass: every volume is read once, in order, hashed as it goes.
    std::vector<TSource> sources;
    for (size_t i = 0; i < set.size(); ++i) {
        TSource s;
        // Volume i adds c to the power e into recovery file e, where c is the input constant of
        // slice i.
        const uint16_t c = g.InputConstant(static_cast<uint32_t>(i));
        for (int e = 0; e < count; ++e) s.Coefficients.push_back(g.Pow(c, static_cast<uint32_t>(e)));
        // Each chunk is hashed and CRC'd as it is read, so creation reads every volume once; bytes
        // past the end come back as zeros and are not hashed, as got counts only real bytes.
        s.Read = [&v = set[i]](uint8_t* buffer, int64_t offset, int64_t n) {
            const int64_t got = ReadPadded(v.Reader, v.Path, buffer, offset, n, int64_t(v.Entry.Length));
            // Fewer real bytes than the file had left at this offset means it shrank during the
            // pass.
            if (offset < int64_t(v.Entry.Length) && got < std::min<int64_t>(n, int64_t(v.Entry.Length) - offset))
                throw EReadError("Cannot read file \"" + v.Path + "\": it was shortened");
            v.Md5->Update(buffer, static_cast<size_t>(got));
            UpdateCRC(buffer, got, v.Crc);
            v.Read += got;
        };
        sources.push_back(std::move(s));
    }
    RunPass(
        sliceSize, static_cast<size_t>(count), 0, sources,
        [](size_t, uint8_t* buffer, int64_t, int64_t n) { std::memset(buffer, 0, static_cast<size_t>(n)); },
        [&](std::vector<uint8_t*>& rows, int64_t offset, int64_t n) {
            // Each recovery file gets its row appended in chunk order, so its MD5 and its contents
            // grow together.
            ParallelFor(outputs.size(), [&](size_t e) {
                outputs[e].Md5->Update(rows[e], static_cast<size_t>(n));
                WriteAll(*outputs[e].Stream, rows[e], n);
                // The disk starts on it now, so that publishing waits little.
                if (flush) writeback.Start(outputs[e].Stream->Handle(), int64_t(kHeaderSize) + 4 + offset, n);
            });
        },
        [&](double done) {
            // A false return from progress cancels by exception, which passes out through
            // ParallelFor and RunPass.
            if (progress && !progress(done * 100.0)) throw ERecoveryCancelled();
        });

    // The slice of a volume shorter than the slice is hashed as if padded
    // with zeros; the file itself without them.
    static const uint8_t zeros[4096] = {};
    std::vector<TFileEntry> entries;
    for (TVolume& v : set) {
        // Catches a volume that grew or shrank after it was measured, whose hashes would no longer
        // match its contents.
        if (v.Read != int64_t(v.Entry.Length) || v.Stream->Size() != int64_t(v.Entry.Length))
            throw EReadError("File \"" + v.Path + "\" changed while its recovery data was made");
        // The running hash is copied: the original finishes as the whole-file MD5, while the copy
        // goes on with sliceSize - Length zeros, 2 for a 10-byte volume in 12-byte slices.
        TMd5 slice(*v.Md5);
        v.Entry.Md5 = v.Md5->Final();
        slice.UpdateZeros(sliceSize - v.Entry.Length);
        // The CRC gets the same zero padding, in steps of up to 4096 bytes.
        for (uint64_t left = sliceSize - v.Entry.Length; left;) {
            const uint64_t n = std::min<uint64_t>(left, sizeof zeros);
            UpdateCRC(zeros, int64_t(n), v.Crc);
            left -= n;
        }
        // One slice check per volume, as each volume is exactly one slice.
        v.Entry.Slices = {{slice.Final(), ~v.Crc}};
        v.Entry.Described = true;
        entries.push_back(v.Entry);
    }
    // Main, then the FileDesc packets of all volumes, then all IFSC packets, then Creator, in
    // sorted-ID order; this same block goes into every recovery file and into the index.
    std::string critical = MakePacket(setId, kTypeMain, mainBody);
    for (const TFileEntry& e : entries) critical += MakePacket(setId, kTypeFileDesc, FileDescBody(e));
    for (const TFileEntry& e : entries) critical += MakePacket(setId, kTypeIfsc, IfscBody(e));
    critical += MakePacket(setId, kTypeCreator, CreatorBody(kCreator));

    for (TOutput& o : outputs) {
        const TDigest md5 = o.Md5->Final();
        // Patches the header MD5 now that the whole slice is hashed, then returns to the end to
        // append the critical packets.
        o.Stream->Seek(16, SeekOrigin::Begin);
        WriteAll(*o.Stream, md5.data(), int64_t(md5.size()));
        o.Stream->Seek(0, SeekOrigin::End);
        WriteAll(*o.Stream, critical.data(), int64_t(critical.size()));
    }
    // Waits for the write-back started during the pass before the recovery files are closed.
    writeback.Drain();
    for (TOutput& o : outputs) o.Stream.reset();
    const std::string index = base + ".par2";
    std::string indexTemp;
    {
        // The index holds only the critical packets and no slice; its temporary name is kept for
        // Publish after the stream closes at the end of this block.
        std::unique_ptr<TFileStream> stream = staging.CreateVolume(index);
        indexTemp = stream->FileName();
        WriteAll(*stream, critical.data(), int64_t(critical.size()));
    }
    for (TVolume& v : set) v.Stream.reset();

    // Recovery files of that name with other numbers belong to a set that
    // is no more; they go with the publication of the new ones.
    std::vector<std::string> written{index};
    for (const TOutput& o : outputs) written.push_back(o.Final);
    const std::string folder = platform::ExtractFilePath(archive);
    const std::string leaf = platform::ExtractFileName(base);
    std::vector<platform::TSearchRec> entriesOnDisk;
    try {
        // The listing is taken before Publish, so it holds only files that were already there; a
        // failed listing just leaves old files in place.
        entriesOnDisk = platform::FindFiles((folder.empty() ? "./" : folder) + "*.*", faAnyFile);
    } catch (const std::exception&) {
    }
    staging.Publish(indexTemp, index);
    // Numbered volumes of this base that are not among the new names are deleted only after
    // Publish; written holds full paths, hence folder plus the listed name.
    for (const platform::TSearchRec& rec : entriesOnDisk)
        if (!(rec.Attr & faDirectory) && IsRecoveryVolumeName(rec.Name, leaf) &&
            std::find(written.begin(), written.end(), folder + rec.Name) == written.end())
            platform::DeleteFile(folder + rec.Name);
    staging.FlushFolders();
    // Full paths: the index first, then the recovery files in exponent order.
    return written;
}

namespace {

// The recovery sets whose PAR files lie beside `archive` and that list its
// file name, the most fitting first: most files at their recorded lengths,
// then most recovery slices.
std::vector<TRecoverySet> FindSets(const std::string& archive, std::vector<std::string>& warnings) {
    const std::string folder = platform::ExtractFilePath(archive);
    const std::string name = platform::ExtractFileName(archive);
    std::vector<platform::TSearchRec> entries;
    try {
        entries = platform::FindFiles((folder.empty() ? "./" : folder) + "*.*", faAnyFile);
    } catch (const std::exception&) {
        return {};
    }
    // Files are scanned in name order, so which packet copy wins and which PAR file comes first in
    // SourceFiles do not depend on the listing order.
    std::sort(entries.begin(), entries.end(),
              [](const platform::TSearchRec& a, const platform::TSearchRec& b) { return a.Name < b.Name; });
    std::map<TDigest, TRecoverySet> found;
    for (const platform::TSearchRec& rec : entries) {
        if ((rec.Attr & faDirectory) || !EndsWithPar2(rec.Name)) continue;
        try {
            // A PAR file that cannot be read becomes a warning, and the other files are still
            // scanned.
            ScanPar2File(folder + rec.Name, found);
        } catch (const std::exception& e) {
            warnings.push_back(e.what());
        }
    }
    std::vector<TRecoverySet> sets;
    for (auto& [id, set] : found) {
        // A set is dropped without a Main packet, or when its slice size is zero or not a multiple
        // of 4.
        if (!set.HasMain || set.SliceSize == 0 || set.SliceSize % 4) continue;
        bool whole = true, ours = false, safe = true;
        for (const TDigest& fileId : set.FileIds) {
            auto it = set.Files.find(fileId);
            // Every listed file must have its FileDesc; its IFSC is optional.
            if (it == set.Files.end() || !it->second.Described) {
                whole = false;
                break;
            }
            // One unsafe name discards the whole set, since its files would be written under these
            // names.
            if (!IsSafeName(it->second.Name)) {
                warnings.push_back(platform::ExtractFileName(set.SourceFiles.front()) + ": refused the file name \"" +
                                   it->second.Name + "\": it is absolute or leads out of the folder");
                safe = false;
                break;
            }
            if (it->second.Name == name) ours = true;
        }
        if (whole && safe && ours && !set.FileIds.empty()) sets.push_back(std::move(set));
    }
    // Counts the files on disk whose size equals their recorded length.
    auto fitting = [&folder](const TRecoverySet& s) {
        int n = 0;
        for (const TDigest& id : s.FileIds)
            n += platform::FileSize(folder + s.Files.at(id).Name) == static_cast<int64_t>(s.Files.at(id).Length);
        return n;
    };
    // Ties keep the set-ID order of the map.
    std::stable_sort(sets.begin(), sets.end(), [&](const TRecoverySet& a, const TRecoverySet& b) {
        const int fa = fitting(a), fb = fitting(b);
        return fa != fb ? fa > fb : a.Slices.size() > b.Slices.size();
    });
    return sets;
}

// Names in the order of the set: by name, the archive's own (the last
// volume) last.
void SortAsSet(std::vector<std::string>& names, const std::string& archive) {
    const std::string last = platform::ExtractFileName(archive);
    // Names b, arch.rar and a, with archive arch.rar, sort to a, b, arch.rar.
    std::sort(names.begin(), names.end(), [&last](const std::string& a, const std::string& b) {
        if ((a == last) != (b == last)) return b == last;
        return a < b;
    });
}

// Plural(1, "volume") gives 1 volume, Plural(3, "volume") gives 3 volumes.
std::string Plural(size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

} // namespace

std::string TRepairResult::Message() const {
    switch (State) {
    case rsNoRecovery:
        return "no recovery files for the set were found beside it";
    case rsIntact:
        return "all " + Plural(Files.size(), "volume") + " check against the recovery files";
    case rsRepaired:
        return "repaired " + JoinNames(Repaired) + (Used.empty() ? "" : " from " + JoinNames(Used));
    case rsTooDamaged:
        return Plural(Damaged.size(), "volume") + (Damaged.size() == 1 ? " is" : " are") + " damaged or missing (" +
               JoinNames(Damaged) + ") and the recovery files can rebuild " + std::to_string(Rebuildable) +
               " of them; the files were left as they were";
    }
    return std::string();
}

TRepairResult RepairSet(const std::string& archive, const TProgress& progress) {
    TRepairResult result;
    result.Folder = platform::ExtractFilePath(archive);
    // Only the best-ranked set is used.
    std::vector<TRecoverySet> sets = FindSets(archive, result.Warnings);
    if (sets.empty()) return result;
    const TGalois& g = TGalois::Get();
    TRecoverySet& set = sets.front();
    const int64_t sliceSize = static_cast<int64_t>(set.SliceSize);

    std::mutex progressLock;
    // Progress calls come from worker threads, so they are serialized by the lock; a false return
    // cancels by exception.
    auto report = [&](double percent) {
        if (!progress) return;
        std::lock_guard<std::mutex> lock(progressLock);
        if (!progress(percent)) throw ERecoveryCancelled();
    };

    struct TInput {
        const TFileEntry* Entry = nullptr;
        std::string Path;
        int64_t Size = -1; // on disk; -1 when missing
        // The number of this file's first slice among all slices of the set, counted in Main
        // order.
        uint32_t FirstSlice = 0;
        uint32_t SliceCount = 0;
        std::vector<char> Good;
        bool Damaged = false;
        std::unique_ptr<TFileStream> Stream;
        std::function<int64_t(void*, int64_t, int64_t)> Reader;
        // A staged output, opened only for damaged files.
        std::unique_ptr<TFileStream> Rebuilt;
    };
    std::vector<TInput> inputs(set.FileIds.size());
    uint64_t slices = 0, totalBytes = 0;
    for (size_t f = 0; f < inputs.size(); ++f) {
        TInput& in = inputs[f];
        in.Entry = &set.Files.at(set.FileIds[f]);
        in.Path = result.Folder + in.Entry->Name;
        result.Files.push_back(in.Entry->Name);
        // A 25-byte file in 12-byte slices has 3 slices; an empty file has none.
        const uint64_t count = (in.Entry->Length + set.SliceSize - 1) / set.SliceSize;
        if (slices + count > TGalois::kMaxInputSlices)
            throw EInOutError("\"" + set.SourceFiles.front() + "\" describes more than 32768 slices");
        in.FirstSlice = static_cast<uint32_t>(slices);
        in.SliceCount = static_cast<uint32_t>(count);
        in.Good.assign(count, 0);
        slices += count;
        totalBytes += in.Entry->Length;
    }

    // Every file against its MD5; a file that fails, slice by slice.
    std::atomic<uint64_t> checked{0};
    ParallelFor(inputs.size(), [&](size_t f) {
        TInput& in = inputs[f];
        const int64_t length = static_cast<int64_t>(in.Entry->Length);
        // A missing file, or a folder in its place, is damaged with no good slices.
        if (!platform::FileExists(in.Path) || platform::DirectoryExists(in.Path)) {
            in.Damaged = true;
            return;
        }
        in.Stream = std::make_unique<TFileStream>(in.Path, fmOpenRead | fmShareDenyNone);
        in.Reader = in.Stream->PositionalReader();
        in.Size = in.Stream->Size();
        constexpr int64_t kBlock = 1 << 20;
        // The buffer is at most 1 MiB, and no larger than a slice when slices are smaller.
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(sliceSize, 4), kBlock)));
        // The whole-file MD5 is tried only at the recorded size; a file of any other size goes
        // straight to the slice checks.
        if (in.Size == length) {
            TMd5 md5;
            for (int64_t at = 0; at < length;) {
                const int64_t n = std::min<int64_t>(int64_t(buffer.size()), length - at);
                // A short read leaves the hash incomplete, so the comparison below fails and the
                // file is checked slice by slice.
                if (ReadPadded(in.Reader, in.Path, buffer.data(), at, n, length) != n) break;
                md5.Update(buffer.data(), static_cast<size_t>(n));
                at += n;
                // Hashing fills 0 to 60 percent of progress, by bytes over all files.
                report(60.0 * double(checked += uint64_t(n)) / double(std::max<uint64_t>(totalBytes, 1)));
            }
            if (md5.Final() == in.Entry->Md5) {
                in.Good.assign(in.SliceCount, 1);
                return;
            }
        }
        in.Damaged = true;
        if (in.Entry->Slices.size() != in.SliceCount) return; // no slice checks: all of it is lost
        for (uint32_t s = 0; s < in.SliceCount; ++s) {
            const int64_t from = int64_t(s) * sliceSize;
            const int64_t end = std::min<int64_t>(length, from + sliceSize);
            // Slices the file on disk does not fully hold stay bad, as do all after them.
            if (in.Size < end) break;
            TMd5 md5;
            for (int64_t at = from; at < end;) {
                const int64_t n = std::min<int64_t>(int64_t(buffer.size()), end - at);
                ReadPadded(in.Reader, in.Path, buffer.data(), at, n, end);
                md5.Update(buffer.data(), static_cast<size_t>(n));
                at += n;
            }
            // The last slice is hashed padded with zeros to a full slice, as at creation: a
            // 25-byte file in 12-byte slices adds 24 + 12 - 25 = 11 zeros.
            md5.UpdateZeros(static_cast<uint64_t>(from + sliceSize - end));
            in.Good[s] = md5.Final() == in.Entry->Slices[s].Md5;
        }
    });

    struct TMissing {
        size_t Input;
        uint32_t Slice; // within the file
    };
    std::vector<TMissing> missing;
    // Every bad slice of a damaged file is one unknown; a damaged file whose slices all check,
    // such as one with bytes appended, adds none and is rebuilt from its own slices.
    for (size_t f = 0; f < inputs.size(); ++f) {
        if (!inputs[f].Damaged) continue;
        result.Damaged.push_back(inputs[f].Entry->Name);
        for (uint32_t s = 0; s < inputs[f].SliceCount; ++s)
            if (!inputs[f].Good[s]) missing.push_back({f, s});
    }
    SortAsSet(result.Damaged, archive);
    if (result.Damaged.empty()) {
        result.State = TRepairResult::rsIntact;
        return result;
    }

    // As many recovery slices as slices are missing, each checked against
    // its packet's MD5 before it is trusted.
    std::vector<const TRecoverySlice*> candidates;
    // Only packets of exactly this set's slice size plus 68 bytes of header and exponent can be
    // used.
    for (const TRecoverySlice& s : set.Slices)
        if (s.PacketLength == 68 + sliceSize) candidates.push_back(&s);
    // Lower exponents first; ties keep the order in which they were found.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TRecoverySlice* a, const TRecoverySlice* b) { return a->Exponent < b->Exponent; });
    std::map<std::string, std::unique_ptr<TFileStream>> parFiles;
    // Each PAR file is opened once and shared by all its slices.
    auto parFile = [&](const std::string& path) -> TFileStream& {
        auto& stream = parFiles[path];
        if (!stream) stream = std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyNone);
        return *stream;
    };
    std::vector<const TRecoverySlice*> chosen;
    size_t next = 0;
    // Takes candidates in batches of just as many as are still missing, skipping exponents already
    // chosen or already in the batch, since two slices with one exponent give the same equation.
    // Each batch is verified in parallel, and the loop repeats while slices are short and
    // candidates remain, so chosen never exceeds missing.
    while (chosen.size() < missing.size() && next < candidates.size()) {
        std::vector<const TRecoverySlice*> batch;
        for (; next < candidates.size() && chosen.size() + batch.size() < missing.size(); ++next) {
            const TRecoverySlice* c = candidates[next];
            auto sameExponent = [c](const TRecoverySlice* o) { return o->Exponent == c->Exponent; };
            if (std::none_of(chosen.begin(), chosen.end(), sameExponent) &&
                std::none_of(batch.begin(), batch.end(), sameExponent))
                batch.push_back(c);
        }
        std::vector<std::function<int64_t(void*, int64_t, int64_t)>> readers;
        for (const TRecoverySlice* c : batch) readers.push_back(parFile(c->File).PositionalReader());
        // char rather than bool: vector<bool> packs flags into shared words, so the parallel
        // writes below would race.
        std::vector<char> valid(batch.size(), 0);
        ParallelFor(batch.size(), [&](size_t b) {
            const TRecoverySlice& c = *batch[b];
            std::vector<uint8_t> buffer(1 << 20);
            TMd5 md5;
            const int64_t end = c.PacketOffset + c.PacketLength;
            // The packet MD5 covers bytes 32 to the end, as in MakePacket; a short read leaves the
            // slice marked invalid.
            for (int64_t at = c.PacketOffset + 32; at < end;) {
                const int64_t n = std::min<int64_t>(int64_t(buffer.size()), end - at);
                if (ReadPadded(readers[b], c.File, buffer.data(), at, n, end) != n) return;
                md5.Update(buffer.data(), static_cast<size_t>(n));
                at += n;
            }
            valid[b] = md5.Final() == c.PacketMd5;
        });
        for (size_t b = 0; b < batch.size(); ++b)
            if (valid[b]) chosen.push_back(batch[b]);
    }
    if (chosen.size() < missing.size()) {
        // Which damaged files the slices at hand would rebuild, the least
        // damaged first.
        std::vector<size_t> lost;
        // The number of bad slices of each damaged file; a file missing entirely counts all its
        // slices.
        for (const TInput& in : inputs)
            if (in.Damaged) lost.push_back(static_cast<size_t>(std::count(in.Good.begin(), in.Good.end(), 0)));
        std::sort(lost.begin(), lost.end());
        size_t left = chosen.size();
        // Greedy, least damaged first: bad counts 3, 1 and 5 with 4 slices at hand take 1 (3
        // left), then 3 (0 left), and 5 does not fit, so 2 are rebuildable.
        for (size_t n : lost) {
            if (n > left) break;
            left -= n;
            ++result.Rebuildable;
        }
        result.State = TRepairResult::rsTooDamaged;
        return result;
    }
    const size_t k = missing.size();
    if (k > kMaxMissingSlices)
        throw EInOutError(std::to_string(k) + " slices of the set of \"" + archive +
                          "\" are damaged; a repair here rebuilds at most " + std::to_string(kMaxMissingSlices) +
                          " (par2 repairs such sets)");

    // Row r: recovery slice r; column j: missing slice j.
    std::vector<uint16_t> matrix(k * k);
    // Entry (r, j) is the coefficient of missing slice j in recovery slice r: the input constant
    // of its global slice number raised to that slice's exponent, as at creation. chosen has
    // exactly k entries here, so the matrix is square.
    for (size_t r = 0; r < k; ++r)
        for (size_t j = 0; j < k; ++j) {
            const TInput& in = inputs[missing[j].Input];
            matrix[r * k + j] = g.Pow(g.InputConstant(in.FirstSlice + missing[j].Slice), chosen[r]->Exponent);
        }
    // After inversion, entry (j, r) weighs reduced recovery row r in missing slice j; a false
    // return is treated as a system that has no single solution.
    if (!InvertMatrix(matrix, k))
        throw EInOutError("The recovery slices of \"" + archive + "\" do not determine the missing data");

    TVolumeSetStaging staging(archive, true);
    for (TInput& in : inputs)
        if (in.Damaged) in.Rebuilt = staging.CreateVolume(in.Path);

    // With no missing slices the pass is skipped, and the damaged files are rebuilt from their own
    // good slices alone.
    if (k > 0) {
        std::vector<TSource> sources;
        // Every good slice of every file is a source, the good slices of damaged files included.
        for (TInput& in : inputs)
            for (uint32_t s = 0; s < in.SliceCount; ++s) {
                if (!in.Good[s]) continue;
                TSource src;
                const uint16_t c = g.InputConstant(in.FirstSlice + s);
                for (const TRecoverySlice* r : chosen) src.Coefficients.push_back(g.Pow(c, r->Exponent));
                const int64_t from = int64_t(s) * sliceSize;
                const int64_t end = std::min<int64_t>(int64_t(in.Entry->Length), from + sliceSize);
                // Reads within the slice; bytes past the file's end come back as zeros, matching
                // the padding the recovery data was computed with.
                src.Read = [&in, from, end](uint8_t* buffer, int64_t offset, int64_t n) {
                    ReadPadded(in.Reader, in.Path, buffer, from + offset, n, end);
                };
                sources.push_back(std::move(src));
            }
        std::vector<std::function<int64_t(void*, int64_t, int64_t)>> readers;
        for (const TRecoverySlice* r : chosen) readers.push_back(parFile(r->File).PositionalReader());
        std::vector<std::unique_ptr<TBuffer>> solved;
        // The k rows start as recovery data. In PAR 2.0's field adding and subtracting are the
        // same, so adding each known slice times its coefficient removes its share and leaves each
        // row a combination of the missing slices only.
        RunPass(
            set.SliceSize, k, k, sources,
            [&](size_t r, uint8_t* buffer, int64_t offset, int64_t n) {
                // Recovery data starts 68 bytes into the packet; a PAR file too short to hold it
                // throws.
                const int64_t from = chosen[r]->DataOffset();
                if (ReadPadded(readers[r], chosen[r]->File, buffer, from + offset, n, from + sliceSize) != n)
                    throw EReadError("Cannot read file \"" + chosen[r]->File + "\": it was shortened");
            },
            [&](std::vector<uint8_t*>& rows, int64_t offset, int64_t n) {
                // The first chunk is the largest.
                while (solved.size() < k) solved.push_back(std::make_unique<TBuffer>(n));
                // Multiplies the reduced rows by the inverted matrix block by block, so each
                // thread owns one byte range of every solved buffer.
                const size_t blocks = static_cast<size_t>((n + kCacheBlock - 1) / kCacheBlock);
                ParallelFor(blocks, [&](size_t block) {
                    const int64_t at = static_cast<int64_t>(block) * kCacheBlock;
                    const int64_t len = std::min<int64_t>(kCacheBlock, n - at);
                    for (size_t j = 0; j < k; ++j) {
                        std::memset(solved[j]->Data() + at, 0, static_cast<size_t>(len));
                        for (size_t r = 0; r < k; ++r) g.MulAdd(rows[r] + at, solved[j]->Data() + at, matrix[j * k + r], len);
                    }
                });
                for (size_t j = 0; j < k; ++j) {
                    TInput& in = inputs[missing[j].Input];
                    // Missing slice j lands at its slice start plus the chunk offset within its
                    // file.
                    const int64_t at = int64_t(missing[j].Slice) * sliceSize + offset;
                    const int64_t len = std::min<int64_t>(n, int64_t(in.Entry->Length) - at);
                    // Chunks lying wholly in the zero padding after a file's end are skipped, and
                    // len clips the one that straddles it.
                    if (len <= 0) continue;
                    in.Rebuilt->Seek(at, SeekOrigin::Begin);
                    WriteAll(*in.Rebuilt, solved[j]->Data(), len);
                }
            },
            [&](double done) { report(60.0 + 35.0 * done); });
    }

    // The good slices of a damaged file come from the file itself; then
    // every rebuilt file must show its recorded MD5 before it is published.
    std::vector<TInput*> rebuilt;
    for (TInput& in : inputs)
        if (in.Damaged) rebuilt.push_back(&in);
    std::vector<char> matches(rebuilt.size(), 0);
    ParallelFor(rebuilt.size(), [&](size_t i) {
        TInput& in = *rebuilt[i];
        const int64_t length = int64_t(in.Entry->Length);
        std::vector<uint8_t> buffer(1 << 20);
        for (uint32_t s = 0; s < in.SliceCount; ++s) {
            if (!in.Good[s]) continue;
            // The last slice ends at the file's length, not at a full slice.
            const int64_t end = std::min<int64_t>(length, int64_t(s + 1) * sliceSize);
            for (int64_t at = int64_t(s) * sliceSize; at < end;) {
                const int64_t n = std::min<int64_t>(int64_t(buffer.size()), end - at);
                ReadPadded(in.Reader, in.Path, buffer.data(), at, n, end);
                in.Rebuilt->Seek(at, SeekOrigin::Begin);
                WriteAll(*in.Rebuilt, buffer.data(), n);
                at += n;
            }
        }
        // The staged file is set to exactly the recorded length before its MD5 is taken.
        in.Rebuilt->SetSize(length);
        const auto reader = in.Rebuilt->PositionalReader();
        TMd5 md5;
        for (int64_t at = 0; at < length;) {
            const int64_t n = std::min<int64_t>(int64_t(buffer.size()), length - at);
            // The check reads the staged file itself, so it covers the bytes that will be
            // published.
            if (ReadPadded(reader, in.Path, buffer.data(), at, n, length) != n) return;
            md5.Update(buffer.data(), static_cast<size_t>(n));
            at += n;
        }
        matches[i] = md5.Final() == in.Entry->Md5;
    });
    // Any mismatch throws before Publish is ever called.
    for (size_t i = 0; i < rebuilt.size(); ++i)
        if (!matches[i])
            throw EInOutError("Rebuilding \"" + rebuilt[i]->Path +
                              "\" from the recovery files did not give its recorded contents; nothing was changed");
    report(100.0);

    // The archive's own file, which lists the set, goes last.
    std::string lastTemp, lastFinal;
    for (TInput* in : rebuilt) {
        // lastTemp ends as the archive's own rebuilt file when it is among them, otherwise as the
        // first rebuilt file.
        if (lastTemp.empty() || in->Entry->Name == platform::ExtractFileName(archive)) {
            lastTemp = in->Rebuilt->FileName();
            lastFinal = in->Path;
        }
        // Both the staged and the original streams are closed before publishing.
        in->Rebuilt.reset();
        in->Stream.reset();
    }
    staging.Publish(lastTemp, lastFinal);
    staging.FlushFolders();

    for (TInput* in : rebuilt) result.Repaired.push_back(in->Entry->Name);
    // Used names each PAR file once, sorted.
    for (const TRecoverySlice* r : chosen) {
        const std::string name = platform::ExtractFileName(r->File);
        if (std::find(result.Used.begin(), result.Used.end(), name) == result.Used.end()) result.Used.push_back(name);
    }
    std::sort(result.Used.begin(), result.Used.end());
    SortAsSet(result.Repaired, archive);
    result.State = TRepairResult::rsRepaired;
    return result;
}

std::string RepairIfProtected(const std::string& archive, const TProgress& progress) {
    try {
        const TRepairResult result = RepairSet(archive, progress);
        std::vector<std::string> lines = result.Warnings;
        // Intact and no-recovery results report only their warnings, so the string may be empty.
        if (result.State == TRepairResult::rsRepaired || result.State == TRepairResult::rsTooDamaged)
            lines.push_back(result.Message());
        std::string said;
        for (const std::string& line : lines) said += (said.empty() ? "" : "; ") + line;
        return said;
    } catch (const ERecoveryCancelled&) {
        throw;
    } catch (const std::exception& e) {
        return std::string("no repair: ") + e.what();
    }
}

} // namespace recovery
