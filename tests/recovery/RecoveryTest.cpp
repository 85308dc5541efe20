// Recovery volumes: creating PAR 2.0 files for a set and repairing the set
// with them, against par2cmdline in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "recovery/Galois.h"
#include "recovery/Par2Packets.h"
#include "recovery/Recovery.h"
#include "tests/common/TestSupport.h"
#include "tests/recovery/RecoverySupport.h"

namespace {

using namespace recovery_test;
using recovery::TRepairResult;

// Five volumes of an odd size (the slice is rounded up to a multiple of 4),
// the last one short.
constexpr int64_t kVolume = 65539;
constexpr size_t kFiveVolumes = 4 * kVolume + 3000;

} // namespace

TEST(RecoveryField, ConstantsAndSolverFollowPar2) {
    const recovery::TGalois& g = recovery::TGalois::Get();
    // The first input slice constants PAR 2.0 lists.
    const uint16_t first[] = {2, 4, 16, 128, 256, 2048, 8192, 16384, 4107, 32856, 17132};
    for (uint32_t i = 0; i < std::size(first); ++i) EXPECT_EQ(g.InputConstant(i), first[i]) << i;
    // x^16 reduces by 0x1100B.
    EXPECT_EQ(g.Mul(0x8000, 2), 0x100B);

    // Missing slices come back from recovery rows made of them: by a run of
    // consecutive exponents (no matrix), by elimination over exponents with
    // gaps; a singular choice makes way for a spare slice, and without one
    // the system is refused. Regions of a few words and of many (the two
    // ways MulAdd works).
    struct Case {
        const char* name;
        std::vector<uint32_t> exponents;
        size_t k;
        bool solvable;
    } cases[] = {
        {"consecutive", {0, 1, 2, 3, 4}, 5, true},
        {"a run among others", {2, 7, 8, 9, 10, 11, 40}, 5, true},
        {"gaps", {0, 2, 5, 9, 30}, 5, true},
        {"one", {6}, 1, true},
        {"a singular pair, then a spare", {0, 65535, 1000}, 2, true},
        {"a singular pair alone", {0, 65535}, 2, false},
        {"too few", {0, 1}, 3, false},
    };
    for (const Case& c : cases)
        for (size_t bytes : {size_t(6), size_t(200)}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bytes) + " bytes");
            std::vector<uint16_t> constants;
            std::vector<std::string> missing;
            for (size_t j = 0; j < c.k; ++j) {
                constants.push_back(g.InputConstant(static_cast<uint32_t>(3 * j + 1)));
                missing.push_back(RandomBytes(bytes, static_cast<uint32_t>(j + 7)));
            }
            std::vector<std::string> recoveryRows;
            for (uint32_t e : c.exponents) {
                std::string row(bytes, '\0');
                for (size_t j = 0; j < c.k; ++j)
                    g.MulAdd(missing[j].data(), row.data(), g.Pow(constants[j], e), static_cast<int64_t>(bytes));
                recoveryRows.push_back(row);
            }
            recovery::TSliceSolver solver;
            ASSERT_EQ(solver.Prepare(constants, c.exponents, [] {}), c.solvable);
            if (!c.solvable) continue;
            ASSERT_EQ(solver.Chosen().size(), c.k);
            std::vector<std::string> rows;
            for (size_t i : solver.Chosen()) rows.push_back(recoveryRows[i]);
            std::vector<uint8_t*> pointers;
            for (std::string& r : rows) pointers.push_back(reinterpret_cast<uint8_t*>(r.data()));
            solver.Solve(pointers, static_cast<int64_t>(bytes), [] {});
            for (size_t j = 0; j < c.k; ++j) {
                std::string out(bytes, '\0');
                g.MulAdd(rows[j].data(), out.data(), solver.Scale(j), static_cast<int64_t>(bytes));
                EXPECT_TRUE(out == missing[j]) << "slice " << j;
            }
        }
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
        {"an end record of 60,000 volumes", {{4, TDamage::EndRecord}}, TRepairResult::rsRepaired, 0},
        {"three of two",
         {{0, TDamage::Deleted}, {2, TDamage::Flipped}, {4, TDamage::Truncated}},
         TRepairResult::rsTooDamaged,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        TSet set(tmp.File("s/"), kFiveVolumes, kVolume);
        ASSERT_EQ(set.volumes.size(), 5u);
        const std::vector<std::string> written = recovery::CreateRecoveryFiles(set.archive, set.volumes, 2, false);
        ASSERT_EQ(written.size(), 3u);
        EXPECT_EQ(fs::path(written[0]).filename(), "set.qvt.par2");
        EXPECT_EQ(fs::path(written[1]).filename(), "set.qvt.vol0+1.par2");
        EXPECT_EQ(fs::path(written[2]).filename(), "set.qvt.vol1+1.par2");
        // One slice per volume: each recovery file is about one volume.
        EXPECT_GT(fs::file_size(written[1]), uint64_t(kVolume));
        EXPECT_LT(fs::file_size(written[1]), uint64_t(kVolume) + 4096u);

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
            EXPECT_EQ(r.Message(), "3 volumes are damaged or missing (set_001.qvt, set_003.qvt and set.qvt) and the "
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
        EXPECT_EQ(FolderEntries(set.dir), expected);
    }
}

