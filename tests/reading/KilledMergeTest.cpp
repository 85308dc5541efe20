// A merge killed while it writes an item leaves nothing in the target
// folder: the item is written into a file without a name. Where the file
// system cannot make one (imitated here by refusing O_TMPFILE to the merging
// process), the hidden temporary it writes instead is removed by the next
// merge into that folder, and only when it was abandoned.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "archiver/Arkiva.h"
#include "platform/FileSystem.h"
#include "tests/reading/ReadingSupport.h"

namespace {

constexpr int32_t kWindowAttributes = 10431;

// From here on this process cannot open files with O_TMPFILE: the system
// answers as a file system without it does.
bool RefuseUnnamedFiles() {
#if defined(__x86_64__)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

// Merges the archive into the folder in a child process, which signals once
// the item is more than half written and then waits to be killed; the child
// is killed with SIGKILL at that point.
void KillMidMerge(const std::string& archive, const std::string& folder, bool withoutUnnamedFiles) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        if (withoutUnnamedFiles && !RefuseUnnamedFiles()) ::_exit(3);
        TArkiva ark;
        ark.OnFileProgress = [&](TAKBaseArchiver*, const std::string&, double progress, TAKProcessOperation,
                                 TAKProgressPhase phase, bool&) {
            if (phase != ppProcess || progress < 50) return;
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
            for (;;) ::pause();
        };
        try {
            ark.SetFileName(archive);
            ark.OpenArchive();
            ark.SetBaseDir(folder);
            ark.ExtractFiles("*.*", kWindowAttributes, "");
        } catch (...) {
        }
        ::_exit(5); // finished without being killed: the test fails
    }
    ::close(ready[1]);
    char byte = 0;
    const ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, 1) << "the child ended with status " << status;
    ASSERT_TRUE(WIFSIGNALED(status));
}

// The names of the hidden temporaries in the folder.
std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : ListTree(folder))
        if (name.rfind(".FC", 0) == 0) found.push_back(name);
    return found;
}

struct KilledMerge : testing::Test {
    TempFolder tmp;
    std::string data = RandomBytes(24 << 20, 71);
    std::string archive = tmp.File("big.zip");
    std::string out = tmp.File("out/");
    void SetUp() override {
        WriteFile(tmp.File("big.bin"), data);
        Shell("cd " + ShellQuote(tmp.Path()) + " && zip -q -0 big.zip big.bin && mkdir out");
        // An older file of the item's name stays until the new one is whole.
        WriteFile(out + "big.bin", "the older file");
    }
};

TEST_F(KilledMerge, LeavesNothingInTheTargetFolder) {
    KillMidMerge(archive, out, false);
    EXPECT_EQ(ListTree(out), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(ReadFile(out + "big.bin"), "the older file");
}

TEST_F(KilledMerge, WithoutUnnamedFilesTheNextMergeRemovesWhatWasLeft) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the refusal of O_TMPFILE is written for x86-64";
#endif
    KillMidMerge(archive, out, true);
    // The killed merge wrote into a hidden temporary, which it left.
    const std::vector<std::string> left = Temporaries(out);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_GT(platform::FileSize(out + left[0]), 0);
    EXPECT_EQ(ReadFile(out + "big.bin"), "the older file");

    // Beside it: a temporary that a live merge is writing (it holds the
    // lock) and files that only look like temporaries of ours.
    const std::string live = out + ".FC0123456789ab.tmp";
    WriteFile(live, "being written");
    const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    WriteFile(out + ".FCnot-ours.tmp", "a");
    WriteFile(out + ".FC0123456789AB.tmp", "b");

    TArkiva ark;
    TEventLog log;
    log.Attach(ark);
    ExtractAll(ark, archive, out);
    ::close(held);
    EXPECT_TRUE(log.Natives().empty());
    EXPECT_TRUE(ReadFile(out + "big.bin") == data);
    EXPECT_EQ(ListTree(out), (std::vector<std::string>{".FC0123456789AB.tmp", ".FC0123456789ab.tmp",
                                                       ".FCnot-ours.tmp", "big.bin"}));
}

} // namespace
