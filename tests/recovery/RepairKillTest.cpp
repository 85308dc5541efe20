// A repair stopped at any point (SIGKILL, SIGINT or SIGTERM at a chosen
// call: while rebuilt volumes are written, while the rebuilt set is
// checked, while they are flushed and renamed into place) leaves each volume
// as it was or rebuilt, never anything else, and the next command finds the
// set whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "recovery/Recovery.h"
#include "tests/common/TestSupport.h"
#include "tests/recovery/RecoverySupport.h"

namespace {

using namespace recovery_test;

// What a stopped command may leave beside a set: its hidden temporaries and
// its lock, which the next command of that name clears away.
bool Leftover(const std::string& name) {
    return !name.empty() && name[0] == '.' && name.find(".arkiva-") != std::string::npos;
}

} // namespace

TEST(RepairKill, AtEveryPointTheSetIsAsBeforeOrRepaired) {
    struct Point {
        const char* call;
        int at;
    } points[] = {{"write", 2}, {"symlink", 1}, {"unlink", 1}, {"fsync", 1}, {"rename", 1}, {"rename", 2}};
    for (int signal : {SIGKILL, SIGINT, SIGTERM})
        for (const Point& p : points) {
            SCOPED_TRACE(std::string(p.call) + " " + std::to_string(p.at) + ", signal " + std::to_string(signal));
            TempFolder tmp;
            TSet set(tmp.File("s/"), 4 * 65536 + 3000, 65536, 21);
            recovery::CreateRecoveryFiles(set.archive, set.volumes, 2, false);
            recovery_test::Damage(set.volumes[1], TDamage::Deleted);
            recovery_test::Damage(set.volumes[3], TDamage::Flipped);
            const auto damaged = set.Snapshot();
            // The shim logs every counted call before it acts: the point
            // was reached when the log holds `at` of them.
            const std::string log = tmp.File("calls.log");
            const char* name = signal == SIGKILL ? "KILL" : signal == SIGINT ? "INT" : "TERM";
            std::string out;
            const int status = RunCommand(
                "env QVT_FAULT=" + std::string(p.call) + ":" + std::to_string(p.at) + ":" + name +
                    " QVT_FAULT_LOG=" + ShellQuote(log) + " LD_PRELOAD=" + ShellQuote(QVT_FAULT_SHIM) +
                    " ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:verify_asan_link_order=0\" " + ShellQuote(QVT_CLI_PATH) +
                    " repair " + ShellQuote(set.archive) + " -q </dev/null 2>&1",
                &out);
            const std::string calls = std::filesystem::exists(log) ? ReadFile(log) : std::string();
            ASSERT_GE(std::count(calls.begin(), calls.end(), '\n'), p.at) << "the point was never reached: " << out;
            if (signal != SIGKILL) {
                EXPECT_TRUE(status == 0 || status == 130 || status == 143) << status << ": " << out;
            }
            // Each file as it was, or (a volume) rebuilt; besides them only
            // what the next command clears away.
            for (const auto& [name, bytes] : set.Snapshot()) {
                if (Leftover(name)) continue;
                const auto before = damaged.find(name);
                const bool same = before != damaged.end() && before->second == bytes;
                const bool rebuilt = set.content.count(name) && set.content.at(name) == bytes;
                EXPECT_TRUE(same || rebuilt) << name;
            }
            for (const auto& [name, bytes] : damaged) {
                EXPECT_TRUE(std::filesystem::exists(set.dir + name)) << name;
            }
            const TRun next = Qvt("test " + ShellQuote(set.archive) + " -q");
            EXPECT_EQ(next.status, 0) << next.out;
            EXPECT_TRUE(set.Whole());
            for (const std::string& name : FolderEntries(set.dir)) {
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            }
        }
}
