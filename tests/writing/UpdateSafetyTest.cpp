// Updating archives without losing data: names that differ only in letter
// case, archives that hold one name twice, replacements given up after a
// failure, the old file's times and owner on a replaced item, and sources
// that are not (or no longer) regular files. Judged by Python's zipfile,
// Info-ZIP and 7-Zip.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "container/DirManager.h"
#include "tests/writing/WritingSupport.h"

using namespace writing_test;

namespace {

namespace fs = std::filesystem;

struct Update {
    TempFolder dir;
    std::string archive = dir.File("a.zip");

    std::string Make(const std::string& name, const std::string& content) {
        const std::string path = dir.File(name);
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, content);
        return path;
    }
    // Every member of the archive by Python's zipfile: "name=content" lines
    // in directory order (duplicates read one by one), after testzip.
    std::string Listing() const {
        static const char* const script = "import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "bad = z.testzip()\n"
                                          "if bad: sys.exit('bad member %s' % bad)\n"
                                          "for i in z.infolist(): print(i.filename + '=' + z.read(i).decode())\n";
        std::string out;
        if (RunCommand(Python() + " -c " + ShellQuote(script) + " " + ShellQuote(archive), &out) != 0)
            return "error: " + out;
        return out;
    }
    // `7zz t` passes and reports no error of any kind (a headers error
    // leaves the exit status 0).
    void ExpectSevenZipClean() const {
        std::string out;
        EXPECT_EQ(RunCommand("7zz t " + ShellQuote(archive), &out), 0) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    }
    void ExpectUnzipClean() const {
        std::string out;
        EXPECT_TRUE(UnzipTests(archive, "", &out)) << out;
    }
};

struct FailureLog {
    std::vector<int32_t> Natives;
    std::vector<std::string> Names;
    void Attach(TAKBaseArchiver& a, TAKAction answer) {
        a.OnProcessFileFailure = [this, answer](TAKBaseArchiver*, const std::string& name, TAKProcessOperation,
                                                int32_t native, int32_t, const std::string&, TAKAction& action) {
            Natives.push_back(native);
            Names.push_back(name);
            action = answer;
        };
    }
};

std::vector<uint16_t> ExtraIDs(const std::vector<uint8_t>& extra) {
    std::vector<uint16_t> ids;
    for (size_t p = 0; p + 4 <= extra.size(); p += 4 + (extra[p + 2] | extra[p + 3] << 8))
        ids.push_back(static_cast<uint16_t>(extra[p] | extra[p + 1] << 8));
    return ids;
}

bool Has(const std::vector<uint16_t>& ids, uint16_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

TEST(UpdateSafety, NamesThatDifferOnlyInLetterCaseAreKeptApart) {
    Update u;
    const std::string upper = u.Make("src/Makefile", "upper");
    u.Make("src/makefile", "lower");
    {
        auto a = NewArchiver(u.archive);
        a->SetBaseDir(u.dir.File("src"));
        a->OpenArchive(fmCreate);
        a->AddFiles("*", 10431, "");
        a->CloseArchive();
    }
    EXPECT_EQ(u.Listing(), "Makefile=upper\nmakefile=lower\n");

    // Adding "MAKEFILE" next to them, whatever the overwrite mode says.
    const std::string third = u.Make("other/MAKEFILE", "third");
    auto a = NewArchiver(u.archive);
    a->Options().SetOverwriteMode(omAlways);
    a->OpenArchive();
    a->AddFiles(third, 10431, "");
    // The exact name is still replaced.
    WriteFile(upper, "upper, new");
    a->AddFiles(upper, 10431, "");
    a->CloseArchive();
    EXPECT_EQ(u.Listing(), "Makefile=upper, new\nmakefile=lower\nMAKEFILE=third\n");
    u.ExpectUnzipClean();
}

// The stamp modes of an archive on disk: a source newer than its item is
// taken by omIfNewer only, and a skipped item leaves the archive untouched.
TEST(UpdateSafety, StampModesDecideAgainstTheArchivedItem) {
    struct Case {
        TAKOverwriteMode mode;
        bool replaced;
    };
    for (const Case c : {Case{omIfOlder, false}, Case{omIfNewer, true}, Case{omNever, false}}) {
        SCOPED_TRACE(std::to_string(c.mode));
        Update u;
        const std::string file = u.Make("f.txt", "archived");
        const timeval old[2] = {{978350400, 0}, {978350400, 0}}; // 2001-01-01
        ASSERT_EQ(::utimes(file.c_str(), old), 0);
        {
            auto a = NewArchiver(u.archive);
            a->OpenArchive(fmCreate);
            a->AddFiles(file, 10431, "");
            a->CloseArchive();
        }
        const std::string before = ReadFile(u.archive);
        WriteFile(file, "newer source"); // modified now
        auto a = NewArchiver(u.archive);
        a->Options().SetOverwriteMode(c.mode);
        a->OpenArchive();
        a->AddFiles(file, 10431, "");
        a->CloseArchive();
        if (c.replaced)
            EXPECT_EQ(u.Listing(), "f.txt=newer source\n");
        else
            EXPECT_EQ(ReadFile(u.archive), before);
    }
}

// Python writes archives that hold one name twice. Updating one must copy
// each of them from its own place, not both from the place of one.
TEST(UpdateSafety, ItemsOfTheSameNameAreCopiedFromTheirOwnPlace) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7-Zip is not installed";
    Update u;
    const std::string first = u.Make("x.txt", "first x");
    const std::string script = "import sys, warnings, zipfile\n"
                               "warnings.simplefilter('ignore')\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                               "    z.writestr('x.txt', 'old x')\n"
                               "    z.writestr('dup.txt', 'the first of two, somewhat longer')\n"
                               "    z.writestr('dup.txt', 'the second')\n"
                               "    z.writestr('y.txt', 'y')\n";
    std::string out;
    ASSERT_EQ(RunCommand(Python() + " -c " + ShellQuote(script) + " " + ShellQuote(u.archive), &out), 0) << out;

    auto a = NewArchiver(u.archive, 6);
    a->Options().SetOverwriteMode(omAlways);
    a->OpenArchive();
    a->AddFiles(first, 10431, "");
    a->CloseArchive();
    EXPECT_EQ(u.Listing(), "x.txt=first x\ndup.txt=the first of two, somewhat longer\ndup.txt=the second\ny.txt=y\n");
    u.ExpectSevenZipClean();
    u.ExpectUnzipClean();
}

