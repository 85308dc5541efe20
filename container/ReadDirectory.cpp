// Opening an archive's directory: the end record, the ZIP64 records, the
// entries across volumes, the stub in front of a single file, and the rebuild
// from local headers when the directory is missing or damaged.
//
// Nothing read from the file is trusted: every count, size and offset is
// checked against the bytes the stream holds before anything is allocated
// or read, and every scan goes through the file once.
#include <algorithm>
#include <cstring>
#include <vector>

#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "volumes/VolumeSizeText.h"

namespace {

constexpr int64_t EndRecordWindow = 65600;  // 22 bytes + the longest comment, with room to spare
constexpr size_t RebuildWindow = 65535;
constexpr size_t StubWindow = 10000;
// How far past the recorded place a moved first header is looked for.
constexpr int64_t StubSearchLimit = int64_t{1} << 20;
constexpr size_t CentralFixedSize = sizeof(TCentralHeaderImage);
constexpr size_t LocalFixedSize = sizeof(TLocalFileHeader);
constexpr uint16_t MaxRebuiltExtraLength = 260;

// A directory that cannot be what its records claim; raised inside the
// guarded reading, which then rebuilds (or refuses, for a multi-volume set).
struct EDamagedDirectory : Exception {
    EDamagedDirectory() : Exception("Damaged central directory") {}
};

// Reads exactly n bytes at pos; false when the stream holds fewer.
bool ReadAt(TStream& s, int64_t pos, void* buffer, size_t n) {
    if (pos < 0)
        return false;
    s.SetPosition(pos);
    return s.Read(buffer, static_cast<int64_t>(n)) == static_cast<int64_t>(n);
}

// Finds 4-byte signatures going forward through a stream, one window at a
// time; successive windows overlap by 3 bytes so that no signature is lost
// at a boundary. Searches from increasing positions reuse the window they
// are in, so a whole pass reads the file once.
class SignatureScanner {
public:
    SignatureScanner(TStream& stream, int64_t size, size_t window) : s_(stream), size_(size), window_(window) {}

    // Position of the first signature at or after from whose position plus
    // `need` stays within the stream; -1 when there is none.
    int64_t Find(int64_t from, uint32_t signature, int64_t need) {
        uint8_t sig[4];
        std::memcpy(sig, &signature, 4);
        if (from < 0)
            from = 0;
        while (from <= size_ - 4) {
            if (!Holds(from, 4))
                Load(from);
            const uint8_t* begin = buf_.data();
            const uint8_t* p = begin + (from - start_);
            const uint8_t* last = begin + buf_.size() - 4;  // last position a whole signature fits
            while (p <= last) {
                p = static_cast<const uint8_t*>(std::memchr(p, sig[0], static_cast<size_t>(last - p) + 1));
                if (p == nullptr)
                    break;
                if (p[1] == sig[1] && p[2] == sig[2] && p[3] == sig[3]) {
                    const int64_t at = start_ + (p - begin);
                    // Every later occurrence lies still closer to the end.
                    return size_ - at >= need ? at : -1;
                }
                ++p;
            }
            from = start_ + static_cast<int64_t>(buf_.size()) - 3;
        }
        return -1;
    }

private:
    bool Holds(int64_t pos, int64_t n) const {
        return !buf_.empty() && pos >= start_ && pos + n <= start_ + static_cast<int64_t>(buf_.size());
    }
    void Load(int64_t pos) {
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(window_), size_ - pos);
        buf_.resize(static_cast<size_t>(n));
        start_ = pos;
        s_.SetPosition(pos);
        s_.ReadBuffer(buf_.data(), n);
    }

    TStream& s_;
    int64_t size_;
    size_t window_;
    std::vector<uint8_t> buf_;
    int64_t start_ = 0;
};

// Reads the entries of the directory in one volume through a buffer, so that
// a large directory costs a few large reads rather than several per entry.
class EntryReader {
public:
    void Reset(TStream* stream, int64_t position) {
        s_ = stream;
        size_ = stream->Size();
        pos_ = position;
        begin_ = end_ = 0;
    }
    int64_t Position() const { return pos_; }
    // May be negative: a recorded offset beyond the end of the volume.
    int64_t Remaining() const { return size_ - pos_; }
    // Up to n bytes; fewer only at the end of the volume.
    size_t Read(uint8_t* dst, size_t n) {
        size_t done = 0;
        while (done < n) {
            if (begin_ == end_ && !Fill())
                break;
            const size_t take = std::min(n - done, end_ - begin_);
            std::memcpy(dst + done, buf_.data() + begin_, take);
            begin_ += take;
            done += take;
            pos_ += static_cast<int64_t>(take);
        }
        return done;
    }

private:
    bool Fill() {
        if (pos_ < 0 || pos_ >= size_)
            return false;
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(Chunk), size_ - pos_);
        buf_.resize(Chunk);
        s_->SetPosition(pos_);
        const int64_t got = s_->Read(buf_.data(), n);
        if (got <= 0)
            return false;
        begin_ = 0;
        end_ = static_cast<size_t>(got);
        return true;
    }

    static constexpr size_t Chunk = 65536;
    TStream* s_ = nullptr;
    int64_t size_ = 0;
    int64_t pos_ = 0;
    std::vector<uint8_t> buf_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

