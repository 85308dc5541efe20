// What a split of files and folders stores and under which names; what it
// leaves out and what it refuses before anything is written; the files of
// the set itself; the names of a set made by default.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiver/SplitSources.h"
#include "platform/FileSystem.h"
#include "tests/common/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The names are collected in the order CollectSplitSources produced its items, so the comparisons
// check order as well as content.
std::vector<std::string> StoredNames(const TSplitSources& s) {
    std::vector<std::string> names;
    for (const TSplitSource& item : s.Items) names.push_back(item.StoredName);
    return names;
}

// Runs f in `folder` as the current folder.
template <class F>
void In(const std::string& folder, F f) {
    // The previous current folder is restored whether f returns normally or throws. This matters
    // because fs::current_path is process-wide and later tests run in the same process.
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    try {
        f();
    } catch (...) {
        fs::current_path(before);
        throw;
    }
    fs::current_path(before);
}

} // namespace

// Within a folder, entries come in name order rather than creation order (b.jpg is written before
// a.jpg), and each folder's contents follow right after it. The names given come in the order
// given.
TEST(SplitSources, TreesUnderTheirNamesLinksAndSpecialFilesLeftOut) {
    TempFolder tmp;
    const std::string photos = tmp.File("photos/");
    fs::create_directories(photos + "2024/empty");
    WriteFile(photos + "b.jpg", "bb");
    WriteFile(photos + "a.jpg", "a");
    WriteFile(photos + "2024/.hidden", "hhh");
    WriteFile(tmp.File("notes.txt"), "notes");
    fs::create_symlink("a.jpg", photos + "link.jpg");
    fs::create_directory_symlink(photos + "2024", photos + "linked");
    // The FIFO is a special file, so it must appear in Skipped rather than be stored.
    ASSERT_EQ(::mkfifo((photos + "fifo").c_str(), 0600), 0);
    WriteFile(photos + "set_001.qvt", "a volume");
    // A name given that is a link stands for what it leads to, under its own name.
    fs::create_symlink(tmp.File("notes.txt"), tmp.File("notes-link.txt"));

    TSplitSources s;
    In(tmp.Path(), [&] {
        // The predicate tells which paths belong to the set being written. Here it matches
        // set_001.qvt, which is skipped with its own reason.
        s = CollectSplitSources({"photos/", "notes.txt", "./notes-link.txt"},
                                [](const std::string& path) { return path.ends_with("/set_001.qvt"); });
    });
    EXPECT_EQ(StoredNames(s), (std::vector<std::string>{"photos/", "photos/2024/", "photos/2024/.hidden",
                                                         "photos/2024/empty/", "photos/a.jpg", "photos/b.jpg",
                                                         "notes.txt", "notes-link.txt"}));
    EXPECT_EQ(s.Items.front().Path, photos);
    EXPECT_TRUE(s.Items.front().Folder);
    EXPECT_EQ(s.Items.back().Path, tmp.File("notes-link.txt"));
    // Bytes sums the sizes of the stored files: .hidden 3, a.jpg 1, b.jpg 2, notes.txt 5, plus 5
    // for notes-link.txt read through its link, for 16 in all. Skipped entries add nothing.
    EXPECT_EQ(s.Bytes, 3 + 1 + 2 + 5 + 5);
    // Each skipped entry is written as its path relative to the folder given, followed by the
    // cause, and the entries come in name order.
    EXPECT_EQ(s.Skipped, (std::vector<std::string>{"photos/fifo: neither a file nor a folder, not stored",
                                                   "photos/link.jpg: a symbolic link, not stored",
                                                   "photos/linked: a symbolic link, not stored",
                                                   "photos/set_001.qvt: a file of the set being written, not stored"}));
    // The folder's own name, however it is spelt.
    In(photos + "2024", [&] { s = CollectSplitSources({".", "../../photos/2024/empty"}, nullptr); });
    // "." is stored under its folder's real name, "2024/". Another path to the nested folder is
    // stored by its last component, "empty/", so that folder appears twice under different names
    // without a conflict.
    EXPECT_EQ(StoredNames(s), (std::vector<std::string>{"2024/", "2024/.hidden", "2024/empty/", "empty/"}));
    // Named().front() holds the given source resolved to an absolute path that keeps a trailing
    // slash, alongside its stored name.
    EXPECT_EQ(s.Named().front().FileName, photos + "2024/");
    EXPECT_EQ(s.Named().front().StoredName, "2024/");
}

