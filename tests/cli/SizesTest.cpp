// Volume sizes as people name them: the texts GNU split reads, the limits of
// media, so many volumes of one size; checked against the volumes on disk,
// 7-Zip and a FAT32 file system.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/System.h"
#include "tests/common/TestSupport.h"
#include "volumes/VolumeSizeText.h"
#include "volumes/VolumeSizes.h"

namespace {

namespace fs = std::filesystem;

std::string Q(const std::string& s) { return ShellQuote(s); }

struct TRun {
    int status;
    std::string out, err;
};

// Runs "qvt ARGS" in folder, standard input from /dev/null.
TRun Qvt(const TempFolder& folder, const std::string& args) {
    TRun r;
    r.status = RunCommand("cd " + Q(folder.Path()) + " && " + Q(QVT_CLI_PATH) + " " + args +
                          " </dev/null >.out 2>.err");
    r.out = ReadFile(folder.File(".out"));
    r.err = ReadFile(folder.File(".err"));
    fs::remove(folder.File(".out"));
    fs::remove(folder.File(".err"));
    return r;
}

// A sparse file: gigabytes that take no room and read fast.
void Sparse(const std::string& path, int64_t size) {
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(size) + " " + Q(path)), 0);
}

// The sizes of the set's volumes in order: x_001.qvt, ..., x.qvt.
std::vector<int64_t> VolumeSizes(const TempFolder& folder) {
    std::vector<int64_t> sizes;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "x_%03d.qvt", n);
        if (!fs::exists(folder.File(name))) break;
        sizes.push_back(platform::FileSize(folder.File(name)));
    }
    sizes.push_back(platform::FileSize(folder.File("x.qvt")));
    return sizes;
}

constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

// Gigabytes are written to memory, where that has room: seconds, not minutes.
bool RoomInMemory(int64_t bytes) {
    return platform::DiskFreeBytes("/dev/shm") > bytes + (int64_t{1} << 30);
}

std::string FolderFor(int64_t bytes) {
    return bytes > (int64_t{1} << 30) && RoomInMemory(bytes) ? "/dev/shm/" : fs::temp_directory_path().string();
}

} // namespace

TEST(Sizes, TextsCutVolumesOfTheSizeTheyName) {
    struct Case {
        std::string args;
        int64_t source;
        size_t volumes;
        int64_t first; // 0: volumes of nearly equal size
    } cases[] = {
        {"-s 25MB", 26000000, 2, 25000000},
        {"-s 25M", 27000000, 2, 26214400},
        {"-s 25MiB", 27000000, 2, 26214400},
        {"--size=100000", 250000, 3, 100000},
        {"-s 1.5G", (int64_t{3} << 29) + 1000000, 2, int64_t{3} << 29},
        {"-s cd", (int64_t{700} << 20) + 1000000, 2, int64_t{700} << 20},
        {"-n 3", 3000000, 3, 0},
        {"--parts=1", 3000000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        if (c.source > (int64_t{1} << 30) && kSanitized) continue; // gigabytes: slow under the sanitizers
        const TempFolder tmp(FolderFor(c.source));
        Sparse(tmp.File("src.bin"), c.source);
        const TRun r = Qvt(tmp, "split src.bin -o x.qvt -q " + c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<int64_t> sizes = VolumeSizes(tmp);
        ASSERT_EQ(sizes.size(), c.volumes);
        const int64_t first = c.first ? c.first : sizes[0];
        for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], first) << i;
        EXPECT_LE(sizes.back(), first);
        // -n: the last volume holds nearly as much as the others.
        if (c.first == 0) {
            EXPECT_GT(sizes.back(), first - 2048);
        }
    }
}