// The sizes a local header gives. A field that holds the marker takes its
// value from the local ZIP64 block, which holds both sizes (uncompressed,
// then compressed; a shorter block holds the first marked one only); without
// a block to supply it the marker is the size itself. False when a ZIP64
// block supplied nothing, or a value of 2^63 or more.
bool LocalSizes(const TLocalFileHeader& l, const std::vector<TExtraBlock>& blocks, int64_t& uncompressed,
                int64_t& compressed) {
    uncompressed = l.UncompressedSize;
    compressed = l.CompressedSize;
    const bool markedU = l.UncompressedSize == Zip64Marker32;
    const bool markedC = l.CompressedSize == Zip64Marker32;
    if (!markedU && !markedC)
        return false;
    for (const TExtraBlock& b : blocks) {
        if (b.HeaderID != Zip64ExtraID || b.Data.size() < 8)
            continue;
        const int64_t first = static_cast<int64_t>(ReadRecord<uint64_t>(b.Data.data()));
        if (b.Data.size() >= 16) {
            const int64_t second = static_cast<int64_t>(ReadRecord<uint64_t>(b.Data.data() + 8));
            if (markedU) uncompressed = first;
            if (markedC) compressed = second;
        } else {
            (markedU ? uncompressed : compressed) = first;
        }
        return uncompressed >= 0 && compressed >= 0;
    }
    return false;
}

// The extra field of the local header at q, split into its blocks; empty
// when the file does not hold it whole.
std::vector<TExtraBlock> LocalExtraBlocks(TStream& s, int64_t q, const TLocalFileHeader& l, int64_t size) {
    const int64_t at = q + static_cast<int64_t>(sizeof l) + l.FileNameLength;
    if (l.ExtraFieldLength == 0 || at > size || size - at < l.ExtraFieldLength)
        return {};
    std::vector<uint8_t> extra(l.ExtraFieldLength);
    if (!ReadAt(s, at, extra.data(), extra.size()))
        return {};
    return SplitExtraField(extra.data(), extra.size());
}

// Whether the local header at `at` is the item's: its name bytes, method,
// time and date and, unless a data descriptor holds them, its CRC and sizes
// (those in ZIP64 form as its local ZIP64 block gives them).
bool LocalHeaderMatches(TStream& s, int64_t size, int64_t at, const TDirItem& item) {
    TLocalFileHeader l;
    if (at < 0 || at > size - static_cast<int64_t>(sizeof l) || !ReadAt(s, at, &l, sizeof l) ||
        l.Signature != SigLocalHeader)
        return false;
    const TCentralHeaderImage& h = item.Header;
    if (l.Method != h.Method || l.LastModTime != h.LastModTime || l.LastModDate != h.LastModDate ||
        l.FileNameLength != item.RawName.size())
        return false;
    const int64_t nameAt = at + static_cast<int64_t>(sizeof l);
    std::string name(l.FileNameLength, '\0');
    if (size - nameAt < l.FileNameLength || !ReadAt(s, nameAt, name.data(), name.size()) || name != item.RawName)
        return false;
    if ((l.Flags & FlagDataDescriptor) != 0)
        return true;
    int64_t uncompressed = 0;
    int64_t compressed = 0;
    LocalSizes(l, LocalExtraBlocks(s, at, l, size), uncompressed, compressed);
    return l.Crc32 == h.Crc32 && compressed == ItemCompressedSize(item) && uncompressed == ItemUncompressedSize(item);
}

// The first bytes of every record that may follow an item's data: the next
// local header, a data descriptor, the directory and its end records, the
// digital signature and the archive extra data record.
bool RecordSignatureAt(TStream& s, int64_t pos, int64_t size) {
    if (pos == size)
        return true;  // the data end the file
    uint32_t sig = 0;
    if (!ReadAt(s, pos, &sig, sizeof sig))
        return false;
    return sig == SigLocalHeader || sig == SigCentralHeader || sig == SigDataDescriptor || sig == SigZip64EndRecord ||
           sig == SigEndRecord || sig == 0x05054B50u || sig == 0x08064B50u;
}

// A local header that a writer could have made: a known version, a name, and
// a method that has a number. A signature found by chance inside item data
// rarely passes.
bool PlausibleLocalHeader(const TLocalFileHeader& l) {
    switch (l.Method) {
    case 0: case 1: case 6: case 8: case 9: case 12: case 14: case 93: case 95: case 98: case 99:
        break;
    default:
        return false;
    }
    return (l.VersionNeeded & 0xFF) <= 63 && l.FileNameLength != 0;
}

// Whether the stub ends with an end record whose comment ends right where
// the archive found begins: then the stub is an archive of its own. One
// window of the largest comment's reach is read.
bool EndsInAnArchive(TStream& s, int64_t stubSize) {
    constexpr int64_t kRecord = static_cast<int64_t>(sizeof(TEndRecord));
    if (stubSize < kRecord)
        return false;
    const int64_t from = std::max<int64_t>(0, stubSize - kRecord - 0xFFFF);
    std::vector<uint8_t> tail(static_cast<size_t>(stubSize - from));
    if (!ReadAt(s, from, tail.data(), tail.size()))
        return false;
    const int64_t n = static_cast<int64_t>(tail.size());
    for (int64_t at = n - kRecord; at >= 0; --at) {
        TEndRecord r;
        std::memcpy(&r, tail.data() + at, sizeof r);
        if (r.Signature == SigEndRecord && at + kRecord + r.CommentLength == n)
            return true;
    }
    return false;
}

