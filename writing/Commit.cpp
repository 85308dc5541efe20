// Committing an update: the archive is rewritten in place from the first
// item that changes, new items from their sources and unchanged ones from a
// copy of the old tail, then the directory; a cancel, an abort or an
// exception rolls everything back.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "archiver/AKExcept.h"
#include "archiver/Arkiva.h"
#include "container/AesExtra.h"
#include "container/DirManager.h"
#include "container/ItemMetadata.h"
#include "container/ZipRecords.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "volumes/VolumeStaging.h"

namespace {

constexpr int64_t kMarker = static_cast<int64_t>(Zip64Marker32);
constexpr int64_t kLocalZip64Room = 20;

void SetDiskNumberStart(TDirItem& item, int32_t volume) {
    const int64_t v = std::max(volume, 0);
    if (v >= Zip64Marker16) {
        item.Zip64 = true;
        item.Header.DiskNumberStart = Zip64Marker16;
        item.Zip64DiskStart = static_cast<uint32_t>(v);
    } else {
        item.Header.DiskNumberStart = static_cast<uint16_t>(v);
    }
}

// What the item records of its source beside the bytes, read from the open
// file (or the folder) as it is stored: the Unix mode beside the DOS
// attributes, the exact times in their extra blocks, and the DOS stamp from
// the same modification time so that all of them agree. Without readable
// metadata the mode follows the DOS attributes and the item keeps its stamp.
void RecordSourceMetadata(TDirItem& item, int sourceHandle) {
    const bool isFolder = (item.Header.ExternalAttributes & faDirectory) != 0;
    platform::TFileMetadata meta;
    const bool known = sourceHandle >= 0 ? platform::FileMetadataFd(sourceHandle, meta)
                                         : platform::FileMetadataNamed(item.SourcePath, meta);
    const uint32_t dos = item.Header.ExternalAttributes & 0xFFFFu;
    if (!known) {
        DropItemTimeBlocks(item);
        item.Header.ExternalAttributes = UnixExternalAttributes(dos, isFolder ? 040755u : 0100644u);
        return;
    }
    // A disk split by its name is stored as what it becomes: a file.
    if ((meta.Mode & 0170000) == 0060000) meta.Mode = (meta.Mode & 07777) | 0100000;
    item.Header.ExternalAttributes = UnixExternalAttributes(dos, meta.Mode);
    TItemTimes times;
    times.ModifiedNs = meta.ModifiedNs;
    times.HasAccessed = true;
    times.AccessedNs = meta.AccessedNs;
    times.HasCreated = meta.HasCreated;
    times.CreatedNs = meta.CreatedNs;
    SetItemTimeBlocks(item, times);
    constexpr int64_t kNs = 1'000'000'000;
    const int64_t seconds = meta.ModifiedNs / kNs - (meta.ModifiedNs % kNs < 0 ? 1 : 0);
    const int32_t stamp = platform::UnixToDosDateTime(seconds);
    item.Header.LastModTime = DosTime(stamp);
    item.Header.LastModDate = DosDate(stamp);
}

// A stream has no file to ask: its data is new, made now, and readable by
// everyone the umask lets read a new file.
void RecordStreamMetadata(TDirItem& item) {
    const uint32_t dos = item.Header.ExternalAttributes & 0xFFFFu;
    item.Header.ExternalAttributes = UnixExternalAttributes(dos, 0100666u & ~platform::ProcessUmask());
    TItemTimes times;
    times.ModifiedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    SetItemTimeBlocks(item, times);
    constexpr int64_t kNs = 1'000'000'000;
    const int32_t stamp = platform::UnixToDosDateTime(times.ModifiedNs / kNs);
    item.Header.LastModTime = DosTime(stamp);
    item.Header.LastModDate = DosDate(stamp);
}

// The largest compressed size the pipeline can produce for a source: a
// deflated block of incompressible data grows a little, every sync flush
// adds a marker, and an encrypted item carries its cipher's own bytes.
int64_t WorstCompressedSize(int64_t sourceSize, bool deflated, int64_t cipherBytes, int64_t blockSize) {
    int64_t n = sourceSize + cipherBytes;
    if (deflated)
        n += (sourceSize >> 12) + (sourceSize >> 14) + (sourceSize >> 25) + 64 + 16 * (sourceSize / blockSize + 1);
    return n;
}

// The bytes an item's cipher adds to its data: the traditional 12-byte
// header, or AES's salt, verifier and authentication code.
int64_t CipherBytes(const TDirItem& item) {
    if (item.ItemPassword.empty()) return 0;
    const uint8_t strength = AesStrength(item.ItemEncryption);
    return strength == 0 ? 12 : TAKAesInfo{2, strength, 0}.Overhead();
}

// Item data of a split archive goes through the volume writer as each block
// is produced, so no temporary copy of the item is needed.
class TVolumeSink : public TStream {
public:
    explicit TVolumeSink(TAKBaseArchiver& archiver) : archiver_(archiver) {}

    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        TStream* stream = archiver_.ArchiveStream();
        archiver_.WriteAllToVolumes(buffer, count, stream, archiver_.VolumeInfo(), -1, nullptr);
        written_ += count;
        return count;
    }
    int64_t TransferFrom(TStream& source, int64_t count) override {
        if (count <= 0) return 0;
        TStream* stream = archiver_.ArchiveStream();
        const int64_t moved = archiver_.TransferToVolumes(source, count, stream, archiver_.VolumeInfo());
        written_ += moved;
        return moved;
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        if (offset == 0 && origin != SeekOrigin::Begin) return written_;
        throw EInOutError("Cannot seek in the volume writer");
    }
    int64_t Size() override { return written_; }
    void SetSize(int64_t) override { throw EInOutError("Cannot change the size of the volume writer"); }

private:
    TAKBaseArchiver& archiver_;
    int64_t written_ = 0;
};