// A replaced item whose source cannot be read when the commit comes, its
// failure answered with Ignore: the old item comes back, under its old name
// when the replacement had renamed it, and the other new items are written.
TEST(UpdateSafety, IgnoredReplacementComesBackAsItWas) {
    for (const std::string renameTo : {"", "F1.TXT", "renamed.txt"}) {
        SCOPED_TRACE("renamed to " + renameTo);
        Update u;
        std::vector<std::string> files;
        for (const char* n : {"f0.txt", "f1.txt", "f2.txt"}) files.push_back(u.Make(n, std::string("old ") + n));
        {
            auto a = NewArchiver(u.archive, 6);
            a->OpenArchive(fmCreate);
            AddInOrder(*a, files);
            a->CloseArchive();
        }
        WriteFile(files[1], "new f1");
        const std::string n0 = u.Make("n0.txt", "n0"), n1 = u.Make("n1.txt", "n1");

        auto a = NewArchiver(u.archive, 6);
        a->Options().SetOverwriteMode(omPrompt);
        a->OnConfirmOverwrite = [&](TAKBaseArchiver*, const std::string&, std::string& dest, bool& confirm) {
            confirm = true;
            if (!renameTo.empty()) dest = renameTo;
        };
        FailureLog failures;
        failures.Attach(*a, fxaIgnore);
        a->OpenArchive();
        a->BeginUpdate();
        a->AddFiles(files[1], 10431, "");
        a->AddFiles(n0, 10431, "");
        a->AddFiles(n1, 10431, "");
        ASSERT_EQ(a->DirManager()->CurrentList.ItemAt(1).PendingOperation, poUpdate);
        fs::remove(files[1]);
        EXPECT_NO_THROW(a->EndUpdate());
        EXPECT_EQ(failures.Natives, std::vector<int32_t>{33});
        ASSERT_EQ(a->DirManager()->CurrentList.GetCount(), 5);
        EXPECT_EQ(a->DirManager()->CurrentList.ItemAt(1).StoredName, "f1.txt");
        a->CloseArchive();
        EXPECT_EQ(u.Listing(), "f0.txt=old f0.txt\nf1.txt=old f1.txt\nf2.txt=old f2.txt\nn0.txt=n0\nn1.txt=n1\n");
        u.ExpectUnzipClean();
    }
}