// Whether the bytes in front of an archive (a stub of stubSize bytes) are
// items of another archive, one of whose data run on over it: then the
// archive found is that item's content. A stub that is a program or a
// script begins otherwise; items of an archive put in front of this one
// end before it. Walked header by header, each skipping its data.
bool InsideAnItem(TStream& s, int64_t stubSize) {
    // A whole archive in front (one written to a pipe among them, whose
    // sizes follow its data) holds nothing of the archive found.
    if (EndsInAnArchive(s, stubSize))
        return false;
    const int64_t size = s.Size();
    int64_t q = 0;
    while (q < stubSize) {
        TLocalFileHeader l;
        if (!ReadAt(s, q, &l, sizeof l) || l.Signature != SigLocalHeader)
            return false;
        int64_t uncompressed = 0;
        int64_t compressed = 0;
        if (!LocalSizes(l, LocalExtraBlocks(s, q, l, size), uncompressed, compressed))
            compressed = l.CompressedSize;
        // Sizes that come after the data: where they end is not known here,
        // and they may well run on over the archive found.
        if ((l.Flags & FlagDataDescriptor) != 0 && compressed == 0)
            return true;
        const int64_t dataStart = q + static_cast<int64_t>(sizeof l) + l.FileNameLength + l.ExtraFieldLength;
        if (compressed > stubSize - dataStart)
            return true;
        q = dataStart + compressed;
        TDataDescriptor d;
        if ((l.Flags & FlagDataDescriptor) != 0 && ReadAt(s, q, &d, sizeof d) && d.Signature == SigDataDescriptor)
            q += static_cast<int64_t>(sizeof d);
    }
    return false;
}

// Sets the size the item's data take in the archive, in ZIP64 form when it
// already is or when it must be.
void SetCompressedSize(TDirItem& item, int64_t size) {
    if (item.Header.CompressedSize == Zip64Marker32 || size >= static_cast<int64_t>(Zip64Marker32)) {
        item.Header.CompressedSize = Zip64Marker32;
        item.CompressedSize64 = size;
        item.Zip64 = true;
    } else {
        item.Header.CompressedSize = static_cast<uint32_t>(size);
    }
}
void SetUncompressedSize(TDirItem& item, int64_t size) {
    if (item.Header.UncompressedSize == Zip64Marker32 || size >= static_cast<int64_t>(Zip64Marker32)) {
        item.Header.UncompressedSize = Zip64Marker32;
        item.UncompressedSize64 = size;
        item.Zip64 = true;
    } else {
        item.Header.UncompressedSize = static_cast<uint32_t>(size);
    }
}

// Items whose data overlap another item's local header or data (several
// entries pointing at one block is how a small file claims gigabytes) keep
// none of the bytes: reading one finds no data for its size and fails as a
// damaged item, at once. Sorted by offset once; each item is compared with
// the one whose data reach furthest before it. In a set, offsets count
// within the volume of the local header, so only items of one volume meet.
void RefuseOverlappingItems(TAKDirArray& list, bool singleFile) {
    struct Span {
        uint32_t Volume;
        int64_t Begin;
        int64_t End;
        int32_t Index;
    };
    const int32_t n = list.GetCount();
    std::vector<Span> spans;
    spans.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const TDirItem& item = list.ItemAt(i);
        const int64_t begin = ItemLocalHeaderOffset(item);
        const int64_t data = ItemCompressedSize(item);
        // The fixed header at least comes before the data; names and extra
        // fields may differ between the two headers and are not counted.
        const int64_t end = data > INT64_MAX - begin - static_cast<int64_t>(LocalFixedSize)
                                ? INT64_MAX
                                : begin + static_cast<int64_t>(LocalFixedSize) + data;
        spans.push_back({singleFile ? 0u : ItemDiskStart(item), begin, end, i});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.Volume != b.Volume ? a.Volume < b.Volume : a.Begin != b.Begin ? a.Begin < b.Begin : a.End < b.End;
    });
    std::vector<bool> overlapping(static_cast<size_t>(n), false);
    const Span* reach = nullptr;  // the span whose data reach furthest so far
    for (const Span& s : spans) {
        if (reach != nullptr && reach->Volume == s.Volume && s.Begin < reach->End) {
            overlapping[static_cast<size_t>(s.Index)] = true;
            overlapping[static_cast<size_t>(reach->Index)] = true;
        }
        if (reach == nullptr || reach->Volume != s.Volume || s.End > reach->End)
            reach = &s;
    }
    for (int32_t i = 0; i < n; ++i)
        if (overlapping[static_cast<size_t>(i)])
            SetCompressedSize(list.ItemAt(i), 0);
}

// How far an end record is trusted (TEndCandidate::Rank); the best one found
// is read. Other readers take a record with bytes after it, or a comment
// length that runs past the end of the file, as long as the directory is
// where it says: so does this one.
constexpr int kRankNone = 0;         // not worth reading
constexpr int kRankEmptyTail = 1;    // no entries, and bytes after its comment
constexpr int kRankOtherVolume = 2;  // its directory begins on an earlier volume
constexpr int kRankEndsFile = 3;     // its comment ends the file; its directory is not where it says
constexpr int kRankFound = 4;        // its first entry is where it says (or it has none and ends the file)
// Records read in full before the directory is given up and rebuilt: each
// reading is bounded by the file, and so is their number.
constexpr int kMaxDirectoryReadings = 4;

