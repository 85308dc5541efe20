// The qvt commands of recovery volumes, run as a program on real sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tests/common/TestSupport.h"
#include "tests/recovery/RecoverySupport.h"

namespace {

namespace fs = std::filesystem;

using recovery_test::Qvt;
using recovery_test::TRun;

std::vector<std::string> Par2Files(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& e : FolderEntries(folder))
        if (e.size() > 5 && e.substr(e.size() - 5) == ".par2") names.push_back(e);
    return names;
}

void Flip(const std::string& path, size_t at) {
    std::string bytes = ReadFile(path);
    bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
    WriteFile(path, bytes);
}

} // namespace

TEST(RecoveryCli, SplitWithRecoveryThenMergeAndTestRepair) {
    TempFolder tmp;
    const std::string data = RandomBytes(300000, 3);
    const std::string file = tmp.File("f.dat");
    WriteFile(file, data);
    // 68K: each recovery file must fit the size too, and at 64K no volume would be left.
    TRun r = Qvt("split " + ShellQuote(file) + " -s 68K --recovery 2 -q");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Par2Files(tmp.Path()), (std::vector<std::string>{"f.qvt.par2", "f.qvt.vol0+1.par2", "f.qvt.vol1+1.par2"}));
    if (HaveTool("par2")) {
        std::string out;
        EXPECT_EQ(RunCommand("cd " + ShellQuote(tmp.Path()) + " && par2 verify f.qvt.par2", &out), 0) << out;
    }

    // Two volumes lost: merge rebuilds them and says so.
    fs::remove(tmp.File("f_002.qvt"));
    Flip(tmp.File("f_004.qvt"), 1000);
    r = Qvt("merge " + ShellQuote(tmp.File("f.qvt")) + " -d " + ShellQuote(tmp.File("out")) + " -q");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("f.qvt: repaired f_002.qvt and f_004.qvt from f.qvt.vol0+1.par2 and f.qvt.vol1+1.par2"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ReadFile(tmp.File("out/f.dat")) == data);

    // test too; the last volume among the damaged.
    fs::resize_file(tmp.File("f.qvt"), 100);
    r = Qvt("test " + ShellQuote(tmp.File("f.qvt")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("repaired f.qvt from f.qvt.vol0+1.par2"), std::string::npos) << r.out;

    // More damage than recovery: said, nothing changed, the merge fails.
    fs::remove(tmp.File("f_001.qvt"));
    fs::remove(tmp.File("f_002.qvt"));
    Flip(tmp.File("f_003.qvt"), 5);
    const std::string damaged = ReadFile(tmp.File("f_003.qvt"));
    r = Qvt("repair " + ShellQuote(tmp.File("f.qvt")));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("3 volumes are damaged or missing (f_001.qvt, f_002.qvt and f_003.qvt) and the recovery "
                         "files can rebuild 2 of them; the files were left as they were"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(tmp.File("f_001.qvt")));
    EXPECT_TRUE(ReadFile(tmp.File("f_003.qvt")) == damaged);
}

// The digests of the volumes are taken while the split writes the next
// ones, but the local header of each item is written again once the item is
// done, often in a volume the split has moved on from: the recovery files
// must describe the volumes as published. Items of several sizes, stored and
// deflated; par2cmdline verifies them and rebuilds the first volume (its
// header patched last) and one in the middle from them.
TEST(RecoveryCli, SplitOfSeveralItemsIsDescribedAsPublished) {
    if (!HaveTool("par2")) GTEST_SKIP() << "par2 is not installed";
    for (const char* level : {"0", "6"}) {
        SCOPED_TRACE(std::string("level ") + level);
        TempFolder tmp;
        fs::create_directories(tmp.File("in"));
        WriteFile(tmp.File("in/a.bin"), RandomBytes(150000, 11));
        WriteFile(tmp.File("in/b.txt"), "ten bytes!");
        WriteFile(tmp.File("in/c.bin"), RandomBytes(90000, 12));
        std::string text;
        for (int i = 0; i < 8000; ++i) text += "line " + std::to_string(i % 97) + " of a text that packs well\n";
        WriteFile(tmp.File("in/d.txt"), text);
        TRun r = Qvt("split " + ShellQuote(tmp.File("in")) + " -o " + ShellQuote(tmp.File("set.qvt")) +
                     " -s 68K -r 2 -l " + level + " -q");
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_TRUE(fs::exists(tmp.File("set_003.qvt")));
        std::string out;
        EXPECT_EQ(RunCommand("cd " + ShellQuote(tmp.Path()) + " && par2 verify -q set.qvt.par2", &out), 0) << out;
        const std::string first = ReadFile(tmp.File("set_001.qvt")), middle = ReadFile(tmp.File("set_003.qvt"));
        fs::remove(tmp.File("set_001.qvt"));
        fs::remove(tmp.File("set_003.qvt"));
        EXPECT_EQ(RunCommand("cd " + ShellQuote(tmp.Path()) + " && par2 repair -q set.qvt.par2", &out), 0) << out;
        EXPECT_TRUE(ReadFile(tmp.File("set_001.qvt")) == first);
        EXPECT_TRUE(ReadFile(tmp.File("set_003.qvt")) == middle);
    }
}

