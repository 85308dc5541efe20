// Repairing a set with the PAR 2.0 recovery files beside it. The set's own
// checks decide whether it needs a repair and whether a repair worked; the
// packets decide which recovery files describe the set; and only the set's
// own volume names, from its naming and its end record, are ever written.
#include "recovery/Recovery.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Streams.h"
#include "platform/System.h"
#include "recovery/Galois.h"
#include "recovery/Par2Packets.h"
#include "recovery/RecoveryWork.h"
#include "recovery/SetCheck.h"
#include "volumes/VolumeStaging.h"

namespace recovery {

std::string JoinNames(const std::vector<std::string>& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) s += i + 1 == names.size() ? " and " : ", ";
        s += names[i];
    }
    return s;
}

namespace {

constexpr int64_t kBlock = 1 << 20;

std::string Plural(size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string IsAre(const std::vector<std::string>& names) {
    return names.size() == 1 ? " is" : " are";
}

// Names for a message: all of a few, the first of many.
std::string Listed(const std::vector<std::string>& names) {
    constexpr size_t kShown = 12;
    if (names.size() <= kShown) return JoinNames(names);
    std::vector<std::string> first(names.begin(), names.begin() + kShown);
    return JoinNames(first) + " and " + std::to_string(names.size() - kShown) + " more";
}

// Progress over the phases of a repair. Only the thread that runs the repair
// calls the owner's callback (a window pumps its events in it); the helper
// threads see a cancel through a flag, so that it ends any loop within a
// fraction of a second.
class TReport {
public:
    explicit TReport(const TProgress& progress) : progress_(progress), owner_(std::this_thread::get_id()) {}
    void Phase(double from, double to) {
        from_ = from;
        to_ = to;
        At(0);
    }
    // `fraction` of the phase is done; throws ERecoveryCancelled once the
    // owner said to stop.
    void At(double fraction) {
        if (cancelled_) throw ERecoveryCancelled();
        if (!progress_ || std::this_thread::get_id() != owner_) return;
        last_ = from_ + (to_ - from_) * std::clamp(fraction, 0.0, 1.0);
        Ask();
    }
    void Check() {
        if (cancelled_) throw ERecoveryCancelled();
        if (progress_ && std::this_thread::get_id() == owner_) Ask();
    }
    // For a part of the work that reports in percent itself.
    TProgress Within() {
        return [this](double percent) {
            try {
                At(percent / 100);
            } catch (const ERecoveryCancelled&) {
                return false;
            }
            return true;
        };
    }

private:
    void Ask() {
        // Often enough for a cancel to be heard at once, seldom enough that a
        // window pumping its events does not slow the work.
        const auto now = std::chrono::steady_clock::now();
        if (asked_ && now - lastAsked_ < std::chrono::milliseconds(20)) return;
        asked_ = true;
        lastAsked_ = now;
        if (!progress_(last_)) {
            cancelled_ = true;
            throw ERecoveryCancelled();
        }
    }
    TProgress progress_;
    std::thread::id owner_;
    std::atomic<bool> cancelled_{false};
    double from_ = 0, to_ = 100, last_ = 0;
    bool asked_ = false;
    std::chrono::steady_clock::time_point lastAsked_;
};

// The files a repair reads and writes, opened when their bytes are needed
// and closed again beyond a few dozen: a set may have more volumes than the
// process may hold open.
class TFiles {
public:
    // A temporary that stands for a volume: written here, and named in
    // messages by the volume's name.
    void Writable(const std::string& path, const std::string& shown) {
        std::lock_guard<std::mutex> lock(lock_);
        writable_[path] = shown;
    }
    std::string Shown(const std::string& path) {
        std::lock_guard<std::mutex> lock(lock_);
        const auto it = writable_.find(path);
        return it == writable_.end() ? path : it->second;
    }
    // Up to count bytes at offset; fewer at the file's end.
    int64_t Read(const std::string& path, void* buffer, int64_t count, int64_t offset) {
        const std::shared_ptr<TFileStream> stream = Open(path);
        return stream->PositionalReader()(buffer, count, offset);
    }
    std::function<int64_t(void*, int64_t, int64_t)> Reader(const std::string& path) {
        return [this, path](void* buffer, int64_t count, int64_t offset) { return Read(path, buffer, count, offset); };
    }
    void Write(const std::string& path, const void* data, int64_t count, int64_t offset) {
        const std::shared_ptr<TFileStream> stream = Open(path);
        std::lock_guard<std::mutex> lock(writing_);
        stream->Seek(offset, SeekOrigin::Begin);
        if (stream->Write(data, count) != count)
            throw EWriteError("Cannot write file \"" + Shown(path) + "\". " + std::strerror(stream->LastError()));
    }
    void SetSize(const std::string& path, int64_t size) {
        const std::shared_ptr<TFileStream> stream = Open(path);
        try {
            stream->SetSize(size);
        } catch (Exception& e) {
            throw EWriteError("Cannot write file \"" + Shown(path) + "\". " + e.Message());
        }
    }
    void CloseAll() {
        std::lock_guard<std::mutex> lock(lock_);
        open_.clear();
        recent_.clear();
    }

private:
    static constexpr size_t kOpenAtMost = 48;
    std::shared_ptr<TFileStream> Open(const std::string& path) {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = open_.find(path);
        if (it != open_.end()) {
            recent_.splice(recent_.begin(), recent_, it->second.second);
            return it->second.first;
        }
        const auto writable = writable_.find(path);
        std::shared_ptr<TFileStream> stream;
        try {
            stream = std::make_shared<TFileStream>(
                path, static_cast<uint16_t>((writable != writable_.end() ? fmOpenReadWrite : fmOpenRead) | fmShareDenyNone));
        } catch (Exception& e) {
            if (writable == writable_.end()) throw;
            std::string message = e.Message();
            const size_t at = message.find(path);
            if (at != std::string::npos) message.replace(at, path.size(), writable->second);
            e.SetMessage(message);
            throw;
        }
        // A stream in use elsewhere stays open until that use ends.
        while (open_.size() >= kOpenAtMost) {
            open_.erase(recent_.back());
            recent_.pop_back();
        }
        recent_.push_front(path);
        open_[path] = {stream, recent_.begin()};
        return stream;
    }
    std::mutex lock_, writing_;
    std::list<std::string> recent_;
    std::map<std::string, std::pair<std::shared_ptr<TFileStream>, std::list<std::string>::iterator>> open_;
    std::map<std::string, std::string> writable_;
};

// A file that holds bytes to read: not a folder, and none that only streams
// (a FIFO at a volume's name would never end a read).
bool Readable(const std::string& path) {
    return platform::FileExists(path) && !platform::DirectoryExists(path) && !platform::IsStreamOnlyFile(path);
}

// One volume of the set.
struct TVolume {
    std::string Name; // without folder
    std::string Path;
    bool Present = false;
    int64_t Size = -1;
    bool Hashed = false;
    TDigest Md5{};
    TDigest First16k{};   // when it holds 16 KiB
    bool Target = false;  // missing, or failing every recovery set that lists it
    std::string Temp;     // where its rebuilt content is written
    bool Rebuilt = false; // Temp holds content that passed a recovery set's MD5
    TDigest RebuiltMd5{};
    int64_t RebuiltSize = 0;
};

// A file that a recovery set of the set describes besides its volumes: read
// where it is a plain file of the folder, never written.
struct TOther {
    std::string Path;
    bool Present = false;
    int64_t Size = -1;
    bool Hashed = false;
    TDigest Md5{};
    TDigest First16k{};
};

// A recovery set that describes the set.
struct TUsable {
    TRecoverySet* Set = nullptr;
    std::string Shown;                 // its PAR files, for messages
    std::vector<int64_t> Volume;       // per file in Main order: the volume it is, or -1
    std::vector<std::string> Other;    // per file that is no volume: its path in the folder, or empty
    std::vector<const TRecoverySlice*> Slices; // one per exponent, in exponent order
    std::map<const TRecoverySlice*, bool> Verified;
    // Not proven the set's by its data: then the set's directory, where it
    // reads whole, must come out of the repair unchanged with every item
    // checked; where it does not, each volume it replaces must keep most of
    // its bytes.
    bool ByDirectory = false;
    bool BySimilarity = false;
};

std::string ShownFiles(const TRecoverySet& set) {
    std::vector<std::string> names;
    for (const std::string& f : set.SourceFiles) names.push_back(platform::ExtractFileName(f));
    std::sort(names.begin(), names.end());
    return JoinNames(names);
}

uint64_t SlicesOf(uint64_t length, uint64_t sliceSize) {
    return (length + sliceSize - 1) / sliceSize;
}

class TRepair {
public:
    TRepair(const std::string& archive, const TRepairOptions& options, bool verifySound)
        : archive_(archive), options_(options), verifySound_(verifySound), report_(options.Progress) {
        result_.Folder = platform::ExtractFilePath(archive_);
    }
    TRepairResult Run();

private:
    std::string archive_;
    const TRepairOptions& options_;
    bool verifySound_;
    TReport report_;
    TRepairResult result_;
    TFiles files_;
    std::map<TDigest, TRecoverySet> found_;
    std::vector<TVolume> volumes_;
    std::map<std::string, size_t> byName_; // volume by bare name
    std::vector<TUsable> usable_;
    std::map<std::string, TOther> others_;
    std::unique_ptr<TVolumeSetStaging> staging_;
    bool directoryWhole_ = false;
    bool needSound_ = false;
    bool foreign_ = false; // a recovery set turned out to describe other data

    void ResolveArchive();
    void Scan();
    void LayOutVolumes();
    int64_t VolumeNamed(const std::string& name) const;
    std::vector<TRecoverySet*> Relevant();
    void Hash(const std::vector<std::pair<std::string, struct THashes>>& files, double from, double to);
    void HashVolumes();
    bool Proven(TUsable& u);
    bool MostlySame(const TVolume& v);
    std::vector<char> GoodSlices(TUsable& u, size_t file, std::string& path, int64_t& size);
    bool Attempt(TUsable& u);
    std::vector<const TRecoverySlice*> VerifiedSlices(TUsable& u, size_t wanted);
    void Estimate();
    std::string CheckRebuilt(const TSetCheck& before);
    void Publish();
    std::vector<std::string> Names(const std::vector<size_t>& indices) const;
    // Each warning once, however often a recovery set is tried.
    void Warn(const std::string& warning) {
        if (std::find(result_.Warnings.begin(), result_.Warnings.end(), warning) == result_.Warnings.end())
            result_.Warnings.push_back(warning);
    }
};

// A numbered volume given for the set leads to its last volume, as opening
// does.
void TRepair::ResolveArchive() {
    if (TSetNaming(archive_).LastVolumeByEndRecord() >= 0) return;
    archive_ = LastVolumeOfSet(archive_);
    result_.Folder = platform::ExtractFilePath(archive_);
}

void TRepair::Scan() {
    const std::string folder = result_.Folder;
    std::vector<platform::TSearchRec> entries;
    try {
        entries = platform::FindFiles((folder.empty() ? "./" : folder) + "*.*", faAnyFile);
    } catch (const std::exception&) {
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const platform::TSearchRec& a, const platform::TSearchRec& b) { return a.Name < b.Name; });
    size_t done = 0;
    for (const platform::TSearchRec& rec : entries) {
        report_.At(static_cast<double>(done++) / static_cast<double>(entries.size()));
        if ((rec.Attr & faDirectory) || !EndsWithPar2(rec.Name) || !Readable(folder + rec.Name)) continue;
        try {
            ScanPar2File(folder + rec.Name, found_, [this] { report_.Check(); });
        } catch (const ERecoveryCancelled&) {
            throw;
        } catch (const std::exception& e) {
            Warn(e.what());
        }
    }
}

int64_t TRepair::VolumeNamed(const std::string& name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? -1 : static_cast<int64_t>(it->second);
}

// The volumes by the set's naming: as many as its end record says; without
// one (the last volume lost or damaged), as many as the folder and the
// names the recovery files list reach under that naming; its check after the
// repair must then agree.
void TRepair::LayOutVolumes() {
    TSetNaming naming(archive_);
    const std::string folder = result_.Folder;
    int64_t last = naming.LastVolumeByEndRecord();
    // Names by which each numbered volume is known: on disk, or listed.
    struct TKnown {
        std::string Name;
        bool OnDisk;
        bool Advanced;
    };
    std::map<int64_t, std::vector<TKnown>> known;
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    size_t advanced = 0, other = 0;
    auto note = [&](const std::string& name, bool onDisk) {
        const int64_t n = naming.NumberOf(name);
        if (n < 0 || n >= 99999) return;
        const bool isAdvanced = lower(name) == lower(platform::ExtractFileName(naming.Numbered(n, true)));
        known[n].push_back({name, onDisk, isAdvanced});
        ++(isAdvanced ? advanced : other);
    };
    std::vector<platform::TSearchRec> entries;
    try {
        entries = platform::FindFiles((folder.empty() ? "./" : folder) + "*.*", faAnyFile);
    } catch (const std::exception&) {
    }
    for (const platform::TSearchRec& rec : entries)
        if (!(rec.Attr & faDirectory)) note(rec.Name, true);
    for (auto& [id, set] : found_)
        for (auto& [fileId, file] : set.Files)
            if (file.Described) note(file.Name, false);
    // An end record is the set's own word, but a damaged one may claim any
    // count: no more volumes than the folder and the recovery files know
    // are taken; the set's check after the repair has the last word.
    if (!known.empty() && (last < 0 || last > known.rbegin()->first + 1)) last = known.rbegin()->first + 1;
    if (last < 0) last = 0;
    // Each volume as the folder spells it; else as a recovery file spells
    // the set's own name for it (letter case aside); else under the naming
    // the other volumes use.
    for (int64_t n = 0; n < last; ++n) {
        std::string chosen;
        const auto it = known.find(n);
        if (it != known.end()) {
            for (const TKnown& k : it->second)
                if (k.OnDisk && chosen.empty()) chosen = k.Name;
            if (chosen.empty()) chosen = it->second.front().Name;
        }
        if (chosen.empty()) chosen = platform::ExtractFileName(naming.Numbered(n, advanced >= other));
        volumes_.emplace_back();
        volumes_.back().Name = chosen;
        volumes_.back().Path = folder + chosen;
    }
    volumes_.emplace_back();
    volumes_.back().Name = platform::ExtractFileName(archive_);
    volumes_.back().Path = archive_;
    for (size_t i = 0; i < volumes_.size(); ++i) {
        TVolume& v = volumes_[i];
        byName_[v.Name] = i;
        v.Present = Readable(v.Path);
        v.Size = v.Present ? platform::FileSize(v.Path) : -1;
        result_.Files.push_back(v.Name);
    }
}

// Recovery sets whose packets pass their own checks and name a volume of
// the set; what is refused is said.
std::vector<TRecoverySet*> TRepair::Relevant() {
    std::vector<TRecoverySet*> sets;
    for (auto& [id, set] : found_) {
        if (!set.HasMain || set.FileIds.empty()) continue;
        bool whole = true, ours = false;
        uint64_t largest = 0;
        for (const TDigest& fileId : set.FileIds) {
            const auto it = set.Files.find(fileId);
            if (it == set.Files.end() || !it->second.Described) {
                whole = false;
                break;
            }
            ours = ours || VolumeNamed(it->second.Name) >= 0;
            largest = std::max(largest, it->second.Length);
        }
        if (!whole || !ours) continue;
        const std::string shown = ShownFiles(set);
        std::string refusal;
        uint64_t slices = 0;
        std::set<TDigest> distinct(set.FileIds.begin(), set.FileIds.end());
        std::set<std::string> names;
        for (const TDigest& fileId : set.FileIds) names.insert(set.Files.at(fileId).Name);
        if (distinct.size() != set.FileIds.size() || names.size() != set.FileIds.size()) refusal = "it lists a file twice";
        if (refusal.empty() && (set.SliceSize == 0 || set.SliceSize % 4))
            refusal = "its slice size " + std::to_string(set.SliceSize) + " is no multiple of 4";
        if (refusal.empty() && set.SliceSize > (largest + 3) / 4 * 4)
            refusal = "its slice size of " + std::to_string(set.SliceSize) + " bytes exceeds its largest file (" +
                      std::to_string(largest) + " bytes)";
        for (const TDigest& fileId : set.FileIds) {
            const TFileEntry& f = set.Files.at(fileId);
            if (!refusal.empty()) break;
            if (!IsSafeName(f.Name)) {
                refusal = "refused the file name \"" + f.Name + "\": it is absolute or leads out of the folder";
                break;
            }
            if (FileIdOf(f.Md5First16k, f.Length, f.Name) != f.Id)
                refusal = "the description of \"" + f.Name + "\" does not match its file ID";
            slices += SlicesOf(f.Length, set.SliceSize);
        }
        if (refusal.empty() && slices > TGalois::kMaxInputSlices)
            refusal = "it describes " + std::to_string(slices) + " slices, more than PAR 2.0's 32768";
        if (!refusal.empty()) {
            Warn(shown + ": " + refusal + "; not used");
            continue;
        }
        sets.push_back(&set);
    }
    return sets;
}

// A file's MD5 and that of its first 16 KiB (what a file ID hashes).
struct THashes {
    TDigest* Whole;
    TDigest* First16k;
};

// MD5s of whole files, in parallel, each file opened only while it is read.
void TRepair::Hash(const std::vector<std::pair<std::string, THashes>>& files, double from, double to) {
    report_.Phase(from, to);
    int64_t total = 1;
    for (const auto& file : files) total += std::max<int64_t>(platform::FileSize(file.first), 0);
    std::atomic<int64_t> done{0};
    ParallelFor(files.size(), [&](size_t i) {
        const std::string& path = files[i].first;
        TMd5 md5;
        std::vector<uint8_t> buffer(static_cast<size_t>(kBlock));
        TFileStream stream(path, fmOpenRead | fmShareDenyNone);
        const auto reader = stream.PositionalReader();
        for (int64_t at = 0;;) {
            report_.At(static_cast<double>(done) / static_cast<double>(total));
            // The first 16 KiB by themselves, so that their MD5 can be taken.
            const int64_t n = reader(buffer.data(), at < kFirstBytes ? kFirstBytes - at : kBlock, at);
            if (n < 0) throw EReadError("Cannot read file \"" + path + "\". " + std::strerror(errno));
            if (n == 0) break;
            md5.Update(buffer.data(), static_cast<size_t>(n));
            at += n;
            done += n;
            if (at == kFirstBytes) *files[i].second.First16k = TMd5(md5).Final();
        }
        *files[i].second.Whole = md5.Final();
    });
}

void TRepair::HashVolumes() {
    std::vector<std::pair<std::string, THashes>> files;
    for (TVolume& v : volumes_)
        if (v.Present && !v.Hashed) {
            files.push_back({v.Path, {&v.Md5, &v.First16k}});
            v.Hashed = true;
        }
    Hash(files, 35, 50);
}

// Which slices of file `file` of the set are known to hold the data the
// set describes: all of a file with its MD5; those with their slice MD5 of
// one that differs; none of one that is missing. `path` becomes where to
// read them.
std::vector<char> TRepair::GoodSlices(TUsable& u, size_t file, std::string& path, int64_t& size) {
    const TRecoverySet& set = *u.Set;
    const TFileEntry& e = set.Files.at(set.FileIds[file]);
    const uint64_t count = SlicesOf(e.Length, set.SliceSize);
    std::vector<char> good(count, 0);
    path.clear();
    size = -1;
    TDigest md5{};
    bool hashed = false;
    if (u.Volume[file] >= 0) {
        const TVolume& v = volumes_[static_cast<size_t>(u.Volume[file])];
        if (v.Rebuilt) {
            path = v.Temp;
            size = v.RebuiltSize;
            md5 = v.RebuiltMd5;
            hashed = true;
        } else if (v.Present) {
            path = v.Path;
            size = v.Size;
            md5 = v.Md5;
            hashed = v.Hashed;
        }
    } else if (!u.Other[file].empty()) {
        TOther& o = others_[u.Other[file]];
        if (o.Present) {
            path = o.Path;
            size = o.Size;
            md5 = o.Md5;
            hashed = o.Hashed;
        }
    }
    if (path.empty()) return good;
    if (hashed && size == static_cast<int64_t>(e.Length) && md5 == e.Md5) {
        good.assign(count, 1);
        return good;
    }
    if (e.Slices.size() != count) return good; // no slice checks: all of it is unknown
    // Slice by slice, the short last one hashed as if padded with zeros.
    const int64_t sliceSize = static_cast<int64_t>(set.SliceSize);
    const auto reader = files_.Reader(path);
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(sliceSize, kBlock)));
    for (uint64_t s = 0; s < count; ++s) {
        const int64_t from = static_cast<int64_t>(s) * sliceSize;
        const int64_t end = std::min<int64_t>(static_cast<int64_t>(e.Length), from + sliceSize);
        if (size < end) break;
        report_.Check();
        TMd5 slice;
        for (int64_t at = from; at < end;) {
            report_.Check();
            const int64_t n = std::min<int64_t>(static_cast<int64_t>(buffer.size()), end - at);
            if (ReadPadded(reader, files_.Shown(path), buffer.data(), at, n, end) != n) break;
            slice.Update(buffer.data(), static_cast<size_t>(n));
            at += n;
        }
        slice.UpdateZeros(static_cast<uint64_t>(from + sliceSize - end));
        good[s] = slice.Final() == e.Slices[s].Md5;
    }
    return good;
}