// Where a directory of `size` bytes ending at `end` may begin: where the end
// records' position puts it (which holds when bytes were put in front of the
// archive), then where the recorded offset says (which holds when the size
// is wrong). Each start at most once.
std::vector<int64_t> DirectoryStarts(int64_t end, uint64_t size, uint64_t offset, bool offsetFirst) {
    std::vector<int64_t> starts;
    const int64_t implied = size <= static_cast<uint64_t>(end) ? end - static_cast<int64_t>(size) : -1;
    const int64_t recorded = offset <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(offset) : -1;
    const int64_t order[2] = {offsetFirst ? recorded : implied, offsetFirst ? implied : recorded};
    for (const int64_t s : order)
        if (s >= 0 && std::find(starts.begin(), starts.end(), s) == starts.end())
            starts.push_back(s);
    return starts;
}

// The ZIP64 end record that the locator in front of the end record at p
// names; a file with bytes in front of an archive whose offsets do not count
// them has it directly before the locator. False when it is in neither place.
bool FindZip64EndRecord(TStream& s, int64_t p, const TZip64Locator& locator, TZip64EndRecord& record, int64_t& at) {
    constexpr int64_t recordSize = sizeof(TZip64EndRecord);
    const int64_t locatorAt = p - static_cast<int64_t>(sizeof locator);
    // A record that begins at offset 0 fits too.
    if (locatorAt < recordSize)
        return false;
    const int64_t named = locator.EndRecordOffset <= static_cast<uint64_t>(locatorAt - recordSize)
                              ? static_cast<int64_t>(locator.EndRecordOffset)
                              : -1;
    for (const int64_t candidate : {named, locatorAt - recordSize}) {
        TZip64EndRecord r;
        if (candidate >= 0 && ReadAt(s, candidate, &r, sizeof r) && r.Signature == SigZip64EndRecord) {
            record = r;
            at = candidate;
            return true;
        }
    }
    return false;
}

} // namespace

int TAKDirManager::RankEndCandidate(const TEndCandidate& Candidate) {
    const TEndRecord& r = Candidate.Record;
    const bool whole = Candidate.CommentBytes == r.CommentLength;  // its comment is all there
    const bool endsFile = whole && Candidate.Trailing == 0;
    const int unfound = endsFile ? kRankEndsFile : kRankNone;

    int64_t end = Candidate.Position;  // where the end records begin
    uint64_t count = r.TotalEntries;
    uint64_t onDisk = r.EntriesOnDisk;
    uint64_t size = r.DirectorySize;
    uint64_t offset = r.DirectoryOffset;
    int64_t startVolume = r.StartDisk;
    TZip64Locator locator;
    const bool zip64 = ReadZip64Locator(Candidate.Position, locator);
    if (zip64) {
        TZip64EndRecord z;
        if (!FindZip64EndRecord(*Stream, Candidate.Position, locator, z, end))
            return unfound;
        count = z.TotalEntries;
        onDisk = z.EntriesOnDisk;
        size = z.DirectorySize;
        offset = z.DirectoryOffset;
        if (startVolume == Zip64Marker16)
            startVolume = z.StartDisk;
    } else if (r.TotalEntries == Zip64Marker16) {
        return unfound;
    } else if (startVolume == Zip64Marker16) {
        startVolume = 0;
    }
    if (count == 0)
        return endsFile ? kRankFound : whole ? kRankEmptyTail : kRankNone;
    const int64_t lastVolume = LastVolume(r, zip64 ? &locator : nullptr);
    if (startVolume != lastVolume)
        // The record that ends the last volume is the set's own, as every
        // reader takes it; one found earlier lies inside the directory.
        return whole && startVolume < lastVolume && onDisk <= count ? (endsFile ? kRankFound : kRankOtherVolume)
                                                                    : unfound;
    for (const int64_t start : DirectoryStarts(end, size, offset, false)) {
        uint32_t sig = 0;
        if (start <= end - static_cast<int64_t>(CentralFixedSize) && ReadAt(*Stream, start, &sig, sizeof sig) &&
            sig == SigCentralHeader)
            return kRankFound;
    }
    return unfound;
}

std::vector<TAKDirManager::TEndCandidate> TAKDirManager::EndCandidates() {
    std::vector<TEndCandidate> found;
    const int64_t size = Stream->Size();
    const int64_t w = std::min(size, EndRecordWindow);
    if (w < static_cast<int64_t>(sizeof(TEndRecord)))
        return found;
    std::vector<uint8_t> window(static_cast<size_t>(w));
    Stream->SetPosition(size - w);
    Stream->ReadBuffer(window.data(), w);

    // Backwards from the end, so that among records of one rank the one
    // nearest to the end comes first.
    for (int64_t start = w - static_cast<int64_t>(sizeof(TEndRecord)); start >= 0; --start) {
        const uint8_t* p = window.data() + start;
        if (p[0] != 0x50 || p[1] != 0x4B || p[2] != 0x05 || p[3] != 0x06)
            continue;
        TEndCandidate c;
        c.Position = size - w + start;
        c.Record = ReadRecord<TEndRecord>(p);
        const int64_t after = w - start - static_cast<int64_t>(sizeof(TEndRecord));
        c.CommentBytes = std::min<int64_t>(c.Record.CommentLength, after);
        c.Trailing = after - c.CommentBytes;
        c.Rank = RankEndCandidate(c);
        if (c.Rank != kRankNone)
            found.push_back(c);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const TEndCandidate& a, const TEndCandidate& b) { return a.Rank > b.Rank; });
    return found;
}

