// A repair touches only its own set: recovery files of other data, older
// ones of the same name, hostile ones and partial ones never make a set
// worse, never write a name that is not the set's volume, and never leave a
// failing set reported as whole; every recovery file that describes the set
// is used; hostile sizes and long solves end promptly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "recovery/Recovery.h"
#include "tests/common/TestSupport.h"
#include "tests/recovery/RecoverySupport.h"

namespace {

using namespace recovery_test;
using recovery::TRepairResult;

std::string Q(const std::string& s) {
    return ShellQuote(s);
}

// qvt split of `bytes` seeded data as FOLDER/f into 64 KiB volumes (68 KiB
// with recovery volumes, whose packets must fit beside their slice within the
// size), with extra options; the volumes and their content.
TSet Split(const std::string& folder, size_t bytes, uint32_t seed, const std::string& options = "") {
    fs::create_directories(folder);
    WriteFile(folder + "f", RandomBytes(bytes, seed));
    const std::string size = options.find("-r") == std::string::npos ? "64K" : "68K";
    const TRun r = Qvt("split " + Q(folder + "f") + " -s " + size + " -q " + options);
    EXPECT_EQ(r.status, 0) << r.out;
    fs::remove(folder + "f");
    return TSet::Existing(folder, "f");
}

// The names of the folder's files whose name holds `part`.
std::vector<std::string> Named(const std::string& folder, const std::string& part) {
    std::vector<std::string> names;
    for (const std::string& e : FolderEntries(folder))
        if (e.find(part) != std::string::npos) names.push_back(e);
    return names;
}

void Flip(const std::string& path, size_t at) {
    std::string bytes = ReadFile(path);
    bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
    WriteFile(path, bytes);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// Another set's recovery files, copied beside a set of the same name and
// sizes, describe other data: test, repair and merge leave a sound set as it
// is (they once turned it into the other data, exit 0), and a damaged one
// too.
TEST(RepairSafety, RecoveryFilesOfOtherDataChangeNothing) {
    TempFolder tmp;
    TSet a = Split(tmp.File("a/"), 300000, 1);
    TSet b = Split(tmp.File("b/"), 300000, 2, "-r 5");
    ASSERT_EQ(a.volumes.size(), b.volumes.size());
    for (const std::string& par : Named(b.dir, ".par2")) fs::copy_file(b.dir + par, a.dir + par);
    TRun r = Qvt("test " + Q(a.archive));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(a.Whole());
    r = Qvt("repair " + Q(a.archive));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "describe other data")) << r.out;
    EXPECT_TRUE(a.Whole());

    // Damaged, the set stays as it was: the other data is no repair of it.
    Flip(a.volumes[2], 1000);
    const auto damaged = a.Snapshot();
    r = Qvt("repair " + Q(a.archive));
    EXPECT_EQ(r.status, 1) << r.out;
    r = Qvt("merge " + Q(a.archive) + " -d " + Q(tmp.File("out")));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(a.Snapshot() == damaged);
    EXPECT_FALSE(fs::exists(tmp.File("out/f")));
}

// One recovery file of another set under the name of ours: the set checks
// (it once said "5 volumes are damaged or missing ... can rebuild 1" of an
// intact set, exit 1), and merge writes its file.
TEST(RepairSafety, AForeignFileAmongOursIsPassedOver) {
    TempFolder tmp;
    TSet a = Split(tmp.File("a/"), 300000, 3, "-r 1");
    TSet b = Split(tmp.File("b/"), 300000, 4, "-r 1");
    const std::vector<std::string> first = Named(b.dir, "vol0+1");
    ASSERT_EQ(first.size(), 1u);
    fs::copy_file(b.dir + first[0], a.dir + first[0], fs::copy_options::overwrite_existing);
    for (const char* command : {"repair", "test"}) {
        const TRun r = Qvt(std::string(command) + " " + Q(a.archive));
        EXPECT_EQ(r.status, 0) << command << ": " << r.out;
        EXPECT_FALSE(Contains(r.out, "damaged")) << command << ": " << r.out;
    }
    const TRun merged = Qvt("merge " + Q(a.archive) + " -d " + Q(tmp.File("out")));
    EXPECT_EQ(merged.status, 0) << merged.out;
    EXPECT_TRUE(ReadFile(tmp.File("out/f")) == RandomBytes(300000, 3));
    EXPECT_TRUE(a.Whole());
}