// A per-item temporary file: closed and deleted however the item ends.
struct TTempFile {
    std::string Name;
    std::unique_ptr<TFileStream> Stream;
    ~TTempFile() { Release(); }
    void Release() {
        Stream.reset();
        if (!Name.empty()) platform::DeleteFile(Name);
        Name.clear();
    }
};

// Length of the data descriptor that follows an item's data (flag bit 3),
// as found in the bytes at `at`: an optional signature, the CRC-32, then
// 32- or 64-bit sizes.
int64_t DataDescriptorLength(TStream& tail, int64_t at, const TDirItem& item) {
    uint8_t buf[24] = {};
    tail.SetPosition(at);
    const int64_t n = std::max<int64_t>(tail.Read(buf, sizeof buf), 0);
    int64_t off = 0;
    if (n >= 4 && ReadRecord<uint32_t>(buf) == SigDataDescriptor) off = 4;
    const uint64_t csize = static_cast<uint64_t>(ItemCompressedSize(item));
    const uint64_t usize = static_cast<uint64_t>(ItemUncompressedSize(item));
    const bool crcMatches = n >= off + 4 && ReadRecord<uint32_t>(buf + off) == item.Header.Crc32;
    if (crcMatches && n >= off + 12 && ReadRecord<uint32_t>(buf + off + 4) == static_cast<uint32_t>(csize) &&
        ReadRecord<uint32_t>(buf + off + 8) == static_cast<uint32_t>(usize))
        return off + 12;
    if (crcMatches && n >= off + 20 && ReadRecord<uint64_t>(buf + off + 4) == csize &&
        ReadRecord<uint64_t>(buf + off + 12) == usize)
        return off + 20;
    return std::min<int64_t>(n, off + (item.Zip64 ? 20 : 12));
}

// A directory need not list the items in the order in which they lie. The
// rewrite starts at the lowest local header among the saved items from
// `first` on (`tailStart`), and every item listed before `first` that lies
// behind that point is rewritten too: otherwise cutting the archive would
// lose it, or a later item would be looked for in front of the tail. So
// `first` becomes the largest index not above it before which every item
// lies in front of all the items from there on.
void CoverItemsBehindTheCut(const TAKDirArray& saved, int32_t& first, int32_t& tailStart) {
    if (first >= saved.GetCount()) return;
    const size_t n = static_cast<size_t>(saved.GetCount());
    size_t f = static_cast<size_t>(first);
    std::vector<int64_t> offset(n);
    for (size_t i = 0; i < n; ++i) offset[i] = ItemLocalHeaderOffset(saved.ItemAt(static_cast<int32_t>(i)));
    std::vector<int64_t> lowestFrom(n + 1, INT64_MAX); // lowest offset of the items from i on
    for (size_t i = n; i-- > 0;) lowestFrom[i] = std::min(lowestFrom[i + 1], offset[i]);
    std::vector<int64_t> highestBefore(f + 1, INT64_MIN); // highest offset of the items before i
    for (size_t i = 0; i < f; ++i) highestBefore[i + 1] = std::max(highestBefore[i], offset[i]);
    while (f > 0 && highestBefore[f] >= lowestFrom[f]) --f;
    size_t start = f;
    for (size_t k = f + 1; k < n; ++k)
        if (offset[k] < offset[start]) start = k;
    first = static_cast<int32_t>(f);
    tailStart = static_cast<int32_t>(start);
}

// The saved item whose old bytes current item `index` stands for, or -1.
// The current list starts as a copy of the saved one and grows only at its
// end, so every old item keeps its index. A replacement given up is the
// saved item at its index, whatever it was renamed to. An unchanged item is
// the saved one with its name and its place; a name alone cannot tell, as
// an archive may hold one name twice.
int32_t SavedItemOf(const TAKDirArray& current, const TAKDirArray& saved, int32_t index) {
    const TDirItem& item = current.ItemAt(index);
    if (item.Pending) return item.PendingOperation == poUpdate && index < saved.GetCount() ? index : -1;
    auto same = [&](const TDirItem& old) {
        return old.StoredName == item.StoredName && ItemLocalHeaderOffset(old) == ItemLocalHeaderOffset(item) &&
               ItemDiskStart(old) == ItemDiskStart(item);
    };
    if (index < saved.GetCount() && same(saved.ItemAt(index))) return index;
    for (int32_t k = 0; k < saved.GetCount(); ++k)
        if (same(saved.ItemAt(k))) return k;
    return -1;
}

} // namespace