void TAKDirManager::TakeEndCandidate(const TEndCandidate& Candidate) {
    ArchiveComment.assign(static_cast<size_t>(Candidate.CommentBytes), '\0');
    if (Candidate.CommentBytes != 0 &&
        !ReadAt(*Stream, Candidate.Position + static_cast<int64_t>(sizeof(TEndRecord)), ArchiveComment.data(),
                ArchiveComment.size()))
        ArchiveComment.clear();
    TrailingBytes = Candidate.Trailing;
}

bool TAKDirManager::FindEndRecord(TEndRecord& Record, int64_t& Position) {
    ArchiveComment.clear();
    TrailingBytes = 0;
    Record = TEndRecord{};
    Position = -1;
    const std::vector<TEndCandidate> candidates = EndCandidates();
    if (candidates.empty())
        return false;
    TakeEndCandidate(candidates.front());
    Record = candidates.front().Record;
    Position = candidates.front().Position;
    return true;
}

bool TAKDirManager::ReadZip64Locator(int64_t EndPosition, TZip64Locator& Locator) {
    return ReadAt(*Stream, EndPosition - static_cast<int64_t>(sizeof Locator), &Locator, sizeof Locator) &&
           Locator.Signature == SigZip64Locator;
}

int64_t TAKDirManager::LastVolume(const TEndRecord& Record, const TZip64Locator* Locator) {
    if (Record.ThisDisk != Zip64Marker16)
        return Record.ThisDisk;
    return Locator ? std::max<int64_t>(static_cast<int64_t>(Locator->TotalDisks) - 1, 0) : 0;
}

int64_t TAKDirManager::LastVolumeOf(const std::string& FileName, TAKBaseArchiver* Archiver) {
    try {
        TFileStream file(FileName, fmOpenRead | fmShareDenyNone);
        TAKDirManager reader(&file, Archiver, false);
        TEndRecord record;
        int64_t at = 0;
        if (!reader.FindEndRecord(record, at))
            return -1;
        TZip64Locator locator;
        return LastVolume(record, reader.ReadZip64Locator(at, locator) ? &locator : nullptr);
    } catch (const std::exception&) {
        return -1;
    }
}

std::string TAKDirManager::Damage() const {
    if (!Rebuilt) return std::string();
    const int32_t n = CurrentList.GetCount();
    return "archive damaged: directory rebuilt from local headers (" + std::to_string(n) +
           (n == 1 ? " item" : " items") + " recovered)";
}

std::string TAKDirManager::TrailingNote() const {
    if (Rebuilt || TrailingBytes <= 0) return std::string();
    return GroupedNumber(TrailingBytes) +
           (TrailingBytes == 1 ? " byte after the end of the archive was ignored"
                               : " bytes after the end of the archive were ignored");
}

void TAKDirManager::ReadDirectory() {
    CurrentList.Clear();
    Rebuilt = false;
    TrailingBytes = 0;
    ArchiveComment.clear();
    EndRecord = TEndRecord{};
    EndRecord.Signature = SigEndRecord;
    Zip64Locator = TZip64Locator{};
    Zip64EndRecord = TZip64EndRecord{};
    IsZip64 = false;
    StubSize = 0;
    DirectoryOffset = 0;

    const std::vector<TEndCandidate> candidates = EndCandidates();
    // The best record is read; in a single file, the next records whose
    // directory was found are tried when it cannot be read. A set is read by
    // the record that chose its volumes.
    const bool multiVolume = Archiver->SpanningMode() != smNone;
    int readings = 0;
    for (const TEndCandidate& c : candidates) {
        if (readings > 0 && (multiVolume || c.Rank < kRankFound))
            break;
        if (readings++ == kMaxDirectoryReadings)
            break;
        if (ReadDirectoryAt(c))
            return;
    }
    // The best record's values stay with the rebuilt directory.
    if (!candidates.empty() && readings > 1) {
        // Nothing of the last record tried stays beside the best one's.
        StartFrom(candidates.front());
    }
    TrailingBytes = 0;
    RebuildDirectory();
}

void TAKDirManager::StartFrom(const TEndCandidate& Candidate) {
    CurrentList.Clear();
    Zip64Locator = TZip64Locator{};
    Zip64EndRecord = TZip64EndRecord{};
    IsZip64 = false;
    StubSize = 0;
    DirectoryOffset = 0;
    EndRecord = Candidate.Record;
    TakeEndCandidate(Candidate);
}

