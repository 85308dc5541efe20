// Recovery volumes: creating PAR 2.0 files for a set of files and repairing
// the set with them, against par2cmdline in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "recovery/Galois.h"
#include "recovery/Par2Packets.h"
#include "recovery/Recovery.h"
#include "tests/common/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using recovery::TRepairResult;

// A set of `count` files set_001.bin ... set.bin (the last one shorter) in a
// fresh folder, the way a split lays out its volumes.
struct TSet {
    TempFolder tmp;
    std::vector<std::string> volumes;  // full names, in the set's order
    std::map<std::string, std::string> content; // by name
    std::string archive;

    TSet(int count, size_t volumeSize, size_t lastSize, uint32_t seed = 1) {
        archive = tmp.File("set.bin");
        for (int i = 0; i < count; ++i) {
            const bool last = i + 1 == count;
            char name[32];
            std::snprintf(name, sizeof name, "set_%03d.bin", i + 1);
            const std::string path = last ? archive : tmp.File(name);
            const std::string bytes = RandomBytes(last ? lastSize : volumeSize, seed + static_cast<uint32_t>(i));
            WriteFile(path, bytes);
            volumes.push_back(path);
            content[fs::path(path).filename().string()] = bytes;
        }
    }
    std::string Name(size_t i) const { return fs::path(volumes[i]).filename().string(); }
    // Every file of the folder with its bytes.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> all;
        for (const std::string& name : FolderEntries(tmp.Path())) all[name] = ReadFile(tmp.File(name));
        return all;
    }
    bool Whole() const {
        for (const auto& [name, bytes] : content)
            if (!fs::exists(tmp.File(name)) || ReadFile(tmp.File(name)) != bytes) return false;
        return true;
    }
};

enum class TDamage { Deleted, Truncated, Flipped, Appended };

void Damage(const std::string& path, TDamage how) {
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
    }
}

std::string Par2(const std::string& folder, const std::string& args) {
    std::string out;
    const int status = RunCommand("cd " + ShellQuote(folder) + " && par2 " + args + " 2>&1", &out);
    return std::to_string(status) + ": " + out;
}

bool Par2Ok(const std::string& result) {
    return result.rfind("0: ", 0) == 0;
}

} // namespace

TEST(RecoveryField, ConstantsAndSolverFollowPar2) {
    const recovery::TGalois& g = recovery::TGalois::Get();
    // The first input slice constants PAR 2.0 lists.
    const uint16_t first[] = {2, 4, 16, 128, 256, 2048, 8192, 16384, 4107, 32856, 17132};
    for (uint32_t i = 0; i < std::size(first); ++i) EXPECT_EQ(g.InputConstant(i), first[i]) << i;
    // x^16 reduces by 0x1100B.
    EXPECT_EQ(g.Mul(0x8000, 2), 0x100B);
    // A Vandermonde system of the constants times its inverse is the identity.
    const size_t k = 5;
    std::vector<uint16_t> m(k * k);
    for (size_t r = 0; r < k; ++r)
        for (size_t c = 0; c < k; ++c) m[r * k + c] = g.Pow(g.InputConstant(static_cast<uint32_t>(c * 7)), uint32_t(r));
    std::vector<uint16_t> inv = m;
    ASSERT_TRUE(recovery::InvertMatrix(inv, k));
    for (size_t r = 0; r < k; ++r)
        for (size_t c = 0; c < k; ++c) {
            uint16_t sum = 0;
            for (size_t j = 0; j < k; ++j) sum ^= g.Mul(m[r * k + j], inv[j * k + c]);
            EXPECT_EQ(sum, r == c ? 1 : 0);
        }
    std::vector<uint16_t> singular = {1, 2, 1, 2};
    EXPECT_FALSE(recovery::InvertMatrix(singular, 2));
}

