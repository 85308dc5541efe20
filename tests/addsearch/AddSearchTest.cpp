// The add search: which files and folders a mask, the attributes, the
// recurse flag and the exclusions take in, the names they are stored under,
// the item fields they get, and the overwrite decisions. The search runs
// inside an update bracket of an in-memory archive that is cancelled
// afterwards, so nothing is committed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "container/ZipRecords.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "tests/common/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Header fields are packed: take them by value before comparing.
template <class T> T Val(T v) {
    // Returning the copy gives EXPECT_EQ an aligned temporary to bind its const references to,
    // instead of a member of a packed header.
    return v;
}

// The attribute value the splitter hands to AddFiles, the same number as in the AddFiles tests;
// with it the mask and the kind of file decide what is taken, and hidden files are not held back.
constexpr int32_t kSplitterAttr = 10431;
constexpr int32_t kFilesOnly = faArchive | faReadOnly; // no hidden files, no folder items
// With faDirectory, each matched folder becomes an item whose name ends in "/", and its content
// comes along even when the search does not recurse.
constexpr int32_t kFilesAndFolders = faArchive | faDirectory;

// base/ holds:  a.txt  b.dat  .hidden.txt  sub/{a.txt c.txt deep/{a.txt d.txt}}  other/{README e.txt}
// and beside it: outside/x.txt
class AddSearch : public ::testing::Test {
protected:
    // Builds the tree pictured above, then opens an in-memory archive with the base folder set and
    // begins the update bracket that every test searches in.
    void SetUp() override {
        // The base name ends in "/", so file names are appended to it directly throughout the
        // tests.
        base = tmp.File("base/");
        for (const char* d : {"base", "base/sub", "base/sub/deep", "base/other", "outside"})
            fs::create_directory(tmp.File(d));
        // Each file's content names its own path, so no two files have the same content.
        for (const char* f :
             {"base/a.txt", "base/b.dat", "base/.hidden.txt", "base/sub/a.txt", "base/sub/c.txt", "base/sub/deep/a.txt",
              "base/sub/deep/d.txt", "base/other/e.txt", "base/other/README", "outside/x.txt"})
            WriteFile(tmp.File(f), std::string("data of ") + f);
        // Set before OpenArchive, so the fixture needs no archive file on disk.
        ar.SetInMemory(true);
        ar.OpenArchive();
        ar.SetBaseDir(base);
        // The search gathers its items into CurrentList inside this bracket; TearDown cancels it.
        ar.BeginUpdate();
    }
    void TearDown() override {
        // Cancelling before the close drops the pending items, so closing writes none of what the
        // test gathered.
        ar.CancelUpdate();
        ar.CloseArchive();
    }

    TAKDirArray& List() { return ar.DirManager()->CurrentList; }
    // Stored names in list order, which is the order the expected vectors spell out.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int32_t i = 0; i < List().GetCount(); ++i)
            names.push_back(List().ItemAt(i).StoredName);
        return names;
    }
    void Search(const std::string& mask, int32_t attr, bool recurse, const std::vector<std::string>& excl = {}) {
        // Wraps the single mask into the list form that SearchAndAddFiles takes.
        ar.SearchAndAddFiles({mask}, attr, recurse, excl);
    }
    // An item as the directory reader would have entered it from the archive.
    int32_t AddArchiveItem(const std::string& name, int32_t stamp) {
        // The new item goes at the end, and its index is returned so a test can look at it again
        // after a search.
        const int32_t i = List().GetCount();
        List().SetCount(i + 1);
        List().RenameItem(i, name);
        TDirItem& item = List().ItemAt(i);
        // The fields an item read from the archive carries: the central header signature, the
        // given stamp split into DOS date and time, and a recognisable CRC. A replaced item loses
        // that CRC, which is how the tests tell a kept item from a replaced one.
        item.Header.Signature = SigCentralHeader;
        item.Header.LastModDate = DosDate(stamp);
        item.Header.LastModTime = DosTime(stamp);
        item.Header.Crc32 = 0x12345678;
        return i;
    }

    // Members are destroyed in reverse order, so the archiver goes before the temporary folder it
    // reads from.
    TempFolder tmp;
    std::string base;
    TArkiva ar;
};

