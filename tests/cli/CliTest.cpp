// End-to-end tests of the qvt command on real files.
#include <csignal>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/Escape.h"
#include "platform/FileSystem.h"
#include "tests/cli/CliSupport.h"
#include "tests/common/TestSupport.h"
#include "tests/opening/ZipBuilder.h"

namespace {

const std::string kQvt = QVT_CLI_PATH;

struct QvtRun {
    int status;
    std::string out;
};

// Runs qvt with the arguments, standard input from /dev/null.
QvtRun Qvt(const std::string& args) {
    QvtRun r;
    r.status = RunCommand(ShellQuote(kQvt) + " " + args + " </dev/null", &r.out);
    return r;
}

// Runs qvt the same way and keeps only what it wrote to standard error.
QvtRun QvtStderr(const std::string& args) {
    QvtRun r;
    r.status = RunCommand(ShellQuote(kQvt) + " " + args + " </dev/null 2>&1 >/dev/null", &r.out);
    return r;
}

std::string Q(const std::string& s) {
    return ShellQuote(s);
}

} // namespace

TEST(Cli, SplitAndMergeRoundTrips) {
    struct Case {
        const char* name;
        std::string options;
        size_t size;
    } cases[] = {
        {"stored", "-s 64K", 200000},
        {"deflated", "-s 64K -l 6", 300000},
        {"encrypted", "-s 1M -p s3cret", 2600000},
        {"onevolume", "", 1000},
        {"empty", "-s 64K", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        std::string data = RandomBytes(c.size, 7);
        if (std::string(c.name) == "deflated")
            for (size_t i = 0; i < data.size(); ++i) data[i] = "abcdefgh \n"[static_cast<unsigned char>(data[i]) % 10];
        const std::string src = tmp.File(std::string(c.name) + ".bin");
        WriteFile(src, data);
        QvtRun split = Qvt("split " + Q(src) + " " + c.options);
        ASSERT_EQ(split.status, 0) << split.out;
        EXPECT_TRUE(split.out.empty()) << split.out; // no progress without a terminal
        const std::string archive = tmp.File(std::string(c.name) + ".qvt");
        ASSERT_TRUE(platform::FileExists(archive));

        QvtRun list = Qvt("list " + Q(archive));
        ASSERT_EQ(list.status, 0) << list.out;
        EXPECT_NE(list.out.find(std::string(c.name) + ".bin"), std::string::npos) << list.out;
        EXPECT_NE(list.out.find(" 1 item"), std::string::npos) << list.out;

        QvtRun test = Qvt("test " + Q(archive) + (std::string(c.name) == "encrypted" ? " -p s3cret" : ""));
        EXPECT_EQ(test.status, 0) << test.out;
        EXPECT_NE(test.out.find("1 item tested, 0 failed"), std::string::npos) << test.out;

        const std::string back = tmp.File("back/");
        QvtRun merge = Qvt("merge " + Q(archive) + " -d " + Q(back) +
                        (std::string(c.name) == "encrypted" ? " -p s3cret" : ""));
        ASSERT_EQ(merge.status, 0) << merge.out;
        EXPECT_EQ(ReadFile(back + c.name + ".bin"), data);
    }
}

// A file split and merged back by the command keeps its permissions (less
// the merging shell's umask) and its time to 100 ns; list shows both.
TEST(Cli, MergeKeepsModeAndExactTimeAndListShowsThem) {
    TempFolder tmp;
    const std::string src = tmp.File("app.run");
    WriteFile(src, RandomBytes(150000, 4));
    ASSERT_EQ(::chmod(src.c_str(), 0750), 0);
    ASSERT_EQ(RunCommand("touch -d '2021-03-04 05:06:07.123456789' " + Q(src)), 0);
    ASSERT_EQ(Qvt("split " + Q(src) + " -s 64K").status, 0);

    QvtRun list = Qvt("list " + Q(tmp.File("app.qvt")));
    ASSERT_EQ(list.status, 0) << list.out;
    EXPECT_NE(list.out.find("-rwxr-x---"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" 2021-03-04 05:06:07 "), std::string::npos) << list.out;

    const std::string back = tmp.File("back/");
    QvtRun merge;
    merge.status = RunCommand("umask 077; " + ShellQuote(kQvt) + " merge " + Q(tmp.File("app.qvt")) + " -d " +
                                  Q(back) + " </dev/null",
                              &merge.out);
    ASSERT_EQ(merge.status, 0) << merge.out;
    struct stat before {}, after {};
    ASSERT_EQ(::stat(src.c_str(), &before), 0);
    ASSERT_EQ(::stat((back + "app.run").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0700u);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec / 100 * 100);
}

TEST(Cli, VolumeNames) {
    TempFolder tmp;
    const std::string src = tmp.File("movie.avi");
    WriteFile(src, RandomBytes(2621440, 3)); // 2.5 MiB
    QvtRun r = Qvt("split " + Q(src) + " -s 1M");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(platform::FileSize(tmp.File("movie_001.qvt")), 1048576);
    EXPECT_EQ(platform::FileSize(tmp.File("movie_002.qvt")), 1048576);
    EXPECT_TRUE(platform::FileExists(tmp.File("movie.qvt")));
    EXPECT_FALSE(platform::FileExists(tmp.File("movie_003.qvt")));

    // -o names the set elsewhere.
    r = Qvt("split " + Q(src) + " -s 2M -o " + Q(tmp.File("out/set.qvt")));
    EXPECT_NE(r.status, 0); // the folder does not exist
    platform::ForceDirectories(tmp.File("out"));
    r = Qvt("split " + Q(src) + " -s 2M -o " + Q(tmp.File("out/set.qvt")));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(platform::FileExists(tmp.File("out/set_001.qvt")));
    EXPECT_TRUE(platform::FileExists(tmp.File("out/set.qvt")));

    // A name with a wildcard in it takes that file only, not the neighbours it matches.
    WriteFile(tmp.File("w?ld.bin"), "one");
    WriteFile(tmp.File("wXld.bin"), "two");
    r = Qvt("split " + Q(tmp.File("w?ld.bin")));
    ASSERT_EQ(r.status, 0) << r.out;
    QvtRun list = Qvt("list " + Q(tmp.File("w?ld.qvt")));
    EXPECT_NE(list.out.find("w?ld.bin\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" 1 item"), std::string::npos) << list.out;
}

TEST(Cli, ListAndTestPeerArchives) {
    if (!HaveTool("zip") || !HaveTool("7zz")) GTEST_SKIP() << "zip or 7zz missing";
    TempFolder tmp;
    WriteFile(tmp.File("a.txt"), std::string(5000, 'a'));
    WriteFile(tmp.File("b.bin"), RandomBytes(3000, 1));
    ASSERT_EQ(RunCommand("cd " + Q(tmp.Path()) + " && zip -q info.zip a.txt b.bin && 7zz a -tzip -bd seven.zip a.txt b.bin >/dev/null"), 0);
    for (const char* name : {"info.zip", "seven.zip"}) {
        SCOPED_TRACE(name);
        QvtRun list = Qvt("list " + Q(tmp.File(name)));
        ASSERT_EQ(list.status, 0) << list.out;
        EXPECT_NE(list.out.find("Deflate"), std::string::npos) << list.out;
        EXPECT_NE(list.out.find("a.txt"), std::string::npos);
        EXPECT_NE(list.out.find("b.bin"), std::string::npos);
        EXPECT_NE(list.out.find("8000"), std::string::npos) << list.out; // total size
        QvtRun test = Qvt("test " + Q(tmp.File(name)));
        EXPECT_EQ(test.status, 0) << test.out;
        EXPECT_NE(test.out.find("2 items tested, 0 failed"), std::string::npos) << test.out;
    }
}

TEST(Cli, ExitStatuses) {
    TempFolder tmp;
    // Wrong command lines.
    for (const char* args : {"", "frobnicate", "split", "split a - -o x.qvt", "split a b --name c", "split x -s 10K",
                             "split x -s abc", "split x --names tar", "split x --names zip -o x.qvt", "list x -s 5",
                             "merge", "split x --bogus"}) {
        QvtRun r = Qvt(args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.out;
        EXPECT_EQ(r.out.rfind("qvt: ", 0), 0u) << r.out;
    }
    EXPECT_EQ(Qvt("--help").status, 0);
    QvtRun v = Qvt("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.out.find("QVT Zedidoru v.0.1.2"), std::string::npos);
    EXPECT_NE(v.out.find("2.70"), std::string::npos);

    // A missing archive fails with code 12 and creates nothing.
    const std::string missing = tmp.File("nothere.qvt");
    for (const char* cmd : {"merge", "list", "test"}) {
        QvtRun r = Qvt(std::string(cmd) + " " + Q(missing));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, "qvt: File \"" + missing + "\" not found - Native error: 00012\n");
        EXPECT_FALSE(platform::PathExists(missing));
    }

    // A damaged archive: a flipped data byte fails the check.
    const std::string src = tmp.File("d.bin");
    WriteFile(src, RandomBytes(100000, 5));
    ASSERT_EQ(Qvt("split " + Q(src)).status, 0);
    std::string bytes = ReadFile(tmp.File("d.qvt"));
    bytes[1000] ^= 0x55;
    WriteFile(tmp.File("d.qvt"), bytes);
    QvtRun test = Qvt("test " + Q(tmp.File("d.qvt")));
    EXPECT_EQ(test.status, 1) << test.out;
    EXPECT_NE(test.out.find("FAILED  d.bin"), std::string::npos) << test.out;
    // Standard error holds the archiver's own message and nothing else.
    test = QvtStderr("test " + Q(tmp.File("d.qvt")));
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(test.out, "qvt: d.bin: Invalid size or check sum of file or unsupported compression format"
                        " - Native error: 00008\n");
    QvtRun merge = Qvt("merge " + Q(tmp.File("d.qvt")) + " -d " + Q(tmp.File("out")));
    EXPECT_EQ(merge.status, 1) << merge.out;
    EXPECT_NE(merge.out.find("Native error:"), std::string::npos) << merge.out;
    EXPECT_FALSE(platform::FileExists(tmp.File("out/d.bin")));

    // An encrypted set without its password (no terminal to ask on) is no success.
    const std::string secret = tmp.File("s.bin");
    WriteFile(secret, RandomBytes(70000, 9));
    ASSERT_EQ(Qvt("split " + Q(secret) + " -p right").status, 0);
    for (const char* pw : {"", " -p wrong"}) {
        SCOPED_TRACE(pw);
        QvtRun r = QvtStderr("merge " + Q(tmp.File("s.qvt")) + " -d " + Q(tmp.File("pw")) + pw);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "qvt: \"s.bin\" was not extracted: no valid password\n"
                         "qvt: 1 of 1 items were not extracted\n");
        EXPECT_FALSE(platform::FileExists(tmp.File("pw/s.bin")));
        EXPECT_EQ(Qvt("test " + Q(tmp.File("s.qvt")) + pw).status, 1);
    }

    // Refuses to replace the file it splits.
    WriteFile(tmp.File("self.qvt"), "data");
    EXPECT_EQ(Qvt("split " + Q(tmp.File("self.qvt"))).status, 2);
    EXPECT_EQ(ReadFile(tmp.File("self.qvt")), "data");
    // Nor one of the numbered volumes the split would create, nor a link to one.
    const std::string volume(200000, 'v');
    WriteFile(tmp.File("v_002.qvt"), volume);
    ASSERT_EQ(symlink(tmp.File("v_002.qvt").c_str(), tmp.File("-link").c_str()), 0);
    EXPECT_EQ(Qvt("split " + Q(tmp.File("v_002.qvt")) + " -o " + Q(tmp.File("v.qvt")) + " -s 64K").status, 2);
    std::string out;
    EXPECT_EQ(RunCommand("cd " + Q(tmp.Path()) + " && " + Q(kQvt) + " split -s 64K -o v.qvt -- -link </dev/null", &out),
              2)
        << out;
    EXPECT_EQ(ReadFile(tmp.File("v_002.qvt")), volume);
    EXPECT_FALSE(platform::FileExists(tmp.File("v_001.qvt")));
}

// Starts `qvt split SRC ARGS` with no terminal; returns its process id.
// inChild runs in the child first (signal dispositions, another user).
pid_t StartSplit(const std::string& src, const std::vector<std::string>& args,
                 const std::function<void()>& inChild = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (inChild) inChild();
        std::vector<const char*> argv{"qvt", "split", src.c_str()};
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execv(kQvt.c_str(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    return pid;
}

// The temporaries of a split being written in the folder.
int Temporaries(const std::string& folder) {
    std::string listing;
    RunCommand("ls -A " + Q(folder) + " | grep -c 'arkiva-.*tmp$'", &listing);
    return std::atoi(listing.c_str());
}

// Waits until a split has started writing its second volume.
void WaitForSecondVolume(const std::string& folder) {
    for (int i = 0; i < 200 && Temporaries(folder) < 2; ++i) usleep(50000);
    ASSERT_GE(Temporaries(folder), 2);
}

TEST(Cli, InterruptedSplitLeavesNoVolume) {
    // Ctrl-C, kill's default and a closed terminal.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempFolder tmp;
        const std::string src = tmp.File("big.img");
        // A sparse file: large, quick to make, slow enough to split that the signal lands mid-way.
        ASSERT_EQ(RunCommand("truncate -s 3G " + Q(src)), 0);
        const pid_t pid = StartSplit(src, {"-s", "64M"});
        ASSERT_GE(pid, 0);
        WaitForSecondVolume(tmp.Path());
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130);
        std::string out;
        RunCommand("ls -A " + Q(tmp.Path()), &out);
        EXPECT_EQ(out, "big.img\n");
    }
    // A hang-up ignored on entry (nohup) stays ignored: the split goes on.
    TempFolder tmp;
    const std::string src = tmp.File("big.img");
    ASSERT_EQ(RunCommand("truncate -s 512M " + Q(src)), 0);
    const pid_t pid = StartSplit(src, {"-s", "64M"}, [] { signal(SIGHUP, SIG_IGN); });
    ASSERT_GE(pid, 0);
    WaitForSecondVolume(tmp.Path());
    kill(pid, SIGHUP);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Qvt("test " + Q(tmp.File("big.qvt"))).status, 0);
}

TEST(Cli, ReplacingASetNeedsForceAndSourcesMustHoldContent) {
    TempFolder tmp;
    const std::string src = tmp.File("f.bin");
    WriteFile(src, RandomBytes(300000, 61));
    ASSERT_EQ(Qvt("split " + Q(src) + " -s 64K").status, 0);
    const std::string set = ReadFile(tmp.File("f.qvt")) + ReadFile(tmp.File("f_004.qvt"));

    WriteFile(src, RandomBytes(100000, 62));
    QvtRun r = QvtStderr("split " + Q(src) + " -s 64K");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "qvt: " + tmp.File("f.qvt") + " exists; use --force to replace it\n");
    EXPECT_EQ(ReadFile(tmp.File("f.qvt")) + ReadFile(tmp.File("f_004.qvt")), set);
    // Named as given, with -o too; --force replaces the whole set.
    r = QvtStderr("split " + Q(src) + " -s 64K -o " + Q(tmp.File("f.qvt")));
    EXPECT_EQ(r.out, "qvt: " + tmp.File("f.qvt") + " exists; use --force to replace it\n");
    r = Qvt("split " + Q(src) + " -s 64K --force");
    EXPECT_EQ(r.status, 0) << r.out;
    std::string out;
    RunCommand("ls -A " + Q(tmp.Path()), &out);
    EXPECT_EQ(out, "f.bin\nf.qvt\nf_001.qvt\n");
    EXPECT_EQ(Qvt("test " + Q(tmp.File("f.qvt"))).status, 0);

    // A device or pipe streams without end or content to check: refused,
    // nothing made. An empty password would mean no encryption at all.
    ASSERT_EQ(mkfifo(tmp.File("pipe").c_str(), 0600), 0);
    for (const std::string& source : {std::string("/dev/zero"), tmp.File("pipe")}) {
        r = QvtStderr("split " + Q(source) + " -o " + Q(tmp.File("z.qvt")));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "qvt: Cannot open file \"" + source + "\" - Native error: 00033\n");
    }
    r = QvtStderr("split " + Q(src) + " -f -p ''");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind("qvt: empty password\n", 0), 0u) << r.out;
    RunCommand("ls -A " + Q(tmp.Path()), &out);
    EXPECT_EQ(out, "f.bin\nf.qvt\nf_001.qvt\npipe\n");
}

