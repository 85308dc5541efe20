// What the person at the other end gets: a tree of folders and files that
// comes back whole, a set that 7-Zip opens as it stands (--names zip), the
// README's join for Unix without qvt, and a piped AES set that a stream
// reader takes whole. The commands are run as a user types them, with qvt
// on the PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "tests/common/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string Q(const std::string& s) { return ShellQuote(s); }

struct Shell {
    int status;
    std::string out; // standard output and standard error
};

// Runs the shell line in `folder`, qvt on the PATH and no terminal to ask.
Shell Sh(const std::string& folder, const std::string& line) {
    Shell r;
    r.status = RunCommand("exec </dev/null; cd " + Q(folder) + " && PATH=" +
                              Q(platform::ExtractFileDir(QVT_CLI_PATH)) + ":\"$PATH\" && " + line,
                          &r.out);
    return r;
}

int64_t ModifiedNs(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Python's names of the items of a set: its directory, read from the
// volumes one after the other (the directory's own offsets hold there,
// where the items' do not).
const char* const kPythonNames = "import sys, zipfile\n"
                                 "print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))\n";

} // namespace

// photos/ with a subfolder, an empty folder, a hidden file and a link, and
// notes.txt beside it: merged back, the tree is the same but for the link
// (left out, and said so), with modes and times to 100 ns, folders'
// included; 7-Zip and Python list the names that qvt lists.
TEST(Sending, FoldersAndFilesComeBackWhole) {
    TempFolder tmp;
    const std::string photos = tmp.File("photos/");
    fs::create_directories(photos + "2024/empty");
    fs::create_directories(photos + "raw");
    WriteFile(photos + "a.jpg", RandomBytes(700000, 1));
    WriteFile(photos + "2024/b.jpg", RandomBytes(1500000, 2));
    WriteFile(photos + "raw/.hidden", "hidden");
    WriteFile(tmp.File("notes.txt"), "notes\n");
    fs::create_symlink("a.jpg", photos + "link.jpg");
    ASSERT_EQ(::chmod((photos + "a.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((photos + "raw").c_str(), 0750), 0);
    ASSERT_EQ(RunCommand("touch -h -d '2020-01-02 03:04:05.123456789' " + Q(photos + "a.jpg") + " " +
                         Q(photos + "2024/empty") + " " + Q(photos + "2024")),
              0);

    Shell split = Sh(tmp.Path(), "qvt split photos/ notes.txt -o trip.qvt -s 1M");
    ASSERT_EQ(split.status, 0) << split.out;
    EXPECT_EQ(split.out, "qvt: photos/link.jpg: a symbolic link, not stored\n");
    EXPECT_TRUE(platform::FileExists(tmp.File("trip_001.qvt")));
    Shell merge = Sh(tmp.Path(), "qvt merge trip.qvt -d back && diff -r photos back/photos && "
                                  "diff notes.txt back/notes.txt");
    EXPECT_EQ(merge.status, 1) << merge.out;
    EXPECT_EQ(merge.out, "Only in photos: link.jpg\n");
    for (const char* name : {"a.jpg", "2024", "2024/empty", "raw", "raw/.hidden", "2024/b.jpg", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ModeOf(tmp.File("back/photos/") + name), ModeOf(photos + name));
        EXPECT_EQ(ModifiedNs(tmp.File("back/photos/") + name), ModifiedNs(photos + name) / 100 * 100);
    }

    Shell listed = Sh(tmp.Path(), "qvt list --json trip.qvt | python3 -c \"import json, sys; "
                                   "print('\\n'.join(i['name'] for i in json.load(sys.stdin)['items']))\"");
    ASSERT_EQ(listed.status, 0) << listed.out;
    EXPECT_EQ(listed.out, "photos/\nphotos/2024/\nphotos/2024/b.jpg\nphotos/2024/empty/\nphotos/a.jpg\nphotos/raw/\n"
                          "photos/raw/.hidden\nnotes.txt\n");
    Shell python = Sh(tmp.Path(), "cat trip_001.qvt trip_002.qvt trip.qvt > joined.zip && python3 -c " +
                                       Q(kPythonNames) + " joined.zip");
    EXPECT_EQ(python.out, listed.out);
    if (HaveTool("7zz")) {
        Shell seven = Sh(tmp.Path(), "mkdir peer && ln trip_001.qvt peer/x.z01 && ln trip_002.qvt peer/x.z02 && "
                                      "ln trip.qvt peer/x.zip && 7zz l -ba -slt peer/x.zip | sed -n 's/^Path = //p'");
        ASSERT_EQ(seven.status, 0) << seven.out;
        std::string names = listed.out;
        for (size_t at = names.find("/\n"); at != std::string::npos; at = names.find("/\n", at)) names.erase(at, 1);
        EXPECT_EQ(seven.out, names); // 7-Zip names folders without their "/"
    }
}

// --names zip: NAME.z01, NAME.z02, ..., NAME.zip, which 7-Zip tests without
// a warning and extracts bit for bit as they stand: stored, AES-encrypted,
// and with recovery files from which par2cmdline rebuilds a deleted
// NAME.z02. qvt reads the set from any volume and repairs it too.
TEST(Sending, ZipNamesOpenIn7ZipAsTheyStand) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
    const struct {
        const char* options;
        const char* password;
    } cases[] = {{"", ""}, {"-p 'pw 1'", "'pw 1'"}, {"-r 2", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        TempFolder tmp;
        WriteFile(tmp.File("big.bin"), RandomBytes(2621440, 3));
        Shell split = Sh(tmp.Path(), std::string("qvt split big.bin -s 1M --names zip ") + c.options);
        ASSERT_EQ(split.status, 0) << split.out;
        std::vector<std::string> expected = {"big.bin", "big.z01", "big.z02", "big.zip"};
        if (std::string(c.options) == "-r 2")
            expected = {"big.bin",           "big.z01", "big.z02", "big.zip", "big.zip.par2", "big.zip.vol0+1.par2",
                        "big.zip.vol1+1.par2"};
        EXPECT_EQ(FolderEntries(tmp.Path()), expected);
        EXPECT_EQ(ReadFile(tmp.File("big.z01")).substr(0, 4), std::string("PK\x07\x08"));

        const std::string pw = *c.password ? std::string(" -p") + c.password : "";
        Shell tested = Sh(tmp.Path(), "7zz t" + pw + " big.zip");
        EXPECT_EQ(tested.status, 0) << tested.out;
        EXPECT_NE(tested.out.find("Everything is Ok"), std::string::npos) << tested.out;
        EXPECT_EQ(tested.out.find("WARNING"), std::string::npos) << tested.out;
        Shell extracted = Sh(tmp.Path(), "7zz x -bd" + pw + " -oout big.zip > /dev/null && cmp big.bin out/big.bin");
        EXPECT_EQ(extracted.status, 0) << extracted.out;

        Shell ours = Sh(tmp.Path(), "qvt merge big.z02 -d back" + std::string(*c.password ? " -p " : "") +
                                         c.password + " && cmp big.bin back/big.bin && qvt list big.z01");
        EXPECT_EQ(ours.status, 0) << ours.out;
        for (const char* volume : {"big.z01", "big.z02", "big.zip"})
            EXPECT_NE(ours.out.find(std::to_string(fs::file_size(tmp.File(volume))) + " " + volume + "\n"),
                      std::string::npos)
                << ours.out;
        EXPECT_NE(ours.out.find(" 3 volumes\n"), std::string::npos) << ours.out;

        if (std::string(c.options) == "-r 2" && HaveTool("par2")) {
            const std::string z02 = ReadFile(tmp.File("big.z02"));
            fs::remove(tmp.File("big.z02"));
            Shell repaired = Sh(tmp.Path(), "par2 repair -q big.zip.par2");
            EXPECT_EQ(repaired.status, 0) << repaired.out;
            EXPECT_TRUE(ReadFile(tmp.File("big.z02")) == z02);
            fs::remove(tmp.File("big.z01"));
            repaired = Sh(tmp.Path(), "qvt repair big.zip && 7zz t big.zip");
            EXPECT_EQ(repaired.status, 0) << repaired.out;
            EXPECT_NE(repaired.out.find("repaired big.z01"), std::string::npos) << repaired.out;
        }
    }
}

// The README's join for Unix without qvt, line by line as it stands there,
// on a set of each naming whose volumes lie alone in their folder.
TEST(Sending, TheReadmesJoinWorks) {
    if (!HaveTool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    std::ifstream readme(QVT_SOURCE_DIR "/README.md");
    std::vector<std::string> joins;
    bool inSection = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## Sending a set";
        if (inSection && line.rfind("cat movie", 0) == 0) joins.push_back(line);
    }
    ASSERT_EQ(joins.size(), 2u) << "the README's join lines";
    TempFolder tmp;
    WriteFile(tmp.File("movie.avi"), RandomBytes(300000, 4));
    for (const std::string& join : joins) {
        SCOPED_TRACE(join);
        const bool zipNames = join.find("movie.zip") != std::string::npos;
        const std::string set = tmp.File(zipNames ? "zip/" : "qvt/");
        fs::create_directories(set);
        Shell split = Sh(tmp.Path(), "qvt split movie.avi -s 64K -l 6 --names " + std::string(zipNames ? "zip" : "qvt") +
                                          " -o " + Q(set + (zipNames ? "movie.zip" : "movie.qvt")));
        ASSERT_EQ(split.status, 0) << split.out;
        ASSERT_GE(FolderEntries(set).size(), 4u);
        Shell joined = Sh(set, join);
        EXPECT_EQ(joined.status, 0) << joined.out;
        EXPECT_TRUE(ReadFile(set + "movie.avi") == ReadFile(tmp.File("movie.avi")));
    }
}

// A piped AES set of more than 4 GiB, read as a stream by bsdtar: with the
// data-descriptor flag on the item it took the descriptor's signature where
// it turned up by chance in the ciphertext for the item's end, and stopped
// early (on about two runs in three of this size).
TEST(Sending, APipedAesSetOverFourGiBStreamsThroughBsdtar) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "encrypts and decrypts 4 GiB; too slow under the sanitizers";
#endif
    if (!HaveTool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    const int64_t size = (int64_t{4} << 30) + (int64_t{64} << 20);
    std::optional<TempFolder> tmp;
    // In memory where there is room: writing 4 GiB to a disk and flushing
    // it takes long.
    if (platform::DiskFreeBytes("/dev/shm") > size + (int64_t{512} << 20))
        tmp.emplace("/dev/shm/");
    else
        tmp.emplace();
    if (platform::DiskFreeBytes(tmp->Path()) < size + (int64_t{512} << 20)) GTEST_SKIP() << "no room for 4 GiB";
    const std::string n = std::to_string(size);
    Shell split = Sh(tmp->Path(), "head -c " + n + " /dev/zero | qvt split - -o p.qvt -p pw -s 6G -q");
    ASSERT_EQ(split.status, 0) << split.out;
    Shell read = Sh(tmp->Path(), "cat p.qvt | bsdtar -xOf - --passphrase pw | cmp - /dev/zero");
    EXPECT_NE(read.out.find("EOF on - after byte " + n), std::string::npos) << read.out;
}
