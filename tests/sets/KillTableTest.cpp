// The kill table: each command that changes a set (split, split with
// recovery files, protect, repair, merge) is stopped at every call where it
// creates, links, renames or removes a file, by SIGKILL, and at every third
// by SIGINT or SIGTERM. Then the next command runs on the set, and the set
// must test whole and be wholly the old one or wholly the new one, with only
// its own recovery files beside it and nothing of the interrupted work left
// but the temporaries of a killed split (which its next split removes).
#include <filesystem>
#include <functional>
#include <map>

#include "tests/sets/SetTestSupport.h"

using namespace sets_test;

namespace {

namespace fs = std::filesystem;

constexpr size_t KiB = 1024;
constexpr const char* kPoints = "create,link,rename,unlink";

#if defined(__SANITIZE_ADDRESS__)
// Each run costs several times as much: the signals other than SIGKILL are
// left to the plain build.
constexpr bool kEverySignal = false;
#else
constexpr bool kEverySignal = true;
#endif

const std::string kOld = RandomBytes(300 * KiB, 31);
const std::string kNew = RandomBytes(150 * KiB, 32);

struct TRow {
    const char* name;
    const char* setup;   // qvt commands that make the folder, after old.bin and new.bin
    const char* args;    // the command stopped
    const char* next;    // the next command on the set
    const char* removed; // a file the setup removes, or ""
};

// The old set has five volumes and two recovery volumes; the new one three
// and one: a split that completes drops some of each.
const TRow kRows[] = {
    {"split over a set", "split old.bin -o s.qvt -s 64K -q", "split new.bin -o s.qvt -s 64K -f -q", "test s.qvt -q",
     ""},
    {"split with recovery files over a protected set", "split old.bin -o s.qvt -s 68K -r 2 -q",
     "split new.bin -o s.qvt -s 68K -f -r 1 -q", "list s.qvt", ""},
    {"protect", "split old.bin -o s.qvt -s 68K -r 2 -q", "protect s.qvt -r 1 -q", "test s.qvt -q", ""},
    {"repair", "split old.bin -o s.qvt -s 68K -r 1 -q", "repair s.qvt -q", "test s.qvt -q", "s_002.qvt"},
    {"merge over a file", "split old.bin -o s.qvt -s 64K -q", "merge s.qvt -d out -q", "merge s.qvt -d out -q",
     ""},
};

// The files a command may change, by name: the set's and the merged one.
std::map<std::string, std::string> Visible(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : FolderEntries(folder))
        if (name[0] != '.' && name != "out") files[name] = ReadFile(folder + name);
    if (fs::exists(folder + "out/old.bin")) files["out/old.bin"] = ReadFile(folder + "out/old.bin");
    return files;
}

void MakeFolder(const std::string& folder, const TRow& row) {
    WriteFile(folder + "old.bin", kOld);
    WriteFile(folder + "new.bin", kNew);
    const TRun r = Qvt(folder, row.setup);
    ASSERT_EQ(r.status, 0) << r.out;
    if (*row.removed) fs::remove(folder + row.removed);
    fs::create_directory(folder + "out");
    WriteFile(folder + "out/old.bin", "an older file of that name");
}

std::vector<std::string> Keys(const std::map<std::string, std::string>& files) {
    std::vector<std::string> keys;
    for (const auto& [name, bytes] : files) keys.push_back(name);
    return keys;
}

} // namespace

TEST(KillTable, EveryPointEndsWithTheOldSetOrTheNew) {
    for (const TRow& row : kRows) {
        SCOPED_TRACE(row.name);
        // The folder every run starts from (copies of it, byte for byte);
        // what the next command makes of it, untouched or after the whole
        // command.
        TempFolder pristine, before, after;
        MakeFolder(pristine.Path(), row);
        CopyFolder(pristine.Path(), before.Path());
        CopyFolder(pristine.Path(), after.Path());
        const int points = CountPoints(after.Path(), row.args, kPoints);
        ASSERT_GE(points, 3);
        ASSERT_EQ(Qvt(after.Path(), row.next).status, 0);
        const std::map<std::string, std::string> whole = Visible(after.Path());
        ASSERT_EQ(Qvt(before.Path(), row.next).status, 0);
        const std::map<std::string, std::string> untouched = Visible(before.Path());

        for (int n = 1; n <= points; ++n) {
            std::vector<const char*> signals{"KILL"};
            if (kEverySignal && n % 3 == 1) signals.push_back("INT");
            if (kEverySignal && n % 3 == 2) signals.push_back("TERM");
            for (const char* signal : signals) {
                SCOPED_TRACE(std::string(signal) + " at point " + std::to_string(n) + " of " + std::to_string(points));
                TempFolder t;
                const std::string folder = t.Path();
                CopyFolder(pristine.Path(), folder);
                const std::map<std::string, std::string> start = Visible(folder);
                const TRun r = Qvt(folder, row.args, std::string(kPoints) + ":" + std::to_string(n) + ":" + signal);
                const bool killed = std::string(signal) == "KILL";
                if (killed) {
                    EXPECT_EQ(r.status, 128 + 9) << r.out;
                } else {
                    // 130: stopped, with nothing changed; 0: done before the
                    // signal was looked at, or past the point of no return.
                    EXPECT_TRUE(r.status == 0 || r.status == 130) << r.status << " " << r.out;
                    if (r.status == 130) {
                        EXPECT_TRUE(Visible(folder) == start);
                    }
                    EXPECT_TRUE(EntriesWith(folder, ".arkiva-").empty());
                }
                const TRun next = Qvt(folder, row.next);
                EXPECT_EQ(next.status, 0) << next.out;
                const std::map<std::string, std::string> now = Visible(folder);
                const bool old = now == untouched;
                if (!old) {
                    // Wholly the new set: its files, its content, its own
                    // recovery files.
                    EXPECT_EQ(Keys(now), Keys(whole));
                    EXPECT_EQ(Qvt(folder, "test s.qvt -q").status, 0);
                    EXPECT_TRUE(ItemOf(folder + "s.qvt") == ItemOf(after.File("s.qvt")));
                    ExpectOnlyOwnRecoveryFiles(folder, "s.qvt");
                    if (fs::exists(folder + "out/old.bin")) {
                        EXPECT_TRUE(ReadFile(folder + "out/old.bin") == whole.at("out/old.bin"));
                    }
                }
                if (!killed && untouched != whole) {
                    EXPECT_EQ(old, r.status == 130);
                }
                EXPECT_TRUE(EntriesWith(folder, ".arkiva-journal").empty());
                for (const std::string& e : EntriesWith(folder, ".arkiva-"))
                    EXPECT_NE(e.substr(e.size() - 4), ".old") << e;
                // Whatever a killed merge left, the next merge took away.
                EXPECT_EQ(FolderEntries(folder + "out"), std::vector<std::string>{"old.bin"});
            }
        }
    }
}
