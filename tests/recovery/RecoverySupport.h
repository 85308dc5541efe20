#pragma once
// What the recovery tests share: real split sets made by the archiver in a
// folder of their own, ways to damage a volume, par2cmdline as a peer, and
// PAR 2.0 files built packet by packet (valid packets with whatever they
// are made to say).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archiver/Arkiva.h"
#include "archiver/SharedSettings.h"
#include "platform/Paths.h"
#include "recovery/Galois.h"
#include "recovery/Par2Packets.h"
#include "recovery/Recovery.h"
#include "tests/common/TestSupport.h"

namespace recovery_test {

namespace fs = std::filesystem;

// A set NAME_001.qvt ... NAME.qvt, split by the archiver as qvt splits,
// from `dataSize` bytes of seeded data (or from `given`), in the folder
// `dir` (made when missing); its source lies beside the folder while it is
// split.
struct TSet {
    std::string dir;
    std::string archive;
    std::string data;
    std::vector<std::string> volumes;            // full names, in the set's order
    std::map<std::string, std::string> content; // by bare name

    TSet(const std::string& folder, size_t dataSize, int64_t volumeSize, uint32_t seed = 1,
         const std::string& name = "set", const std::string& given = std::string())
        : dir(folder), archive(folder + name + ".qvt"), data(given.empty() ? RandomBytes(dataSize, seed) : given) {
        fs::create_directories(dir);
        const std::string source = fs::path(dir).parent_path().parent_path().string() + "/" + name + "-" +
                                   std::to_string(seed) + ".dat";
        WriteFile(source, data);
        TArkiva zip;
        ApplyWindowSettings(zip);
        zip.SetFileName(archive);
        zip.SpanningOptions().SetCustomVolumeSize(volumeSize);
        zip.OpenArchive(fmCreate);
        zip.SetBaseDir(platform::ExtractFilePath(source));
        zip.AddFiles(source, 10431, "");
        zip.CloseArchive();
        fs::remove(source);
        Find(name);
    }
    // The set NAME as it lies in the folder.
    static TSet Existing(const std::string& folder, const std::string& name) {
        TSet set;
        set.dir = folder;
        set.archive = folder + name + ".qvt";
        set.Find(name);
        return set;
    }
    static std::string Name(const std::string& path) { return fs::path(path).filename().string(); }
    std::string Name(size_t i) const { return Name(volumes[i]); }
    // Every file of the folder with its bytes.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> all;
        for (const std::string& name : FolderEntries(dir))
            if (fs::is_regular_file(fs::symlink_status(dir + name))) all[name] = ReadFile(dir + name);
        return all;
    }
    bool Whole() const {
        for (const auto& [name, bytes] : content)
            if (!fs::exists(dir + name) || ReadFile(dir + name) != bytes) return false;
        return true;
    }
    void Find(const std::string& name) {
        volumes.clear();
        for (int n = 1;; ++n) {
            char volume[64];
            std::snprintf(volume, sizeof volume, "%s_%03d.qvt", name.c_str(), n);
            if (!fs::exists(dir + volume)) break;
            volumes.push_back(dir + volume);
        }
        volumes.push_back(archive);
        content.clear();
        for (const std::string& v : volumes) content[Name(v)] = ReadFile(v);
    }
    std::string VolumeList() const {
        std::string names;
        for (size_t i = 0; i < volumes.size(); ++i) names += " " + Name(i);
        return names;
    }

private:
    TSet() = default;
};

struct TRun {
    int status;
    std::string out;
};

// qvt run as a program, without a terminal; its standard output and error
// together.
inline TRun Qvt(const std::string& args) {
    TRun r;
    r.status = RunCommand(ShellQuote(QVT_CLI_PATH) + " " + args + " </dev/null 2>&1", &r.out);
    return r;
}

// EndRecord: the end record of a last volume claims 60,000 volumes.
enum class TDamage { Deleted, Truncated, Flipped, Appended, EndRecord };

inline void Damage(const std::string& path, TDamage how) {
    switch (how) {
    case TDamage::Deleted:
        fs::remove(path);
        break;
    case TDamage::Truncated:
        fs::resize_file(path, fs::file_size(path) / 3);
        break;
    case TDamage::Flipped: {
        std::string bytes = ReadFile(path);
        for (size_t at : {size_t(0), bytes.size() / 2, bytes.size() - 1}) bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        WriteFile(path, bytes);
        break;
    }
    case TDamage::Appended:
        WriteFile(path, ReadFile(path) + "tail");
        break;
    case TDamage::EndRecord: {
        std::string bytes = ReadFile(path);
        const size_t at = bytes.rfind(std::string("PK\5\6", 4));
        bytes[at + 4] = '\x60';
        bytes[at + 5] = '\xEA';
        WriteFile(path, bytes);
        break;
    }
    }
}

inline std::string Par2(const std::string& folder, const std::string& args) {
    std::string out;
    const int status = RunCommand("cd " + ShellQuote(folder) + " && par2 " + args + " 2>&1", &out);
    return std::to_string(status) + ": " + out;
}