// Info-ZIP stores the file's times (0x5455) and owner (0x7875) beside the
// header's date; readers prefer them. A replaced item must not keep the
// old file's.
TEST(UpdateSafety, ReplacedItemLosesTheOldFilesTimesAndOwner) {
    if (!HaveTool("zip") || !HaveTool("7zz")) GTEST_SKIP() << "Info-ZIP zip or 7-Zip is not installed";
    Update u;
    const std::string f0 = u.Make("f0.txt", "old content");
    u.Make("f1.txt", "kept");
    const timeval old[2] = {{978350400, 0}, {978350400, 0}}; // 2001-01-01 12:00 UTC
    ASSERT_EQ(::utimes(f0.c_str(), old), 0);
    std::string out;
    ASSERT_EQ(RunCommand("cd " + ShellQuote(u.dir.Path()) + " && zip -q a.zip f0.txt f1.txt", &out), 0) << out;
    ASSERT_TRUE(Has(ExtraIDs(ReadRecords(u.archive).Entries[0].Extra), 0x5455));
    ASSERT_TRUE(Has(ExtraIDs(ReadRecords(u.archive).Entries[0].Extra), 0x7875));

    WriteFile(f0, "new content"); // modified now
    auto a = NewArchiver(u.archive, 6);
    a->Options().SetOverwriteMode(omAlways);
    a->OpenArchive();
    a->AddFiles(f0, 10431, "");
    a->CloseArchive();

    const ArchiveRecords r = ReadRecords(u.archive);
    ASSERT_EQ(r.Entries.size(), 2u);
    const std::vector<uint16_t> replaced = ExtraIDs(r.Entries[0].Extra);
    EXPECT_FALSE(Has(replaced, 0x7875));
    // A time block, where there is one, is the new file's own.
    const std::vector<uint8_t>& extra = r.Entries[0].Extra;
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint16_t id = static_cast<uint16_t>(extra[at] | extra[at + 1] << 8);
        const size_t length = static_cast<size_t>(extra[at + 2] | extra[at + 3] << 8);
        if (id == 0x5455 && length >= 5) {
            uint32_t seconds = 0;
            std::memcpy(&seconds, &extra[at + 5], 4);
            EXPECT_NE(seconds, 978350400u);
        }
        at += 4 + length;
    }
    const std::vector<uint16_t> kept = ExtraIDs(r.Entries[1].Extra);
    EXPECT_TRUE(Has(kept, 0x5455) && Has(kept, 0x7875)); // an item not replaced keeps its blocks
    ASSERT_EQ(RunCommand("7zz l -slt " + ShellQuote(u.archive), &out), 0) << out;
    EXPECT_EQ(out.find("Modified = 2001-"), std::string::npos) << out;
    u.ExpectSevenZipClean();
    EXPECT_EQ(u.Listing(), "f0.txt=new content\nf1.txt=kept\n");
}

// A FIFO or a socket in a folder being added is not taken in; a source that
// is no longer a regular file when the commit reads it is code 33, offered
// to the failure event like any source that cannot be read.
TEST(UpdateSafety, SourcesThatAreNotRegularFiles) {
    Update u;
    u.Make("src/a.txt", "a");
    ASSERT_EQ(::mkfifo(u.dir.File("src/fifo").c_str(), 0644), 0);
    {
        auto a = NewArchiver(u.archive);
        FailureLog failures;
        failures.Attach(*a, fxaAbort);
        a->SetBaseDir(u.dir.File("src"));
        a->OpenArchive(fmCreate);
        a->AddFiles("*.*", 10431, "");
        a->CloseArchive();
        EXPECT_TRUE(failures.Natives.empty());
    }
    EXPECT_EQ(u.Listing(), "a.txt=a\n");

    std::vector<std::string> files;
    for (const char* n : {"f0", "f1", "f2", "f3", "f4"}) files.push_back(u.Make(n, n));
    auto a = NewArchiver(u.archive);
    FailureLog failures;
    failures.Attach(*a, fxaIgnore);
    a->OpenArchive();
    a->BeginUpdate();
    for (const std::string& f : files) a->AddFiles(f, 10431, "");
    for (size_t i = 1; i <= 3; ++i) fs::remove(files[i]);
    ASSERT_EQ(::mkfifo(files[1].c_str(), 0644), 0); // opening it must not wait for a writer
    fs::create_directory(files[2]);
    fs::create_symlink(u.dir.File("missing"), files[3]);
    EXPECT_NO_THROW(a->EndUpdate());
    a->CloseArchive();
    EXPECT_EQ(failures.Natives, (std::vector<int32_t>{33, 33, 33}));
    EXPECT_EQ(failures.Names, (std::vector<std::string>{files[1], files[2], files[3]}));
    EXPECT_EQ(u.Listing(), "a.txt=a\nf0=f0\nf4=f4\n");
}

} // namespace