// A recovery file may name any file: only the set's own volumes are ever
// written, never through a linked folder, and test writes nothing. It once
// wrote .bashrc, notes.txt and sub/new.sh (sub a link to elsewhere), and
// made the last volume 0 bytes long.
TEST(RepairSafety, RecoveryFilesWriteOnlyTheSetsVolumes) {
    TempFolder tmp;
    TSet set = Split(tmp.File("s/"), 200000, 5, "-r 1");
    fs::create_directories(tmp.File("elsewhere"));
    fs::create_directory_symlink(tmp.File("elsewhere"), set.dir + "sub");
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"f.qvt", ""}, {".bashrc", "echo owned\n"}, {"notes.txt", "notes\n"}, {"sub/new.sh", "echo owned\n"}};
    WriteFile(set.dir + "evil.par2", MakePar2({hostile, 16, Exponents(4)}));
    // The same, with the set's volumes as they are: a set proven the set's,
    // that also names other files.
    std::vector<std::pair<std::string, std::string>> mixed;
    for (size_t i = 0; i < set.volumes.size(); ++i) mixed.push_back({set.Name(i), set.content[set.Name(i)]});
    mixed.push_back({".bashrc", "echo owned\n"});
    WriteFile(set.dir + "mixed.par2", MakePar2({mixed, 0, Exponents(3)}));
    const auto before = set.Snapshot();

    TRun r = Qvt("test " + Q(set.archive));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(set.Snapshot() == before);

    fs::remove(set.volumes[1]);
    r = Qvt("repair " + Q(set.archive));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "repaired f_002.qvt")) << r.out;
    EXPECT_TRUE(set.Whole());
    for (const char* name : {".bashrc", "notes.txt", "sub/new.sh"}) EXPECT_FALSE(fs::exists(set.dir + name)) << name;
    EXPECT_TRUE(FolderEntries(tmp.File("elsewhere")).empty());
    EXPECT_EQ(set.Snapshot(), before);
}

// A slice size of 2^62 is refused at once (its zero padding was hashed
// byte by byte, about forever), and an elimination over thousands of
// slices ends soon after Ctrl-C, leaving the set as it was.
TEST(RepairSafety, HostileSizesAndLongSolvesEndPromptly) {
    TempFolder tmp;
    // The last volume about 12 KiB: 3,000 slices of 4 bytes.
    TSet set = Split(tmp.File("s/"), 2 * 65536 + 11500, 6);
    const std::string last = set.content["f.qvt"];
    ASSERT_GT(last.size(), 11000u);
    TPar2Spec huge{{{"f.qvt", last}}, 0, {}};
    huge.DeclaredSliceSize = uint64_t(1) << 62;
    WriteFile(set.dir + "huge.par2", MakePar2(huge));
    Flip(set.archive, 100);
    TRun r;
    r.status = RunCommand("timeout -s KILL 60 " + Q(QVT_CLI_PATH) + " test " + Q(set.archive) + " </dev/null 2>&1", &r.out);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "huge.par2: its slice size of 4611686018427387904 bytes exceeds its largest file")) << r.out;
    fs::remove(set.dir + "huge.par2");

    // Every other exponent: no run of consecutive ones, so the slices are
    // solved by elimination, which takes many seconds at this size.
    std::vector<uint32_t> gaps;
    for (uint32_t e = 0; gaps.size() < last.size() / 4 + 8; e += 2) gaps.push_back(e);
    TPar2Spec slow{{{"f.qvt", last}}, 4, gaps};
    slow.Junk = true;
    WriteFile(set.dir + "slow.par2", MakePar2(slow));
    fs::remove(set.archive);
    const auto before = set.Snapshot();
    const auto start = std::chrono::steady_clock::now();
    r.status = RunCommand("timeout -k 1 -s KILL 60 timeout --preserve-status -s INT 2 " + Q(QVT_CLI_PATH) +
                              " repair " + Q(set.archive) + " -q </dev/null 2>&1",
                          &r.out);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 130) << r.out;
    EXPECT_LT(seconds, 10) << r.out;
    EXPECT_TRUE(set.Snapshot() == before);
    EXPECT_TRUE(Named(set.dir, ".tmp").empty());
}