// A recovery set is proven the set's when the data it describes is found in
// the set: a present volume matches it whole, in its first 16 KiB or in a
// slice (none of them all zeros). Where nothing is present at all there is
// nothing it could overwrite.
bool TRepair::Proven(TUsable& u) {
    const TRecoverySet& set = *u.Set;
    if (std::none_of(volumes_.begin(), volumes_.end(), [](const TVolume& v) { return v.Present; })) return true;
    TMd5 zeros;
    zeros.UpdateZeros(static_cast<uint64_t>(kFirstBytes));
    const TDigest zero16k = zeros.Final();
    for (size_t f = 0; f < set.FileIds.size(); ++f) {
        if (u.Volume[f] < 0) continue;
        const TVolume& v = volumes_[static_cast<size_t>(u.Volume[f])];
        const TFileEntry& e = set.Files.at(set.FileIds[f]);
        if (!v.Present) continue;
        if (v.Size == static_cast<int64_t>(e.Length) && v.Md5 == e.Md5) return true;
        if (v.Size >= kFirstBytes && static_cast<int64_t>(e.Length) >= kFirstBytes && v.First16k == e.Md5First16k &&
            e.Md5First16k != zero16k)
            return true;
    }
    TMd5 zeroSlice;
    zeroSlice.UpdateZeros(set.SliceSize);
    const TDigest zero = zeroSlice.Final();
    for (size_t f = 0; f < set.FileIds.size(); ++f) {
        if (u.Volume[f] < 0 || !volumes_[static_cast<size_t>(u.Volume[f])].Present) continue;
        const TFileEntry& e = set.Files.at(set.FileIds[f]);
        std::string path;
        int64_t size = 0;
        const std::vector<char> good = GoodSlices(u, f, path, size);
        for (size_t s = 0; s < good.size(); ++s)
            if (good[s] && e.Slices[s].Md5 != zero) return true;
    }
    return false;
}