// Creating N = 2 recovery volumes, then repairing 0, 1, N and N + 1 bad
// volumes, damaged every way, the last volume among them.
TEST(Recovery, CreateThenRepair) {
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, TDamage>> damage; // volume index (4 = last)
        TRepairResult::TState expect;
        int rebuildable;
    } cases[] = {
        {"none", {}, TRepairResult::rsIntact, 0},
        {"one deleted", {{2, TDamage::Deleted}}, TRepairResult::rsRepaired, 0},
        {"last truncated", {{4, TDamage::Truncated}}, TRepairResult::rsRepaired, 0},
        {"flipped and last deleted", {{0, TDamage::Flipped}, {4, TDamage::Deleted}}, TRepairResult::rsRepaired, 0},
        {"truncated and flipped last", {{1, TDamage::Truncated}, {4, TDamage::Flipped}}, TRepairResult::rsRepaired, 0},
        {"bytes appended", {{3, TDamage::Appended}}, TRepairResult::rsRepaired, 0},
        {"three of two",
         {{0, TDamage::Deleted}, {2, TDamage::Flipped}, {4, TDamage::Truncated}},
         TRepairResult::rsTooDamaged,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Volumes of an odd size: the slice is rounded up to a multiple of 4.
        TSet set(5, 10001, 3333);
        const std::vector<std::string> written = recovery::CreateRecoveryFiles(set.archive, set.volumes, 2, false);
        ASSERT_EQ(written.size(), 3u);
        EXPECT_EQ(fs::path(written[0]).filename(), "set.bin.par2");
        EXPECT_EQ(fs::path(written[1]).filename(), "set.bin.vol0+1.par2");
        EXPECT_EQ(fs::path(written[2]).filename(), "set.bin.vol1+1.par2");
        // One slice per volume: each recovery file is about one volume.
        EXPECT_GT(fs::file_size(written[1]), 10004u);
        EXPECT_LT(fs::file_size(written[1]), 10004u + 4096u);

        std::vector<std::string> damaged;
        for (const auto& [index, how] : c.damage) {
            Damage(set.volumes[index], how);
            damaged.push_back(set.Name(index));
        }
        const auto before = set.Snapshot();
        const TRepairResult r = recovery::RepairSet(set.archive);
        EXPECT_EQ(r.State, c.expect) << r.Message();
        EXPECT_EQ(r.Damaged, damaged);
        if (c.expect == TRepairResult::rsTooDamaged) {
            EXPECT_EQ(r.Rebuildable, c.rebuildable);
            EXPECT_EQ(r.Message(), "3 volumes are damaged or missing (set_001.bin, set_003.bin and set.bin) and the "
                                   "recovery files can rebuild 2 of them; the files were left as they were");
            EXPECT_TRUE(set.Snapshot() == before);
            continue;
        }
        EXPECT_TRUE(set.Whole());
        EXPECT_EQ(r.Repaired, damaged);
        if (c.expect == TRepairResult::rsIntact) {
            EXPECT_EQ(r.Message(), "all 5 volumes check against the recovery files");
        }
        // No temporary is left behind, nothing else is added.
        std::vector<std::string> expected;
        for (const auto& [name, bytes] : set.content) expected.push_back(name);
        for (const std::string& w : written) expected.push_back(fs::path(w).filename().string());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderEntries(set.tmp.Path()), expected);
    }
}

TEST(Recovery, RepairMessageNamesVolumesAndRecoveryFiles) {
    TSet set(5, 4096, 100);
    recovery::CreateRecoveryFiles(set.archive, set.volumes, 3, false);
    Damage(set.volumes[1], TDamage::Deleted);
    Damage(set.volumes[3], TDamage::Flipped);
    const TRepairResult r = recovery::RepairSet(set.archive);
    EXPECT_EQ(r.Message(), "repaired set_002.bin and set_004.bin from set.bin.vol0+1.par2 and set.bin.vol1+1.par2");
    EXPECT_TRUE(set.Whole());
}

TEST(Recovery, SetOfOneVolume) {
    for (TDamage how : {TDamage::Deleted, TDamage::Flipped, TDamage::Truncated}) {
        TSet set(1, 0, 5000);
        recovery::CreateRecoveryFiles(set.archive, set.volumes, 1, false);
        Damage(set.archive, how);
        EXPECT_EQ(recovery::RepairSet(set.archive).State, TRepairResult::rsRepaired);
        EXPECT_TRUE(set.Whole());
    }
}

// A recovery file damaged anywhere is used packet by packet: the slice whose
// MD5 fails is passed over, the packets that pass still serve.
TEST(Recovery, DamagedRecoveryFiles) {
    TSet set(4, 8192, 5000);
    const auto written = recovery::CreateRecoveryFiles(set.archive, set.volumes, 2, false);
    const std::string vol0 = written[1], vol1 = written[2];
    // The slice of vol0 garbled; the index gone; vol1 cut behind its slice
    // (its copies of the other packets lost).
    std::string bytes = ReadFile(vol0);
    bytes[100] = static_cast<char>(bytes[100] ^ 1);
    WriteFile(vol0, bytes);
    fs::remove(written[0]);
    fs::resize_file(vol1, 64 + 4 + 8192 + 10);
    Damage(set.volumes[2], TDamage::Deleted);
    // vol0's critical packets describe the set; vol1's slice rebuilds it.
    TRepairResult r = recovery::RepairSet(set.archive);
    ASSERT_EQ(r.State, TRepairResult::rsRepaired) << r.Message();
    EXPECT_EQ(r.Used, std::vector<std::string>{"set.bin.vol1+1.par2"});
    EXPECT_TRUE(set.Whole());
    // With vol1's slice garbled too, nothing can rebuild a lost volume.
    bytes = ReadFile(vol1);
    bytes[5000] = static_cast<char>(bytes[5000] ^ 1);
    WriteFile(vol1, bytes);
    Damage(set.volumes[0], TDamage::Deleted);
    r = recovery::RepairSet(set.archive);
    EXPECT_EQ(r.State, TRepairResult::rsTooDamaged);
    EXPECT_EQ(r.Rebuildable, 0);
    EXPECT_FALSE(fs::exists(set.volumes[0]));
}