TEST(Sizes, RefusedWithExit2AndWhatWasMeant) {
    TempFolder tmp;
    Sparse(tmp.File("src.bin"), 3000000);
    struct Case {
        std::string args, says;
    } cases[] = {
        {"-s 700", "700 bytes is below the smallest volume size, 64 KiB; did you mean 700M?"},
        {"-s 1", "1 byte is below the smallest volume size, 64 KiB; did you mean 1M?"},
        {"-s 64KB", "64KB is 64,000 bytes, below the smallest volume size, 64 KiB; did you mean 64K?"},
        {"-s 1024B", "1024B is 1,024 bytes, below the smallest volume size, 64 KiB"},
        {"-s floppy", "bad size floppy: give a number with a unit, such as 64K, 25MB or 1.5G, or one of fat32, cd, "
                      "dvd, dvd-dl, bd, email"},
        {"-s 9E", "bad size 9E: too large"},
        {"-n 0", "bad number of volumes 0 (1 to 99999)"},
        {"-n 3 -s 1M", "-s and -n exclude each other"},
        {"-n 100", "100 volumes of 3,000,000 bytes would be smaller than the smallest volume size, 64 KiB; "
                   "at most 45 can be made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const TRun r = Qvt(tmp, "split src.bin -o x.qvt " + c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "qvt: " + c.says);
        EXPECT_EQ(FolderEntries(tmp.Path()), std::vector<std::string>{"src.bin"});
    }
    // The most volumes it names can be made.
    EXPECT_EQ(Qvt(tmp, "split src.bin -o x.qvt -q -n 45").status, 0);
    EXPECT_EQ(VolumeSizes(tmp).size(), 45u);
    // Standard input tells no size to divide.
    const TRun r = Qvt(tmp, "split - -o p.qvt -n 2");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "qvt: -n needs the size of the file, which standard input does not tell; give -s");
}