// Most of the bytes that a volume still holds are where its rebuilt content
// has them: it was damaged, not other data (a set of one volume damaged at
// both ends matches its recovery file nowhere).
bool TRepair::MostlySame(const TVolume& v) {
    const int64_t length = std::min(v.Size, v.RebuiltSize);
    if (length <= 0) return true;
    std::vector<uint8_t> a(static_cast<size_t>(kBlock)), b(static_cast<size_t>(kBlock));
    const auto present = files_.Reader(v.Path), rebuilt = files_.Reader(v.Temp);
    int64_t same = 0;
    for (int64_t at = 0; at < length; at += kBlock) {
        report_.Check();
        const int64_t n = std::min(kBlock, length - at);
        ReadPadded(present, v.Path, a.data(), at, n, length);
        ReadPadded(rebuilt, v.Path, b.data(), at, n, length);
        for (int64_t i = 0; i < n; ++i) same += a[static_cast<size_t>(i)] == b[static_cast<size_t>(i)];
    }
    return same * 2 >= length;
}

// Recovery slices of the set whose packets pass their MD5, `wanted` of them
// or all there are, checked as they are needed (reading one costs as much as
// using it).
std::vector<const TRecoverySlice*> TRepair::VerifiedSlices(TUsable& u, size_t wanted) {
    std::vector<const TRecoverySlice*> valid, pending;
    for (const TRecoverySlice* s : u.Slices) {
        const auto it = u.Verified.find(s);
        if (it == u.Verified.end()) pending.push_back(s);
        else if (it->second) valid.push_back(s);
    }
    size_t next = 0;
    while (valid.size() < wanted && next < pending.size()) {
        const size_t n = std::min(pending.size() - next, std::max<size_t>(wanted - valid.size(), 1));
        std::vector<char> ok(n, 0);
        ParallelFor(n, [&](size_t b) {
            const TRecoverySlice& c = *pending[next + b];
            const auto reader = files_.Reader(c.File);
            std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(kBlock, c.PacketLength)));
            TMd5 md5;
            const int64_t end = c.PacketOffset + c.PacketLength;
            for (int64_t at = c.PacketOffset + 32; at < end;) {
                report_.Check();
                const int64_t count = std::min<int64_t>(static_cast<int64_t>(buffer.size()), end - at);
                if (ReadPadded(reader, c.File, buffer.data(), at, count, end) != count) return;
                md5.Update(buffer.data(), static_cast<size_t>(count));
                at += count;
            }
            ok[b] = md5.Final() == c.PacketMd5;
        });
        for (size_t b = 0; b < n; ++b) {
            u.Verified[pending[next + b]] = ok[b] != 0;
            if (ok[b]) valid.push_back(pending[next + b]);
        }
        next += n;
    }
    std::sort(valid.begin(), valid.end(),
              [](const TRecoverySlice* a, const TRecoverySlice* b) { return a->Exponent < b->Exponent; });
    return valid;
}