inline bool Par2Ok(const std::string& result) {
    return result.rfind("0: ", 0) == 0;
}

// A recovery set of these files (names and contents as given, whatever is
// on disk) as a PAR 2.0 file's bytes, every packet valid: Main, FileDesc
// and IFSC packets, recovery slices with the exponents asked for.
struct TPar2Spec {
    std::vector<std::pair<std::string, std::string>> Files;
    uint64_t SliceSize = 0;           // 0: the largest file's length, rounded up to 4
    std::vector<uint32_t> Exponents;  // of the recovery slices
    bool Junk = false;                // recovery slices of random bytes (their packets still valid)
    uint64_t DeclaredSliceSize = 0;   // what the Main packet says, when it should say otherwise
};

inline std::string MakePar2(const TPar2Spec& spec) {
    using namespace recovery;
    const TGalois& g = TGalois::Get();
    uint64_t sliceSize = spec.SliceSize;
    std::vector<TFileEntry> entries;
    for (const auto& [name, bytes] : spec.Files) {
        TFileEntry e;
        e.Name = name;
        e.Length = bytes.size();
        e.Md5 = Md5Of(bytes.data(), bytes.size());
        e.Md5First16k = Md5Of(bytes.data(), std::min<size_t>(bytes.size(), 16384));
        e.Id = FileIdOf(e.Md5First16k, e.Length, e.Name);
        e.Described = true;
        entries.push_back(e);
        if (spec.SliceSize == 0) sliceSize = std::max<uint64_t>(sliceSize, (bytes.size() + 3) / 4 * 4);
    }
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return IdLess(entries[a].Id, entries[b].Id); });
    // The input slices in the set's order, each padded with zeros.
    std::vector<std::string> slices;
    for (size_t i : order) {
        const std::string& bytes = spec.Files[i].second;
        for (size_t at = 0; at < bytes.size(); at += sliceSize) {
            std::string slice = bytes.substr(at, sliceSize);
            slice.resize(sliceSize, '\0');
            entries[i].Slices.push_back({Md5Of(slice.data(), slice.size()), 0});
            slices.push_back(slice);
        }
    }
    std::vector<TDigest> ids;
    for (size_t i : order) ids.push_back(entries[i].Id);
    const std::string main = MainBody(spec.DeclaredSliceSize ? spec.DeclaredSliceSize : sliceSize, ids);
    const TDigest setId = Md5Of(main.data(), main.size());
    std::string par = MakePacket(setId, kTypeMain, main);
    for (size_t i : order) par += MakePacket(setId, kTypeFileDesc, FileDescBody(entries[i]));
    for (size_t i : order) par += MakePacket(setId, kTypeIfsc, IfscBody(entries[i]));
    // Slices of a few bytes, thousands of them: word by word over all the
    // exponents at once (one region product per input word), which is
    // quicker than a few bytes at a time.
    std::vector<std::vector<uint16_t>> byWord;
    if (!spec.Junk && sliceSize <= 16 && !spec.Exponents.empty()) {
        byWord.assign(sliceSize / 2, std::vector<uint16_t>(spec.Exponents.size(), 0));
        std::vector<uint16_t> powers(spec.Exponents.size());
        for (size_t i = 0; i < slices.size(); ++i) {
            const uint16_t c = g.InputConstant(static_cast<uint32_t>(i));
            for (size_t r = 0; r < powers.size(); ++r) powers[r] = g.Pow(c, spec.Exponents[r]);
            for (size_t w = 0; w < byWord.size(); ++w) {
                uint16_t word;
                std::memcpy(&word, slices[i].data() + 2 * w, 2);
                g.MulAdd(powers.data(), byWord[w].data(), word, static_cast<int64_t>(2 * powers.size()));
            }
        }
    }
    for (size_t r = 0; r < spec.Exponents.size(); ++r) {
        const uint32_t e = spec.Exponents[r];
        std::string data = spec.Junk ? RandomBytes(sliceSize, e) : std::string(sliceSize, '\0');
        for (size_t w = 0; w < byWord.size(); ++w) std::memcpy(data.data() + 2 * w, &byWord[w][r], 2);
        for (size_t i = 0; i < slices.size() && !spec.Junk && byWord.empty(); ++i)
            g.MulAdd(slices[i].data(), data.data(), g.Pow(g.InputConstant(static_cast<uint32_t>(i)), e),
                     static_cast<int64_t>(sliceSize));
        std::string body(4, '\0');
        for (int b = 0; b < 4; ++b) body[static_cast<size_t>(b)] = static_cast<char>((e >> (8 * b)) & 0xFF);
        par += MakePacket(setId, kTypeRecvSlice, body + data);
    }
    return par + MakePacket(setId, kTypeCreator, CreatorBody("qvt tests"));
}

// `count` consecutive exponents from `first`.
inline std::vector<uint32_t> Exponents(uint32_t count, uint32_t first = 0) {
    std::vector<uint32_t> e;
    for (uint32_t i = 0; i < count; ++i) e.push_back(first + i);
    return e;
}

} // namespace recovery_test