bool TAKDirManager::ReadDirectoryAt(const TEndCandidate& Candidate) {
    StartFrom(Candidate);
    int64_t p = Candidate.Position;

    // ZIP64: the locator lies directly before the end record, the ZIP64 end
    // record where the locator says.
    {
        TZip64Locator locator;
        if (ReadZip64Locator(p, locator)) {
            Zip64Locator = locator;
            IsZip64 = true;
            int64_t recordAt = 0;
            if (!FindZip64EndRecord(*Stream, p, locator, Zip64EndRecord, recordAt))
                throw EAKException(40, nullptr);
            p = recordAt;
        }
    }

    if (!IsZip64 && EndRecord.TotalEntries == Zip64Marker16)
        return false;

    int64_t startVolume = EndRecord.StartDisk;
    if (startVolume == Zip64Marker16)
        startVolume = IsZip64 ? Zip64EndRecord.StartDisk : 0;
    const int64_t lastVolume = LastVolume();

    const bool multiVolume = Archiver->SpanningMode() != smNone;
    if (multiVolume && (startVolume > lastVolume || lastVolume >= INT32_MAX))
        return false; // a multi-volume set is refused by the rebuild

    const uint64_t count = IsZip64 ? Zip64EndRecord.TotalEntries : EndRecord.TotalEntries;
    const uint64_t directorySize = IsZip64 ? Zip64EndRecord.DirectorySize : EndRecord.DirectorySize;
    const uint64_t recordedOffset = IsZip64 ? Zip64EndRecord.DirectoryOffset : EndRecord.DirectoryOffset;
    // Where the whole directory lies in the file that holds the end records,
    // its bytes up to them bound it.
    const bool oneFile = !multiVolume || startVolume == lastVolume;
    if (count > static_cast<uint64_t>(INT32_MAX) || (!oneFile && count > directorySize / CentralFixedSize))
        return false;

    // A single file is read first where its end records put the directory,
    // so that bytes put in front of it do not disturb the reading; a set
    // first where its recorded offset says. The other place is tried next:
    // one of the two values may be wrong.
    std::vector<int64_t> starts;
    if (oneFile)
        starts = DirectoryStarts(p, directorySize, recordedOffset, multiVolume);
    else if (recordedOffset <= static_cast<uint64_t>(INT64_MAX))
        starts.push_back(static_cast<int64_t>(recordedOffset));
    for (const int64_t start : starts) {
        // Every entry takes at least its 46 fixed bytes: a count that the
        // directory cannot hold is damage, found before the list is sized.
        if (oneFile && (start > p || count > static_cast<uint64_t>(p - start) / CentralFixedSize))
            continue;
        if (ReadEntries(start, static_cast<int32_t>(count), startVolume, lastVolume, oneFile, p))
            return true;
    }
    return false;
}

bool TAKDirManager::ReadEntries(int64_t Start, int32_t Entries, int64_t StartVolume, int64_t LastVolumeNumber,
                                bool OneFile, int64_t EndRecordsAt) {
    CurrentList.Clear();
    StubSize = 0;
    const bool multiVolume = Archiver->SpanningMode() != smNone;
    TAKVolumeNumberInfo info;
    info.LastVolumeNumber = static_cast<int32_t>(std::min<int64_t>(LastVolumeNumber, INT32_MAX - 1));
    info.SetVolumeNumber(static_cast<int32_t>(std::min<int64_t>(StartVolume, INT32_MAX - 1)));
    if (multiVolume) {
        Archiver->RequestVolume(info);
        Stream = Archiver->ArchiveStream();
        if (Stream == nullptr)
            throw EAKException(44, nullptr);
    }
    const bool oem = Archiver->Options().OEMFileNames();

    EntryReader reader;
    // The next volume of the set; never past the last one.
    auto nextVolume = [&] {
        if (!Archiver->RequestNextVolume(info))
            throw EDamagedDirectory();
        Stream = Archiver->ArchiveStream();
        reader.Reset(Stream, 0);
    };
    // Exactly n bytes; in a multi-volume set a read that comes short goes on
    // at the start of the next volume (a comment may be cut between two).
    auto readBytes = [&](void* buffer, size_t n) {
        auto* dst = static_cast<uint8_t*>(buffer);
        while (n > 0) {
            const size_t got = reader.Read(dst, n);
            dst += got;
            n -= got;
            if (n == 0)
                break;
            if (!multiVolume)
                throw EReadError("Stream read error");
            nextVolume();
        }
    };
    // A variable-length part of an entry; in a single file its length is
    // checked against what is left before anything is allocated.
    auto readString = [&](size_t n) {
        if (!multiVolume && reader.Remaining() < static_cast<int64_t>(n))
            throw EReadError("Stream read error");
        std::string s(n, '\0');
        readBytes(s.data(), n);
        return s;
    };

    try {
        reader.Reset(Stream, Start);
        DirectoryOffset = Start;
        if (OneFile)
            CurrentList.SetCount(Entries);
        for (int32_t i = 0; i < Entries; ++i) {
            // The writer never cuts the fixed part of an entry: with fewer
            // bytes than that left, the entry begins on the next volume.
            if (multiVolume)
                while (reader.Remaining() < static_cast<int64_t>(CentralFixedSize))
                    nextVolume();
            if (i == 0)
                DirectoryOffset = reader.Position();
            if (!OneFile)
                CurrentList.SetCount(i + 1);

            TDirItem& item = CurrentList.ItemAt(i);
            readBytes(&item.Header, CentralFixedSize);
            // An encrypted or overwritten directory shows here first.
            if (item.Header.Signature != SigCentralHeader)
                throw EDamagedDirectory();
            const std::string raw =
                item.Header.FileNameLength != 0 ? readString(item.Header.FileNameLength) : std::string();
            const std::string extra =
                item.Header.ExtraFieldLength != 0 ? readString(item.Header.ExtraFieldLength) : std::string();
            ParseCentralExtraField(item, reinterpret_cast<const uint8_t*>(extra.data()), extra.size());
            // A ZIP64 value of 2^63 or more is no size or offset any file has.
            if (ItemCompressedSize(item) < 0 || ItemUncompressedSize(item) < 0 || ItemLocalHeaderOffset(item) < 0)
                throw EDamagedDirectory();
            // The name is decoded once the extra blocks are known: one of
            // them may carry its UTF-8 form.
            CurrentList.RenameItem(i, raw.empty() ? std::string()
                                                  : DecodeCentralName(raw, oem, item.Header.Flags,
                                                                      item.Header.VersionMadeBy, item.ExtraBlocks));
            item.RawName = raw;
            if (item.Header.FileCommentLength != 0)
                item.ItemComment = readString(item.Header.FileCommentLength);
        }
    } catch (const EAKException& e) {
        // A volume of the set that is not there is reported as such.
        if (e.NativeError() == 45)
            throw;
        CurrentList.Clear();
        return false;
    } catch (const Exception&) {
        // A directory that cannot be read here is looked for elsewhere, or
        // rebuilt from the local headers (a multi-volume set is refused there).
        CurrentList.Clear();
        return false;
    }

    if (LastVolumeNumber == 0) {
        DetectStub(EndRecordsAt);  // which also makes the offsets count a stub put in front afterwards
        // An archive inside an item of another (a ZIP file stored in a ZIP
        // file whose own end was cut off) is not this file's archive.
        if (!multiVolume && InsideAnItem(*Stream, StubSize)) {
            CurrentList.Clear();
            return false;
        }
    }

    // In one file every item's local header and data lie in front of the
    // directory: an entry that puts them elsewhere is nonsense, and so is the
    // directory that holds it.
    if (!multiVolume) {
        for (int32_t i = 0; i < CurrentList.GetCount(); ++i) {
            const TDirItem& item = CurrentList.ItemAt(i);
            const int64_t offset = ItemLocalHeaderOffset(item);
            const int64_t data = ItemCompressedSize(item);
            if (offset > DirectoryOffset - static_cast<int64_t>(LocalFixedSize) ||
                data > DirectoryOffset - static_cast<int64_t>(LocalFixedSize) - offset) {
                CurrentList.Clear();
                return false;
            }
        }
    }
    RefuseOverlappingItems(CurrentList, !multiVolume);
    return true;
}