TEST(RecoveryCli, PercentRoundsUpAndResplitDropsOldRecoveryFiles) {
    TempFolder tmp;
    const std::string file = tmp.File("g.dat");
    WriteFile(file, RandomBytes(11 * 65536 - 5000, 4)); // 11 volumes
    TRun r = Qvt("split " + ShellQuote(file) + " -s 68K -r 10% -q");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Par2Files(tmp.Path()), (std::vector<std::string>{"g.qvt.par2", "g.qvt.vol0+1.par2", "g.qvt.vol1+1.par2"}));
    // A new set of that name: the old recovery files would describe another set.
    r = Qvt("split " + ShellQuote(file) + " -s 128K -f -q");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Par2Files(tmp.Path()).empty());
}

TEST(RecoveryCli, ProtectAndRepairAnotherToolsSet) {
    if (!HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    TempFolder tmp;
    const std::string data = RandomBytes(200000, 5);
    WriteFile(tmp.File("p.dat"), data);
    std::string out;
    ASSERT_EQ(RunCommand("cd " + ShellQuote(tmp.Path()) + " && zip -q -0 -s 64k p.zip p.dat", &out), 0) << out;
    ASSERT_TRUE(fs::exists(tmp.File("p.z01")));
    TRun r = Qvt("protect " + ShellQuote(tmp.File("p.zip")) + " -q");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Par2Files(tmp.Path()), (std::vector<std::string>{"p.zip.par2", "p.zip.vol0+1.par2"}));
    const std::string z02 = ReadFile(tmp.File("p.z02"));
    fs::remove(tmp.File("p.z02"));
    r = Qvt("repair " + ShellQuote(tmp.File("p.zip")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("p.zip: repaired p.z02 from p.zip.vol0+1.par2"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadFile(tmp.File("p.z02")) == z02);
    r = Qvt("repair " + ShellQuote(tmp.File("p.zip")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("all 4 volumes check against the recovery files; nothing to repair"), std::string::npos)
        << r.out;
}

TEST(RecoveryCli, BadUse) {
    TempFolder tmp;
    WriteFile(tmp.File("h.dat"), RandomBytes(1000, 6));
    for (const char* amount : {"0", "x", "150%", "-1", "%"}) {
        SCOPED_TRACE(amount);
        const TRun r = Qvt("split " + ShellQuote(tmp.File("h.dat")) + " -s 64K -r " + ShellQuote(amount));
        EXPECT_EQ(r.status, 2) << r.out;
    }
    EXPECT_EQ(Qvt("merge x.qvt -r 2").status, 2);
    EXPECT_FALSE(fs::exists(tmp.File("h.qvt")));
    // Repair without recovery files says so and fails.
    ASSERT_EQ(Qvt("split " + ShellQuote(tmp.File("h.dat")) + " -s 64K -q").status, 0);
    const TRun r = Qvt("repair " + ShellQuote(tmp.File("h.qvt")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("no recovery files for the set were found beside it"), std::string::npos) << r.out;
}

// Every file a split with recovery volumes writes fits the size: volumes,
// recovery files and index. par2cmdline verifies and repairs the set.
TEST(RecoveryCli, EveryFileOfASplitWithRecoveryFitsTheSize) {
    TempFolder tmp;
    const std::string data = RandomBytes(55000000, 7); // three volumes of 25 MB
    WriteFile(tmp.File("m.dat"), data);
    TRun r = Qvt("split " + ShellQuote(tmp.File("m.dat")) + " -s 25MB -r 2 -q");
    ASSERT_EQ(r.status, 0) << r.out;
    // Three volumes, the index and two recovery files, whatever their names.
    std::vector<std::string> written = FolderEntries(tmp.Path()), recoveryFiles;
    written.erase(std::find(written.begin(), written.end(), "m.dat"));
    std::string index;
    for (const std::string& f : written) {
        EXPECT_LE(fs::file_size(tmp.File(f)), 25000000u) << f;
        if (!f.ends_with(".par2")) continue;
        if (f.find(".vol") == std::string::npos) index = f;
        else recoveryFiles.push_back(f);
    }
    EXPECT_EQ(written.size(), 6u);
    ASSERT_EQ(recoveryFiles.size(), 2u);
    ASSERT_FALSE(index.empty());
    // The volumes shrink by no more than the recovery files need.
    for (const std::string& f : recoveryFiles) EXPECT_GT(fs::file_size(tmp.File(f)), 25000000u - 4) << f;

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "par2cmdline runs the same in either build; with 25 MB slices it takes seconds";
#endif
    if (!HaveTool("par2")) GTEST_SKIP() << "par2 missing";
    // One run verifies (the intact volume is found whole) and repairs with
    // both recovery files.
    const std::string second = ReadFile(tmp.File("m_002.qvt"));
    const std::string last = ReadFile(tmp.File("m.qvt"));
    fs::remove(tmp.File("m_002.qvt"));
    Flip(tmp.File("m.qvt"), 5000);
    std::string out;
    ASSERT_EQ(RunCommand("cd " + ShellQuote(tmp.Path()) +
                             " && par2 repair " + ShellQuote(index) + " >log; s=$?; tr '\\r' '\\n' <log; rm log; exit $s",
                         &out),
              0)
        << out;
    for (const char* says : {"Target: \"m_001.qvt\" - found.", "Target: \"m_002.qvt\" - missing.",
                             "File: \"m.qvt\" - no data found.", "2 recovery blocks will be used", "Repair complete."})
        EXPECT_NE(out.find(says), std::string::npos) << says << "\n" << out;
    EXPECT_TRUE(ReadFile(tmp.File("m_002.qvt")) == second);
    EXPECT_TRUE(ReadFile(tmp.File("m.qvt")) == last);
}

// A size too small for the recovery files is refused before anything is
// written, naming the smallest that fits; that one fits, a byte less not.
// A stream that outgrows the room kept gets no recovery files, and says so.
TEST(RecoveryCli, RecoveryFilesThatCannotFitAreRefused) {
    TempFolder tmp;
    const std::string file = ShellQuote(tmp.File("s.dat"));
    WriteFile(tmp.File("s.dat"), RandomBytes(2000000, 8));
    TRun r = Qvt("split " + file + " -s 64K -r 2");
    ASSERT_EQ(r.status, 2) << r.out;
    const std::string says = "the smallest size that fits is ";
    const size_t at = r.out.find(says);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(FolderEntries(tmp.Path()), std::vector<std::string>{"s.dat"});
    std::string digits;
    for (size_t i = at + says.size(); i < r.out.size() && (std::isdigit(static_cast<unsigned char>(r.out[i])) || r.out[i] == ','); ++i)
        if (r.out[i] != ',') digits += r.out[i];
    const int64_t smallest = std::stoll(digits);
    EXPECT_EQ(Qvt("split " + file + " -r 2 -s " + std::to_string(smallest - 1)).status, 2);
    r = Qvt("split " + file + " -r 2 -q -s " + std::to_string(smallest));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const std::string& f : FolderEntries(tmp.Path())) {
        if (f == "s.dat") continue;
        EXPECT_LE(static_cast<int64_t>(fs::file_size(tmp.File(f))), smallest) << f;
    }

    // From a pipe: room is kept for what 68K leaves beyond the smallest
    // volume, some 14 volumes' packets.
    const std::string pipe = "cd " + ShellQuote(tmp.Path()) + " && " + ShellQuote(QVT_CLI_PATH) +
                             " split - -o p.qvt -s 68K -r 1 -q <s.dat 2>&1";
    r.status = RunCommand(pipe, &r.out);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("p.qvt: a recovery volume for its 31 volumes would take"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the set was written, but without recovery volumes"), std::string::npos) << r.out;
    for (const std::string& f : Par2Files(tmp.Path())) EXPECT_NE(f.rfind("p.", 0), 0u) << f;
    EXPECT_EQ(Qvt("test -q " + ShellQuote(tmp.File("p.qvt"))).status, 0);
}