// Rebuilds with one recovery set the damaged volumes it covers, from what
// is known of its files now (volumes rebuilt before included). True when it
// rebuilt any.
bool TRepair::Attempt(TUsable& u) {
    const TGalois& g = TGalois::Get();
    TRecoverySet& set = *u.Set;
    const int64_t sliceSize = static_cast<int64_t>(set.SliceSize);
    struct TInput {
        const TFileEntry* Entry;
        std::string Path;
        int64_t Size;
        std::vector<char> Good;
        uint32_t First;
        bool Target;
    };
    std::vector<TInput> inputs;
    bool anyTarget = false;
    uint32_t first = 0;
    for (size_t f = 0; f < set.FileIds.size(); ++f) {
        TInput in{&set.Files.at(set.FileIds[f]), {}, -1, {}, first, false};
        if (u.Volume[f] >= 0) {
            const TVolume& v = volumes_[static_cast<size_t>(u.Volume[f])];
            in.Target = v.Target && !v.Rebuilt;
        }
        in.Good = GoodSlices(u, f, in.Path, in.Size);
        // A target whose slices all check (bytes appended to it) is mended
        // by copying them alone.
        if (in.Target) anyTarget = true;
        first += static_cast<uint32_t>(in.Good.size());
        inputs.push_back(std::move(in));
    }
    if (!anyTarget) return false;
    struct TMissing {
        size_t Input;
        uint32_t Slice;
    };
    std::vector<TMissing> missing;
    std::vector<uint16_t> constants;
    for (size_t f = 0; f < inputs.size(); ++f)
        for (uint32_t s = 0; s < inputs[f].Good.size(); ++s)
            if (!inputs[f].Good[s]) {
                missing.push_back({f, s});
                constants.push_back(g.InputConstant(inputs[f].First + s));
            }
    const size_t k = missing.size();
    if (k > u.Slices.size()) return false;
    std::vector<const TRecoverySlice*> valid = VerifiedSlices(u, k);
    if (valid.size() < k) return false;
    TSliceSolver solver;
    const auto check = [this] { report_.Check(); };
    for (; k > 0;) {
        std::vector<uint32_t> exponents;
        for (const TRecoverySlice* s : valid) exponents.push_back(s->Exponent);
        if (solver.Prepare(constants, exponents, check)) break;
        // A singular choice: more slices, where there are more.
        const size_t had = valid.size();
        valid = VerifiedSlices(u, had + 16);
        if (valid.size() == had) {
            Warn(u.Shown + ": its recovery slices do not determine the missing data");
            return false;
        }
    }
    std::vector<const TRecoverySlice*> chosen;
    for (size_t i : solver.Chosen()) chosen.push_back(valid[i]);

    // A temporary for every volume of the set rebuilt here, beside it.
    if (!staging_) staging_ = std::make_unique<TVolumeSetStaging>(archive_, true);
    std::vector<TVolume*> rebuilding;
    for (size_t f = 0; f < inputs.size(); ++f) {
        if (!inputs[f].Target) continue;
        TVolume& v = volumes_[static_cast<size_t>(u.Volume[f])];
        if (v.Temp.empty()) {
            v.Temp = staging_->CreateVolume(v.Path)->FileName();
            files_.Writable(v.Temp, v.Path);
        }
        rebuilding.push_back(&v);
    }
    auto volumeOf = [&](size_t input) -> TVolume* {
        return inputs[input].Target ? &volumes_[static_cast<size_t>(u.Volume[input])] : nullptr;
    };

    // Every known slice weighs into every chosen recovery slice; the
    // coefficients are computed as needed, which keeps memory small however
    // many slices meet.
    std::vector<TSource> sources;
    for (TInput& in : inputs)
        for (uint32_t s = 0; s < in.Good.size(); ++s) {
            if (!in.Good[s]) continue;
            TSource src;
            const uint16_t c = g.InputConstant(in.First + s);
            src.CoefficientOf = [&g, c, &chosen](size_t row) { return g.Pow(c, chosen[row]->Exponent); };
            const int64_t from = static_cast<int64_t>(s) * sliceSize;
            const int64_t end = std::min<int64_t>(static_cast<int64_t>(in.Entry->Length), from + sliceSize);
            const auto reader = files_.Reader(in.Path);
            const std::string shown = files_.Shown(in.Path);
            src.Read = [reader, shown, from, end](uint8_t* buffer, int64_t offset, int64_t n) {
                ReadPadded(reader, shown, buffer, from + offset, n, end);
            };
            sources.push_back(std::move(src));
        }
    std::vector<std::function<int64_t(void*, int64_t, int64_t)>> readers;
    for (const TRecoverySlice* r : chosen) readers.push_back(files_.Reader(r->File));
    if (options_.Rebuilding) {
        std::vector<std::string> damaged, from;
        for (const TVolume* v : rebuilding) damaged.push_back(v->Name);
        for (const TRecoverySlice* r : chosen) from.push_back(platform::ExtractFileName(r->File));
        std::sort(from.begin(), from.end());
        from.erase(std::unique(from.begin(), from.end()), from.end());
        options_.Rebuilding(damaged, from);
    }
    std::unique_ptr<TBuffer> scaled;
    report_.Phase(50, 85);
    if (k > 0)
    RunPass(
        set.SliceSize, k, 1, sources,
        [&](size_t r, uint8_t* buffer, int64_t offset, int64_t n) {
            const int64_t from = chosen[r]->DataOffset();
            if (ReadPadded(readers[r], chosen[r]->File, buffer, from + offset, n, from + sliceSize) != n)
                throw EReadError("Cannot read file \"" + chosen[r]->File + "\": it was shortened");
        },
        [&](std::vector<uint8_t*>& rows, int64_t offset, int64_t n) {
            solver.Solve(rows, n, check);
            if (!scaled) scaled = std::make_unique<TBuffer>(n); // the first chunk is the largest
            for (size_t j = 0; j < k; ++j) {
                TVolume* v = volumeOf(missing[j].Input);
                if (!v) continue; // a file that is no volume of the set: never written
                const int64_t at = static_cast<int64_t>(missing[j].Slice) * sliceSize + offset;
                const int64_t len = std::min<int64_t>(n, static_cast<int64_t>(inputs[missing[j].Input].Entry->Length) - at);
                if (len <= 0) continue;
                std::memset(scaled->Data(), 0, static_cast<size_t>(n));
                g.MulAdd(rows[j], scaled->Data(), solver.Scale(j), n);
                files_.Write(v->Temp, scaled->Data(), len, at);
            }
        },
        [this](double done) { report_.At(done); });

    // The known slices of a rebuilt volume come from the volume itself; then
    // each must show its recorded MD5.
    report_.Phase(85, 90);
    bool any = false;
    for (size_t f = 0; f < inputs.size(); ++f) {
        if (!inputs[f].Target) continue;
        TInput& in = inputs[f];
        TVolume& v = volumes_[static_cast<size_t>(u.Volume[f])];
        const int64_t length = static_cast<int64_t>(in.Entry->Length);
        std::vector<uint8_t> buffer(static_cast<size_t>(kBlock));
        const auto source = files_.Reader(in.Path);
        for (uint32_t s = 0; s < in.Good.size(); ++s) {
            if (!in.Good[s]) continue;
            const int64_t end = std::min<int64_t>(length, static_cast<int64_t>(s + 1) * sliceSize);
            for (int64_t at = static_cast<int64_t>(s) * sliceSize; at < end;) {
                report_.Check();
                const int64_t n = std::min<int64_t>(kBlock, end - at);
                ReadPadded(source, files_.Shown(in.Path), buffer.data(), at, n, end);
                files_.Write(v.Temp, buffer.data(), n, at);
                at += n;
            }
        }
        files_.SetSize(v.Temp, length);
        const auto reader = files_.Reader(v.Temp);
        TMd5 md5;
        for (int64_t at = 0; at < length;) {
            report_.Check();
            const int64_t n = std::min<int64_t>(kBlock, length - at);
            if (ReadPadded(reader, v.Path, buffer.data(), at, n, length) != n) break;
            md5.Update(buffer.data(), static_cast<size_t>(n));
            at += n;
        }
        if (md5.Final() != in.Entry->Md5) {
            Warn(u.Shown + ": rebuilding " + v.Name + " did not give its recorded contents");
            continue;
        }
        v.RebuiltSize = length;
        if (u.BySimilarity && v.Present && !MostlySame(v)) {
            Warn(u.Shown + (u.Set->SourceFiles.size() == 1 ? " describes" : " describe") +
                                       " other data: " + v.Name + " rebuilt from " +
                                       (u.Set->SourceFiles.size() == 1 ? "it" : "them") +
                                       " has little in common with the present one; not used");
            foreign_ = true;
            return false;
        }
        v.Rebuilt = true;
        v.RebuiltMd5 = in.Entry->Md5;
        any = true;
    }
    if (!any) return false;
    needSound_ = needSound_ || u.ByDirectory;
    for (const TRecoverySlice* r : chosen) {
        const std::string name = platform::ExtractFileName(r->File);
        if (std::find(result_.Used.begin(), result_.Used.end(), name) == result_.Used.end()) result_.Used.push_back(name);
    }
    // What the set also describes and is missing is solved for, not written.
    for (size_t f = 0; f < inputs.size(); ++f)
        if (u.Volume[f] < 0 && std::count(inputs[f].Good.begin(), inputs[f].Good.end(), 0) > 0)
            Warn(u.Shown + ": " + inputs[f].Entry->Name +
                                       " is no volume of the set; a repair of the set does not write it");
    return true;
}

