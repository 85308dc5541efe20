// Creating the PAR 2.0 recovery files of a set, and knowing which recovery
// files beside a set are its own.
#include "recovery/Recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "primitives/AKCrc.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Streams.h"
#include "platform/System.h"
#include "recovery/Galois.h"
#include "recovery/Par2Packets.h"
#include "recovery/RecoveryWork.h"
#include "recovery/VolumeDigests.h"
#include "volumes/VolumeStaging.h"

namespace recovery {

namespace {

constexpr const char* kCreator = kCreatorText;
// RecoveryCountProblem bounds the volumes plus the recovery volumes by kMaxRecoverySlices, and
// each volume takes an input constant from TGalois; the assertion keeps both limits one number, so
// passing the count check also keeps every volume's index within the field's input constants.
static_assert(kMaxRecoverySlices == TGalois::kMaxInputSlices, "one limit of the format");

// A file read or written at offsets. It stays open where the process may
// hold every file of the work at once; else it is opened for each use and
// closed again, so that a set of thousands of volumes needs a handful of
// handles whatever the limit.
class TWorkFile {
public:
    // path is where the bytes are and shown is the name in every message, which is how a staged
    // temporary is reported under its final name; writing opens for reading and writing, and
    // keepOpen keeps the stream between uses.
    TWorkFile(std::string path, std::string shown, bool writing, bool keepOpen)
        : path_(std::move(path)), shown_(std::move(shown)), writing_(writing), keepOpen_(keepOpen) {}

