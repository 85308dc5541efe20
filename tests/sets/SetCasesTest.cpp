// A set and its recovery files are one thing: what a split, protect or
// merge does to the files around it, and how it ends when a call fails or a
// signal comes. qvt runs as a program; faults come from the LD_PRELOAD
// injector (tests/common/FaultShim.c).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "tests/sets/SetTestSupport.h"

using namespace sets_test;

namespace {

namespace fs = std::filesystem;

constexpr size_t KiB = 1024;

// The bytes of every file of the folder whose name holds `part`.
std::map<std::string, std::string> FilesWith(const std::string& folder, const std::string& part) {
    std::map<std::string, std::string> files;
    for (const std::string& name : EntriesWith(folder, part)) files[name] = ReadFile(folder + name);
    return files;
}

// Names a temporary of ours ("....arkiva-k2j4h5l6.tmp") as no message should.
bool NamesATemporary(const std::string& text) {
    return std::regex_search(text, std::regex(R"(\.arkiva-[a-z0-9]{8}\.(tmp|old))"));
}

// A folder with the set s.qvt of old.bin (three volumes of 64 KiB) and the
// larger new.bin beside it.
struct TOldAndNew {
    TempFolder dir;
    std::string old = RandomBytes(150 * KiB, 11), next = RandomBytes(300 * KiB, 12);
    explicit TOldAndNew(const std::string& options = "") {
        WriteFile(dir.File("old.bin"), old);
        WriteFile(dir.File("new.bin"), next);
        // Recovery files need room beside their slice within the size.
        const char* size = options.find("-r") == std::string::npos ? "64K" : "68K";
        const TRun r = Qvt(dir.Path(), std::string("split old.bin -o s.qvt -s ") + size + " -q " + options);
        EXPECT_EQ(r.status, 0) << r.out;
    }
    std::string Path() const { return dir.Path(); }
    std::string Set() const { return dir.File("s.qvt"); }
};

// A qvt started in the background in `folder`; Wait() gives its status.
struct TBackground {
    pid_t pid = -1;
    TBackground(const std::string& folder, const std::string& args, const std::string& fault) {
        const std::string command = "cd " + Q(folder) + " && exec " + FaultEnvironment(fault) + Q(kQvt) + " " + args +
                                    " </dev/null >/dev/null 2>&1";
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Until it has stopped itself (SIGSTOP from the injector); false when it
    // ended instead.
    bool WaitStopped() {
        int status = 0;
        return waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    }
    int Wait() {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

} // namespace

// movie.par2 of par2cmdline protects movie.avi, not the set cut from it;
// data.par2 split is the split's own source; two sets of one base name
// (s.zip by Info-ZIP, s.qvt by us) each keep their own recovery files, also
// those of earlier versions' names (NAME.par2), whichever set is split or
// protected.
TEST(SetCases, RecoveryFilesOfOtherDataAreNeverTouched) {
    if (!HaveTool("par2")) GTEST_SKIP() << "par2 is not installed";
    TempFolder t;
    const std::string folder = t.Path();
    WriteFile(t.File("movie.avi"), RandomBytes(300 * KiB, 21));
    std::string out;
    ASSERT_EQ(RunCommand("cd " + Q(folder) + " && par2 create -q -r10 movie.par2 movie.avi", &out), 0) << out;
    const auto theirs = FilesWith(folder, "par2");
    ASSERT_GE(theirs.size(), 2u);
    for (const char* args : {"split movie.avi -s 68K -q", "split movie.avi -s 68K -f -r 1 -q",
                             "split movie.avi -s 128K -f -q"}) {
        SCOPED_TRACE(args);
        const TRun r = Qvt(folder, args);
        ASSERT_EQ(r.status, 0) << r.out;
        for (const auto& [name, bytes] : theirs) EXPECT_TRUE(fs::exists(t.File(name)) && ReadFile(t.File(name)) == bytes) << name;
    }
    EXPECT_TRUE(EntriesWith(folder, "movie.qvt.").empty()); // the last split dropped its own

    // A split never removes its own source, whatever its name.
    fs::copy_file(t.File("movie.par2"), t.File("data.par2"));
    const std::string source = ReadFile(t.File("data.par2"));
    TRun r = Qvt(folder, "split data.par2 -s 64K -q");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(t.File("data.par2")) && ReadFile(t.File("data.par2")) == source);

    if (!HaveTool("zip")) return;
    WriteFile(t.File("s.bin"), RandomBytes(200 * KiB, 22));
    ASSERT_EQ(RunCommand("cd " + Q(folder) + " && zip -q -0 -s 64k s.zip s.bin", &out), 0) << out;
    ASSERT_EQ(Qvt(folder, "split s.bin -s 64K -q").status, 0);
    // Recovery files of the .qvt set under the names earlier versions gave them.
    ASSERT_EQ(RunCommand("cd " + Q(folder) + " && par2 create -q -s65536 -c1 s.par2 s_001.qvt s_002.qvt s_003.qvt s.qvt",
                         &out),
              0)
        << out;
    const auto qvtLegacy = FilesWith(folder, "s.");
    r = Qvt(folder, "protect s.zip -q");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const auto& [name, bytes] : qvtLegacy) {
        if (name.find(".par2") == std::string::npos) continue;
        EXPECT_TRUE(ReadFile(t.File(name)) == bytes) << name;
    }
    EXPECT_TRUE(fs::exists(t.File("s.zip.par2")));
    const auto zipOwn = FilesWith(folder, "s.zip.");
    r = Qvt(folder, "split s.bin -s 68K -f -r 1 -q");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const auto& [name, bytes] : zipOwn) EXPECT_TRUE(ReadFile(t.File(name)) == bytes) << name;
    // The .qvt set's own legacy files described the set it replaced: gone.
    EXPECT_FALSE(fs::exists(t.File("s.par2")));
    EXPECT_EQ(OwnRecoveryNames(folder, "s.qvt"), (std::vector<std::string>{"s.qvt.par2", "s.qvt.vol0+1.par2"}));
}

