// A file comes back with its exact time and its permissions: through our own
// split and merge, from Info-ZIP archives and from archives made on Windows;
// and the peers read our times, modes and names.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "archiver/Arkiva.h"
#include "platform/FileSystem.h"
#include "tests/reading/ReadingSupport.h"

namespace {

constexpr int64_t kNs = 1'000'000'000;
constexpr int32_t kAllAttributes = 10431;
// 2021-03-04 05:06:07 UTC: an odd second, which the DOS stamp cannot hold.
constexpr int64_t kSecond = 1614834367;

// Sets the process's umask for the life of the object.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t old_;
};

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

int64_t ModifiedNs(const std::string& path) {
    const struct stat st = StatOf(path);
    return static_cast<int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec;
}

void SetModifiedNs(const std::string& path, int64_t ns) {
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / kNs), static_cast<long>(ns % kNs)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void MakeFile(const std::string& path, const std::string& bytes, mode_t mode, int64_t modifiedNs) {
    WriteFile(path, bytes);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    SetModifiedNs(path, modifiedNs);
}

mode_t ModeOf(const std::string& path) { return StatOf(path).st_mode & 07777; }

} // namespace

// Our split and merge with folders, volumes and a umask of 027: every file
// keeps its time to 100 ns, every file and folder its permission bits less
// the umask, and never set-user-ID.
TEST(MetadataFidelity, OwnSplitAndMergeKeepTimesAndModes) {
    TempFolder tmp;
    const std::string src = tmp.File("src/");
    platform::ForceDirectories(src + "sub");
    platform::ForceDirectories(src + "locked");
    struct Source {
        const char* name;
        mode_t mode;
        int64_t modified;
        size_t size;
    };
    const Source files[] = {
        {"run.sh", 0750, kSecond * kNs + 123'456'789, 100},
        {"big.bin", 0644, kSecond * kNs + 987'654'321, 150'000}, // crosses volumes
        {"suid.bin", 04755, kSecond * kNs + 1, 10},
        {"readonly.txt", 0444, (kSecond - 86400 * 365) * kNs + 500, 10},
        {"wide.txt", 0777, 0, 10},
        {"sub/inner.txt", 0640, kSecond * kNs + 999'999'999, 10},
        {"locked/in.txt", 0600, kSecond * kNs, 10},
    };
    for (const Source& f : files) MakeFile(src + f.name, RandomBytes(f.size, 5), f.mode, f.modified);
    ASSERT_EQ(::chmod((src + "sub").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((src + "locked").c_str(), 0555), 0);
    // Folders keep their times too, though every file written into them
    // changes them.
    const int64_t subModified = kSecond * kNs + 246'813'579, lockedModified = (kSecond - 86400) * kNs;
    SetModifiedNs(src + "sub", subModified);
    SetModifiedNs(src + "locked", lockedModified);

    const std::string set = tmp.File("set/");
    platform::ForceDirectories(set);
    {
        TArkiva a;
        a.SetSpanningMode(smSplitting);
        a.SpanningOptions().SetAdvancedNaming(true);
        a.SpanningOptions().SetVolumeSize(vsCustom);
        a.Options().SetRecurse(true);
        a.SetCompressionLevel(clNone);
        a.SetFileName(set + "x.qvt");
        a.OpenArchive(fmCreate);
        a.SpanningOptions().SetCustomVolumeSize(65536);
        a.SetBaseDir(src);
        a.AddFiles("*.*", kAllAttributes, "");
        a.CloseArchive();
    }
    ASSERT_TRUE(platform::FileExists(set + "x_002.qvt"));

    const std::string out = tmp.File("out/");
    platform::ForceDirectories(out);
    UmaskScope umask(027);
    TArkiva a;
    TEventLog log;
    log.Attach(a);
    // The folder without write permission still takes its file: it gets its
    // mode only once the loop is over.
    mode_t lockedWhileWriting = 0;
    a.OnFileProgress = [&](TAKBaseArchiver*, const std::string& name, double, TAKProcessOperation,
                           TAKProgressPhase phase, bool&) {
        if (name == "locked/in.txt" && phase == ppEnd) lockedWhileWriting = ModeOf(out + "locked");
    };
    ExtractAll(a, set + "x.qvt", out);
    EXPECT_TRUE(log.Failures.empty()) << log.Failures.front().Message;
    EXPECT_NE(lockedWhileWriting & 0200, 0u);

    for (const Source& f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(ReadFile(out + f.name) == ReadFile(src + f.name));
        EXPECT_EQ(ModifiedNs(out + f.name), f.modified / 100 * 100);
        EXPECT_EQ(ModeOf(out + f.name), f.mode & 0777 & ~027u);
    }
    EXPECT_EQ(ModeOf(out + "sub"), 0700u);
    EXPECT_EQ(ModeOf(out + "locked"), 0550u);
    EXPECT_EQ(ModifiedNs(out + "sub"), subModified / 100 * 100);
    EXPECT_EQ(ModifiedNs(out + "locked"), lockedModified);
}

// Info-ZIP on Linux: an executable and a set-user-ID file come back 755,
// never 4755, with the odd second of their extended timestamps.
TEST(MetadataFidelity, InfoZipExecutableAndSetuidFile) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
    TempFolder tmp;
    const std::string src = tmp.File("src/");
    platform::ForceDirectories(src);
    MakeFile(src + "tool", "#!/bin/sh\necho hi\n", 0755, kSecond * kNs);
    MakeFile(src + "suid", "#!/bin/sh\n", 04755, (kSecond + 2) * kNs);
    Shell("cd " + ShellQuote(src) + " && zip -q ../x.zip tool suid");

    UmaskScope umask(022);
    const std::string out = tmp.File("out/");
    TArkiva a;
    TEventLog log;
    log.Attach(a);
    ExtractAll(a, tmp.File("x.zip"), out);
    EXPECT_TRUE(log.Failures.empty());
    EXPECT_EQ(ModeOf(out + "tool"), 0755u);
    EXPECT_EQ(ModeOf(out + "suid"), 0755u);
    EXPECT_EQ(ModifiedNs(out + "tool"), kSecond * kNs);
    EXPECT_EQ(ModifiedNs(out + "suid"), (kSecond + 2) * kNs);
}

// Items made on DOS or Windows carry no Unix mode: the read-only attribute
// alone decides, and a Unix item's mode is restored beside them. With
// SetAttributes off neither is applied.
TEST(MetadataFidelity, ReadOnlyRuleForWindowsItemsAndModeForUnixItems) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
    TempFolder tmp;
    const std::string archive = tmp.File("mixed.zip");
    RunPython(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, system, attr in (('ro.txt', 0, 0x21), ('rw.txt', 0, 0x20), ('hidden.txt', 0, 0x22),
                               ('unix.sh', 3, (0o100711 << 16) | 0x20), ('unixro.txt', 3, (0o100644 << 16) | 0x21)):
        info = zipfile.ZipInfo(name, (2021, 3, 4, 5, 6, 8))
        info.create_system = system
        info.external_attr = attr
        z.writestr(info, name)
)",
              {archive});
    UmaskScope umask(022);
    for (bool setAttributes : {true, false}) {
        SCOPED_TRACE(setAttributes ? "SetAttributes" : "without SetAttributes");
        const std::string out = tmp.File(setAttributes ? "on/" : "off/");
        TArkiva a;
        a.Options().SetSetAttributes(setAttributes);
        ExtractAll(a, archive, out);
        const std::map<std::string, mode_t> expected =
            setAttributes ? std::map<std::string, mode_t>{{"ro.txt", 0444},
                                                          {"rw.txt", 0644},
                                                          {"hidden.txt", 0644},
                                                          {"unix.sh", 0711},
                                                          {"unixro.txt", 0444}}
                          : std::map<std::string, mode_t>{
                                {"ro.txt", 0644}, {"rw.txt", 0644}, {"hidden.txt", 0644}, {"unix.sh", 0644}, {"unixro.txt", 0644}};
        for (const auto& [name, mode] : expected) EXPECT_EQ(ModeOf(out + name), mode) << name;
    }
}

