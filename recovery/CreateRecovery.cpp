// Creating the PAR 2.0 recovery files of a set.
#include "recovery/Recovery.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "primitives/AKCrc.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Streams.h"
#include "recovery/Galois.h"
#include "recovery/Par2Packets.h"
#include "recovery/RecoveryWork.h"
#include "volumes/VolumeStaging.h"

namespace recovery {

namespace {

constexpr const char* kCreator = kCreatorText;

} // namespace

std::string IndexFileName(const std::string& archive) {
    return RecoveryBase(archive) + ".par2";
}

void RemoveRecoveryFiles(const std::string& archive) {
    const std::string folder = platform::ExtractFilePath(archive);
    const std::string base = platform::ExtractFileName(RecoveryBase(archive));
    std::vector<platform::TSearchRec> entries;
    try {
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
        uint32_t Crc = 0xFFFFFFFF;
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
        largest = std::max(largest, v.Entry.Length);
    }
    ParallelFor(set.size(), [&](size_t i) {
        TVolume& v = set[i];
        std::vector<uint8_t> first(static_cast<size_t>(std::min<uint64_t>(v.Entry.Length, kFirstBytes)));
        if (ReadPadded(v.Reader, v.Path, first.data(), 0, int64_t(first.size()), int64_t(first.size())) !=
            int64_t(first.size()))
            throw EReadError("Cannot read file \"" + v.Path + "\": it was shortened");
        v.Entry.Md5First16k = Md5Of(first.data(), first.size());
        v.Entry.Id = FileIdOf(v.Entry.Md5First16k, v.Entry.Length, v.Entry.Name);
    });
    if (largest == 0) throw EInOutError("The volumes of \"" + archive + "\" are empty");
    std::sort(set.begin(), set.end(), [](const TVolume& a, const TVolume& b) { return IdLess(a.Entry.Id, b.Entry.Id); });
    for (size_t i = 1; i < set.size(); ++i)
        if (set[i].Entry.Id == set[i - 1].Entry.Id)
            throw EInOutError("\"" + set[i].Path + "\" is named twice among the volumes");
    const uint64_t sliceSize = (largest + 3) / 4 * 4;
    std::vector<TDigest> ids;
    for (const TVolume& v : set) ids.push_back(v.Entry.Id);
    const std::string mainBody = MainBody(sliceSize, ids);
    const TDigest setId = Md5Of(mainBody.data(), mainBody.size());

    TVolumeSetStaging staging(archive, flush);
    const std::string base = RecoveryBase(archive);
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
        const uint16_t c = g.InputConstant(static_cast<uint32_t>(i));
        for (int e = 0; e < count; ++e) s.Coefficients.push_back(g.Pow(c, static_cast<uint32_t>(e)));
        s.Read = [&v = set[i]](uint8_t* buffer, int64_t offset, int64_t n) {
            const int64_t got = ReadPadded(v.Reader, v.Path, buffer, offset, n, int64_t(v.Entry.Length));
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
            ParallelFor(outputs.size(), [&](size_t e) {
                outputs[e].Md5->Update(rows[e], static_cast<size_t>(n));
                WriteAll(*outputs[e].Stream, rows[e], n);
                // The disk starts on it now, so that publishing waits little.
                if (flush) writeback.Start(outputs[e].Stream->Handle(), int64_t(kHeaderSize) + 4 + offset, n);
            });
        },
        [&](double done) {
            if (progress && !progress(done * 100.0)) throw ERecoveryCancelled();
        });

    // The slice of a volume shorter than the slice is hashed as if padded
    // with zeros; the file itself without them.
    static const uint8_t zeros[4096] = {};
    std::vector<TFileEntry> entries;
    for (TVolume& v : set) {
        if (v.Read != int64_t(v.Entry.Length) || v.Stream->Size() != int64_t(v.Entry.Length))
            throw EReadError("File \"" + v.Path + "\" changed while its recovery data was made");
        TMd5 slice(*v.Md5);
        v.Entry.Md5 = v.Md5->Final();
        slice.UpdateZeros(sliceSize - v.Entry.Length);
        for (uint64_t left = sliceSize - v.Entry.Length; left;) {
            const uint64_t n = std::min<uint64_t>(left, sizeof zeros);
            UpdateCRC(zeros, int64_t(n), v.Crc);
            left -= n;
        }
        v.Entry.Slices = {{slice.Final(), ~v.Crc}};
        v.Entry.Described = true;
        entries.push_back(v.Entry);
    }
    std::string critical = MakePacket(setId, kTypeMain, mainBody);
    for (const TFileEntry& e : entries) critical += MakePacket(setId, kTypeFileDesc, FileDescBody(e));
    for (const TFileEntry& e : entries) critical += MakePacket(setId, kTypeIfsc, IfscBody(e));
    critical += MakePacket(setId, kTypeCreator, CreatorBody(kCreator));

    for (TOutput& o : outputs) {
        const TDigest md5 = o.Md5->Final();
        o.Stream->Seek(16, SeekOrigin::Begin);
        WriteAll(*o.Stream, md5.data(), int64_t(md5.size()));
        o.Stream->Seek(0, SeekOrigin::End);
        WriteAll(*o.Stream, critical.data(), int64_t(critical.size()));
    }
    writeback.Drain();
    for (TOutput& o : outputs) o.Stream.reset();
    const std::string index = base + ".par2";
    std::string indexTemp;
    {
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
        entriesOnDisk = platform::FindFiles((folder.empty() ? "./" : folder) + "*.*", faAnyFile);
    } catch (const std::exception&) {
    }
    staging.Publish(indexTemp, index);
    for (const platform::TSearchRec& rec : entriesOnDisk)
        if (!(rec.Attr & faDirectory) && IsRecoveryVolumeName(rec.Name, leaf) &&
            std::find(written.begin(), written.end(), folder + rec.Name) == written.end())
            platform::DeleteFile(folder + rec.Name);
    staging.FlushFolders();
    return written;
}

} // namespace recovery