TEST(Cli, AKilledOrRefusedResplitLeavesTheOldSetWhole) {
    TempFolder tmp;
    const std::string src = tmp.File("big.img");
    WriteFile(src, RandomBytes(200000, 63));
    ASSERT_EQ(Qvt("split " + Q(src) + " -s 64K").status, 0);
    const std::string old = ReadFile(tmp.File("big.qvt"));

    ASSERT_EQ(RunCommand("truncate -s 3G " + Q(src)), 0);
    const pid_t pid = StartSplit(src, {"-s", "64M", "-f"});
    ASSERT_GE(pid, 0);
    WaitForSecondVolume(tmp.Path());
    // A second split of the name is refused while the first runs.
    QvtRun second = QvtStderr("split " + Q(src) + " -s 64M -f");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.out.find("being used by another process"), std::string::npos) << second.out;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    // Only the killed split's temporaries are left beside the old set.
    EXPECT_GE(Temporaries(tmp.Path()), 2);
    EXPECT_EQ(ReadFile(tmp.File("big.qvt")), old);
    EXPECT_EQ(Qvt("test " + Q(tmp.File("big.qvt"))).status, 0);

    // A source that cannot be read touches nothing either.
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(tmp.Path().c_str(), 0777), 0);
        ASSERT_EQ(chmod(src.c_str(), 0), 0);
        const pid_t child = StartSplit(src, {"-s", "64K", "-f"}, [] {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        });
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(ReadFile(tmp.File("big.qvt")), old);
        ASSERT_EQ(chmod(src.c_str(), 0644), 0);
    }

    // The next split of the name clears them away.
    ASSERT_EQ(truncate(src.c_str(), 1000), 0);
    ASSERT_EQ(Qvt("split " + Q(src) + " -f").status, 0);
    std::string out;
    RunCommand("ls -A " + Q(tmp.Path()), &out);
    EXPECT_EQ(out, "big.img\nbig.qvt\n");
}