// Any failure while the new set is put in place (a rename, a link or a
// removal refused by the system) leaves the old set whole and names the
// file and the cause.
TEST(SetCases, APublicationThatFailsLeavesTheOldSetWhole) {
    const std::string args = "split new.bin -o s.qvt -s 64K -f -q";
    // EIO at every call that changes a name; EPERM (an immutable or
    // append-only file) where an old file is linked aside.
    struct TFault {
        const char* calls;
        const char* error;
        const char* reason;
    } faults[] = {{"rename,link,unlink", "EIO", "Input/output error"},
                  {"link", "EPERM", "Operation not permitted"}};
    for (const TFault& fault : faults) {
        int points = 0;
        {
            TOldAndNew probe("-r 1");
            points = CountPoints(probe.Path(), args, fault.calls);
            ASSERT_GE(points, 3);
        }
        for (int n = 1; n <= points; ++n) {
            SCOPED_TRACE(std::string(fault.error) + " at call " + std::to_string(n) + " of " + fault.calls);
            TOldAndNew f("-r 1");
            const auto before = FilesWith(f.Path(), "s");
            const TRun r = Qvt(f.Path(), args, std::string(fault.calls) + ":" + std::to_string(n) + ":" + fault.error);
            EXPECT_FALSE(NamesATemporary(r.out)) << r.out;
            if (r.status == 0) {
                // Only the clean-up after the step failed: the new set is out.
                EXPECT_TRUE(ItemOf(f.Set()) == f.next);
                continue;
            }
            ASSERT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find(fault.reason), std::string::npos) << r.out;
            EXPECT_TRUE(FilesWith(f.Path(), "s") == before);
            EXPECT_TRUE(ItemOf(f.Set()) == f.old);
            EXPECT_TRUE(EntriesWith(f.Path(), ".arkiva-").empty());
        }
    }
}

TEST(SetCases, AnImmutableVolumeStopsTheReplacementBeforeAnythingChanges) {
    TOldAndNew f;
    if (RunCommand("chattr +i " + Q(f.dir.File("s_002.qvt"))) != 0) GTEST_SKIP() << "chattr +i is not available here";
    const auto before = FilesWith(f.Path(), "s");
    const TRun r = Qvt(f.Path(), "split new.bin -o s.qvt -s 64K -f -q");
    RunCommand("chattr -i " + Q(f.dir.File("s_002.qvt")));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("s_002.qvt\". Operation not permitted"), std::string::npos) << r.out;
    EXPECT_TRUE(FilesWith(f.Path(), "s") == before);
    EXPECT_TRUE(ItemOf(f.Set()) == f.old);
}

