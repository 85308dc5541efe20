// qvt's recovery volumes: PAR 2.0 files beside a set from which lost or
// damaged volumes are rebuilt.
#include "cli/RecoveryCommands.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "archiver/SharedSettings.h"
#include "archiver/Arkiva.h"
#include "cli/Escape.h"
#include "cli/Progress.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "recovery/Recovery.h"
#include "sets/ProtectSet.h"

namespace {

// These values equal ExitOk, ExitFailed and ExitInterrupted in Options.h.
enum { kOk = 0, kFailed = 1, kInterrupted = 130 };

// Messages go to standard error prefixed with "qvt:", after passing through EscapeForTerminal.
void Tell(const std::string& line) {
    std::fprintf(stderr, "qvt: %s\n", EscapeForTerminal(line).c_str());
}

// A negative size from FileSize counts as zero, so the total never goes below zero.
int64_t TotalSize(const std::vector<std::string>& files) {
    int64_t total = 0;
    for (const std::string& f : files) total += std::max<int64_t>(platform::FileSize(f), 0);
    return total;
}

// Returns a callback that redraws the line and answers false once the interrupted flag is set. It
// holds references to both, so line must outlive every call of the callback.
recovery::TProgress Progress(ProgressLine& line, const volatile std::sig_atomic_t& interrupted) {
    return [&line, &interrupted](double percent) {
        line.Update(percent);
        return !interrupted;
    };
}

int Protect(const std::string& archive, const std::string& amount, bool quiet,
            const volatile std::sig_atomic_t& interrupted) {
    const std::string full = platform::ExpandFileName(archive);
    // total stays -1 when the volumes cannot be listed; ProtectSet then reports what is wrong with
    // the set itself.
    int64_t total = -1;
    try {
        total = TotalSize(sets::SetVolumes(full));
    } catch (const std::exception&) {
        // Protecting says what is wrong with the set.
    }
    ProgressLine progress(!quiet, "protect", total);
    try {
        const sets::TProtectResult result =
            sets::ProtectSet(full, ParseRecoveryAmount(amount), Progress(progress, interrupted));
        progress.Finish(true);
        // The count is one less than the number of files written, so three written files are
        // reported as 2 recovery volumes.
        const size_t count = result.Written.size() - 1;
        std::vector<std::string> names;
        for (const std::string& w : result.Written) names.push_back(platform::ExtractFileName(w));
        if (!quiet)
            std::printf("%s: %zu recovery volume%s for %zu volume%s: %s\n", EscapeForTerminal(archive).c_str(), count,
                        count == 1 ? "" : "s", result.Volumes.size(), result.Volumes.size() == 1 ? "" : "s",
                        EscapeForTerminal(recovery::JoinNames(names)).c_str());
        return kOk;
    } catch (const recovery::ERecoveryCancelled&) {
        progress.Finish(false);
        return kInterrupted;
    } catch (...) {
        progress.Finish(false);
        throw;
    }
}

} // namespace

// Returns an empty string when text is a valid amount, or else the message to show. The text is 1
// to 9 digits with an optional trailing %: "3" and "10%" pass, "0" is below 1, "150%" is above
// 100%, and "3x" and "" are bad. The nine-digit limit also keeps std::stol and the int below from
// overflowing.
std::string RecoveryAmountProblem(const std::string& text) {
    const bool percent = !text.empty() && text.back() == '%';
    const std::string digits = percent ? text.substr(0, text.size() - 1) : text;
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return "bad recovery amount " + text + " (a number of volumes, or a percentage such as 10%)";
    const long n = std::stol(digits);
    if (n < 1) return "the recovery amount must be at least 1";
    if (percent && n > 100) return "the recovery amount is at most 100%";
    // Recovery and input slices share PAR 2.0's 32768 constants.
    if (!percent && n > recovery::kMaxRecoverySlices - 1)
        return "the recovery amount " + text + " is beyond PAR 2.0's limit: " +
               std::to_string(recovery::kMaxRecoverySlices) + " slices in all, so at most " +
               std::to_string(recovery::kMaxRecoverySlices - 1) + " recovery volumes (fewer beside more volumes)";
    return std::string();
}