TEST(Recovery, RepairMessageNamesVolumesAndRecoveryFiles) {
    TempFolder tmp;
    TSet set(tmp.File("s/"), kFiveVolumes, kVolume);
    recovery::CreateRecoveryFiles(set.archive, set.volumes, 3, false);
    Damage(set.volumes[1], TDamage::Deleted);
    Damage(set.volumes[3], TDamage::Flipped);
    const TRepairResult r = recovery::RepairSet(set.archive);
    EXPECT_EQ(r.Message(), "repaired set_002.qvt and set_004.qvt from set.qvt.vol0+1.par2 and set.qvt.vol1+1.par2");
    EXPECT_TRUE(set.Whole());
}

TEST(Recovery, SetOfOneVolume) {
    for (TDamage how : {TDamage::Deleted, TDamage::Flipped, TDamage::Truncated}) {
        TempFolder tmp;
        TSet set(tmp.File("s/"), 5000, kVolume);
        ASSERT_EQ(set.volumes.size(), 1u);
        recovery::CreateRecoveryFiles(set.archive, set.volumes, 1, false);
        Damage(set.archive, how);
        EXPECT_EQ(recovery::RepairSet(set.archive).State, TRepairResult::rsRepaired);
        EXPECT_TRUE(set.Whole());
    }
}

// A recovery file damaged anywhere is used packet by packet: the slice whose
// MD5 fails is passed over, the packets that pass still serve.
TEST(Recovery, DamagedRecoveryFiles) {
    TempFolder tmp;
    TSet set(tmp.File("s/"), 3 * 65536 + 2000, 65536);
    ASSERT_EQ(set.volumes.size(), 4u);
    const auto written = recovery::CreateRecoveryFiles(set.archive, set.volumes, 2, false);
    const std::string vol0 = written[1], vol1 = written[2];
    // The slice of vol0 garbled; the index gone; vol1 cut behind its slice
    // (its copies of the other packets lost).
    std::string bytes = ReadFile(vol0);
    bytes[100] = static_cast<char>(bytes[100] ^ 1);
    WriteFile(vol0, bytes);
    fs::remove(written[0]);
    fs::resize_file(vol1, 64 + 4 + 65536 + 10);
    Damage(set.volumes[2], TDamage::Deleted);
    // vol0's critical packets describe the set; vol1's slice rebuilds it.
    TRepairResult r = recovery::RepairSet(set.archive);
    ASSERT_EQ(r.State, TRepairResult::rsRepaired) << r.Message();
    EXPECT_EQ(r.Used, std::vector<std::string>{"set.qvt.vol1+1.par2"});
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
    TempFolder tmp;
    TSet set(tmp.File("s/"), 65536 + 1000, 65536);
    ASSERT_EQ(set.volumes.size(), 2u);
    fs::remove(set.volumes[0]);
    // A recovery set whose other file lies above the folder: packets that
    // pass every check, but the set is not used.
    for (const std::string evil : {"../outside.bin", "/tmp/outside.bin", "sub/../../outside.bin"}) {
        SCOPED_TRACE(evil);
        WriteFile(set.dir + "evil.par2",
                  MakePar2({{{set.Name(0), set.content[set.Name(0)]}, {evil, RandomBytes(1000, 9)}}, 0, Exponents(2)}));
        const TRepairResult r = recovery::RepairSet(set.archive);
        EXPECT_EQ(r.State, TRepairResult::rsNoRecovery);
        ASSERT_EQ(r.Warnings.size(), 1u);
        EXPECT_NE(r.Warnings[0].find("refused the file name \"" + evil + "\""), std::string::npos) << r.Warnings[0];
        EXPECT_FALSE(fs::exists(set.dir + set.Name(0)));
        EXPECT_FALSE(fs::exists(tmp.File("outside.bin")));
    }
}