void TAKDirManager::DetectStub(int64_t P) {
    StubSize = 0;
    // Without entries everything in front of the directory records is stub.
    const int32_t n = CurrentList.GetCount();
    if (n == 0) {
        StubSize = std::max<int64_t>(P, 0);
        return;
    }
    // The item that lies first in the file, whatever the directory's order.
    int32_t lowest = 0;
    for (int32_t i = 1; i < n; ++i)
        if (ItemLocalHeaderOffset(CurrentList.ItemAt(i)) < ItemLocalHeaderOffset(CurrentList.ItemAt(lowest)))
            lowest = i;
    const TDirItem& first = CurrentList.ItemAt(lowest);
    const int64_t offset = ItemLocalHeaderOffset(first);
    const int64_t size = Stream->Size();
    // Offsets that point at the item's own header stand: what lies in
    // front of it is stub (or nothing).
    if (LocalHeaderMatches(*Stream, size, offset, first)) {
        StubSize = offset;
        return;
    }

    // Offsets written relative to the start of the ZIP data, in front of
    // which bytes were put afterwards: the directory tells how many, as where
    // it lies less where its own record places it. Failing that, the item's
    // header is looked for a bounded way ahead, never through the whole file.
    int64_t shift = 0;
    const uint64_t recorded = IsZip64 ? Zip64EndRecord.DirectoryOffset : EndRecord.DirectoryOffset;
    if (recorded < static_cast<uint64_t>(DirectoryOffset)) {
        const int64_t bytesInFront = DirectoryOffset - static_cast<int64_t>(recorded);
        if (offset <= size - bytesInFront && LocalHeaderMatches(*Stream, size, offset + bytesInFront, first))
            shift = bytesInFront;
    }
    if (shift == 0 && offset < DirectoryOffset) {
        const int64_t end = DirectoryOffset - offset > StubSearchLimit ? offset + StubSearchLimit : DirectoryOffset;
        SignatureScanner scanner(*Stream, end, StubWindow);
        for (int64_t f = scanner.Find(offset + 1, SigLocalHeader, 0); f > offset && shift == 0;
             f = scanner.Find(f + 1, SigLocalHeader, 0)) {
            if (LocalHeaderMatches(*Stream, size, f, first))
                shift = f - offset;
        }
    }
    // Without a header that matches, the recorded offsets stand.
    if (shift == 0)
        return;
    StubSize = offset + shift;
    for (int32_t k = 0; k < n; ++k) {
        TDirItem& item = CurrentList.ItemAt(k);
        const int64_t at = ItemLocalHeaderOffset(item);
        SetItemLocalHeaderOffset(item, at > INT64_MAX - shift ? INT64_MAX : at + shift,
                                 item.Header.LocalHeaderOffset == Zip64Marker32);
    }
}

