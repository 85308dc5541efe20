// Repairing a set with the PAR 2.0 recovery files beside it.
#include "recovery/Recovery.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Streams.h"
#include "recovery/Galois.h"
#include "recovery/Par2Packets.h"
#include "recovery/RecoveryWork.h"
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

// A repair solves one system of this many missing slices at most (the
// elimination grows with its cube).
constexpr size_t kMaxMissingSlices = 4096;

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
    std::sort(entries.begin(), entries.end(),
              [](const platform::TSearchRec& a, const platform::TSearchRec& b) { return a.Name < b.Name; });
    std::map<TDigest, TRecoverySet> found;
    for (const platform::TSearchRec& rec : entries) {
        if ((rec.Attr & faDirectory) || !EndsWithPar2(rec.Name)) continue;
        try {
            ScanPar2File(folder + rec.Name, found);
        } catch (const std::exception& e) {
            warnings.push_back(e.what());
        }
    }
    std::vector<TRecoverySet> sets;
    for (auto& [id, set] : found) {
        if (!set.HasMain || set.SliceSize == 0 || set.SliceSize % 4) continue;
        bool whole = true, ours = false, safe = true;
        for (const TDigest& fileId : set.FileIds) {
            auto it = set.Files.find(fileId);
            if (it == set.Files.end() || !it->second.Described) {
                whole = false;
                break;
            }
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
    auto fitting = [&folder](const TRecoverySet& s) {
        int n = 0;
        for (const TDigest& id : s.FileIds)
            n += platform::FileSize(folder + s.Files.at(id).Name) == static_cast<int64_t>(s.Files.at(id).Length);
        return n;
    };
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
    std::sort(names.begin(), names.end(), [&last](const std::string& a, const std::string& b) {
        if ((a == last) != (b == last)) return b == last;
        return a < b;
    });
}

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

TRepairResult RepairSet(const std::string& archive, const TProgress& progress, const TRebuildNotice& rebuilding) {
    TRepairResult result;
    result.Folder = platform::ExtractFilePath(archive);
    std::vector<TRecoverySet> sets = FindSets(archive, result.Warnings);
    if (sets.empty()) return result;
    const TGalois& g = TGalois::Get();
    TRecoverySet& set = sets.front();
    const int64_t sliceSize = static_cast<int64_t>(set.SliceSize);

    std::mutex progressLock;
    auto report = [&](double percent) {
        if (!progress) return;
        std::lock_guard<std::mutex> lock(progressLock);
        if (!progress(percent)) throw ERecoveryCancelled();
    };

    struct TInput {
        const TFileEntry* Entry = nullptr;
        std::string Path;
        int64_t Size = -1; // on disk; -1 when missing
        uint32_t FirstSlice = 0;
        uint32_t SliceCount = 0;
        std::vector<char> Good;
        bool Damaged = false;
        std::unique_ptr<TFileStream> Stream;
        std::function<int64_t(void*, int64_t, int64_t)> Reader;
        std::unique_ptr<TFileStream> Rebuilt;
    };
    std::vector<TInput> inputs(set.FileIds.size());
    uint64_t slices = 0, totalBytes = 0;
    for (size_t f = 0; f < inputs.size(); ++f) {
        TInput& in = inputs[f];
        in.Entry = &set.Files.at(set.FileIds[f]);
        in.Path = result.Folder + in.Entry->Name;
        result.Files.push_back(in.Entry->Name);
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
        if (!platform::FileExists(in.Path) || platform::DirectoryExists(in.Path)) {
            in.Damaged = true;
            return;
        }
        in.Stream = std::make_unique<TFileStream>(in.Path, fmOpenRead | fmShareDenyNone);
        in.Reader = in.Stream->PositionalReader();
        in.Size = in.Stream->Size();
        constexpr int64_t kBlock = 1 << 20;
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(sliceSize, 4), kBlock)));
        if (in.Size == length) {
            TMd5 md5;
            for (int64_t at = 0; at < length;) {
                const int64_t n = std::min<int64_t>(int64_t(buffer.size()), length - at);
                if (ReadPadded(in.Reader, in.Path, buffer.data(), at, n, length) != n) break;
                md5.Update(buffer.data(), static_cast<size_t>(n));
                at += n;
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
            if (in.Size < end) break;
            TMd5 md5;
            for (int64_t at = from; at < end;) {
                const int64_t n = std::min<int64_t>(int64_t(buffer.size()), end - at);
                ReadPadded(in.Reader, in.Path, buffer.data(), at, n, end);
                md5.Update(buffer.data(), static_cast<size_t>(n));
                at += n;
            }
            md5.UpdateZeros(static_cast<uint64_t>(from + sliceSize - end));
            in.Good[s] = md5.Final() == in.Entry->Slices[s].Md5;
        }
    });

    struct TMissing {
        size_t Input;
        uint32_t Slice; // within the file
    };
    std::vector<TMissing> missing;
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
    for (const TRecoverySlice& s : set.Slices)
        if (s.PacketLength == 68 + sliceSize) candidates.push_back(&s);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TRecoverySlice* a, const TRecoverySlice* b) { return a->Exponent < b->Exponent; });
    std::map<std::string, std::unique_ptr<TFileStream>> parFiles;
    auto parFile = [&](const std::string& path) -> TFileStream& {
        auto& stream = parFiles[path];
        if (!stream) stream = std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyNone);
        return *stream;
    };
    std::vector<const TRecoverySlice*> chosen;
    size_t next = 0;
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
        std::vector<char> valid(batch.size(), 0);
        ParallelFor(batch.size(), [&](size_t b) {
            const TRecoverySlice& c = *batch[b];
            std::vector<uint8_t> buffer(1 << 20);
            TMd5 md5;
            const int64_t end = c.PacketOffset + c.PacketLength;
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
        for (const TInput& in : inputs)
            if (in.Damaged) lost.push_back(static_cast<size_t>(std::count(in.Good.begin(), in.Good.end(), 0)));
        std::sort(lost.begin(), lost.end());
        size_t left = chosen.size();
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
    for (size_t r = 0; r < k; ++r)
        for (size_t j = 0; j < k; ++j) {
            const TInput& in = inputs[missing[j].Input];
            matrix[r * k + j] = g.Pow(g.InputConstant(in.FirstSlice + missing[j].Slice), chosen[r]->Exponent);
        }
    if (!InvertMatrix(matrix, k))
        throw EInOutError("The recovery slices of \"" + archive + "\" do not determine the missing data");
    if (rebuilding) {
        std::vector<std::string> from;
        for (const TRecoverySlice* r : chosen) from.push_back(platform::ExtractFileName(r->File));
        std::sort(from.begin(), from.end());
        from.erase(std::unique(from.begin(), from.end()), from.end());
        rebuilding(result.Damaged, from);
    }

    TVolumeSetStaging staging(archive, true);
    for (TInput& in : inputs)
        if (in.Damaged) in.Rebuilt = staging.CreateVolume(in.Path);

    if (k > 0) {
        std::vector<TSource> sources;
        for (TInput& in : inputs)
            for (uint32_t s = 0; s < in.SliceCount; ++s) {
                if (!in.Good[s]) continue;
                TSource src;
                const uint16_t c = g.InputConstant(in.FirstSlice + s);
                for (const TRecoverySlice* r : chosen) src.Coefficients.push_back(g.Pow(c, r->Exponent));
                const int64_t from = int64_t(s) * sliceSize;
                const int64_t end = std::min<int64_t>(int64_t(in.Entry->Length), from + sliceSize);
                src.Read = [&in, from, end](uint8_t* buffer, int64_t offset, int64_t n) {
                    ReadPadded(in.Reader, in.Path, buffer, from + offset, n, end);
                };
                sources.push_back(std::move(src));
            }
        std::vector<std::function<int64_t(void*, int64_t, int64_t)>> readers;
        for (const TRecoverySlice* r : chosen) readers.push_back(parFile(r->File).PositionalReader());
        std::vector<std::unique_ptr<TBuffer>> solved;
        RunPass(
            set.SliceSize, k, k, sources,
            [&](size_t r, uint8_t* buffer, int64_t offset, int64_t n) {
                const int64_t from = chosen[r]->DataOffset();
                if (ReadPadded(readers[r], chosen[r]->File, buffer, from + offset, n, from + sliceSize) != n)
                    throw EReadError("Cannot read file \"" + chosen[r]->File + "\": it was shortened");
            },
            [&](std::vector<uint8_t*>& rows, int64_t offset, int64_t n) {
                // The first chunk is the largest.
                while (solved.size() < k) solved.push_back(std::make_unique<TBuffer>(n));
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
                    const int64_t at = int64_t(missing[j].Slice) * sliceSize + offset;
                    const int64_t len = std::min<int64_t>(n, int64_t(in.Entry->Length) - at);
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
            const int64_t end = std::min<int64_t>(length, int64_t(s + 1) * sliceSize);
            for (int64_t at = int64_t(s) * sliceSize; at < end;) {
                const int64_t n = std::min<int64_t>(int64_t(buffer.size()), end - at);
                ReadPadded(in.Reader, in.Path, buffer.data(), at, n, end);
                in.Rebuilt->Seek(at, SeekOrigin::Begin);
                WriteAll(*in.Rebuilt, buffer.data(), n);
                at += n;
            }
        }
        in.Rebuilt->SetSize(length);
        const auto reader = in.Rebuilt->PositionalReader();
        TMd5 md5;
        for (int64_t at = 0; at < length;) {
            const int64_t n = std::min<int64_t>(int64_t(buffer.size()), length - at);
            if (ReadPadded(reader, in.Path, buffer.data(), at, n, length) != n) return;
            md5.Update(buffer.data(), static_cast<size_t>(n));
            at += n;
        }
        matches[i] = md5.Final() == in.Entry->Md5;
    });
    for (size_t i = 0; i < rebuilt.size(); ++i)
        if (!matches[i])
            throw EInOutError("Rebuilding \"" + rebuilt[i]->Path +
                              "\" from the recovery files did not give its recorded contents; nothing was changed");
    report(100.0);

    // The archive's own file, which lists the set, goes last.
    std::string lastTemp, lastFinal;
    for (TInput* in : rebuilt) {
        if (lastTemp.empty() || in->Entry->Name == platform::ExtractFileName(archive)) {
            lastTemp = in->Rebuilt->FileName();
            lastFinal = in->Path;
        }
        in->Rebuilt.reset();
        in->Stream.reset();
    }
    staging.Publish(lastTemp, lastFinal);
    staging.FlushFolders();

    for (TInput* in : rebuilt) result.Repaired.push_back(in->Entry->Name);
    for (const TRecoverySlice* r : chosen) {
        const std::string name = platform::ExtractFileName(r->File);
        if (std::find(result.Used.begin(), result.Used.end(), name) == result.Used.end()) result.Used.push_back(name);
    }
    std::sort(result.Used.begin(), result.Used.end());
    SortAsSet(result.Repaired, archive);
    result.State = TRepairResult::rsRepaired;
    return result;
}

std::string RepairIfProtected(const std::string& archive, const TProgress& progress,
                              const TRebuildNotice& rebuilding) {
    try {
        const TRepairResult result = RepairSet(archive, progress, rebuilding);
        std::vector<std::string> lines = result.Warnings;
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