TEST_F(AddSearch, SplitterCallTakesTheNamedFileUnderItsBareName) {
    // The splitter's road: an absolute file name, every attribute bit,
    // recursing, no path stored. A hidden file is taken all the same.
    ar.Options().SetStorePath(spNoPath);
    ar.Options().SetOEMFileNames(true);
    for (const std::string name : {"b.dat", ".hidden.txt"}) {
        SCOPED_TRACE(name);
        // A fresh list for each name, so item 0 is always the one just found.
        List().Clear();
        const std::string path = base + name;
        Search(path, kSplitterAttr, true);
        ASSERT_EQ(Names(), std::vector<std::string>{name});
        const TDirItem& item = List().ItemAt(0);
        EXPECT_EQ(item.PendingOperation, poAdd);
        EXPECT_TRUE(item.Pending);
        EXPECT_EQ(item.SourcePath, path);
        EXPECT_EQ(item.ItemCompressionMode, ar.CompressionMode());
        const TCentralHeaderImage& h = item.Header;
        EXPECT_EQ(Val(h.Signature), SigCentralHeader);
        EXPECT_EQ(Val(h.VersionMadeBy), 0x0314); // Unix, ZIP 2.0
        EXPECT_EQ(Val(h.VersionNeeded), 20);
        EXPECT_EQ(Val(h.Flags), 0);
        EXPECT_EQ(Val(h.Method), ar.CompressionMethod());
        // A gathered item has no checksum or sizes yet: its CRC field holds all ones, and its
        // sizes and offset are zero.
        EXPECT_EQ(Val(h.Crc32), 0xFFFFFFFFu);
        EXPECT_EQ(Val(h.CompressedSize), 0u);
        EXPECT_EQ(Val(h.UncompressedSize), 0u);
        EXPECT_EQ(Val(h.LocalHeaderOffset), 0u);
        EXPECT_EQ(Val(h.FileNameLength), name.size());
        EXPECT_EQ(Val(h.FileCommentLength), 0);
        // The attributes come from the file as the platform reports them, not from the attribute
        // mask passed to the search.
        EXPECT_EQ(Val(h.ExternalAttributes), static_cast<uint32_t>(platform::FileGetAttr(path)));
        EXPECT_EQ(ItemStamp(h), platform::FileAge(path));
    }
    // After the loop, item 0 is the hidden file's, so its hidden bit went into the stored
    // attributes unchanged.
    EXPECT_EQ(Val(List().ItemAt(0).Header.ExternalAttributes) & faHidden, faHidden);
}

TEST_F(AddSearch, PasswordAndNameCodePageShapeNewItems) {
    ar.Options().SetOEMFileNames(false);
    ar.SetPassword("secret");
    Search(base + "a.txt", kSplitterAttr, false);
    ASSERT_EQ(List().GetCount(), 1);
    const TDirItem& item = List().ItemAt(0);
    // Made on Unix, ZIP 2.0, whatever the name code page option says.
    EXPECT_EQ(Val(item.Header.VersionMadeBy), 0x0314);
    EXPECT_EQ(Val(item.Header.VersionNeeded), 20);
    // Bit 0 of the ZIP general purpose flags, set because a password is in force.
    EXPECT_EQ(Val(item.Header.Flags), 1);
    EXPECT_EQ(item.ItemPassword, "secret");
}