// A source is stored under its last component, so two given names ending in the same component
// conflict. This holds whether each one is a folder or a file, and even when one name is given
// twice; the message names both in the order given.
TEST(SplitSources, NamesThatWouldBeStoredTwiceAreRefused) {
    TempFolder tmp;
    fs::create_directories(tmp.File("a/x"));
    fs::create_directories(tmp.File("b"));
    fs::create_directories(tmp.File("c/x"));
    WriteFile(tmp.File("b/x"), "file");
    WriteFile(tmp.File("a/x/y"), "1");
    WriteFile(tmp.File("c/x/y"), "2");
    const struct {
        std::vector<std::string> names;
        const char* message;
    } cases[] = {
        {{"a/x", "b/x"}, "\"a/x\" and \"b/x\" would both be stored as \"x\""},
        {{"b/x", "c/x"}, "\"b/x\" and \"c/x\" would both be stored as \"x\""},
        {{"b/x", "b/x"}, "\"b/x\" and \"b/x\" would both be stored as \"x\""},
        {{"a/x/y", "c/x/y"}, "\"a/x/y\" and \"c/x/y\" would both be stored as \"y\""},
    };
    In(tmp.Path(), [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.message);
            try {
                CollectSplitSources(c.names, nullptr);
                ADD_FAILURE() << "not refused";
            } catch (const ESourceConflict& e) {
                EXPECT_EQ(e.Message(), c.message);
            }
        }
        // Distinct names of one folder's tree go together.
        EXPECT_EQ(CollectSplitSources({"a/x", "c/x/y"}, nullptr).Items.size(), 3u);
    });
}

// Each refusal tested here is an EAKException with native error 33. Its message holds the cause
// and the name as given, in quotes.
TEST(SplitSources, WhatCannotBeStoredIsNamedWithItsCause) {
    TempFolder tmp;
    ASSERT_EQ(::mkfifo(tmp.File("fifo").c_str(), 0600), 0);
    fs::create_directories(tmp.File("locked/inner"));
    const struct {
        std::string name;
        const char* cause;
    } cases[] = {
        {tmp.File("missing"), "No such file or directory"},
        {tmp.File("fifo"), "neither a file nor a folder"},
        {"/", "the root folder has no name"},
        {tmp.File("locked"), "Permission denied"},
    };
    // Root reads every folder, whatever its mode.
    const bool root = ::geteuid() == 0;
    ::chmod(tmp.File("locked").c_str(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Root could read the locked folder, so no error would come; that case is skipped when
        // running as root.
        if (root && c.name == tmp.File("locked")) continue;
        try {
            CollectSplitSources({c.name}, nullptr);
            ADD_FAILURE() << "not refused";
        } catch (const EAKException& e) {
            EXPECT_EQ(e.NativeError(), 33);
            EXPECT_NE(e.Message().find(c.cause), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("\"" + c.name), std::string::npos) << e.Message();
        }
    }
    ::chmod(tmp.File("locked").c_str(), 0700);
}

// The set's own files, by its naming: volumes (whatever their number of
// digits), the last one, its lock and temporaries; never a file that only
// looks alike, or one of another folder.
TEST(SplitSources, FilesOfTheSetByItsNaming) {
    // Each case configures an archiver with the window settings and one naming scheme, then asks
    // IsFileOfSet about names in the same folder. Under snQvt, numbers need at least three digits
    // and 000 is refused. Under snZip, the extension must be a lowercase z with at least two
    // digits. Any file in another folder is refused.
    TempFolder tmp;
    fs::create_directories(tmp.File("other"));
    const struct {
        TSetNaming naming;
        const char* archive;
        std::vector<std::string> own, notOwn;
    } cases[] = {
        {snQvt, "x.qvt", {"x.qvt", "x_001.qvt", "x_042.qvt", "x_1000.qvt", ".x.qvt.arkiva-lock", ".x.qvt.arkiva-abc12345.tmp"},
         {"x_01.qvt", "x_000.qvt", "y_001.qvt", "x.z01", "x_001.zip", "other/x_001.qvt", "x.qvt.par2"}},
        {snZip, "x.zip", {"x.zip", "x.z01", "x.z99", "x.z100", ".x.zip.arkiva-lock"},
         {"x.Z01", "x.z1", "x_001.zip", "x.qvt", "other/x.z01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        TArkiva zip;
        ApplyWindowSettings(zip);
        ApplySetNaming(zip, c.naming);
        zip.SetFileName(tmp.File(c.archive));
        for (const std::string& name : c.own) EXPECT_TRUE(IsFileOfSet(zip, tmp.File(name))) << name;
        for (const std::string& name : c.notOwn) EXPECT_FALSE(IsFileOfSet(zip, tmp.File(name))) << name;
    }
}

// For a file, the last extension is replaced ("movie.avi" becomes "movie.qvt"). For a folder, the
// whole name is kept, with or without a trailing slash ("photos.2024" becomes "photos.2024.qvt").
TEST(SplitSources, DefaultSetNames) {
    TempFolder tmp;
    fs::create_directories(tmp.File("photos.2024"));
    WriteFile(tmp.File("movie.avi"), "");
    In(tmp.Path(), [&] {
        EXPECT_EQ(DefaultSetName("movie.avi", snQvt), "movie.qvt");
        EXPECT_EQ(DefaultSetName("movie.avi", snZip), "movie.zip");
        EXPECT_EQ(DefaultSetName("photos.2024/", snQvt), "photos.2024.qvt");
        EXPECT_EQ(DefaultSetName("photos.2024", snZip), "photos.2024.zip");
    });
    // "." resolves to the current folder's name, and the set is placed beside that folder, in its
    // parent, as an absolute path.
    In(tmp.File("photos.2024"), [&] { EXPECT_EQ(DefaultSetName(".", snQvt), tmp.File("photos.2024.qvt")); });
}