TEST(Recovery, NamesOutsideTheFolderAreRefused) {
    TSet set(2, 4096, 1000);
    // A recovery set whose other file lies above the folder: packets that
    // pass every check, but the set is not used.
    for (const std::string evil : {"../outside.bin", "/tmp/outside.bin", "sub/../../outside.bin"}) {
        SCOPED_TRACE(evil);
        std::vector<recovery::TFileEntry> files(2);
        files[0].Name = set.Name(1);
        files[1].Name = evil;
        std::vector<recovery::TDigest> ids;
        for (recovery::TFileEntry& f : files) {
            f.Length = 1000;
            f.Md5First16k = recovery::Md5Of("x", 1);
            f.Id = recovery::FileIdOf(f.Md5First16k, f.Length, f.Name);
            ids.push_back(f.Id);
        }
        std::sort(ids.begin(), ids.end(), recovery::IdLess);
        const std::string main = recovery::MainBody(1000, ids);
        const recovery::TDigest setId = recovery::Md5Of(main.data(), main.size());
        std::string par = recovery::MakePacket(setId, recovery::kTypeMain, main);
        for (const recovery::TFileEntry& f : files) par += recovery::MakePacket(setId, recovery::kTypeFileDesc, recovery::FileDescBody(f));
        WriteFile(set.tmp.File("evil.par2"), par);
        const TRepairResult r = recovery::RepairSet(set.archive);
        EXPECT_EQ(r.State, TRepairResult::rsNoRecovery);
        ASSERT_EQ(r.Warnings.size(), 1u);
        EXPECT_NE(r.Warnings[0].find("refused the file name \"" + evil + "\""), std::string::npos) << r.Warnings[0];
        EXPECT_FALSE(fs::exists(set.tmp.File("../outside.bin")));
    }
}

TEST(Recovery, NewRecoveryFilesReplaceOldOnes) {
    TSet set(3, 4096, 1000);
    recovery::CreateRecoveryFiles(set.archive, set.volumes, 12, false);
    EXPECT_TRUE(fs::exists(set.tmp.File("set.bin.vol11+01.par2")));
    recovery::CreateRecoveryFiles(set.archive, set.volumes, 1, false);
    std::vector<std::string> pars;
    for (const std::string& e : FolderEntries(set.tmp.Path()))
        if (e.find(".par2") != std::string::npos) pars.push_back(e);
    EXPECT_EQ(pars, (std::vector<std::string>{"set.bin.par2", "set.bin.vol0+1.par2"}));
    recovery::RemoveRecoveryFiles(set.archive, set.volumes);
    EXPECT_FALSE(fs::exists(set.tmp.File("set.bin.par2")));
    EXPECT_FALSE(fs::exists(set.tmp.File("set.bin.vol0+1.par2")));
    EXPECT_EQ(recovery::RepairSet(set.archive).State, TRepairResult::rsNoRecovery);
}

// par2cmdline verifies our recovery files and repairs our damaged set.
TEST(RecoveryPeers, Par2UsesOurFiles) {
    if (!HaveTool("par2")) GTEST_SKIP() << "par2 is not installed";
    TSet set(6, 20000, 777);
    recovery::CreateRecoveryFiles(set.archive, set.volumes, 2, false);
    std::string out = Par2(set.tmp.Path(), "verify set.bin.par2");
    EXPECT_TRUE(Par2Ok(out)) << out;
    Damage(set.volumes[1], TDamage::Deleted);
    Damage(set.volumes[5], TDamage::Flipped);
    out = Par2(set.tmp.Path(), "repair set.bin.par2");
    EXPECT_TRUE(Par2Ok(out)) << out;
    EXPECT_TRUE(set.Whole());
}

// Our repair uses par2cmdline's files: one slice per volume, and its
// default small slices (several per volume, the damage counted by slice).
TEST(RecoveryPeers, WeUsePar2Files) {
    if (!HaveTool("par2")) GTEST_SKIP() << "par2 is not installed";
    struct Case {
        const char* name;
        std::string create;
        std::vector<std::pair<size_t, TDamage>> damage;
    } cases[] = {
        {"slice = volume", "-s20000 -c2", {{1, TDamage::Deleted}, {5, TDamage::Flipped}}},
        // par2 default: 2000 slices, here of 52 bytes; 5% of them.
        {"small slices", "-r5", {{0, TDamage::Flipped}, {5, TDamage::Deleted}}},
        {"small slices, one truncated", "-s4000 -c8", {{3, TDamage::Truncated}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSet set(6, 20000, 777);
        std::string names;
        for (size_t i = 0; i < set.volumes.size(); ++i) {
            names += ' ';
            names += set.Name(i);
        }
        const std::string out = Par2(set.tmp.Path(), "create -q " + c.create + " set.par2" + names);
        ASSERT_TRUE(Par2Ok(out)) << out;
        for (const auto& [index, how] : c.damage) Damage(set.volumes[index], how);
        const TRepairResult r = recovery::RepairSet(set.archive);
        ASSERT_EQ(r.State, TRepairResult::rsRepaired) << r.Message();
        EXPECT_TRUE(set.Whole());
    }
}