void TAKBaseArchiver::CommitUpdate() {
    if (updateCount_ <= 0) return;
    updateCount_ = 0;
    if (!dirManager_) return;
    TAKDirArray& current = dirManager_->CurrentList;
    TAKDirArray& saved = dirManager_->SavedList;

    ProcessedCount = 0;
    SelectedCount = 0;
    Cancelled = false;
    ProgressEnabled = true;
    int32_t firstPending = -1;
    for (int32_t i = 0; i < current.GetCount(); ++i) {
        if (!current.ItemAt(i).Pending) continue;
        if (firstPending < 0) firstPending = i;
        ++SelectedCount;
    }

    commit_ = TAKCommitState{};
    abortError_.reset();
    bytesToCome_ = -1;
    struct ForgetBytesToCome {
        int64_t& bytes;
        ~ForgetBytesToCome() { bytes = -1; }
    } forget{bytesToCome_};
    commit_.NewVolumeSet = openMode_ == fmCreate && !SingleStream();
    commit_.FirstChangedIndex = FindFirstChangedItem();
    commit_.StartOperation = firstPending >= 0 ? current.ItemAt(firstPending).PendingOperation : poDelete;

    DoOnOverallProgress(0, commit_.StartOperation, ppStart, Cancelled);
    if (Cancelled) {
        // Nothing is written yet; the list goes back to what the archive
        // holds (a new set is given up like after any later cancel).
        if (commit_.NewVolumeSet)
            RollBackUpdate();
        else
            current.CopyFrom(saved);
        return;
    }
    // A set discarded by an earlier failed commit has no volume left to write to.
    if (!archiveStream_) {
        current.CopyFrom(saved);
        throw EAKException(45, this);
    }

    const int32_t savedCount = saved.GetCount();
    int32_t tailStart = commit_.FirstChangedIndex;
    if (SingleStream()) CoverItemsBehindTheCut(saved, commit_.FirstChangedIndex, tailStart);
    if (commit_.FirstChangedIndex < savedCount) {
        try {
            SaveArchiveTail(tailStart);
        } catch (...) {
            // The archive itself is untouched so far.
            DeleteTailFile();
            current.CopyFrom(saved);
            throw;
        }
        commit_.CutPosition = ItemLocalHeaderOffset(saved.ItemAt(tailStart));
    } else if (savedCount == 0) {
        commit_.CutPosition = dirManager_->StubSize;
    } else {
        // Where the directory was found: the end record's own figure is off
        // when a stub was put in front of the archive afterwards, and means
        // nothing for a directory rebuilt from the local headers.
        commit_.CutPosition = dirManager_->DirectoryOffset;
    }

    // Ended early: cancelled, aborted, or a new split set that came to hold
    // nothing (every item's failure ignored, or nothing found), which is not
    // published over an older set.
    bool ended = false;
    try {
        archiveStream_->SetPosition(commit_.CutPosition);
        archiveStream_->SetSize(commit_.CutPosition);
        commit_.Action = fxaIgnore;
        // VolumeInfo describes the open volume: the first one of a single
        // file or of a set being created; an existing set keeps its own.
        if (SingleStream() || commit_.NewVolumeSet) volumeInfo_.SetFirst(true);
        if (!SingleStream()) {
            bytesToCome_ = BytesStillToCome(commit_.FirstChangedIndex);
            // The first volume of a new set was made before anything said
            // how much it would hold.
            if (staging_) EnsureVolumeRoom();
        }
        // A new split set tells readers that it is one before its first item.
        if (commit_.NewVolumeSet && spanningOptions_->SplitMarker() && commit_.CutPosition == 0) {
            const uint32_t marker = SigSplitMarker;
            archiveStream_->WriteBuffer(&marker, sizeof marker);
            commit_.SplitMarker = true;
        }
        if (spanningMode_ == smSpanning && IsFloppyDrive(fileName_))
            commit_.MemoryBuffer = std::make_unique<TMemoryStream>();

        int32_t i = commit_.FirstChangedIndex;
        while (i < current.GetCount() && !Cancelled) {
            const bool pending = current.ItemAt(i).Pending;
            bool written = false;
            do {
                commit_.Action = fxaIgnore;
                if (pending) {
                    written = WriteNewItem(i);
                } else {
                    CopyUnchangedItem(i);
                    written = false;
                }
            } while (commit_.Action == fxaRetry);
            if (commit_.Action == fxaAbort || Cancelled) break;
            if (!pending) {
                ++i;
            } else if (written) {
                ++ProcessedCount;
                ++i;
            } else if (current.ItemAt(i).PendingOperation == poAdd) {
                current.Delete(i); // its failure was ignored
            } else {
                CopyUnchangedItem(i); // the replaced item comes back as it was
                ++i;
            }
        }

        ended = Cancelled || commit_.Action == fxaAbort || (staging_ && current.GetCount() == 0);
        if (commit_.MemoryBuffer) {
            std::unique_ptr<TMemoryStream> buffer = std::move(commit_.MemoryBuffer);
            if (!ended && buffer->Size() > 0) {
                TStream* stream = archiveStream_.get();
                WriteAllToVolumes(buffer->Memory(), buffer->Size(), stream, volumeInfo_, -1, nullptr);
            }
        }
        if (!ended) {
            dirManager_->WriteDirectory(archiveStream_.get());
            DeleteTailFile();
        }
    } catch (...) {
        commit_.MemoryBuffer.reset();
        ReleaseItemSource();
        try {
            RollBackUpdate();
        } catch (...) {
            // The first failure is the one the caller hears about.
        }
        throw;
    }

    if (ended) {
        RollBackUpdate();
        // Only a cancel the owner asked for ends quietly; an item failure
        // answered with abort reaches the caller.
        if (abortError_) {
            const EAKException error = *abortError_;
            abortError_.reset();
            throw error;
        }
        return;
    }

    // The directory is written: the commit is complete, whatever the last
    // progress handler answers.
    bool lateCancel = false;
    DoOnOverallProgress(100, commit_.StartOperation, ppEnd, lateCancel);

    // A published set is on the disk already.
    if (options_->FlushBuffers() && !commit_.Published)
        if (auto* file = dynamic_cast<TFileStream*>(archiveStream_.get())) file->Flush();
}