    // Opens on demand and returns what the positional reader returns, which may be fewer than
    // count bytes; callers go through ReadPadded to judge a short read.
    int64_t ReadAt(void* buffer, int64_t count, int64_t offset) {
        Open();
        const int64_t n = reader_(buffer, count, offset);
        Release();
        return n;
    }
    // A short write throws EWriteError naming the shown file with the system's reason for it.
    void WriteAt(const void* buffer, int64_t count, int64_t offset) {
        Open();
        stream_->Seek(offset, SeekOrigin::Begin);
        if (stream_->Write(buffer, count) != count)
            throw EWriteError("Cannot write file \"" + shown_ + "\". " + std::strerror(stream_->LastError()));
        Release();
    }
    int64_t Size() {
        Open();
        const int64_t size = stream_->Size();
        Release();
        return size;
    }
    const std::string& Shown() const { return shown_; }
    // Drops the stream even for a file kept open; a later use simply opens it again, since Open
    // only skips when a stream is held.
    void Close() { stream_.reset(); }
    // The handle of a file kept open; -1 for one opened for each use.
    int Handle() const { return stream_ ? stream_->Handle() : -1; }

private:
    // Does nothing while a stream is held, so a kept-open file is opened once for the whole work.
    void Open() {
        if (stream_) return;
        try {
            stream_ = std::make_unique<TFileStream>(path_, writing_ ? fmOpenReadWrite | fmShareDenyNone
                                                                    : fmOpenRead | fmShareDenyNone);
        } catch (const EFileStreamError& e) {
            // Named as the user knows it, not by its temporary.
            std::string message = e.Message();
            // Only the first occurrence is replaced: a message "cannot open /tmp/x.tmp" with path
            // "/tmp/x.tmp" and shown "a.zip.vol0+1.par2" becomes "cannot open a.zip.vol0+1.par2".
            const size_t at = message.find(path_);
            if (at != std::string::npos) message.replace(at, path_.size(), shown_);
            throw EInOutError(message);
        }
        // reader_ is taken again at each opening, from the stream just made.
        reader_ = stream_->PositionalReader();
    }
    void Release() {
        if (!keepOpen_) stream_.reset();
    }
    std::string path_, shown_;
    bool writing_, keepOpen_;
    std::unique_ptr<TFileStream> stream_;
    std::function<int64_t(void*, int64_t, int64_t)> reader_;
};

// Whether `files` more files may stay open beside what is open now, the
// soft limit raised to the hard one first.
bool MayKeepOpen(size_t files) {
    // With a limit of 1024 and 200 files open, 700 more may stay open (200 + 700 + 64 = 964), but
    // 800 may not (1064).
    constexpr int64_t kMargin = 64; // the threads', the terminal's, the libraries'
    const int64_t limit = platform::OpenFileLimit(true);
    return platform::OpenFileCount() + static_cast<int64_t>(files) + kMargin <= limit;
}

// The exponent and count are padded to width, which RecoveryFileNames takes as the digits of the
// recovery count, 2 for a count of 12, so the names sort in exponent order.
std::string RecoveryVolumeName(const std::string& archive, int exponent, int count, int width) {
    return archive + ".vol" + Padded(exponent, width) + "+" + Padded(count, width) + ".par2";
}

// This program's names for the recovery files of `archive`: NAME.qvt.par2
// and NAME.qvt.volA+B.par2, or those of earlier versions, NAME.par2 and
// NAME.volA+B.par2 (NAME without ".qvt").
bool IsOurRecoveryName(const std::string& bare, const std::string& archive) {
    // Both the archive's whole file name and the stem from RecoveryBase are tried, so the current
    // naming and the earlier one both count as ours.
    const std::string whole = platform::ExtractFileName(archive);
    const std::string stem = platform::ExtractFileName(RecoveryBase(archive));
    for (const std::string& base : {whole, stem})
        if (bare == base + ".par2" || IsRecoveryVolumeName(bare, base)) return true;
    return false;
}

// What a recovery file's description of a volume is checked against.
struct TVolumeFacts {
    bool Present = false;
    TDigest Id{};
};

// Every listed volume gets an entry keyed by its bare file name, even when missing, unreadable or
// shortened (Present stays false), so DescribesOnly can tell a listed volume that is gone from a
// name that is no volume at all. Two paths with one file name share an entry.
std::map<std::string, TVolumeFacts> VolumeFacts(const std::vector<std::string>& volumes) {
    std::map<std::string, TVolumeFacts> facts;
    for (const std::string& path : volumes) {
        TVolumeFacts& f = facts[platform::ExtractFileName(path)];
        if (!platform::IsRegularFile(path)) continue;
        try {
            TFileStream stream(path, fmOpenRead | fmShareDenyNone);
            const int64_t length = stream.Size();
            std::vector<uint8_t> first(static_cast<size_t>(std::min<int64_t>(length, kFirstBytes)));
            if (ReadPadded(stream.PositionalReader(), path, first.data(), 0, int64_t(first.size()),
                           int64_t(first.size())) != int64_t(first.size()))
                continue;
            // The same file ID a recovery file records: the MD5 of the first kFirstBytes, the
            // length and the name, so a match ties the recovery file to these very bytes.
            f.Id = FileIdOf(Md5Of(first.data(), first.size()), static_cast<uint64_t>(length),
                            platform::ExtractFileName(path));
            f.Present = true;
        } catch (const std::exception&) {
            // An unreadable volume proves nothing.
        }
    }
    return facts;
}

// Every recovery set in the file lists only volumes of the set, by name,
// and is anchored to the set by one present volume's file ID.
bool DescribesOnly(const std::string& path, const std::map<std::string, TVolumeFacts>& facts) {
    // A file that cannot be parsed, holds no set, or has a set without its main packet or file
    // list is not ours. Each listed file must be described and named among the volumes, and at
    // least one of them must be present with a matching ID; a set listing only volumes that are
    // all missing is refused.
    std::map<TDigest, TRecoverySet> sets;
    try {
        ScanPar2File(path, sets);
    } catch (const std::exception&) {
        return false;
    }
    if (sets.empty()) return false;
    for (const auto& [id, set] : sets) {
        if (!set.HasMain || set.FileIds.empty()) return false;
        bool anchored = false;
        for (const TDigest& fileId : set.FileIds) {
            const auto file = set.Files.find(fileId);
            if (file == set.Files.end() || !file->second.Described) return false;
            const auto volume = facts.find(file->second.Name);
            if (volume == facts.end()) return false;
            anchored = anchored || (volume->second.Present && volume->second.Id == fileId);
        }
        if (!anchored) return false;
    }
    return true;
}

// Only regular files ending in .par2 that are no symbolic link; with no folder the search runs in
// "./" but the paths stay bare. A search that fails gives no files, and the sort keeps the order
// the same from run to run.
std::vector<std::string> Par2FilesBeside(const std::string& archive) {
    const std::string folder = platform::ExtractFilePath(archive);
    std::vector<platform::TSearchRec> entries;
    try {
        entries = platform::FindFiles((folder.empty() ? "./" : folder) + "*.*", faAnyFile);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::string> found;
    for (const platform::TSearchRec& rec : entries)
        if (!(rec.Attr & faDirectory) && EndsWithPar2(rec.Name) && platform::IsRegularFile(folder + rec.Name) &&
            !platform::IsSymlink(folder + rec.Name))
            found.push_back(folder + rec.Name);
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

// "a.zip" gives "a.zip.par2", the file holding only the critical packets.
std::string IndexFileName(const std::string& archive) {
    return archive + ".par2";
}

// An empty string means the count fits. With v volumes the message offers at most
// kMaxRecoverySlices − v recovery volumes, shown as 0 once v reaches the limit; zero volumes with
// a count of at least 1 take the same message.
std::string RecoveryCountProblem(int64_t count, int64_t volumes) {
    if (count >= 1 && volumes >= 1 && count + volumes <= kMaxRecoverySlices) return std::string();
    if (count < 1) return "the recovery count must be at least 1";
    return "PAR 2.0 allows " + std::to_string(kMaxRecoverySlices) + " slices in all: " + std::to_string(volumes) +
           (volumes == 1 ? " volume" : " volumes") + " take at most " +
           std::to_string(std::max<int64_t>(kMaxRecoverySlices - volumes, 0)) + " recovery volumes, not " +
           std::to_string(count);
}

std::vector<std::string> OwnRecoveryFiles(const std::string& archive, const std::vector<std::string>& volumes) {
    const std::map<std::string, TVolumeFacts> facts = VolumeFacts(volumes);
    std::vector<std::string> own;
    for (const std::string& path : Par2FilesBeside(archive))
        if (DescribesOnly(path, facts)) own.push_back(path);
    return own;
}

// The index first, then count volumes of one slice each with exponents 0 to count − 1, the same
// names StageRecoveryFiles writes.
std::vector<std::string> RecoveryFileNames(const std::string& archive, int count) {
    std::vector<std::string> names{IndexFileName(archive)};
    const int width = static_cast<int>(std::to_string(count).size());
    for (int e = 0; e < count; ++e) names.push_back(RecoveryVolumeName(archive, e, 1, width));
    return names;
}

namespace {

// Compared after ExpandFileName, so a relative and an absolute spelling of one path count as the
// same file.
bool SameName(const std::string& a, const std::string& b) {
    return platform::ExpandFileName(a) == platform::ExpandFileName(b);
}

// The first name that exists and is none of the set's own recovery files; an empty string when
// there is none.
std::string FirstForeign(const std::vector<std::string>& own, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (platform::PathExists(name) &&
            std::none_of(own.begin(), own.end(), [&](const std::string& o) { return SameName(o, name); }))
            return name;
    return std::string();
}

} // namespace

// The folder is searched and its recovery files parsed only when one of the names exists;
// otherwise nothing can clash.
std::string ForeignRecoveryFile(const std::string& archive, const std::vector<std::string>& volumes,
                                const std::vector<std::string>& names) {
    bool any = false;
    for (const std::string& name : names) any = any || platform::PathExists(name);
    return any ? FirstForeign(OwnRecoveryFiles(archive, volumes), names) : std::string();
}

// The foreign check runs before anything is dropped, so a clash leaves the staging untouched. Own
// files about to be rewritten are kept out of the drops; the others go only under dropAllOwn or
// when they carry one of our names, so an own file named otherwise stays.
void PlanRecoveryReplacement(const std::string& archive, const std::vector<std::string>& volumes,
                             const std::vector<std::string>& written, bool dropAllOwn, TVolumeSetStaging& staging) {
    const std::vector<std::string> own = OwnRecoveryFiles(archive, volumes);
    const std::string foreign = FirstForeign(own, written);
    if (!foreign.empty())
        throw EInOutError("Cannot create file \"" + foreign +
                          "\": a file of that name is there and is no recovery file of this set; it was left as it "
                          "is and nothing was written");
    for (const std::string& path : own) {
        if (std::any_of(written.begin(), written.end(), [&](const std::string& w) { return SameName(w, path); }))
            continue; // rewritten
        if (dropAllOwn || IsOurRecoveryName(platform::ExtractFileName(path), archive)) staging.Drop(path);
    }
}

std::vector<std::string> StageRecoveryFiles(const std::string& archive, const std::vector<TRecoveryInput>& volumes,
                                            int count, TVolumeSetStaging& staging, const TProgress& progress) {
    const TGalois& g = TGalois::Get();
    if (volumes.empty()) throw EInOutError("No volumes to protect for \"" + archive + "\"");
    const std::string problem = RecoveryCountProblem(count, static_cast<int64_t>(volumes.size()));
    if (!problem.empty()) throw EInOutError("Cannot protect \"" + archive + "\": " + problem);

    // Decided once for every volume and every recovery volume together; when they do not all fit,
    // each TWorkFile opens per use and Handle gives −1.
    const bool keepOpen = MayKeepOpen(volumes.size() + static_cast<size_t>(count));
    // The file IDs, and with them the order of the slices, come from the
    // first 16 KiB of each volume, its length and its name.
    struct TVolume {
        std::unique_ptr<TWorkFile> File;
        TFileEntry Entry;
        std::unique_ptr<TMd5> Md5;
        uint32_t Crc = 0xFFFFFFFF;
        int64_t Read = 0;
        // Its digests were taken already: the pass only reads it.
        bool Hashed = false;
    };
    std::vector<TVolume> set(volumes.size());
    uint64_t largest = 0;
    for (size_t i = 0; i < volumes.size(); ++i) {
        TVolume& v = set[i];
        v.File = std::make_unique<TWorkFile>(volumes[i].Path, volumes[i].Name, false, keepOpen);
        v.Entry.Name = platform::ExtractFileName(volumes[i].Name);
        v.Entry.Length = static_cast<uint64_t>(v.File->Size());
        const auto& digest = volumes[i].Digest;
        // A digest whose length differs from the file's length now is ignored and the volume is
        // hashed in full during the pass.
        v.Hashed = digest && digest->Length == int64_t(v.Entry.Length);
        // Seeded from the digest, so Final after the pass gives the whole-file MD5 without the
        // pass updating it.
        v.Md5 = v.Hashed ? std::make_unique<TMd5>(digest->Md5) : std::make_unique<TMd5>();
        if (v.Hashed) {
            v.Crc = digest->Crc;
            v.Entry.Md5First16k = digest->Md5First16k;
            v.Entry.Id = FileIdOf(v.Entry.Md5First16k, v.Entry.Length, v.Entry.Name);
        }
        largest = std::max(largest, v.Entry.Length);
    }
    // Only volumes without a usable digest are read here, in parallel; each writes just its own
    // entry.
    ParallelFor(set.size(), [&](size_t i) {
        TVolume& v = set[i];
        if (v.Hashed) return;
        std::vector<uint8_t> first(static_cast<size_t>(std::min<uint64_t>(v.Entry.Length, kFirstBytes)));
        const auto reader = [&v](void* b, int64_t n, int64_t at) { return v.File->ReadAt(b, n, at); };
        if (ReadPadded(reader, v.File->Shown(), first.data(), 0, int64_t(first.size()), int64_t(first.size())) !=
            int64_t(first.size()))
            throw EReadError("Cannot read file \"" + v.File->Shown() + "\": it was shortened");
        v.Entry.Md5First16k = Md5Of(first.data(), first.size());
        v.Entry.Id = FileIdOf(v.Entry.Md5First16k, v.Entry.Length, v.Entry.Name);
    });
    // The check waits for the lengths, all known by now; a set of empty volumes has no slice to
    // protect.
    if (largest == 0) throw EInOutError("The volumes of \"" + archive + "\" are empty");
    // Sorted by file ID, which fixes each volume's slice index and so its input constant below.
    std::sort(set.begin(), set.end(), [](const TVolume& a, const TVolume& b) { return IdLess(a.Entry.Id, b.Entry.Id); });
    // After the sort equal IDs are neighbours, so one pass finds any volume given twice.
    for (size_t i = 1; i < set.size(); ++i)
        if (set[i].Entry.Id == set[i - 1].Entry.Id)
            throw EInOutError("\"" + set[i].File->Shown() + "\" is named twice among the volumes");
    // Rounded up to a multiple of 4: a largest volume of 10 bytes gives slices of 12, one of 12
    // stays 12.
    const uint64_t sliceSize = (largest + 3) / 4 * 4;
    std::vector<TDigest> ids;
    for (const TVolume& v : set) ids.push_back(v.Entry.Id);
    const std::string mainBody = MainBody(sliceSize, ids);
    // The set ID is the MD5 of the main packet's body, so it changes with the slice size or any
    // file ID.
    const TDigest setId = Md5Of(mainBody.data(), mainBody.size());

    const int width = static_cast<int>(std::to_string(count).size());
    struct TOutput {
        std::string Final;
        std::unique_ptr<TWorkFile> File;
        std::unique_ptr<TMd5> Md5;
        int64_t End = 0;
        // How far its writing to the disk has been started.
        int64_t Started = 0;
    };
    std::vector<TOutput> outputs(static_cast<size_t>(count));
    for (int e = 0; e < count; ++e) {
        TOutput& o = outputs[static_cast<size_t>(e)];
        o.Final = RecoveryVolumeName(archive, e, 1, width);
        // Creating the volume and dropping its stream at once registers the final name with the
        // staging; the bytes then go to its temporary through a TWorkFile.
        staging.CreateVolume(o.Final).reset();
        o.File = std::make_unique<TWorkFile>(staging.TemporaryOf(o.Final), o.Final, true, keepOpen);
        const std::string head = RecvSliceHead(setId, static_cast<uint32_t>(e), sliceSize);
        o.File->WriteAt(head.data(), int64_t(head.size()), 0);
        o.End = int64_t(head.size());
        o.Md5 = std::make_unique<TMd5>();
        // The packet MD5 covers from byte 32 on; the 16 bytes at offset 16 receive it once the
        // slice is complete.
        o.Md5->Update(head.data() + 32, head.size() - 32);
    }

    // One pass: every volume is read once, in order, hashed as it goes.
    std::vector<TSource> sources;
    for (size_t i = 0; i < set.size(); ++i) {
        TSource s;
        const uint16_t c = g.InputConstant(static_cast<uint32_t>(i));
        // Volume i's coefficient for recovery volume e is c to the power e, c being its input
        // constant.
        for (int e = 0; e < count; ++e) s.Coefficients.push_back(g.Pow(c, static_cast<uint32_t>(e)));
        s.Read = [&v = set[i]](uint8_t* buffer, int64_t offset, int64_t n) {
            const auto reader = [&v](void* b, int64_t k, int64_t at) { return v.File->ReadAt(b, k, at); };
            // got counts the file's own bytes: the MD5 and CRC take exactly those, and Read sums
            // them for the check after the pass.
            const int64_t got = ReadPadded(reader, v.File->Shown(), buffer, offset, n, int64_t(v.Entry.Length));
            // Only a read that starts inside the file and returns less than the file still holds
            // is a shortening; reads past its end are padding.
            if (offset < int64_t(v.Entry.Length) && got < std::min<int64_t>(n, int64_t(v.Entry.Length) - offset))
                throw EReadError("Cannot read file \"" + v.File->Shown() + "\": it was shortened");
            if (!v.Hashed) {
                v.Md5->Update(buffer, static_cast<size_t>(got));
                UpdateCRC(buffer, got, v.Crc);
            }
            v.Read += got;
        };
        sources.push_back(std::move(s));
    }
    // The first callback zeroes each output row before the sources are added into it.
    RunPass(
        sliceSize, static_cast<size_t>(count), 0, sources,
        [](size_t, uint8_t* buffer, int64_t, int64_t n) { std::memset(buffer, 0, static_cast<size_t>(n)); },
        [&](std::vector<uint8_t*>& rows, int64_t, int64_t n) {
            ParallelFor(outputs.size(), [&](size_t e) {
                TOutput& o = outputs[e];
                o.Md5->Update(rows[e], static_cast<size_t>(n));
                o.File->WriteAt(rows[e], n, o.End);
                o.End += n;
                // Written to the disk beside the pass, as the volumes were
                // beside the split, so that little is left for publishing.
                constexpr int64_t kWritebackStep = 8 << 20;
                // Every 8 MiB written, the new range is handed to the staging, but only for files
                // kept open, since one opened per use has no handle here.
                if (o.End - o.Started >= kWritebackStep && o.File->Handle() >= 0) {
                    staging.Written(o.File->Handle(), o.Started, o.End - o.Started);
                    o.Started = o.End;
                }
            });
        },
        [&](double done) {
            // A progress callback that returns false ends the work with ERecoveryCancelled.
            if (progress && !progress(done * 100.0)) throw ERecoveryCancelled();
        });

    // The slice of a volume shorter than the slice is hashed as if padded
    // with zeros; the file itself without them.
    static const uint8_t zeros[4096] = {};
    std::vector<TFileEntry> entries;
    for (TVolume& v : set) {
        // A volume read short of its length, or whose size differs now, changed during the pass
        // and would leave recovery data that do not fit it.
        if (v.Read != int64_t(v.Entry.Length) || v.File->Size() != int64_t(v.Entry.Length))
            throw EReadError("File \"" + v.File->Shown() + "\" changed while its recovery data was made");
        v.File->Close();
        // The copy is taken before Final, so the whole-file MD5 excludes the padding while the
        // slice MD5 includes it.
        TMd5 slice(*v.Md5);
        v.Entry.Md5 = v.Md5->Final();
        slice.UpdateZeros(sliceSize - v.Entry.Length);
        // The CRC takes the same zeros in blocks of 4096: a 10-byte volume in 12-byte slices adds
        // 2 zero bytes.
        for (uint64_t left = sliceSize - v.Entry.Length; left;) {
            const uint64_t n = std::min<uint64_t>(left, sizeof zeros);
            UpdateCRC(zeros, int64_t(n), v.Crc);
            left -= n;
        }
        // The running CRC starts at 0xFFFFFFFF, and its complement is the finished value.
        v.Entry.Slices = {{slice.Final(), ~v.Crc}};
        v.Entry.Described = true;
        entries.push_back(v.Entry);
    }
    // The main packet, one file description and one slice checksum packet per volume in slice
    // order, then the creator.
    std::string critical = MakePacket(setId, kTypeMain, mainBody);
    for (const TFileEntry& e : entries) critical += MakePacket(setId, kTypeFileDesc, FileDescBody(e));
    for (const TFileEntry& e : entries) critical += MakePacket(setId, kTypeIfsc, IfscBody(e));
    critical += MakePacket(setId, kTypeCreator, CreatorBody(kCreator));

    ParallelFor(outputs.size(), [&](size_t e) {
        TOutput& o = outputs[e];
        const TDigest md5 = o.Md5->Final();
        // The packet MD5 goes into the 16 bytes left at offset 16 of the head, and the critical
        // packets follow the slice data.
        o.File->WriteAt(md5.data(), int64_t(md5.size()), 16);
        o.File->WriteAt(critical.data(), int64_t(critical.size()), o.End);
        o.File->Close();
    });
    const std::string index = IndexFileName(archive);
    {
        std::unique_ptr<TFileStream> stream = staging.CreateVolume(index);
        if (stream->Write(critical.data(), int64_t(critical.size())) != int64_t(critical.size()))
            throw EWriteError("Cannot write file \"" + index + "\". " + std::strerror(stream->LastError()));
    }
    // Final names, not temporaries: the index first, then the recovery volumes in exponent order.
    std::vector<std::string> written{index};
    for (const TOutput& o : outputs) written.push_back(o.Final);
    return written;
}

std::vector<std::string> CreateRecoveryFiles(const std::string& archive, const std::vector<std::string>& volumes,
                                             int count, bool flush, const TProgress& progress) {
    TVolumeSetStaging staging(archive, flush);
    std::vector<TRecoveryInput> inputs;
    // No digests are given, so every volume is read and hashed during the pass.
    for (const std::string& v : volumes) inputs.push_back({v, v, nullptr});
    const std::vector<std::string> written = StageRecoveryFiles(archive, inputs, count, staging, progress);
    // A foreign file in the way throws here, before Publish, so nothing on disk changes.
    PlanRecoveryReplacement(archive, volumes, written, false, staging);
    staging.Publish();
    return written;
}

void RemoveRecoveryFiles(const std::string& archive, const std::vector<std::string>& volumes, bool flush) {
    TVolumeSetStaging staging(archive, flush);
    // Every file judged the set's own is dropped, whatever its name.
    for (const std::string& own : OwnRecoveryFiles(archive, volumes)) staging.Drop(own);
    staging.Publish();
}

} // namespace recovery