// How many of the damaged volumes the best recovery set could rebuild by
// itself, the least damaged first.
void TRepair::Estimate() {
    int best = 0;
    for (TUsable& u : usable_) {
        std::vector<size_t> lost;
        for (size_t f = 0; f < u.Set->FileIds.size(); ++f) {
            if (u.Volume[f] < 0) continue;
            const TVolume& v = volumes_[static_cast<size_t>(u.Volume[f])];
            if (!v.Target) continue;
            std::string path;
            int64_t size = 0;
            const std::vector<char> good = GoodSlices(u, f, path, size);
            lost.push_back(static_cast<size_t>(std::count(good.begin(), good.end(), 0)));
        }
        std::sort(lost.begin(), lost.end());
        // The slices not known to be damaged.
        size_t left = static_cast<size_t>(std::count_if(u.Slices.begin(), u.Slices.end(), [&u](const TRecoverySlice* s) {
            const auto it = u.Verified.find(s);
            return it == u.Verified.end() || it->second;
        }));
        int n = 0;
        for (size_t l : lost) {
            if (l > left) break;
            left -= l;
            ++n;
        }
        best = std::max(best, n);
    }
    result_.Rebuildable = std::max(result_.Rebuildable, best);
}

// The set as it would be with the rebuilt volumes, seen through links in a
// folder of its own, must pass its checks; and where its directory read
// whole before, it must list the same items (recovery files of an older set
// of this name would bring back the older file). Returns why not, or empty.
std::string TRepair::CheckRebuilt(const TSetCheck& before) {
    const std::string view = platform::MakeUniqueTempFolder("", "qvt-repair-");
    if (view.empty()) throw EInOutError("Cannot create a temporary folder in " + platform::SystemTempDir() + ". " + std::strerror(errno));
    struct TCleanup {
        std::string folder;
        std::vector<std::string> links;
        ~TCleanup() {
            for (const std::string& l : links) platform::DeleteFile(l);
            platform::RemoveDir(folder);
        }
    } cleanup{view, {}};
    bool lastRebuilt = false;
    for (const TVolume& v : volumes_) {
        const std::string target = v.Rebuilt ? v.Temp : v.Present ? v.Path : std::string();
        if (target.empty()) continue;
        const std::string link = view + v.Name;
        if (!platform::CreateSymlink(platform::ExpandFileName(target), link))
            throw EInOutError("Cannot create file \"" + link + "\". " + std::strerror(errno));
        cleanup.links.push_back(link);
        lastRebuilt = lastRebuilt || (v.Rebuilt && v.Path == archive_);
    }
    report_.Phase(90, 99);
    const TSetCheck after = CheckSet(view + volumes_.back().Name, options_.Password, report_.Within());
    if (after.Fails()) {
        std::string problem = after.Problem();
        // Named as the user knows them, not by the links.
        for (size_t at; (at = problem.find(view)) != std::string::npos;) problem.replace(at, view.size(), result_.Folder);
        return "with the rebuilt volumes the set fails its checks (" + problem + ")";
    }
    if (needSound_ && !after.Sound())
        return "no volume matches the recovery files, and without a password the rebuilt encrypted items cannot "
               "show that they describe this set";
    if ((lastRebuilt || needSound_) && before.Opened && before.Damage.empty() && before.Items != after.Items)
        return "the rebuilt " + volumes_.back().Name +
               " lists other items than the set's directory (the recovery files may describe an older set of that name)";
    return std::string();
}