int32_t TAKBaseArchiver::FindFirstChangedItem() {
    const TAKDirArray& current = dirManager_->CurrentList;
    const TAKDirArray& saved = dirManager_->SavedList;
    const int32_t n = std::min(current.GetCount(), saved.GetCount());
    for (int32_t i = 0; i < n; ++i) {
        const TDirItem& c = current.ItemAt(i);
        if (c.Pending || c.StoredName != saved.ItemAt(i).StoredName) return i;
    }
    return n;
}

void TAKBaseArchiver::SaveArchiveTail(int32_t Index) {
    commit_.TailFileName = MakeTempFileName();
    commit_.TailFile = std::make_unique<TFileStream>(commit_.TailFileName, fmCreate);
    const int64_t from = ItemLocalHeaderOffset(dirManager_->SavedList.ItemAt(Index));
    const int64_t size = archiveStream_->Size();
    if (size > from) {
        archiveStream_->SetPosition(from);
        commit_.TailFile->CopyFrom(*archiveStream_, size - from);
    }
}

bool TAKBaseArchiver::WriteNewItem(int32_t Index) {
    TAKDirArray& current = dirManager_->CurrentList;
    const TAKProcessOperation operation = current.ItemAt(Index).PendingOperation;
    const std::string eventName =
        operation == poUpdate ? current.ItemAt(Index).StoredName : current.ItemAt(Index).SourcePath;

    DoOnFileProgress(eventName, 0, operation, ppStart, Cancelled);
    if (Cancelled) return false;

    TTempFile temp;
    try {
        TDirItem& item = current.ItemAt(Index);
        const bool oem = options_->OEMFileNames();
        // The name as written; flag bit 11 and the name length follow it.
        const std::string name = EncodeItemName(item, oem);
        item.Zip64 = false;

        const bool isFolder = (item.Header.ExternalAttributes & faDirectory) != 0;
        int64_t sourceSize = 0;
        platform::TFileVersion sourceVersion;
        // A stream is read to its end: its size is known only then.
        const bool streamed = item.SourceStream != nullptr;
        if (streamed) {
            sourceSize = -1;
        } else if (!isFolder) {
            // A device or pipe that only streams has no content to store
            // and check: /dev/zero would never end, a pipe cannot be reread.
            if (platform::IsStreamOnlyFile(item.SourcePath)) throw EAKException(33, this, {item.SourcePath});
            try {
                commit_.Source = std::make_unique<TFileStream>(item.SourcePath, fmOpenRead | options_->ShareModeBits());
            } catch (const Exception&) {
                throw EAKException(33, this, {item.SourcePath});
            }
            sourceVersion = platform::FileVersion(commit_.Source->Handle());
            sourceSize = commit_.Source->Size();
        }
        TStream* const source = streamed ? item.SourceStream : commit_.Source.get();
        const bool hasSource = source != nullptr;
        if (streamed)
            RecordStreamMetadata(item);
        else
            RecordSourceMetadata(item, commit_.Source ? commit_.Source->Handle() : -1);
        const std::vector<uint8_t> timeBlocks = LocalTimeBlockBytes(item);
        // The encryption header of a traditionally encrypted item checks the
        // password against the CRC, which a stream gives only at its end:
        // with a data descriptor (flag bit 3) it checks against the time
        // instead, and the descriptor follows the data. An AES item checks
        // its password by its own verifier and needs none: its local header,
        // completed once the data is written, says everything, and a stream
        // reader that saw the flag would look for a descriptor's signature
        // inside the ciphertext, where it can turn up by chance.
        const bool descriptor =
            streamed && !item.ItemPassword.empty() && AesStrength(item.ItemEncryption) == 0;
        if (descriptor) item.Header.Flags |= FlagDataDescriptor;

        const bool singleStream = SingleStream();
        const bool split = !singleStream && spanningMode_ == smSplitting;

        if (!archiveStream_) throw EAKException(45, this);
        const int64_t p = archiveStream_->Position();
        SetItemLocalHeaderOffset(item, p, zip64Mode_ == zmAlways);

        // Sizes in ZIP64 form in the local header. Besides a source of 4 GiB
        // or more, a source whose compressed size may still reach the marker
        // gets the room for the local ZIP64 block: its compressed size is
        // known only once the data is written behind the header.
        // A stream may reach it as well.
        bool bigSource = hasSource && (streamed ? zip64Mode_ != zmDisabled : sourceSize >= kMarker);
        if (hasSource && !streamed && !bigSource && zip64Mode_ == zmAuto &&
            WorstCompressedSize(sourceSize, item.Header.Method == 8, CipherBytes(item),
                                GetBlockSize(item.ItemCompressionMode)) >= kMarker)
            bigSource = true;
        const bool room = hasSource && (bigSource || zip64Mode_ == zmAlways);
        if (room) item.Zip64 = true;

        // An AES item carries its 0x9901 block in the local header too.
        SetAesBlock(item, nullptr);
        const bool aes = hasSource && !item.ItemPassword.empty() && AesStrength(item.ItemEncryption) != 0;
        const int64_t aesRoom = aes ? AesExtraBlockLength : 0;
        uint16_t version = ItemVersionNeeded(item.Zip64 || bigSource);
        uint16_t madeBy = ItemVersionMadeBy(item.Zip64 || bigSource);
        if (aes) {
            version = AesVersionValue(version);
            madeBy = AesVersionValue(madeBy);
        }
        item.Header.VersionMadeBy = madeBy;
        item.Header.VersionNeeded = version;

        TLocalFileHeader local{};
        local.Signature = SigLocalHeader;
        local.VersionNeeded = version;
        local.Flags = item.Header.Flags;
        local.Method = item.Header.Method;
        local.LastModTime = item.Header.LastModTime;
        local.LastModDate = item.Header.LastModDate;
        local.Crc32 = item.Header.Crc32;
        local.CompressedSize = 0;
        local.UncompressedSize = !hasSource || streamed ? (room ? Zip64Marker32 : 0)
                                 : room                  ? Zip64Marker32
                                                         : static_cast<uint32_t>(sourceSize);
        local.FileNameLength = static_cast<uint16_t>(name.size());
        // The ZIP64 block, when there is room for one, comes first, then the
        // AES block: both are filled in at their place once the sizes are
        // known.
        local.ExtraFieldLength =
            static_cast<uint16_t>((room ? kLocalZip64Room : 0) + aesRoom + static_cast<int64_t>(timeBlocks.size()));

        if (zip64Mode_ == zmDisabled && item.Zip64) {
            ReleaseItemSource();
            throw EAKException(43, this, {item.SourcePath});
        }

        std::vector<uint8_t> headerBytes;
        AppendBytes(headerBytes, local);
        AppendBytes(headerBytes, name);
        if (room) headerBytes.insert(headerBytes.end(), kLocalZip64Room, uint8_t{0});
        headerBytes.insert(headerBytes.end(), static_cast<size_t>(aesRoom), uint8_t{0});
        AppendBytes(headerBytes, timeBlocks);
        const int64_t headerLength = static_cast<int64_t>(headerBytes.size());

        // Where the header lies once placed, and in which file.
        int64_t headerOffset = p;
        int32_t headerVolume = volumeInfo_.VolumeNumber;
        std::string headerFile = volumeFileName_;
        TVolumeSink sink(*this);
        TStream* destination = archiveStream_.get();

        if (singleStream) {
            item.Header.DiskNumberStart = 0;
            archiveStream_->WriteBuffer(headerBytes.data(), headerLength);
        } else if (split) {
            // The header, name and ZIP64 room go whole into one volume.
            TStream* stream = archiveStream_.get();
            WriteAllToVolumes(headerBytes.data(), headerLength, stream, volumeInfo_, 0, nullptr);
            headerVolume = volumeInfo_.VolumeNumber;
            headerFile = volumeFileName_;
            headerOffset = archiveStream_->Position() - headerLength;
            if (staging_) staging_->Unsettled(headerFile);
            SetDiskNumberStart(item, headerVolume);
            SetItemLocalHeaderOffset(item, headerOffset, zip64Mode_ == zmAlways);
            destination = &sink;
        } else {
            temp.Name = MakeTempFileName();
            temp.Stream = std::make_unique<TFileStream>(temp.Name, fmCreate);
            temp.Stream->WriteBuffer(headerBytes.data(), headerLength);
            headerOffset = 0;
            destination = temp.Stream.get();
        }

        bool compressed = false;
        // The room holds ZIP64 sizes (else padding).
        bool localZip64 = room;
        if (hasSource && CompressItem(*source, *destination, item)) {
            compressed = true;
            // The CRC and the bytes written may come from two reads of the
            // source (the stored road, the encryption pre-pass): a source
            // written to meanwhile would give a set that fails its own check.
            if (!streamed && platform::FileVersion(commit_.Source->Handle()) != sourceVersion)
                throw EAKException(61, this, {item.SourcePath});
            local.Crc32 = item.Header.Crc32;
            // Room kept for sizes that came out small (a stream's, a worst
            // case's): the local header says them as the directory does, and
            // the room becomes padding that readers pass over (the alignment
            // block of zipalign), so that no reader finds ZIP64 sizes in one
            // record and none in the other.
            localZip64 = room && (item.Header.UncompressedSize == Zip64Marker32 ||
                                  item.Header.CompressedSize == Zip64Marker32 || zip64Mode_ == zmAlways);
            // Where the local ZIP64 block stands it holds both sizes, and both
            // 32-bit fields say so: a reader takes a real value beside the
            // block for a damaged header.
            local.CompressedSize = (localZip64 || item.Header.CompressedSize == Zip64Marker32 || zip64Mode_ == zmAlways)
                                       ? Zip64Marker32
                                       : item.Header.CompressedSize;
            local.Method = item.Header.Method;
            if (!localZip64) local.UncompressedSize = item.Header.UncompressedSize;
            const int64_t compressed64 = ItemCompressedSize(item);
            const int64_t uncompressed64 = ItemUncompressedSize(item);
            auto patch = [&](TStream& s, int64_t at) {
                s.SetPosition(at);
                s.WriteBuffer(&local, sizeof local);
                if (room) {
                    std::vector<uint8_t> block = BuildLocalZip64Block(uncompressed64, compressed64);
                    if (!localZip64) {
                        // ID 0xD935, 16 bytes: an alignment of 1, then zeros.
                        block.assign(block.size(), 0);
                        block[0] = 0x35;
                        block[1] = 0xD9;
                        block[2] = static_cast<uint8_t>(block.size() - 4);
                        block[4] = 1;
                    }
                    s.SetPosition(at + static_cast<int64_t>(sizeof local) + local.FileNameLength);
                    s.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
                }
                TAKAesInfo info;
                if (aes && FindAesInfo(item.ExtraBlocks, info)) {
                    const std::vector<uint8_t> block = BuildAesBlock(info);
                    s.SetPosition(at + static_cast<int64_t>(sizeof local) + local.FileNameLength +
                                  (room ? kLocalZip64Room : 0));
                    s.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
                }
            };
            if (singleStream) {
                patch(*archiveStream_, headerOffset);
            } else if (split) {
                if (archiveStream_ && volumeInfo_.VolumeNumber == headerVolume && volumeFileName_ == headerFile) {
                    patch(*archiveStream_, headerOffset);
                    archiveStream_->Seek(0, SeekOrigin::End);
                } else {
                    // The writer has closed that volume and moved on. Like
                    // every volume but the last it is not synced: that would
                    // write the whole volume out, and FlushBuffers is for the
                    // archive file.
                    TFileStream volume(headerFile, fmOpenReadWrite | fmShareDenyNone);
                    patch(volume, headerOffset);
                }
                if (staging_) staging_->Settled(headerFile);
            } else {
                patch(*temp.Stream, 0);
            }
        }

        if (Cancelled) {
            ReleaseItemSource();
            return false;
        }
        if (singleStream) archiveStream_->Seek(0, SeekOrigin::End);
        if (descriptor && compressed) {
            // Sizes of 8 bytes go with the local ZIP64 block.
            std::vector<uint8_t> bytes;
            AppendBytes(bytes, SigDataDescriptor);
            AppendBytes(bytes, item.Header.Crc32);
            if (localZip64) {
                AppendBytes(bytes, ItemCompressedSize(item));
                AppendBytes(bytes, ItemUncompressedSize(item));
            } else {
                AppendBytes(bytes, item.Header.CompressedSize);
                AppendBytes(bytes, item.Header.UncompressedSize);
            }
            if (!singleStream && !split) temp.Stream->Seek(0, SeekOrigin::End);
            destination->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        }

        if (!singleStream && !split) {
            TMemoryStream* buffer = commit_.MemoryBuffer.get();
            TStream* stream = archiveStream_.get();
            temp.Stream->SetPosition(0);
            CopyToVolumes(*temp.Stream, stream, volumeInfo_, commit_.CopyCancelled, headerLength, 0, buffer, false);
            SetDiskNumberStart(item, volumeInfo_.VolumeNumber);
            // The header's bytes may still wait in the buffer of this volume.
            const int64_t q = buffer ? archiveStream_->Size() + buffer->Position() : archiveStream_->Position();
            SetItemLocalHeaderOffset(item, q - headerLength, zip64Mode_ == zmAlways);
            stream = archiveStream_.get();
            CopyToVolumes(*temp.Stream, stream, volumeInfo_, commit_.CopyCancelled, -1, -1, buffer, true);
        }

        ReleaseItemSource();
        temp.Release();
        DoOnFileProgress(eventName, 100, operation, ppEnd, Cancelled);
        if (commit_.CopyCancelled) {
            commit_.Action = fxaAbort;
            return false;
        }
        return true;
    } catch (const EAKException& e) {
        ReleaseItemSource();
        temp.Release();
        if (!archiveStream_)
            commit_.Action = fxaAbort; // a refused volume: nothing left to write to
        else
            DoOnProcessFileFailure(eventName, operation, e.NativeError(), e.ErrorCode(), e.Message(),
                                   commit_.Action);
        // What a stream gave is gone: it cannot be read again.
        if (commit_.Action == fxaRetry && current.ItemAt(Index).SourceStream) commit_.Action = fxaAbort;
        if (commit_.Action == fxaAbort) abortError_ = std::make_unique<EAKException>(e);
        return false;
    } catch (...) {
        ReleaseItemSource();
        throw;
    }
}