// Folders and several files, and the split ZIP's names (its first volume
// begins with a marker), keep the sizes too: -n gives its volumes, and with
// recovery volumes every file fits SIZE.
TEST(Sizes, TreesAndZipNamesKeepTheSizes) {
    TempFolder tmp;
    platform::ForceDirectories(tmp.File("dir/sub"));
    WriteFile(tmp.File("dir/a.bin"), RandomBytes(1500000, 1));
    WriteFile(tmp.File("dir/sub/b.bin"), RandomBytes(1000000, 2));
    WriteFile(tmp.File("c.bin"), RandomBytes(2500000, 3));
    struct Case {
        std::string args;
        std::vector<std::string> volumes;
    } cases[] = {
        {"dir c.bin -o x.qvt -n 3", {"x_001.qvt", "x_002.qvt", "x.qvt"}},
        {"c.bin -o y.zip --names zip -n 3", {"y.z01", "y.z02", "y.zip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const TRun r = Qvt(tmp, "split -q " + c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const int64_t first = platform::FileSize(tmp.File(c.volumes[0]));
        EXPECT_EQ(platform::FileSize(tmp.File(c.volumes[1])), first);
        EXPECT_LE(platform::FileSize(tmp.File(c.volumes[2])), first);
        EXPECT_GT(platform::FileSize(tmp.File(c.volumes[2])), first - 2048);
    }
    fs::create_directory(tmp.File("out"));
    const TRun r = Qvt(tmp, "split -q dir c.bin -o out/z.zip --names zip -s 1M -r 1");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> written = FolderEntries(tmp.File("out"));
    EXPECT_EQ(written.size(), 5u + 2u); // five volumes, the index and a recovery file
    for (const std::string& f : written) EXPECT_LE(platform::FileSize(tmp.File("out/" + f)), 1048576) << f;
}

// The largest file FAT32 holds is 4 GiB less one byte: the volumes of a
// 4.5 GiB file go onto a FAT32 file system (mtools on an image), and 7-Zip
// tests the set.
TEST(Sizes, Fat32VolumesFitOnFat32) {
    if (kSanitized) GTEST_SKIP() << "writes 4.5 GiB twice; too slow under the sanitizers";
    for (const char* tool : {"7zz", "mformat", "mcopy", "mdir"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const int64_t size = int64_t{9} << 29; // 4.5 GiB
    if (!RoomInMemory(size)) GTEST_SKIP() << "no room for 4.5 GiB in /dev/shm";
    const TempFolder tmp("/dev/shm/");
    Sparse(tmp.File("src.bin"), size);
    TRun r = Qvt(tmp, "split src.bin -o x.qvt -q -s fat32");
    ASSERT_EQ(r.status, 0) << r.err;
    fs::remove(tmp.File("src.bin"));
    EXPECT_EQ(VolumeSizes(tmp), (std::vector<int64_t>{4294967295, platform::FileSize(tmp.File("x.qvt"))}));

    std::string out;
    ASSERT_EQ(RunCommand("cd " + Q(tmp.Path()) + " && mkdir peer && ln x_001.qvt peer/x.z01 && ln x.qvt peer/x.zip"
                         " && 7zz t -bd peer/x.zip",
                         &out),
              0)
        << out;
    EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;
    // The zeros of the sparse source need no memory once read.
    RunCommand("cd " + Q(tmp.Path()) + " && rm -r peer && fallocate -d x_001.qvt && fallocate -d x.qvt");

    // mcopy says "too big" for 4 GiB, and goes on with exit status 0.
    const std::string image = "-i " + Q(tmp.File("fat.img")) + " ";
    ASSERT_EQ(RunCommand("cd " + Q(tmp.Path()) + " && truncate -s 4700M fat.img && mformat " + image +
                             "-F :: && truncate -s 4G four.bin && mcopy " + image + "four.bin ::/",
                         &out),
              0)
        << out;
    EXPECT_NE(out.find("too big"), std::string::npos) << out;
    ASSERT_EQ(RunCommand("cd " + Q(tmp.Path()) + " && rm four.bin && mcopy " + image + "x_001.qvt x.qvt ::/", &out),
              0);
    EXPECT_EQ(out, "");
    ASSERT_EQ(RunCommand("mdir " + image + "::/", &out), 0);
    EXPECT_NE(out.find("x_001    qvt  4294967295 "), std::string::npos) << out;
    EXPECT_NE(out.find("x        qvt  " + std::to_string(platform::FileSize(tmp.File("x.qvt"))) + " "),
              std::string::npos)
        << out;
}

// The named sizes of the table the window offers are in qvt's help, its
// manual and its completion; every size the completion offers is one qvt
// takes, and none of them is one byte too many for FAT32.
TEST(Sizes, NamedSizesAreOfferedEverywhere) {
    TempFolder tmp;
    const std::string help = Qvt(tmp, "--help").out;
    const std::string manual = ReadFile(QVT_SOURCE_DIR "/cli/qvt.1");
    std::string offered;
    ASSERT_EQ(RunCommand("bash -c " + Q("source " + Q(QVT_SOURCE_DIR "/cli/qvt.bash") +
                                        "; COMP_WORDS=(qvt split x -s ''); COMP_CWORD=4; _qvt;"
                                        " printf '%s\\n' \"${COMPREPLY[@]}\""),
                         &offered),
              0)
        << offered;
    for (const TNamedVolumeSize& s : kNamedVolumeSizes) {
        SCOPED_TRACE(s.Name);
        EXPECT_NE(help.find(std::string(s.Name) + " "), std::string::npos) << help;
        EXPECT_NE(help.find(GroupedNumber(s.Bytes)), std::string::npos) << help;
        EXPECT_NE(manual.find(std::string("\\fB") + s.Name + "\\fR"), std::string::npos);
        EXPECT_NE(manual.find(GroupedNumber(s.Bytes)), std::string::npos);
        EXPECT_NE(offered.find(std::string(s.Name) + "\n"), std::string::npos) << offered;
    }
    std::istringstream words(offered);
    for (std::string word; std::getline(words, word);) {
        SCOPED_TRACE(word);
        EXPECT_NO_THROW(EXPECT_NE(ParseVolumeSize(word), int64_t{4} << 30));
    }
}