// Each case searches a cleared list. The expected order is the search's own: within a folder,
// names come in byte order (README before e.txt), and the files of a folder come before the
// content of its subfolders.
TEST_F(AddSearch, MasksAttributesAndRecursionSelectFilesInSearchOrder) {
    struct Case {
        std::string mask;
        int32_t attr;
        bool recurse;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"*.txt",
         kFilesOnly,
         true,
         {"a.txt", "other/e.txt", "sub/a.txt", "sub/c.txt", "sub/deep/a.txt", "sub/deep/d.txt"}},
        {"*.txt", kFilesOnly | faHidden, false, {".hidden.txt", "a.txt"}},
        {"*.txt", kFilesOnly, false, {"a.txt"}},
        // A named file with a folder part is not looked for deeper.
        {"sub/a.txt", kFilesOnly, true, {"sub/a.txt"}},
        // With a wildcard the search descends with the name part only.
        {"sub/*.txt", kFilesOnly, true, {"sub/a.txt", "sub/c.txt", "sub/deep/a.txt", "sub/deep/d.txt"}},
        {"./sub/*.txt", kFilesOnly, false, {"sub/a.txt", "sub/c.txt"}},
        // Folders become items, and everything in them comes along even
        // without recursion.
        {"*.*",
         kFilesAndFolders,
         false,
         {"a.txt", "b.dat", "other/", "other/README", "other/e.txt", "sub/", "sub/a.txt", "sub/c.txt", "sub/deep/",
          "sub/deep/a.txt", "sub/deep/d.txt"}},
        // An absolute mask with a wildcard descends with its name part.
        {base + "sub/*.txt", kFilesOnly, true, {"sub/a.txt", "sub/c.txt", "sub/deep/a.txt", "sub/deep/d.txt"}},
        // Nothing named, nothing taken.
        {base + "missing.txt", kSplitterAttr, true, {}},
        {"missing.txt", kSplitterAttr, true, {}},
        {"", kSplitterAttr, true, {}},
    };
    for (const Case& c : cases) {
        // The trace names the mask, the recursion and the attributes, so a failing case can be
        // identified in the loop.
        SCOPED_TRACE(c.mask + (c.recurse ? " recursing" : "") + " attr " + std::to_string(c.attr));
        List().Clear();
        Search(c.mask, c.attr, c.recurse);
        EXPECT_EQ(Names(), c.expected);
    }
}

// Mode 9 and a password are set on purpose, to show that folder items ignore both while a file
// from the same search keeps them.
TEST_F(AddSearch, FolderItemsAreMarkedAsFolders) {
    ar.SetCompressionMode(9);
    ar.SetPassword("pw");
    Search("*.*", kFilesAndFolders, false);
    int32_t index = -1;
    ASSERT_TRUE(List().FindName("sub/", index));
    const TDirItem& item = List().ItemAt(index);
    EXPECT_EQ(item.SourcePath, base + "sub/");
    // A folder item always gets compression mode 0 and method 0, whatever mode the archive has.
    EXPECT_EQ(item.ItemCompressionMode, 0);
    EXPECT_EQ(Val(item.Header.Flags), 2);
    EXPECT_EQ(Val(item.Header.Method), 0);
    EXPECT_EQ(Val(item.Header.Crc32), 0u);
    EXPECT_EQ(Val(item.Header.ExternalAttributes), faDirectory);
    // The length counts the trailing "/": "sub/" is 4 bytes.
    EXPECT_EQ(Val(item.Header.FileNameLength), 4);
    ASSERT_TRUE(List().FindName("sub/c.txt", index));
    // Method 8 is deflate, and flag bit 0 is the encryption bit from the password.
    EXPECT_EQ(Val(List().ItemAt(index).Header.Method), 8);
    EXPECT_EQ(Val(List().ItemAt(index).Header.Flags), 1);
}