TEST(Cli, NamesAreEscapedForTheTerminal) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"plain name.bin", "plain name.bin"},
        {"a\nb", "a\\nb"},
        {"tab\there\r", "tab\\there\\r"},
        {"\x1b[31mred\x07", "\\x1b[31mred\\a"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"}, // UTF-8 stays
        {"csi\xc2\x9b" "2J", "csi\\u009b2J"},                 // a C1 control character
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},           // not UTF-8
        {"cut \xe2\x82", "cut \\xe2\\x82"},                   // a sequence cut short
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
    };
    for (const auto& [raw, shown] : table) EXPECT_EQ(EscapeForTerminal(raw), shown) << shown;
}

// What list, test and merge say of damaged, cut, stray and odd archives:
// never success for a non-result, every failure with the item it hit.
TEST(Cli, HonestOutcomes) {
    TempFolder tmp;
    // A real one-volume archive, cut at run time: after the item's data, in
    // the directory (rebuilt from the local header, the item recovered); and
    // inside the data (nothing whole left).
    const std::string data = RandomBytes(100000, 21);
    WriteFile(tmp.File("d.bin"), data);
    ASSERT_EQ(Qvt("split " + Q(tmp.File("d.bin"))).status, 0);
    const std::string whole = ReadFile(tmp.File("d.qvt"));
    // The local header: 30 bytes, the name, the extra field (the time blocks).
    const size_t extraLength = static_cast<uint8_t>(whole[28]) | static_cast<size_t>(static_cast<uint8_t>(whole[29])) << 8;
    const size_t dataEnd = 30 + 5 + extraLength + data.size();
    ASSERT_GT(whole.size(), dataEnd + 10);
    WriteFile(tmp.File("cut.qvt"), whole.substr(0, dataEnd + 10));
    WriteFile(tmp.File("half.qvt"), whole.substr(0, 50000));
    // The first volume of a split set, alone in its folder.
    WriteFile(tmp.File("set.bin"), RandomBytes(200000, 22));
    ASSERT_EQ(Qvt("split " + Q(tmp.File("set.bin")) + " -s 64K").status, 0);
    platform::ForceDirectories(tmp.File("lone"));
    WriteFile(tmp.File("lone/set_001.qvt"), ReadFile(tmp.File("set_001.qvt")));
    // An empty archive: its end record says no entries.
    WriteFile(tmp.File("empty.zip"), ZipSet::Simple({}));
    // Three stored items, the second one's data damaged.
    std::string three = ZipSet::Simple({{"a.bin", RandomBytes(3000, 23)}, {"b.bin", RandomBytes(3000, 24)},
                                        {"c.bin", RandomBytes(3000, 25)}});
    three[(30 + 5 + 3000) + 30 + 5 + 10] ^= 0x55;
    WriteFile(tmp.File("three.zip"), three);
    // Two items, the first one damaged, the directory cut off: a damaged
    // archive gives what passes its checks, without a question.
    std::string two = ZipSet::Simple({{"b.bin", RandomBytes(3000, 27)}, {"a.bin", RandomBytes(3000, 28)}});
    two[30 + 5 + 10] ^= 0x55;
    WriteFile(tmp.File("two.zip"), two.substr(0, 2 * (30 + 5 + 3000) + 20));
    // Names with control characters and escape sequences in them, one damaged.
    const std::string newline = "a\nb.txt", escape = "esc\x1b[31mred.txt", title = "t\x1b]0;pwned\x07.bin";
    WriteFile(tmp.File("names.zip"), ZipSet::Simple({{newline, "one"}, {escape, "two"}, {"tab\there.txt", "three"}}));
    std::string titled = ZipSet::Simple({{title, RandomBytes(2000, 26)}});
    titled[30 + title.size() + 5] ^= 0x55;
    WriteFile(tmp.File("titled.zip"), titled);
    // A folder the failed merge below finds in place.
    platform::ForceDirectories(tmp.File("kept"));

    const std::string damage = "archive damaged: directory rebuilt from local headers (1 item recovered)\n";
    const std::string crc = "Invalid size or check sum of file or unsupported compression format";
    using Files = std::optional<std::set<std::string>>;
    const auto In = [](std::set<std::string> names) { return Files(std::move(names)); };
    struct Case {
        std::string args;             // ARCHIVE and, for a merge, -d DIR below tmp
        int status;
        std::vector<std::string> err; // each in standard error
        std::vector<std::string> out; // each in standard output
        std::string dir;              // the merge's -d, below tmp
        Files files;                  // what that folder holds after (nullopt: it is not there)
    };
    const std::vector<Case> cases = {
        {"list cut.qvt", 0, {"qvt: warning: " + tmp.File("cut.qvt") + ": " + damage}, {"d.bin\n", " 1 item\n"}, "",
         std::nullopt},
        {"test cut.qvt", 1, {"qvt: " + tmp.File("cut.qvt") + ": " + damage}, {"OK      d.bin\n"}, "", std::nullopt},
        {"merge cut.qvt", 1, {"qvt: " + tmp.File("cut.qvt") + ": " + damage}, {}, "cut-out", In({"d.bin"})},
        {"merge two.zip", 1,
         {"qvt: b.bin: " + crc, "qvt: 1 of 2 items were not extracted\n",
          "qvt: " + tmp.File("two.zip") +
              ": archive damaged: directory rebuilt from local headers (2 items recovered)\n"},
         {}, "two-out", In({"a.bin"})},
        {"list half.qvt", 1, {"Native error: 000"}, {}, "", std::nullopt},
        {"test half.qvt", 1, {"Native error: 000"}, {}, "", std::nullopt},
        {"merge half.qvt", 1, {"Native error: 000"}, {}, "half-out/deep", std::nullopt},
        {"list lone/set_001.qvt", 1, {"Native error: 000"}, {}, "", std::nullopt},
        {"test lone/set_001.qvt", 1, {"Native error: 000"}, {}, "", std::nullopt},
        {"merge lone/set_001.qvt", 1, {"Native error: 000"}, {}, "lone-out", std::nullopt},
        {"list empty.zip", 0, {}, {" 0 items\n"}, "", std::nullopt},
        {"test empty.zip", 0, {}, {"0 items tested, 0 failed\n"}, "", std::nullopt},
        {"merge empty.zip", 0, {}, {}, "kept", In({})},
        {"test three.zip", 1, {"qvt: b.bin: " + crc}, {"OK      a.bin\n", "FAILED  b.bin: ", "OK      c.bin\n"}, "",
         std::nullopt},
        {"merge three.zip", 1, {"qvt: b.bin: " + crc, "qvt: 2 of 3 items were not extracted\n"}, {}, "three-out",
         In({"a.bin"})},
        {"list names.zip", 0, {}, {" a\\nb.txt\n", " esc\\x1b[31mred.txt\n", " tab\\there.txt\n", " 3 items\n"}, "",
         std::nullopt},
        {"test names.zip", 0, {}, {"OK      a\\nb.txt\n", "OK      esc\\x1b[31mred.txt\n"}, "", std::nullopt},
        {"merge names.zip", 0, {}, {}, "names-out", In({newline, escape, "tab\there.txt"})},
        {"test titled.zip", 1, {"qvt: t\\x1b]0;pwned\\a.bin: " + crc}, {"FAILED  t\\x1b]0;pwned\\a.bin: "}, "",
         std::nullopt},
        {"merge titled.zip", 1, {"qvt: t\\x1b]0;pwned\\a.bin: " + crc}, {}, "titled-out/a/b", std::nullopt},
        {"merge titled.zip", 1, {"qvt: t\\x1b]0;pwned\\a.bin: " + crc}, {}, "kept", In({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + (c.dir.empty() ? "" : " -d " + c.dir));
        const size_t space = c.args.find(' ');
        std::string args = c.args.substr(0, space) + " " + Q(tmp.File(c.args.substr(space + 1)));
        if (!c.dir.empty()) args += " -d " + Q(tmp.File(c.dir));
        const QvtOutput r = QvtApart(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const std::string& e : c.err) EXPECT_NE(r.err.find(e), std::string::npos) << r.err;
        for (const std::string& o : c.out) EXPECT_NE(r.out.find(o), std::string::npos) << r.out;
        if (c.status != 0) {
            EXPECT_EQ(r.err.rfind("qvt: ", 0), 0u) << r.err;
        } else if (c.args.rfind("list ", 0) != 0) {
            EXPECT_EQ(r.err, "");
        }
        // Nothing raw reaches the terminal.
        for (const std::string* text : {&r.out, &r.err})
            for (char ch : {'\x1b', '\x07', '\t'}) EXPECT_EQ(text->find(ch), std::string::npos) << *text;
        if (!c.dir.empty()) {
            // The folder given, or the first one the merge had to make.
            const std::string top = tmp.File(c.dir.substr(0, c.dir.find('/')));
            if (!c.files) {
                EXPECT_FALSE(platform::PathExists(top));
            } else {
                std::set<std::string> found;
                for (const auto& e : std::filesystem::directory_iterator(tmp.File(c.dir)))
                    found.insert(e.path().filename().string());
                EXPECT_EQ(found, *c.files);
            }
        }
    }
    EXPECT_EQ(ReadFile(tmp.File("cut-out/d.bin")), data);
    EXPECT_EQ(ReadFile(tmp.File("names-out/" + newline)), "one");
}