// Recovery files of an older set of the same name lose to the set: a
// sound set is never "repaired" back (merge once wrote the OLD file), and a
// damaged one is not turned into the older one either.
TEST(RepairSafety, AnOlderSetsRecoveryFilesNeverBringItBack) {
    if (!HaveTool("par2")) GTEST_SKIP() << "par2 is not installed";
    TempFolder tmp;
    const std::string dir = tmp.File("s/");
    TSet old = Split(dir, 5 * 65536, 7);
    std::string out;
    ASSERT_EQ(RunCommand("cd " + Q(dir) + " && par2 create -q -q -s4096 -c10 f.qvt.par2" + old.VolumeList(), &out), 0) << out;
    std::string data = RandomBytes(5 * 65536, 7);
    for (size_t i = 0; i < 100; ++i) data[150000 + i] = static_cast<char>(data[150000 + i] ^ 0x55);
    WriteFile(dir + "f", data);
    TRun r = Qvt("split " + Q(dir + "f") + " -s 64K -q -f");
    ASSERT_EQ(r.status, 0) << r.out;
    fs::remove(dir + "f");
    const TSet fresh = TSet::Existing(dir, "f");
    r = Qvt("merge " + Q(fresh.archive) + " -d " + Q(tmp.File("out")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadFile(tmp.File("out/f")) == data);
    EXPECT_TRUE(fresh.Whole());
}

TEST(RepairSafety, AnOlderSetsRecoveryFilesNeverTurnADamagedSetIntoIt) {
    TempFolder tmp;
    const std::string dir = tmp.File("s/");
    TSet old(dir, 4 * 65536, 65536, 8, "f");
    recovery::CreateRecoveryFiles(old.archive, old.volumes, 5, false);
    std::string data = old.data;
    data[100000] = static_cast<char>(data[100000] ^ 1);
    for (const std::string& v : old.volumes) fs::remove(v);
    TSet fresh(dir, 0, 65536, 8, "f", data);
    fs::remove(fresh.volumes[3]);
    const auto before = fresh.Snapshot();
    const TRepairResult r = recovery::RepairSet(fresh.archive);
    EXPECT_EQ(r.State, TRepairResult::rsUnrepaired) << r.Message();
    EXPECT_TRUE(Contains(r.Message(), "lists other items than the set's directory")) << r.Message();
    EXPECT_TRUE(fresh.Snapshot() == before);
}

// Every recovery set that describes the set is used, alone or one after the
// other; volumes that none covers are named, and the failure is not called
// success.
TEST(RepairSafety, EveryRecoverySetOfTheSetIsUsed) {
    if (!HaveTool("par2")) GTEST_SKIP() << "par2 is not installed";
    TempFolder tmp;
    std::string out;
    {
        SCOPED_TRACE("ours beside par2's small slices, which alone rebuild too little");
        TSet set = Split(tmp.File("a/"), 5 * 65536, 9, "-r 2");
        ASSERT_EQ(RunCommand("cd " + Q(set.dir) + " && par2 create -q -q -s4096 -c4 other.par2" + set.VolumeList(), &out), 0)
            << out;
        fs::remove(set.volumes[2]);
        const TRun r = Qvt("repair " + Q(set.archive));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(set.Whole());
    }
    {
        SCOPED_TRACE("one after the other: par2's set over one volume, then ours");
        TSet set = Split(tmp.File("b/"), 5 * 65536, 10, "-r 1");
        // One slice as large as the volume (a multiple of 4, as volumes that
        // leave room for recovery packets are).
        const std::string slice = std::to_string(fs::file_size(set.volumes[2]));
        ASSERT_EQ(RunCommand("cd " + Q(set.dir) + " && par2 create -q -q -s" + slice + " -c1 third.par2 f_003.qvt", &out),
                  0)
            << out;
        fs::remove(set.volumes[1]);
        fs::remove(set.volumes[2]);
        const TRun r = Qvt("repair " + Q(set.archive));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(set.Whole());
    }
    {
        SCOPED_TRACE("par2's set over the last volume only");
        TSet set = Split(tmp.File("c/"), 5 * 65536, 11);
        ASSERT_EQ(RunCommand("cd " + Q(set.dir) + " && par2 create -q -q -c1 last.par2 f.qvt", &out), 0) << out;
        fs::remove(set.volumes[1]);
        fs::remove(set.volumes[2]);
        TRun r = Qvt("repair " + Q(set.archive));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Contains(r.out, "f_002.qvt and f_003.qvt are not covered")) << r.out;
        r = Qvt("test " + Q(set.archive));
        EXPECT_EQ(r.status, 1) << r.out;
    }
}