void TAKBaseArchiver::CopyUnchangedItem(int32_t Index) {
    TAKDirArray& current = dirManager_->CurrentList;
    TAKDirArray& saved = dirManager_->SavedList;
    const int32_t k = SavedItemOf(current, saved, Index);
    if (k < 0 || !commit_.TailFile) throw EAKException(7, this);

    if (current.ItemAt(Index).Pending) current.SetItem(Index, saved.ItemAt(k)); // the replacement given up
    const TDirItem& old = saved.ItemAt(k);
    TFileStream& tail = *commit_.TailFile;
    const int64_t src = ItemLocalHeaderOffset(old) - commit_.CutPosition;

    // The lengths of name and extra field are those of the local header
    // itself: other tools write local extra fields that differ from the
    // central ones.
    int64_t headerLength = 30 + old.Header.FileNameLength + old.Header.ExtraFieldLength;
    TLocalFileHeader local{};
    tail.SetPosition(src);
    if (tail.Read(&local, sizeof local) == static_cast<int64_t>(sizeof local) && local.Signature == SigLocalHeader)
        headerLength = static_cast<int64_t>(sizeof local) + local.FileNameLength + local.ExtraFieldLength;
    int64_t length = headerLength + ItemCompressedSize(old);
    if ((old.Header.Flags & FlagDataDescriptor) != 0) length += DataDescriptorLength(tail, src + length, old);

    TDirItem& item = current.ItemAt(Index);
    SetItemLocalHeaderOffset(item, archiveStream_->Position(), false);
    tail.SetPosition(src);
    if (length > 0) archiveStream_->CopyFrom(tail, length);
}