TEST(Recovery, NewRecoveryFilesReplaceOldOnes) {
    TempFolder tmp;
    TSet set(tmp.File("s/"), 2 * 65536 + 1000, 65536);
    recovery::CreateRecoveryFiles(set.archive, set.volumes, 12, false);
    EXPECT_TRUE(fs::exists(set.dir + "set.qvt.vol11+01.par2"));
    recovery::CreateRecoveryFiles(set.archive, set.volumes, 1, false);
    std::vector<std::string> pars;
    for (const std::string& e : FolderEntries(set.dir))
        if (e.find(".par2") != std::string::npos) pars.push_back(e);
    EXPECT_EQ(pars, (std::vector<std::string>{"set.qvt.par2", "set.qvt.vol0+1.par2"}));
    recovery::RemoveRecoveryFiles(set.archive, set.volumes);
    EXPECT_FALSE(fs::exists(set.dir + "set.qvt.par2"));
    EXPECT_FALSE(fs::exists(set.dir + "set.qvt.vol0+1.par2"));
    EXPECT_EQ(recovery::RepairSet(set.archive).State, TRepairResult::rsNoRecovery);
}

// par2cmdline verifies our recovery files and repairs our damaged set.
TEST(RecoveryPeers, Par2UsesOurFiles) {
    if (!HaveTool("par2")) GTEST_SKIP() << "par2 is not installed";
    TempFolder tmp;
    TSet set(tmp.File("s/"), 5 * 65536 + 777, 65536);
    ASSERT_EQ(set.volumes.size(), 6u);
    recovery::CreateRecoveryFiles(set.archive, set.volumes, 2, false);
    std::string out = Par2(set.dir, "verify set.qvt.par2");
    EXPECT_TRUE(Par2Ok(out)) << out;
    Damage(set.volumes[1], TDamage::Deleted);
    Damage(set.volumes[5], TDamage::Flipped);
    out = Par2(set.dir, "repair set.qvt.par2");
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
        {"slice = volume", "-s65536 -c2", {{1, TDamage::Deleted}, {5, TDamage::Flipped}}},
        // par2 default: 2000 slices, here of 200 bytes; 5% of them.
        {"small slices", "-r5", {{0, TDamage::Flipped}, {5, TDamage::Deleted}}},
        {"small slices, one truncated", "-s8000 -c8", {{3, TDamage::Truncated}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        TSet set(tmp.File("s/"), 5 * 65536 + 777, 65536);
        const std::string out = Par2(set.dir, "create -q " + c.create + " set.par2" + set.VolumeList());
        ASSERT_TRUE(Par2Ok(out)) << out;
        for (const auto& [index, how] : c.damage) Damage(set.volumes[index], how);
        const TRepairResult r = recovery::RepairSet(set.archive);
        ASSERT_EQ(r.State, TRepairResult::rsRepaired) << r.Message();
        EXPECT_TRUE(set.Whole());
    }
}

// Recovery slices whose exponents differ by 65,535 weigh every slice alike:
// twenty-one of them and one other (the highest exponent, tried last)
// rebuild two lost slices only when the choice moves on past all of them.
TEST(Recovery, SingularChoicesMakeWayForOtherSlices) {
    TempFolder tmp;
    TSet set(tmp.File("s/"), 65536 + 1000, 65536);
    std::vector<uint32_t> exponents;
    for (uint32_t j = 0; j <= 20; ++j) exponents.push_back(65535 * j);
    exponents.push_back(65535 * 20 + 7);
    WriteFile(set.dir + "alike.par2", MakePar2({{{set.Name(0), set.content[set.Name(0)]}}, 32768, exponents}));
    fs::remove(set.volumes[0]);
    const TRepairResult r = recovery::RepairSet(set.archive);
    EXPECT_EQ(r.State, TRepairResult::rsRepaired) << r.Message();
    EXPECT_TRUE(set.Whole());
}