TEST_F(AddSearch, ExclusionsDropFilesAndWholeFolders) {
    struct Case {
        std::vector<std::string> exclusions;
        std::vector<std::string> expected;
    };
    // Every file of the tree except the hidden one, which kFilesOnly leaves out; the search with
    // no exclusions must yield exactly this.
    const std::vector<std::string> all = {"a.txt",     "b.dat",     "other/README",   "other/e.txt",
                                          "sub/a.txt", "sub/c.txt", "sub/deep/a.txt", "sub/deep/d.txt"};
    const std::vector<Case> cases = {
        {{"*.*"}, {}},
        {{base + "b.dat"},
         {"a.txt", "other/README", "other/e.txt", "sub/a.txt", "sub/c.txt", "sub/deep/a.txt", "sub/deep/d.txt"}},
        {{"b.dat"},
         {"a.txt", "other/README", "other/e.txt", "sub/a.txt", "sub/c.txt", "sub/deep/a.txt", "sub/deep/d.txt"}},
        // A name without a folder part matches in every folder ...
        {{"a.txt"}, {"b.dat", "other/README", "other/e.txt", "sub/c.txt", "sub/deep/d.txt"}},
        // ... one with a folder part only there.
        {{"sub/a.txt"},
         {"a.txt", "b.dat", "other/README", "other/e.txt", "sub/c.txt", "sub/deep/a.txt", "sub/deep/d.txt"}},
        // A folder excluded is not entered.
        {{"sub"}, {"a.txt", "b.dat", "other/README", "other/e.txt"}},
        {{base + "sub/deep"}, {"a.txt", "b.dat", "other/README", "other/e.txt", "sub/a.txt", "sub/c.txt"}},
        // Everything in a folder and below it.
        {{base + "sub/*.*"}, {"a.txt", "b.dat", "other/README", "other/e.txt"}},
        {{"*.dat", "other"}, {"a.txt", "sub/a.txt", "sub/c.txt", "sub/deep/a.txt", "sub/deep/d.txt"}},
        {{}, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exclusions.empty() ? "none" : c.exclusions.front());
        List().Clear();
        // The same recursive search each time, so only the exclusions differ from case to case.
        Search("*.*", kFilesOnly, true, c.exclusions);
        EXPECT_EQ(Names(), c.expected);
    }
}

TEST_F(AddSearch, TheArchivesOwnFileIsNeverTakenIn) {
    // As AddFiles lists it: the archive's name made absolute. The base
    // folder is given in a roundabout spelling; the exclusion still holds.
    const std::string archive = base + "own.zip";
    WriteFile(archive, "PK");
    // The base folder is spelled three ways and the archive is named three ways, with the
    // exclusion always in its expanded form; none of the nine combinations lets the file in.
    for (const std::string& baseDir : {base, tmp.File("base/sub/../"), tmp.File("base/./")}) {
        SCOPED_TRACE(baseDir);
        ar.SetBaseDir(baseDir);
        for (const std::string& mask : {std::string("*.zip"), archive, tmp.File("base/sub/../own.zip")}) {
            List().Clear();
            // Expanding the name gives the absolute form that AddFiles passes for the archive's
            // own file.
            Search(mask, kSplitterAttr, true, {platform::ExpandFileName(archive)});
            EXPECT_EQ(List().GetCount(), 0) << mask;
        }
    }
}

TEST_F(AddSearch, NoCompressionMasksStoreMatchingFiles) {
    ar.SetCompressionMode(9);
    // One mask without a folder part and one with a folder part: each matching file is stored with
    // method 0 and mode 0, and every other file is deflated at mode 9.
    ar.NoCompressionMasks() = {"*.dat", "sub/c.txt"};
    Search("*.*", kFilesOnly, true);
    for (int32_t i = 0; i < List().GetCount(); ++i) {
        const TDirItem& item = List().ItemAt(i);
        SCOPED_TRACE(item.StoredName);
        const bool stored = item.StoredName == "b.dat" || item.StoredName == "sub/c.txt";
        EXPECT_EQ(Val(item.Header.Method), stored ? 0 : 8);
        EXPECT_EQ(item.ItemCompressionMode, stored ? 0 : 9);
    }
}