void TAKBaseArchiver::ReleaseItemSource() { commit_.Source.reset(); }

namespace {

// The end records, at most: the ZIP64 record and locator, the classic one,
// the comment.
int64_t EndRecordsBound(size_t commentLength) {
    return 56 + 20 + 22 + static_cast<int64_t>(commentLength);
}

int64_t NameBound(const TDirItem& item) {
    return static_cast<int64_t>(std::max(item.StoredName.size(), item.RawName.size()));
}

// An item's directory entry, at most: a ZIP64 block of its own, an AES
// block, and the time blocks a new item gets when it is written.
int64_t EntryBound(const TDirItem& item) {
    int64_t extra = 28 + AesExtraBlockLength;
    for (const TExtraBlock& block : item.ExtraBlocks) extra += 4 + static_cast<int64_t>(block.Data.size());
    if (item.Pending) extra += kTimeBlocksLength;
    return 46 + NameBound(item) + extra + static_cast<int64_t>(item.ItemComment.size());
}

// An item's local header with its ZIP64 room, AES block and time blocks, and
// a data descriptor, at most; its data not counted.
int64_t LocalRecordsBound(const TDirItem& item) {
    return 30 + NameBound(item) + kLocalZip64Room + AesExtraBlockLength + (item.Pending ? kTimeBlocksLength : 0) +
           24;
}

int64_t PendingDataBound(const TDirItem& item, int64_t sourceSize) {
    return WorstCompressedSize(sourceSize, item.Header.Method == 8, CipherBytes(item),
                               TAKBaseArchiver::GetBlockSize(item.ItemCompressionMode));
}

} // namespace

