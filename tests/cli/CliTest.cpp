// End-to-end tests of the qvt command on real files.
#include <csignal>
#include <cstdlib>
#include <vector>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "tests/common/TestSupport.h"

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

TEST(Cli, VolumeNames) {
    TempFolder tmp;
    const std::string src = tmp.File("movie.avi");
    WriteFile(src, RandomBytes(2621440, 3)); // 2.5 MiB
    QvtRun r = Qvt("split " + Q(src) + " -s 1");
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
    for (const char* args : {"", "frobnicate", "split", "split a b", "split x -s 10K", "split x -s abc",
                             "list x -s 5", "merge", "split x --bogus"}) {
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
    EXPECT_EQ(test.out, "qvt: Invalid size or check sum of file or unsupported compression format"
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
        EXPECT_EQ(r.out, "qvt: \"s.bin\" was not extracted: no valid password\n");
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
pid_t StartSplit(const std::string& src, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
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
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        signal(SIGHUP, SIG_IGN);
        execl(kQvt.c_str(), "qvt", "split", src.c_str(), "-s", "64M", static_cast<char*>(nullptr));
        _exit(127);
    }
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
        const pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
            execl(kQvt.c_str(), "qvt", "split", src.c_str(), "-s", "64K", "-f", static_cast<char*>(nullptr));
            _exit(127);
        }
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
