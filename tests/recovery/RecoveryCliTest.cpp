// The qvt commands of recovery volumes, run as a program on real sets.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/common/TestSupport.h"

namespace {

namespace fs = std::filesystem;

struct TRun {
    int status;
    std::string out;
};

TRun Qvt(const std::string& args) {
    TRun r;
    r.status = RunCommand(ShellQuote(QVT_CLI_PATH) + " " + args + " </dev/null 2>&1", &r.out);
    return r;
}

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
    TRun r = Qvt("split " + ShellQuote(file) + " -s 64K --recovery 2 -q");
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

TEST(RecoveryCli, PercentRoundsUpAndResplitDropsOldRecoveryFiles) {
    TempFolder tmp;
    const std::string file = tmp.File("g.dat");
    WriteFile(file, RandomBytes(11 * 65536 - 5000, 4)); // 11 volumes
    TRun r = Qvt("split " + ShellQuote(file) + " -s 64K -r 10% -q");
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