void TRepair::Publish() {
    files_.CloseAll();
    std::string lastTemp, lastFinal;
    for (const TVolume& v : volumes_)
        if (v.Rebuilt && (lastTemp.empty() || v.Path == archive_)) {
            lastTemp = v.Temp;
            lastFinal = v.Path;
        }
    // The set's own directory, the last volume, goes last.
    staging_->Publish(lastTemp, lastFinal);
    staging_->FlushFolders();
}

std::vector<std::string> TRepair::Names(const std::vector<size_t>& indices) const {
    std::vector<std::string> names;
    for (size_t i : indices) names.push_back(volumes_[i].Name);
    return names;
}

TRepairResult TRepair::Run() {
    report_.Phase(0, 5);
    ResolveArchive();
    Scan();
    LayOutVolumes();
    std::vector<TRecoverySet*> relevant = Relevant();
    if (relevant.empty()) return result_;

    report_.Phase(5, 35);
    const TSetCheck check = CheckSet(archive_, options_.Password, report_.Within());
    if (check.Sound() && !verifySound_) {
        result_.State = TRepairResult::rsIntact;
        return result_;
    }
    if (check.Fails()) result_.Problem = check.Problem();
    directoryWhole_ = check.Opened && check.Damage.empty();
    HashVolumes();

    // The recovery sets that describe the set; the others are said.
    for (TRecoverySet* set : relevant) {
        TUsable u;
        u.Set = set;
        u.Shown = ShownFiles(*set);
        for (const TDigest& fileId : set->FileIds) {
            const TFileEntry& f = set->Files.at(fileId);
            u.Volume.push_back(VolumeNamed(f.Name));
            std::string other;
            if (u.Volume.back() < 0) {
                // Read where it is a plain file of the folder itself.
                other = result_.Folder + f.Name;
                if (f.Name.find('/') != std::string::npos || platform::IsSymlink(other) || !Readable(other)) other.clear();
                else if (!others_.count(other)) {
                    TOther& o = others_[other];
                    o.Path = other;
                    o.Present = true;
                    o.Size = platform::FileSize(other);
                }
            }
            u.Other.push_back(other);
        }
        std::map<uint32_t, const TRecoverySlice*> byExponent;
        for (const TRecoverySlice& s : set->Slices)
            if (s.PacketLength == 68 + static_cast<int64_t>(set->SliceSize)) byExponent.emplace(s.Exponent, &s);
        for (const auto& [e, s] : byExponent) u.Slices.push_back(s);
        if (!Proven(u)) {
            if (!check.Fails()) {
                Warn(u.Shown + (set->SourceFiles.size() == 1 ? " describes" : " describe") +
                                           " other data: none of the set's volumes match; not used");
                continue;
            }
            (directoryWhole_ ? u.ByDirectory : u.BySimilarity) = true;
        }
        usable_.push_back(std::move(u));
    }
    // Most recovery slices first: the likeliest to do it alone.
    std::stable_sort(usable_.begin(), usable_.end(),
                     [](const TUsable& a, const TUsable& b) { return a.Slices.size() > b.Slices.size(); });
    if (usable_.empty()) {
        result_.State = check.Fails() ? TRepairResult::rsUnrepaired : TRepairResult::rsIntact;
        result_.Refusal = "the recovery files beside it describe other data";
        return result_;
    }
    std::vector<std::pair<std::string, THashes>> otherFiles;
    for (auto& [path, o] : others_) {
        otherFiles.push_back({path, {&o.Md5, &o.First16k}});
        o.Hashed = true;
    }
    Hash(otherFiles, 50, 50);

    // Which volumes the recovery files cover, and which match them.
    std::vector<size_t> covered, matching, targets, uncoveredDamaged;
    for (size_t i = 0; i < volumes_.size(); ++i) {
        TVolume& v = volumes_[i];
        bool listed = false, matches = false;
        for (const TUsable& u : usable_)
            for (size_t f = 0; f < u.Volume.size(); ++f) {
                if (u.Volume[f] != static_cast<int64_t>(i)) continue;
                listed = true;
                const TFileEntry& e = u.Set->Files.at(u.Set->FileIds[f]);
                matches = matches || (v.Present && v.Size == static_cast<int64_t>(e.Length) && v.Md5 == e.Md5);
            }
        if (!listed) {
            result_.Uncovered.push_back(v.Name);
            if (!v.Present) uncoveredDamaged.push_back(i);
            continue;
        }
        covered.push_back(i);
        if (matches) matching.push_back(i);
        else targets.push_back(i);
    }
    if (!check.Fails()) {
        // Sound (or encrypted beyond what was checked, and whole by every
        // recovery file): nothing is rewritten; recovery files that do not
        // match describe other data, which the user learns.
        if (targets.empty() || check.Sound()) {
            result_.Mismatched = Names(targets);
            result_.State = TRepairResult::rsIntact;
            return result_;
        }
    }
    for (size_t i : targets) volumes_[i].Target = true;
    result_.Damaged = Names(targets);
    for (size_t i : uncoveredDamaged) result_.Damaged.push_back(volumes_[i].Name);
    std::sort(result_.Damaged.begin(), result_.Damaged.end(), [this](const std::string& a, const std::string& b) {
        return byName_.at(a) < byName_.at(b);
    });
    if (targets.empty()) {
        result_.State = uncoveredDamaged.empty() ? TRepairResult::rsUnrepaired : TRepairResult::rsTooDamaged;
        if (uncoveredDamaged.empty())
            result_.Refusal = matching.size() == 1 ? "the one volume the recovery files cover matches them"
                                                   : "every volume the recovery files cover matches them";
        return result_;
    }
    if (!uncoveredDamaged.empty()) {
        Estimate();
        result_.State = TRepairResult::rsTooDamaged;
        return result_;
    }

    // Each recovery set in turn, again while one makes progress: what one
    // rebuilds, the next can build on.
    for (bool progress = true; progress;) {
        progress = false;
        for (TUsable& u : usable_)
            if (Attempt(u)) progress = true;
        if (std::all_of(targets.begin(), targets.end(), [this](size_t i) { return volumes_[i].Rebuilt; })) break;
    }
    std::vector<size_t> rebuilt;
    for (size_t i : targets)
        if (volumes_[i].Rebuilt) rebuilt.push_back(i);
    if (rebuilt.size() < targets.size() && foreign_) {
        result_.State = TRepairResult::rsUnrepaired;
        result_.Refusal = "the recovery files beside it describe other data";
        return result_;
    }
    if (rebuilt.size() < targets.size()) {
        result_.Rebuildable = static_cast<int>(rebuilt.size());
        Estimate();
        result_.State = TRepairResult::rsTooDamaged;
        return result_;
    }
    const std::string refusal = CheckRebuilt(check);
    if (!refusal.empty()) {
        result_.State = TRepairResult::rsUnrepaired;
        result_.Refusal = refusal;
        return result_;
    }
    report_.Phase(99, 100);
    Publish();
    result_.Repaired = Names(rebuilt);
    std::sort(result_.Used.begin(), result_.Used.end());
    result_.State = TRepairResult::rsRepaired;
    return result_;
}

} // namespace