TEST_F(AddSearch, OverwriteModesDecideAboutAnItemOfTheSameName) {
    const std::string file = base + "a.txt";
    const int32_t fileStamp = platform::FileAge(file);
    // A DOS date is counted in days, so subtracting one from it gives the same time a day earlier.
    const int32_t older = DosStamp(DosDate(fileStamp) - 1, DosTime(fileStamp)); // a day earlier
    const int32_t newer = DosStamp(DosDate(fileStamp) + 1, DosTime(fileStamp));
    struct Case {
        TAKOverwriteMode mode;
        int32_t itemStamp;
        bool replaced;
    };
    // Traced cases: omIfNewer replaces only when the item is older than the file, so an equal
    // stamp keeps the item. omIfOlder replaces only when the item is newer than the file, so an
    // equal or older item is kept. omNever keeps the item and omAlways replaces it.
    const std::vector<Case> cases = {
        {omAlways, fileStamp, true}, {omNever, older, false},       {omIfNewer, fileStamp, false},
        {omIfNewer, older, true},    {omIfOlder, fileStamp, false}, {omIfOlder, older, false},
        {omIfOlder, newer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " item stamp " + std::to_string(c.itemStamp));
        List().Clear();
        // An item placed first means the a.txt item sits at index 1, so the test shows the item is
        // replaced where it stands.
        AddArchiveItem("first.bin", fileStamp);
        const int32_t index = AddArchiveItem("a.txt", c.itemStamp);
        ar.Options().SetOverwriteMode(c.mode);
        Search("a.txt", kFilesOnly, false);
        ASSERT_EQ(List().GetCount(), 2);
        const TDirItem& item = List().ItemAt(index);
        if (c.replaced) {
            // A replacement stays at the same index and becomes poUpdate, with the file's stamp
            // and the all-ones CRC of a gathered item.
            EXPECT_EQ(item.PendingOperation, poUpdate);
            EXPECT_TRUE(item.Pending);
            EXPECT_EQ(item.SourcePath, file);
            EXPECT_EQ(item.StoredName, "a.txt");
            EXPECT_EQ(Val(item.Header.Crc32), 0xFFFFFFFFu);
            EXPECT_EQ(ItemStamp(item.Header), fileStamp);
        } else {
            EXPECT_FALSE(item.Pending);
            EXPECT_EQ(item.StoredName, "a.txt");
            EXPECT_EQ(Val(item.Header.Crc32), 0x12345678u);
            EXPECT_EQ(ItemStamp(item.Header), c.itemStamp);
            // When the mode keeps the item, adding the file directly is declined as well, and the
            // call returns -1.
            EXPECT_EQ(ar.AddItemFromFile(file, base, true), -1);
        }
    }
}

TEST_F(AddSearch, NamesThatDifferOnlyInLetterCaseAreDifferentItems) {
    // Two files of a folder on a file system that tells them apart.
    fs::create_directory(base + "case");
    WriteFile(base + "case/Makefile", "upper");
    WriteFile(base + "case/makefile", "lower");
    ar.Options().SetOverwriteMode(omAlways);
    Search("case/*", kFilesOnly, false);
    // Each file keeps its exact name and its own source path; the second file does not replace the
    // first.
    EXPECT_EQ(Names(), (std::vector<std::string>{"case/Makefile", "case/makefile"}));
    EXPECT_EQ(List().ItemAt(0).SourcePath, base + "case/Makefile");

    // An item of the archive whose name differs in case only is not replaced.
    List().Clear();
    // The archive's item is stamped like the file, so only the letter case of the two names
    // differs.
    const int32_t old = AddArchiveItem("other/readme", platform::FileAge(base + "other/README"));
    Search("other/README", kFilesOnly, false);
    // The new item is appended after the archive's item, which stays as it was.
    ASSERT_EQ(Names(), (std::vector<std::string>{"other/readme", "other/README"}));
    EXPECT_FALSE(List().ItemAt(old).Pending);
    EXPECT_EQ(Val(List().ItemAt(old).Header.Crc32), 0x12345678u);
    EXPECT_EQ(List().ItemAt(1).PendingOperation, poAdd);
    // The exact name is replaced.
    Search("other/README", kFilesOnly, false);
    EXPECT_EQ(List().GetCount(), 2);
}

