// AddFiles from end to end: what the search selects is what lands in the
// archive, checked with Python's zipfile as an independent reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"
#include "tests/common/TestSupport.h"

namespace {

// The names and contents of an archive as Python's zipfile reads them, one
// "name=content" line each, in directory order; "error" when it cannot.
std::string ZipfileListing(const std::string& archive) {
    const std::string script = "import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1])\n"
                               "assert z.testzip() is None\n"
                               "for i in z.infolist(): print(i.filename + '=' + z.read(i).decode())\n";
    std::string out;
    if (RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(archive), &out) != 0) return "error: " + out;
    return out;
}

TEST(AddFiles, TakesInTheSelectionButNeverTheArchiveItself) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    TempFolder tmp;
    const std::string base = tmp.File("base/");
    std::filesystem::create_directories(base + "sub");
    WriteFile(base + "a.txt", "alpha");
    WriteFile(base + "sub/b.txt", "beta");
    WriteFile(base + ".hidden", "hidden");

    // The archive lies in the folder being added and matches the mask.
    const std::string archive = base + "out.zip";
    {
        TArkiva ar;
        ar.SetFileName(archive);
        ar.SetBaseDir(base);
        ar.OpenArchive();
        ar.AddFiles("*.*", faArchive | faReadOnly, "");
        ar.CloseArchive();
    }
    EXPECT_EQ(ZipfileListing(archive), "a.txt=alpha\nsub/b.txt=beta\n");
}

TEST(AddFiles, TheSplittersCallStoresOneFileUnderItsBareName) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    TempFolder tmp;
    const std::string source = tmp.File("data/.big.bin");
    std::filesystem::create_directories(tmp.File("data/inner"));
    WriteFile(source, "payload");
    WriteFile(tmp.File("data/inner/other.bin"), "not this");
    const std::string archive = tmp.File("out/set.qvt");
    std::filesystem::create_directories(tmp.File("out"));
    {
        TArkiva ar;
        ar.Options().SetStorePath(spNoPath);
        ar.Options().SetOEMFileNames(true);
        ar.SetCompressionMode(0);
        ar.SetFileName(archive);
        ar.SetBaseDir(tmp.File("data"));
        ar.OpenArchive();
        ar.AddFiles(source, 10431, "");
        ar.CloseArchive();
    }
    EXPECT_EQ(ZipfileListing(archive), ".big.bin=payload\n");
}

// A search that fails (here in a handler) ends AddFiles with its bracket
// cancelled: the items it had gathered are forgotten, so neither a later
// close nor a later bracket writes them.
TEST(AddFiles, AFailedSearchCancelsItsBracket) {
    TempFolder tmp;
    const std::string base = tmp.File("base/");
    std::filesystem::create_directories(base);
    WriteFile(base + "a.txt", "alpha");
    WriteFile(base + "b.txt", "beta");
    const std::string archive = tmp.File("out.zip");
    {
        TArkiva ar;
        ar.SetFileName(archive);
        ar.OpenArchive(fmCreate);
        ar.CloseArchive();
    }
    const std::string before = ReadFile(archive);

    TArkiva ar;
    ar.SetFileName(archive);
    ar.SetBaseDir(base);
    int stored = 0;
    ar.OnStoreFile = [&](TAKBaseArchiver*, std::string&, uint32_t&, std::string&, const std::string&) {
        if (++stored == 2) throw std::runtime_error("handler failed");
    };
    ar.OpenArchive();
    EXPECT_THROW(ar.AddFiles("*.txt", faArchive, ""), std::runtime_error);
    EXPECT_EQ(stored, 2);
    EXPECT_FALSE(ar.InUpdate());
    EXPECT_EQ(ar.DirManager()->CurrentList.GetCount(), 0);
    ar.CloseArchive();
    EXPECT_EQ(ReadFile(archive), before);
}

// Files and folders under names of the owner's choosing, in its order, with
// StorePath left at its default (relative to a BaseDir that is not set): the
// names stand as given (the folder "." as the folder it is), the folder
// keeps its mode, the events see each, and the archive itself, named among
// them, stays out.
TEST(AddFiles, NamedFilesKeepTheirNamesAndTheArchiveStaysOut) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    TempFolder tmp;
    const std::string base = tmp.File("base/");
    std::filesystem::create_directories(base + "sub");
    ::chmod((base + "sub").c_str(), 0750);
    WriteFile(base + "a.txt", "alpha");
    WriteFile(base + "sub/b.txt", "beta");
    const std::string archive = base + "out.zip";
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(base);
    std::vector<std::string> confirmed;
    {
        TArkiva ar;
        ar.SetFileName(archive);
        ar.OnConfirmProcessFile = [&](TAKBaseArchiver*, const std::string& name, TAKProcessOperation, bool&) {
            confirmed.push_back(name);
        };
        ar.OpenArchive(fmCreate);
        ar.AddNamedFiles({{base + "sub/b.txt", "top/sub/b.txt"},
                          {".", "top/"},
                          {base + "sub", "top/sub/"},
                          {archive, "out.zip"},
                          {base + "a.txt", "a.txt"}});
        ar.CloseArchive();
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(confirmed, (std::vector<std::string>{base + "sub/b.txt", base, base + "sub/", base + "a.txt"}));
    EXPECT_EQ(ZipfileListing(archive), "top/sub/b.txt=beta\ntop/=\ntop/sub/=\na.txt=alpha\n");
    std::string out;
    const std::string mode = "import sys, zipfile\n"
                             "print(oct(zipfile.ZipFile(sys.argv[1]).getinfo('top/sub/').external_attr >> 16))\n";
    ASSERT_EQ(RunCommand("python3 -c " + ShellQuote(mode) + " " + ShellQuote(archive), &out), 0) << out;
    EXPECT_EQ(out, "0o40750\n");
}

} // namespace