int64_t TAKBaseArchiver::BytesStillToCome(int32_t Index) const {
    const TAKDirArray& current = dirManager_->CurrentList;
    int64_t total = EndRecordsBound(dirManager_->ArchiveComment.size());
    for (int32_t i = 0; i < current.GetCount(); ++i) {
        const TDirItem& item = current.ItemAt(i);
        total += EntryBound(item);
        if (i < Index) continue;
        total += LocalRecordsBound(item);
        if (!item.Pending) {
            total += ItemCompressedSize(item);
        } else if (item.SourceStream) {
            // Nobody knows how much a stream brings: every volume is asked
            // for its whole room.
            return kUnknownBytes;
        } else if (!item.SourcePath.empty() && (item.Header.ExternalAttributes & faDirectory) == 0) {
            total += PendingDataBound(item, std::max<int64_t>(platform::FileSize(item.SourcePath), 0));
        }
    }
    return total;
}

int64_t TAKBaseArchiver::NewSetBytes(const std::vector<TAKNewItemSize>& Items) const {
    // A record kept whole moves on to the next volume when the rest of one
    // cannot hold it (the last entry with room for the end records): that
    // rest stays empty, at most the record's own length. Only the first
    // local header starts a volume for certain.
    int64_t total = 2 * EndRecordsBound(0) + (spanningOptions_->SplitMarker() ? 4 : 0);
    for (size_t i = 0; i < Items.size(); ++i) {
        // The item as adding the file would make it.
        TDirItem item;
        item.Pending = true;
        item.ItemPassword = password_;
        item.ItemEncryption = encryptionMethod_;
        item.ItemCompressionMode = compressionMode_;
        item.Header.Method = compressionMethod_;
        item.StoredName.assign(static_cast<size_t>(std::max<int64_t>(Items[i].NameLength, 0)), 'x');
        total += (i == 0 ? 1 : 2) * LocalRecordsBound(item) + 2 * EntryBound(item) +
                 PendingDataBound(item, std::max<int64_t>(Items[i].SourceSize, 0));
    }
    return total;
}