// Only regular files have content to store; a FIFO would block the commit,
// a socket or a dangling link cannot be opened.
TEST_F(AddSearch, OnlyRegularFilesAndFoldersAreTakenIn) {
    const std::string dir = base + "special/";
    fs::create_directory(dir);
    WriteFile(dir + "regular.txt", "data");
    ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = dir + "socket";
    // The path must fit sun_path together with the terminating NUL, which the memcpy copies as
    // well.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);
    fs::create_symlink(dir + "missing", dir + "dangling");
    fs::create_symlink(dir + "regular.txt", dir + "linked.txt"); // stands for its target
    fs::create_directory(dir + "folder");

    Search("special/*.*", kSplitterAttr, true);
    // The folder item comes after the files because the folder is listed last; the FIFO, the
    // socket and the dangling link are missing.
    EXPECT_EQ(Names(), (std::vector<std::string>{"special/linked.txt", "special/regular.txt", "special/folder/"}));
    for (const char* name : {"fifo", "socket", "dangling"}) {
        SCOPED_TRACE(name);
        List().Clear();
        // Named on their own, they are still not taken, so the filter works on a named file as
        // well as in the folder walk.
        Search(dir + name, kSplitterAttr, false); // named directly
        EXPECT_EQ(List().GetCount(), 0);
    }
}

TEST_F(AddSearch, PromptAsksTheOwnerWhoMayRenameTheItem) {
    const std::string file = base + "a.txt";
    ar.Options().SetOverwriteMode(omPrompt);
    std::vector<std::string> asked;
    bool answer = false;
    ar.OnConfirmOverwrite = [&](TAKBaseArchiver*, const std::string& source, std::string& dest, bool& confirm) {
        asked.push_back(source + " -> " + dest);
        EXPECT_TRUE(confirm); // replacing is the default
        confirm = answer;
        if (answer) dest = "renamed.txt";
    };
    // The item has the file's own stamp, so the prompt is asked about an item that is equal to the
    // file, not older.
    AddArchiveItem("a.txt", platform::FileAge(file));
    Search("a.txt", kFilesOnly, false);
    EXPECT_EQ(asked, std::vector<std::string>{file + " -> a.txt"});
    // Declining the prompt leaves the archive's item unchanged.
    EXPECT_FALSE(List().ItemAt(0).Pending);

    answer = true;
    Search("a.txt", kFilesOnly, false);
    ASSERT_EQ(List().GetCount(), 1);
    int32_t index = -1;
    // FindName finds the item under another letter case, while the search itself keeps names that
    // differ only in case apart.
    EXPECT_TRUE(List().FindName("RENAMED.TXT", index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(List().FindName("a.txt", index));
    EXPECT_EQ(List().ItemAt(0).PendingOperation, poUpdate);
    // The renamed name "renamed.txt" is 11 bytes; the header length follows the name the owner
    // chose.
    EXPECT_EQ(Val(List().ItemAt(0).Header.FileNameLength), 11);
}

TEST_F(AddSearch, ReplacingAnItemGatheredInThisBracketKeepsItAnAddition) {
    // Nothing of it is in the archive yet, so the commit must write it as new.
    ar.SearchAndAddFiles({"a.txt", base + "a.txt"}, kFilesOnly, false, {});
    ASSERT_EQ(Names(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(List().ItemAt(0).PendingOperation, poAdd);
}

TEST_F(AddSearch, EventsConfirmAndShapeEachItem) {
    // Hidden files are not selected and the search does not recurse, so the handler is asked about
    // exactly a.txt and b.dat, by absolute path.
    std::vector<std::string> confirmed;
    ar.OnConfirmProcessFile = [&](TAKBaseArchiver* sender, const std::string& name, TAKProcessOperation op,
                                  bool& confirm) {
        EXPECT_EQ(op, poAdd);
        EXPECT_EQ(sender->WorkingBaseDir(), base);
        confirmed.push_back(name);
        // Refusing b.dat keeps it out of the list altogether.
        confirm = name != base + "b.dat";
    };
    ar.OnStoreFile = [&](TAKBaseArchiver*, std::string& name, uint32_t& attr, std::string& comment,
                         const std::string& original) {
        EXPECT_EQ(original, base + name);
        if (name == "a.txt") {
            // The leading "/" is stripped, which leaves "top/renamed.txt" at 15 bytes.
            name = "/top/renamed.txt"; // a stored name never begins with "/"
            attr = faArchive | faReadOnly;
            comment = "note";
        }
    };
    Search("*.*", kFilesOnly, false);
    EXPECT_EQ(confirmed, (std::vector<std::string>{base + "a.txt", base + "b.dat"}));
    ASSERT_EQ(Names(), std::vector<std::string>{"top/renamed.txt"});
    const TDirItem& item = List().ItemAt(0);
    EXPECT_EQ(Val(item.Header.ExternalAttributes), faArchive | faReadOnly);
    EXPECT_EQ(item.ItemComment, "note");
    EXPECT_EQ(Val(item.Header.FileCommentLength), 4);
    EXPECT_EQ(Val(item.Header.FileNameLength), 15);
    // The working folder is only set while the search runs; afterwards it is empty again.
    EXPECT_EQ(ar.WorkingBaseDir(), "");
}

TEST_F(AddSearch, AFailingHandlerEndsTheSearchAndReleasesEverything) {
    // While the search runs it holds the process-wide lock; a failure in a
    // handler ends it, puts the working folder back and frees the lock.
    auto otherThreadCanLock = [] {
        std::atomic<bool> locked{false};
        std::thread t([&] {
            if (platform::ProcessLock().try_lock()) {
                locked = true;
                // Released at once, so the probe itself never leaves the lock held.
                platform::ProcessLock().unlock();
            }
        });
        t.join();
        return locked.load();
    };
    int stored = 0;
    bool lockedDuringSearch = false;
    ar.OnStoreFile = [&](TAKBaseArchiver*, std::string&, uint32_t&, std::string&, const std::string&) {
        // The probe runs inside the handler, that is, while the search is running.
        lockedDuringSearch = !otherThreadCanLock();
        // The second stored file throws, after the first one was already gathered.
        if (++stored == 2) throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(Search("*.*", kFilesOnly, true), std::runtime_error);
    EXPECT_TRUE(lockedDuringSearch);
    EXPECT_EQ(ar.WorkingBaseDir(), "");
    EXPECT_TRUE(otherThreadCanLock());
    EXPECT_EQ(Names(), std::vector<std::string>{"a.txt"}); // what came before the failure stays
}

TEST_F(AddSearch, LinkedFoldersAreNotFollowed) {
    // A link back to an ancestor would make the search endless.
    fs::create_directory_symlink(base, base + "sub/loop");
    Search("*.txt", kFilesOnly, true);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "other/e.txt", "sub/a.txt", "sub/c.txt", "sub/deep/a.txt",
                                                 "sub/deep/d.txt"}));
    List().Clear();
    Search("*.*", kFilesAndFolders, true);
    int32_t index = -1;
    // The linked folder does not appear as a folder item either.
    EXPECT_FALSE(List().FindName("sub/loop/", index));
}

TEST_F(AddSearch, EmptyBaseDirMeansTheCurrentFolder) {
    const std::string previous = platform::GetCurrentDir();
    // The current folder is changed to sub, so an empty base folder has to resolve to sub.
    ASSERT_EQ(::chdir((base + "sub").c_str()), 0);
    ar.SetBaseDir("");
    Search("*.txt", kFilesOnly, false);
    // The folder is restored before the checks, so a failing check does not leave the process
    // inside the temporary folder.
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "c.txt"}));
}