std::string TRepairResult::Message() const {
    std::string said;
    switch (State) {
    case rsNoRecovery:
        return "no recovery files for the set were found beside it";
    case rsIntact:
        if (Mismatched.empty() && Uncovered.empty() && Refusal.empty())
            return "all " + Plural(Files.size(), "volume") + " check against the recovery files";
        said = "the set passes its checks";
        if (!Refusal.empty()) said += "; " + Refusal;
        if (!Mismatched.empty())
            said += "; " + Listed(Mismatched) + " differ" + (Mismatched.size() == 1 ? "s" : "") +
                    " from the recovery files, which describe other data";
        if (!Uncovered.empty()) said += "; " + Listed(Uncovered) + IsAre(Uncovered) + " not covered by the recovery files";
        return said + "; nothing was changed";
    case rsRepaired:
        return "repaired " + JoinNames(Repaired) + (Used.empty() ? "" : " from " + JoinNames(Used));
    case rsTooDamaged: {
        said = Plural(Damaged.size(), "volume") + IsAre(Damaged) + " damaged or missing (" + Listed(Damaged) +
               ") and the recovery files can rebuild " + std::to_string(Rebuildable) + " of them";
        std::vector<std::string> uncovered;
        for (const std::string& d : Damaged)
            if (std::find(Uncovered.begin(), Uncovered.end(), d) != Uncovered.end()) uncovered.push_back(d);
        if (!uncovered.empty()) said += "; " + Listed(uncovered) + IsAre(uncovered) + " not covered by them";
        return said + "; the files were left as they were";
    }
    case rsUnrepaired:
        said = "the set fails its checks" + (Problem.empty() ? std::string() : " (" + Problem + ")");
        if (!Refusal.empty()) said += "; " + Refusal;
        if (!Uncovered.empty()) said += "; " + Listed(Uncovered) + IsAre(Uncovered) + " not covered by the recovery files";
        return said + "; the files were left as they were";
    }
    return std::string();
}

TRepairResult RepairSet(const std::string& archive, const TRepairOptions& options) {
    return TRepair(archive, options, true).Run();
}

TRepairResult RepairSet(const std::string& archive, const TProgress& progress) {
    TRepairOptions options;
    options.Progress = progress;
    return RepairSet(archive, options);
}

std::string RepairIfProtected(const std::string& archive, const TRepairOptions& options) {
    try {
        const TRepairResult result = TRepair(archive, options, false).Run();
        // A sound set needs no word; otherwise why recovery files beside it
        // were not used is part of the answer.
        std::vector<std::string> lines;
        if (result.State != TRepairResult::rsIntact) lines = result.Warnings;
        if (result.State == TRepairResult::rsRepaired || result.State == TRepairResult::rsTooDamaged ||
            result.State == TRepairResult::rsUnrepaired)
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

std::string RepairIfProtected(const std::string& archive, const TProgress& progress) {
    TRepairOptions options;
    options.Progress = progress;
    return RepairIfProtected(archive, options);
}

} // namespace recovery