void TAKBaseArchiver::RollBackUpdate() {
    if (!dirManager_ || commit_.Published) return;
    dirManager_->CurrentList.CopyFrom(dirManager_->SavedList);

    if (commit_.NewVolumeSet && staging_) {
        // Built aside: the folder still holds what it held before.
        DiscardNewVolumeSet();
        DeleteTailFile();
        return;
    }
    if (commit_.NewVolumeSet) {
        // A new set that did not come out whole is removed, so that nothing
        // on disk looks like a finished split (a later close writes no empty
        // archive in its place either: there is no volume left to write to).
        std::set<std::string> names;
        const int32_t reached = std::max(volumeInfo_.VolumeNumber, 0);
        for (int32_t n = 0; n < reached; ++n) {
            std::string name = fileName_;
            GetVolumeFileName(name, n, false);
            names.insert(name);
        }
        // The volume opened last, under the name it was opened with; once
        // renamed away it carries the archive's final name.
        if (!volumeFileName_.empty()) {
            names.insert(volumeFileName_);
            if (!platform::FileExists(volumeFileName_)) {
                std::string finalName = fileName_;
                GetVolumeFileName(finalName, -1, false);
                names.insert(finalName);
            }
        }
        archiveStream_.reset();
        dirManager_->Stream = nullptr;
        for (const std::string& name : names) platform::DeleteFile(name);
        DeleteTailFile();
        return;
    }

    if (!archiveStream_) return;
    if (commit_.TailFile) {
        RestoreArchiveTail();
    } else {
        archiveStream_->SetSize(commit_.CutPosition);
        dirManager_->WriteDirectory(archiveStream_.get());
    }
}

void TAKBaseArchiver::RestoreArchiveTail() {
    archiveStream_->SetPosition(commit_.CutPosition);
    archiveStream_->SetSize(commit_.CutPosition);
    TFileStream& tail = *commit_.TailFile;
    const int64_t size = tail.Size();
    tail.SetPosition(0);
    if (size > 0) archiveStream_->CopyFrom(tail, size);
    DeleteTailFile();
}

void TAKBaseArchiver::DeleteTailFile() {
    commit_.TailFile.reset();
    if (!commit_.TailFileName.empty()) platform::DeleteFile(commit_.TailFileName);
    commit_.TailFileName.clear();
}

std::string TAKBaseArchiver::MakeTempFileName() const {
    const std::string dir = tempDir_.empty() ? platform::SystemTempDir() : tempDir_;
    std::string name = platform::MakeUniqueTempFile(dir, "FC");
    if (name.empty())
        throw EFCreateError("Cannot create a temporary file in \"" + platform::ExcludeTrailingPathDelimiter(dir) +
                            "\"");
    return name;
}