TEST_F(AddSearch, StorePathModesGiveRelativeNames) {
    // spFullPath and spFullPathWithDrive both give this form in the cases below: the absolute path
    // without its root.
    const std::string top = base.substr(1); // the base folder without its leading "/"
    struct Case {
        std::string file;
        TAKStorePathMode mode;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {base + "sub/a.txt", spNoPath, "a.txt"},
        {base + "sub/a.txt", spRelativePath, "sub/a.txt"},
        {base + "sub/a.txt", spFullPath, top + "sub/a.txt"},
        {base + "sub/a.txt", spFullPathWithDrive, top + "sub/a.txt"},
        // Outside the base folder the whole path is kept, without the root.
        {tmp.File("outside/x.txt"), spRelativePath, tmp.File("outside/x.txt").substr(1)},
        {"sub/deep/d.txt", spRelativePath, "sub/deep/d.txt"},           // relative to the base folder
        {base + "sub/../other/./e.txt", spRelativePath, "other/e.txt"}, // one spelling per file
        {base + "sub/", spRelativePath, "sub"},                         // folders get their "/" when added
        {base + "notes.", spNoPath, "notes."},                          // a trailing dot is part of the name
        {"/", spFullPath, ""},
        {"/", spFullPathWithDrive, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " mode " + std::to_string(c.mode));
        const std::string name = ar.GetStoredName(c.file, base, c.mode, base);
        EXPECT_EQ(name, c.expected);
        // Every stored name must be relative, and none may be longer than the absolute path it
        // came from.
        EXPECT_FALSE(!name.empty() && name[0] == '/');
        // A relative file is resolved against the base folder, as GetStoredName was told to do.
        const std::string path = platform::ExpandFileName(c.file[0] == '/' ? c.file : base + c.file);
        EXPECT_LE(name.size(), path.size());
    }
}