// What the peers see of an archive we write with the window's name option:
// zipinfo our Unix mode, host and blocks; 7-Zip the exact time and the
// non-ASCII name; Python the names and modes.
TEST(MetadataFidelity, PeersReadOurTimesModesAndNames) {
    TempFolder tmp;
    const std::string src = tmp.File("src/");
    platform::ForceDirectories(src);
    const std::string video = "vid\xC3\xA9o.mp4"; // vidéo.mp4, which code page 437 holds
    MakeFile(src + video, RandomBytes(5000, 9), 0750, kSecond * kNs + 123'456'789);
    MakeFile(src + "plain.txt", "plain\n", 0644, kSecond * kNs);
    const std::string archive = tmp.File("x.zip");
    {
        TArkiva a;
        a.Options().SetOEMFileNames(true);
        a.SetFileName(archive);
        a.OpenArchive(fmCreate);
        a.SetBaseDir(src);
        a.AddFiles("*.*", kAllAttributes, "");
        a.CloseArchive();
    }
    std::string said;
    if (HaveTool("zipinfo")) {
        ASSERT_EQ(RunCommand("zipinfo -v " + ShellQuote(archive) + " | tr -s ' '", &said), 0) << said;
        for (const char* expected : {"operating system of origin: Unix", "(100750 octal): -rwxr-x---",
                                     "(100644 octal): -rw-r--r--", "UT extra field modtime): 2021 Mar 4 05:06:07 UTC",
                                     "0x5455 (universal time) and 5 data bytes",
                                     "0x000a (PKWARE Win32) and 32 data bytes"})
            EXPECT_NE(said.find(expected), std::string::npos) << expected << "\n" << said;
    }
    if (HaveTool("7zz")) {
        ASSERT_EQ(RunCommand("TZ=UTC 7zz l -slt " + ShellQuote(archive), &said), 0) << said;
        EXPECT_NE(said.find("Path = " + video + "\n"), std::string::npos) << said;
        EXPECT_NE(said.find("Modified = 2021-03-04 05:06:07.1234567"), std::string::npos) << said;
        EXPECT_NE(said.find("Host OS = Unix\n"), std::string::npos) << said;
        EXPECT_EQ(said.find("Headers Error"), std::string::npos) << said;
    }
    if (HaveTool("python3")) {
        const std::string script = tmp.File("names.py");
        WriteFile(script, R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in sorted(z.infolist(), key=lambda i: i.filename):
        print(i.filename, oct(i.external_attr >> 16), i.create_system, hex(i.flag_bits & 0x800))
)");
        ASSERT_EQ(RunCommand("python3 " + ShellQuote(script) + " " + ShellQuote(archive), &said), 0) << said;
        EXPECT_EQ(said, "plain.txt 0o100644 3 0x0\n" + video + " 0o100750 3 0x800\n");
    }
}