void TAKDirManager::RebuildDirectory() {
    CurrentList.Clear();
    Rebuilt = true;
    // A multi-volume set is never rebuilt.
    if (Archiver->SpanningMode() != smNone)
        throw EAKException(44, nullptr);

    const int64_t size = Stream->Size();
    const int64_t need = static_cast<int64_t>(LocalFixedSize);
    SignatureScanner headers(*Stream, size, RebuildWindow);
    int64_t q = headers.Find(0, SigLocalHeader, need);
    if (q < 0)
        throw EAKException(35, nullptr);

    // Data descriptors are looked for from each header on. The headers come
    // in increasing order, so the answer for one header stays good for the
    // next as long as it lies at or after it: the file is scanned once.
    SignatureScanner descriptors(*Stream, size, RebuildWindow);
    int64_t descriptorFrom = -1;  // the last search started here...
    int64_t descriptorAt = -1;    // ...and found this (-1: none)
    auto findDescriptor = [&](int64_t from) {
        const bool reusable = descriptorFrom >= 0 && descriptorFrom <= from && (descriptorAt < 0 || descriptorAt >= from);
        if (!reusable) {
            descriptorAt = descriptors.Find(from, SigDataDescriptor, 0);
            descriptorFrom = from;
        }
        return descriptorAt;
    };

    const bool oem = Archiver->Options().OEMFileNames();
    int32_t whole = 0;  // items whose header, name and data are all there
    for (; q >= 0; q = headers.Find(q + 4, SigLocalHeader, need)) {
        TLocalFileHeader l;
        if (!ReadAt(*Stream, q, &l, sizeof l))
            continue;
        const int64_t nameEnd = q + need + l.FileNameLength;
        const bool nameReadable = nameEnd <= size;
        if (l.ExtraFieldLength > MaxRebuiltExtraLength)
            continue;
        const int64_t dataStart = nameEnd + l.ExtraFieldLength;

        // A header in ZIP64 form keeps its sizes in its local ZIP64 block;
        // the block may also hold the item's UTF-8 name.
        const std::vector<TExtraBlock> blocks =
            nameReadable ? LocalExtraBlocks(*Stream, q, l, size) : std::vector<TExtraBlock>();
        int64_t uncompressed64 = 0;
        int64_t compressed64 = 0;
        const bool zip64 = LocalSizes(l, blocks, uncompressed64, compressed64);
        if (uncompressed64 < 0 || compressed64 < 0)
            continue;
        const int64_t compressed = compressed64;
        // Data that run past the end of the file: a header whose data were
        // cut off (a download cut short), or a signature found by chance in
        // other data. The first is kept, to fail as damaged when read.
        const bool cut = dataStart > size || compressed > size - dataStart;
        if (cut && (compressed >= size || !nameReadable) && !PlausibleLocalHeader(l))
            continue;

        const int32_t i = CurrentList.GetCount();
        CurrentList.SetCount(i + 1);
        TDirItem& item = CurrentList.ItemAt(i);
        item.Header = CentralHeaderFromLocal(l);
        item.Header.FileCommentLength = 0;
        item.Header.DiskNumberStart = 0;
        item.Header.InternalAttributes = 0;
        item.Header.ExternalAttributes = RebuiltExternalAttributes(l);
        item.Zip64 = zip64;
        item.UncompressedSize64 = uncompressed64;
        item.CompressedSize64 = compressed64;
        SetItemLocalHeaderOffset(item, q, item.Header.LocalHeaderOffset == Zip64Marker32);

        std::string name, raw;
        if (nameReadable && l.FileNameLength != 0) {
            raw.assign(l.FileNameLength, '\0');
            if (ReadAt(*Stream, q + need, raw.data(), raw.size()))
                name = DecodeLocalName(raw, oem, l.Flags, blocks);
            else
                raw.clear();
        }
        CurrentList.RenameItem(i, name);
        TDirItem& rebuilt = CurrentList.ItemAt(i);
        rebuilt.RawName = raw;

        // Where the item's data end, when the file tells: then what follows
        // must be another record, or the end of the file.
        int64_t dataEnd = -1;
        if ((l.Flags & FlagDataDescriptor) != 0) {
            const int64_t d = findDescriptor(q);
            TDataDescriptor dd;
            if (d >= dataStart && ReadAt(*Stream, d, &dd, sizeof dd)) {
                rebuilt.Header.Crc32 = dd.Crc32;
                rebuilt.Header.CompressedSize = dd.CompressedSize;
                rebuilt.Header.UncompressedSize = dd.UncompressedSize;
                if (d - dataStart == static_cast<int64_t>(dd.CompressedSize))
                    dataEnd = d + static_cast<int64_t>(sizeof dd);
            }
        } else if (!cut) {
            dataEnd = dataStart + compressed;
        }
        // Only a name that says so makes a folder; an empty file stays a file.
        const bool folder = !name.empty() && name.back() == '/';
        if (!folder)
            rebuilt.Header.ExternalAttributes = 0x20;
        if (nameReadable && dataEnd >= 0 && ((folder && compressed == 0) || RecordSignatureAt(*Stream, dataEnd, size))) {
            ++whole;
        } else if (dataEnd < 0 ? (l.Flags & FlagDataDescriptor) != 0 || !nameReadable : compressed == 0) {
            // The sizes are not known: no data descriptor after the data, or
            // a header that says 0 with other bytes behind it (its values
            // masked). The item takes what the file still holds and one byte
            // more, which no reading can produce: it fails as damaged rather
            // than come out as an empty file.
            const int64_t left = size - std::min(dataStart, size);
            SetCompressedSize(rebuilt, left + 1);
            SetUncompressedSize(rebuilt, left + 1);
        }
        // Otherwise the sizes the header gives stand: data cut off come out
        // short when read, and fail as damaged then.
    }
    DirectoryOffset = size;
    // Headers without one whole item behind them are no archive to read:
    // what is there (a first volume opened by itself, an encrypted or
    // garbled file) is refused rather than shown as an empty archive.
    if (whole == 0)
        throw EAKException(35, nullptr, {}, "no item is whole");
    // Headers that share their data are no less a bomb when found this way.
    RefuseOverlappingItems(CurrentList, true);
}