TEST_F(AddSearch, StoredNamesInTheSearchFollowStorePath) {
    for (const TAKStorePathMode mode : {spNoPath, spRelativePath, spFullPath, spFullPathWithDrive}) {
        SCOPED_TRACE(std::to_string(mode));
        List().Clear();
        ar.Options().SetStorePath(mode);
        Search("sub/*.txt", kFilesOnly, false);
        // The prefix depends on the mode: nothing for spNoPath, "sub/" for relative, and the base
        // folder without its root for both full-path modes.
        const std::string folder = mode == spNoPath ? "" : mode == spRelativePath ? "sub/" : base.substr(1) + "sub/";
        EXPECT_EQ(Names(), (std::vector<std::string>{folder + "a.txt", folder + "c.txt"}));
    }
}

TEST(AddSearchPaths, ResolvePathAndResolveMask) {
    TempFolder tmp;
    const std::string cwd = platform::IncludeTrailingPathDelimiter(platform::GetCurrentDir());
    const std::string dir = tmp.File("d");
    fs::create_directory(dir);
    // From the cases: an empty folder means the current one, with its delimiter. A name joins the
    // folder and is normalised, and an absolute name ignores the folder. The third argument stands
    // in only when the first two are empty, and a folder that does not exist comes back as given.
    EXPECT_EQ(TAKBaseArchiver::ResolvePath("", "", ""), cwd);
    EXPECT_EQ(TAKBaseArchiver::ResolvePath("", "x.txt", ""), cwd + "x.txt");
    EXPECT_EQ(TAKBaseArchiver::ResolvePath(dir, "x/../y.txt", ""), dir + "/y.txt");
    EXPECT_EQ(TAKBaseArchiver::ResolvePath(dir, "/a/./b/../c", ""), "/a/c");
    EXPECT_EQ(TAKBaseArchiver::ResolvePath("", "", dir), dir + "/");
    EXPECT_EQ(TAKBaseArchiver::ResolvePath(dir + "/e/..", "", ""), dir);
    EXPECT_EQ(TAKBaseArchiver::ResolvePath("no-such-folder", "", dir), "no-such-folder");

    TArkiva ar;
    struct Case {
        std::string mask;
        std::string full;
        bool relative;
    };
    // Only a bare relative mask is flagged relative: one beginning with "./" is expanded but not
    // flagged, and one beginning with "../" is returned unchanged.
    const std::vector<Case> cases = {
        {"", "", false},
        {"/abs/*.txt", "/abs/*.txt", false},
        {"./x/*.txt", dir + "/x/*.txt", false},
        {"../x/*.txt", "../x/*.txt", false},
        {"x/*.txt", dir + "/x/*.txt", true},
        {"*.txt", dir + "/*.txt", true},
    };
    for (const Case& c : cases) {
        // Starting from the opposite value proves that ResolveMask writes the flag in every case.
        bool relative = !c.relative;
        EXPECT_EQ(ar.ResolveMask(c.mask, dir, relative), c.full) << c.mask;
        EXPECT_EQ(relative, c.relative) << c.mask;
    }
}

} // namespace