// Does no checking of its own, so text should first pass RecoveryAmountProblem; std::stol throws
// std::invalid_argument on text without leading digits. "10%" gives Percent true and Count 10.
sets::TRecoveryAmount ParseRecoveryAmount(const std::string& text) {
    sets::TRecoveryAmount amount;
    amount.Percent = !text.empty() && text.back() == '%';
    amount.Count = static_cast<int>(std::stol(amount.Percent ? text.substr(0, text.size() - 1) : text));
    return amount;
}

int ProtectSet(const std::string& archive, const std::string& amount, bool quiet,
               const volatile std::sig_atomic_t& interrupted) {
    return Protect(archive, amount, quiet, interrupted);
}

int RepairCommand(const std::string& archive, bool quiet, const volatile std::sig_atomic_t& interrupted) {
    const std::string full = platform::ExpandFileName(archive);
    std::vector<std::string> volumes;
    try {
        volumes = sets::SetVolumes(full);
    } catch (const std::exception&) {
        // A damaged set is what a repair is for; the recovery files list it.
    }
    // The total comes from whatever volumes could be listed, and is zero when none could.
    ProgressLine progress(!quiet, "repair", TotalSize(volumes));
    recovery::TRepairResult result;
    try {
        result = sets::RepairLocked(full, Progress(progress, interrupted));
    } catch (const recovery::ERecoveryCancelled&) {
        progress.Finish(false);
        return kInterrupted;
    } catch (...) {
        progress.Finish(false);
        throw;
    }
    // The summary appears only for a sound or repaired set; in other states the line ends bare.
    progress.Finish(result.State == recovery::TRepairResult::rsRepaired ||
                    result.State == recovery::TRepairResult::rsIntact);
    for (const std::string& w : result.Warnings) Tell(w);
    switch (result.State) {
    case recovery::TRepairResult::rsIntact:
        // Quiet suppresses the intact report unless volumes mismatched or a refusal was recorded.
        // "; nothing to repair" is added only when nothing mismatched, nothing was uncovered and
        // nothing was refused.
        if (!quiet || !result.Mismatched.empty() || !result.Refusal.empty())
            std::printf("%s: %s%s\n", EscapeForTerminal(archive).c_str(), EscapeForTerminal(result.Message()).c_str(),
                        result.Mismatched.empty() && result.Uncovered.empty() && result.Refusal.empty()
                            ? "; nothing to repair"
                            : "");
        return kOk;
    case recovery::TRepairResult::rsRepaired:
        std::printf("%s: %s\n", EscapeForTerminal(archive).c_str(), EscapeForTerminal(result.Message()).c_str());
        return kOk;
    // Every other state exits with status 1.
    default:
        // A set that still fails its checks never reports success.
        Tell(archive + ": " + result.Message());
        return kFailed;
    }
}

// A cancellation is swallowed here, and Finish(false) always follows, so no summary line appears.
// Only a non-empty message from the repair is reported.
void RepairBeforeReading(const std::string& archive, const std::string* password, bool quiet,
                         const volatile std::sig_atomic_t& interrupted) {
    // A total of 0 makes the line show percentages with "--:--" for the time left.
    ProgressLine progress(!quiet, "check", 0);
    std::string said;
    try {
        recovery::TRepairOptions options;
        options.Progress = Progress(progress, interrupted);
        options.Password = password;
        said = sets::RepairBeforeReading(platform::ExpandFileName(archive), options);
    } catch (const recovery::ERecoveryCancelled&) {
        // The reading that follows stops at once too.
    }
    progress.Finish(false);
    if (!said.empty()) Tell(archive + ": " + said);
}