// Ctrl-C in "PRODUCER | qvt split -": the whole process group gets SIGINT,
// the producer dies and the pipe ends. That end is not the data's: nothing
// is published, exit 130. Also when the data so far is a whole number of
// blocks.
TEST(SetCases, AnInterruptedPipedSplitPublishesNothing) {
    for (const char* producer : {"sleep 30", "{ head -c 2097152 /dev/zero; sleep 30; }"}) {
        SCOPED_TRACE(producer);
        TOldAndNew f;
        const std::string script = "cd " + Q(f.Path()) + " && trap : INT && " + producer + " | " + Q(kQvt) +
                                   " split - -o s.qvt -s 512K -f -q; echo $? >status";
        // A group of its own, as a terminal's foreground job, with SIGINT as
        // a terminal leaves it (a background job of a shell ignores it).
        const pid_t group = fork();
        ASSERT_GE(group, 0);
        if (group == 0) {
            setpgid(0, 0);
            signal(SIGINT, SIG_DFL);
            execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(group, group);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        kill(-group, SIGINT);
        int status = 0;
        waitpid(group, &status, 0);
        EXPECT_EQ(ReadFile(f.dir.File("status")), "130\n");
        EXPECT_TRUE(ItemOf(f.Set()) == f.old);
        EXPECT_TRUE(EntriesWith(f.Path(), ".arkiva-").empty());
    }
}

// A signal to qvt alone while it waits on a pipe (timeout, a service
// manager): acted on at once, not when the pipe moves again.
TEST(SetCases, ASignalEndsAWaitOnAPipe) {
    TOldAndNew f;
    WriteFile(f.dir.File("big.bin"), RandomBytes(1024 * KiB, 13));
    ASSERT_EQ(Qvt(f.Path(), "split big.bin -s 512K -q").status, 0);
    // Reading: the writer is there but sends nothing for 30 s. Writing:
    // the reader is there but takes nothing (the item is larger than the
    // pipe). Each time qvt alone gets SIGTERM after a second.
    for (const char* args : {"split - -o s.qvt -s 64K -f -q <p", "merge big.qvt -c -q >p"}) {
        SCOPED_TRACE(args);
        const std::string other = args[0] == 's' ? "sleep 30 >p" : "sleep 30 <p";
        const auto started = std::chrono::steady_clock::now();
        RunCommand("cd " + Q(f.Path()) + " && rm -f p && mkfifo p && { " + other + " & s=$!; timeout --preserve-status -s TERM 1 " +
                   Q(kQvt) + " " + args + "; echo $? >status; kill $s; }");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        // Ended by qvt's own handling of the signal, not by a broken pipe
        // once the other side gave up.
        EXPECT_EQ(ReadFile(f.dir.File("status")), "130\n");
    }
    EXPECT_TRUE(ItemOf(f.Set()) == f.old);
}

// A signal while the recovery files are made (after the volumes, before
// anything is published) leaves the old set and its recovery files as they
// were, exit 130.
TEST(SetCases, AnInterruptedSplitWithRecoveryLeavesTheOldSetAndItsRecoveryFiles) {
    TOldAndNew probe;
    // The volumes' temporaries come first; the next file made is the first
    // recovery file's.
    const int volumes = CountPoints(probe.Path(), "split new.bin -o s.qvt -s 64K -f -q", "create") - 2;
    ASSERT_GE(volumes, 5);
    for (const char* signal : {"INT", "TERM"}) {
        SCOPED_TRACE(signal);
        TOldAndNew f("-r 1");
        const auto before = FilesWith(f.Path(), "s");
        const TRun r = Qvt(f.Path(), "split new.bin -o s.qvt -s 68K -f -r 2 -q",
                           "create:" + std::to_string(volumes + 2) + ":" + signal);
        EXPECT_EQ(r.status, 130) << r.out;
        EXPECT_TRUE(FilesWith(f.Path(), "s") == before);
        EXPECT_TRUE(EntriesWith(f.Path(), ".arkiva-").empty());
    }
}

// protect while a split of the set is publishing: refused, naming the
// split; the split then ends as it would have.
TEST(SetCases, ProtectWaitsForNoSplitAndIsRefusedWhileOneRuns) {
    TOldAndNew f("-r 1");
    TBackground split(f.Path(), "split new.bin -o s.qvt -s 64K -f -q", "rename:2:STOP");
    ASSERT_TRUE(split.WaitStopped());
    const TRun protect = Qvt(f.Path(), "protect s.qvt -r 3");
    EXPECT_EQ(protect.status, 1) << protect.out;
    EXPECT_NE(protect.out.find("being used by another process (qvt split, process " + std::to_string(split.pid) + ")"),
              std::string::npos)
        << protect.out;
    kill(split.pid, SIGCONT);
    EXPECT_EQ(split.Wait(), 0);
    EXPECT_TRUE(ItemOf(f.Set()) == f.next);
    EXPECT_TRUE(Par2Files(f.Path()).empty());
    EXPECT_TRUE(EntriesWith(f.Path(), ".arkiva-").empty());
}

// A set of more volumes than the process may open files: protected with a
// few handles at a time; a recovery count beyond PAR 2.0's limit is refused
// before anything is written.
TEST(SetCases, ManyVolumesAndTooManyRecoveryVolumes) {
    TempFolder t;
    WriteFile(t.File("f.bin"), RandomBytes(150 * 64 * KiB, 14));
    ASSERT_EQ(Qvt(t.Path(), "split f.bin -s 64K -q").status, 0);
    ASSERT_TRUE(fs::exists(t.File("f_150.qvt")));
    TRun r;
    r.status = RunCommand("cd " + Q(t.Path()) + " && ulimit -n 48 && " + Q(kQvt) + " protect f.qvt -r 2 -q", &r.out);
    ASSERT_EQ(r.status, 0) << r.out;
    if (HaveTool("par2")) {
        std::string out;
        EXPECT_EQ(RunCommand("cd " + Q(t.Path()) + " && par2 verify -q f.qvt.par2", &out), 0) << out;
    }

    const auto before = FolderEntries(t.Path());
    for (const char* count : {"40000", "32700"}) {
        SCOPED_TRACE(count);
        r = Qvt(t.Path(), std::string("split f.bin -s 68K -f -r ") + count);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(r.out.find("32768") != std::string::npos || r.out.find("32,768") != std::string::npos) << r.out;
        EXPECT_EQ(FolderEntries(t.Path()), before);
    }
}

// A failure making a volume names the volume and the system's reason, in
// every mode; a lock file never outlives the command that made it.
TEST(SetCases, MessagesNameTheVolumeAndLocksGo) {
    for (const char* mode : {"", "-p secret", "-l 6"}) {
        SCOPED_TRACE(mode);
        TOldAndNew f;
        const TRun r =
            Qvt(f.Path(), std::string("split new.bin -o s.qvt -s 64K -f -q ") + mode, "create:3:EACCES:.s.qvt.arkiva-");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("s_002.qvt\". Permission denied"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Invalid compressed size"), std::string::npos) << r.out;
        EXPECT_FALSE(NamesATemporary(r.out)) << r.out;
        EXPECT_TRUE(ItemOf(f.Set()) == f.old);
    }
    TOldAndNew f;
    for (const char* args : {"split new.bin -o s.qvt -s 68K -f -r 1 -q", "protect s.qvt -r 2 -q", "test s.qvt -q",
                             "repair s.qvt -q", "merge s.qvt -d out -q", "list s.qvt"}) {
        SCOPED_TRACE(args);
        const TRun r = Qvt(f.Path(), args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(EntriesWith(f.Path(), ".arkiva-").empty());
    }
}

// A disk or partition is split by its size, which stat does not tell.
TEST(SetCases, ABlockDeviceIsSplitWhole) {
    TempFolder t;
    const std::string data = RandomBytes(640 * KiB, 15);
    WriteFile(t.File("disk.img"), data);
    std::string device;
    if (RunCommand("losetup --find --show " + Q(t.File("disk.img")), &device) != 0 || device.rfind("/dev/", 0) != 0)
        GTEST_SKIP() << "no loop device here: " << device;
    device.erase(device.find_last_not_of("\n") + 1);
    const TRun r = Qvt(t.Path(), "split " + device + " -o d.qvt -s 256K -q");
    RunCommand("losetup -d " + device);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(t.File("d_002.qvt")));
    EXPECT_TRUE(ItemOf(t.File("d.qvt")) == data);
}
