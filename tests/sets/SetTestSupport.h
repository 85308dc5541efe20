#pragma once
// Running qvt on real sets, with a fault injected where a test says
// (tests/common/FaultShim.c), and looking at what a command left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "recovery/Recovery.h"
#include "sets/ProtectSet.h"
#include "tests/common/TestSupport.h"

namespace sets_test {

inline const std::string kQvt = QVT_CLI_PATH;

inline std::string Q(const std::string& s) {
    return ShellQuote(s);
}

struct TRun {
    int status;
    std::string out;
};

// `fault`: QVT_FAULT's value (empty: none); `log`: QVT_FAULT_LOG's.
inline std::string FaultEnvironment(const std::string& fault, const std::string& log = "") {
    if (fault.empty()) return std::string();
    // The sanitizers' runtime, where the program has it, does not come first
    // with a library preloaded before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan ? std::string(asan) + ":" : std::string();
    options += "verify_asan_link_order=0:detect_leaks=0";
    return "env QVT_FAULT=" + Q(fault) + (log.empty() ? "" : " QVT_FAULT_LOG=" + Q(log)) +
           " LD_PRELOAD=" + Q(QVT_FAULT_SHIM) + " ASAN_OPTIONS=" + Q(options) + " ";
}

// qvt with the arguments in `folder`, standard input from /dev/null unless
// `input` says otherwise; status 128 + N when signal N ended it.
inline TRun Qvt(const std::string& folder, const std::string& args, const std::string& fault = "",
                const std::string& input = "</dev/null") {
    TRun r;
    r.status = RunCommand("cd " + Q(folder) + " && " + FaultEnvironment(fault) + Q(kQvt) + " " + args + " " + input,
                          &r.out);
    return r;
}

// How many calls of the kinds `calls` ("rename,link,...") the command makes.
inline int CountPoints(const std::string& folder, const std::string& args, const std::string& calls) {
    TempFolder log;
    RunCommand("cd " + Q(folder) + " && " + FaultEnvironment(calls + ":0:EIO", log.File("log")) + Q(kQvt) + " " +
               args + " </dev/null");
    std::string lines;
    try {
        lines = ReadFile(log.File("log"));
    } catch (const std::exception&) {
        return 0;
    }
    return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
}

// The one item of the set, as merge writes it to standard output; empty
// when the merge fails.
inline std::string ItemOf(const std::string& archive) {
    TempFolder out;
    if (RunCommand(Q(kQvt) + " merge " + Q(archive) + " -c -q >" + Q(out.File("item")) + " 2>/dev/null") != 0)
        return "<merge failed>";
    return ReadFile(out.File("item"));
}

inline std::vector<std::string> EntriesWith(const std::string& folder, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& e : FolderEntries(folder))
        if (e.find(part) != std::string::npos) found.push_back(e);
    return found;
}

inline std::vector<std::string> Par2Files(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& e : FolderEntries(folder))
        if (e.size() > 5 && e.substr(e.size() - 5) == ".par2") found.push_back(e);
    return found;
}

// The recovery files beside the set that describe it as it stands.
inline std::vector<std::string> OwnRecoveryNames(const std::string& folder, const std::string& archive) {
    std::vector<std::string> own;
    for (const std::string& path : recovery::OwnRecoveryFiles(folder + archive, sets::SetVolumes(folder + archive)))
        own.push_back(path.substr(folder.size()));
    std::sort(own.begin(), own.end());
    return own;
}

// Every recovery file beside the set describes the set as it stands.
inline void ExpectOnlyOwnRecoveryFiles(const std::string& folder, const std::string& archive) {
    EXPECT_EQ(OwnRecoveryNames(folder, archive), Par2Files(folder));
}

// Copies every file of `from` into the empty folder `to`.
inline void CopyFolder(const std::string& from, const std::string& to) {
    ASSERT_EQ(RunCommand("cp -a " + Q(from) + ". " + Q(to)), 0);
}

} // namespace sets_test