// More than 4,096 missing slices (the old limit): 4,125 slices of 4 bytes
// rebuild a lost last volume.
TEST(RepairSafety, ThousandsOfMissingSlices) {
    TempFolder tmp;
    TSet set = Split(tmp.File("s/"), 65536 + 16400, 12);
    const std::string last = set.content["f.qvt"];
    const uint32_t slices = static_cast<uint32_t>((last.size() + 3) / 4);
    ASSERT_GT(slices, 4096u);
    WriteFile(set.dir + "small.par2", MakePar2({{{"f.qvt", last}}, 4, Exponents(slices + 2)}));
    fs::remove(set.archive);
    const TRepairResult r = recovery::RepairSet(set.archive);
    EXPECT_EQ(r.State, TRepairResult::rsRepaired) << r.Message();
    EXPECT_TRUE(set.Whole());
}

// Recovery files made for two of three volumes, the third damaged: the
// repair names the volume they do not cover and fails (it once said "all 2
// volumes check ... nothing to repair", exit 0).
TEST(RepairSafety, VolumesTheRecoveryFilesDoNotCoverAreNamed) {
    if (!HaveTool("par2")) GTEST_SKIP() << "par2 is not installed";
    TempFolder tmp;
    TSet set = Split(tmp.File("s/"), 2 * 65536 + 3000, 13);
    ASSERT_EQ(set.volumes.size(), 3u);
    std::string out;
    ASSERT_EQ(RunCommand("cd " + Q(set.dir) + " && par2 create -q -q -c1 two.par2 f_001.qvt f_002.qvt", &out), 0) << out;
    Flip(set.archive, 10);
    TRun r = Qvt("repair " + Q(set.archive));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "the set fails its checks")) << r.out;
    EXPECT_TRUE(Contains(r.out, "f.qvt is not covered by the recovery files")) << r.out;
    r = Qvt("test " + Q(set.archive));
    EXPECT_EQ(r.status, 1) << r.out;
}

// A set of more volumes than the process may hold open files repairs: the
// volumes are opened as their data is needed.
TEST(RepairSafety, MoreVolumesThanOpenFiles) {
    TempFolder tmp;
    TSet set(tmp.File("s/"), 299 * 65536, 65536, 14);
    ASSERT_EQ(set.volumes.size(), 300u);
    recovery::CreateRecoveryFiles(set.archive, set.volumes, 2, false);
    fs::remove(set.volumes[10]);
    fs::remove(set.volumes[200]);
    TRun r;
    r.status = RunCommand("ulimit -n 64 && " + Q(QVT_CLI_PATH) + " repair " + Q(set.archive) + " </dev/null 2>&1", &r.out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(set.Whole());
}
