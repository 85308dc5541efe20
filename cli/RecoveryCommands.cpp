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
#include "recovery/RecoverySizes.h"
#include "volumes/VolumeSizeText.h"
#include "volumes/VolumeFiles.h"

namespace {

enum { kOk = 0, kFailed = 1, kInterrupted = 130 };

void Tell(const std::string& line) {
    std::fprintf(stderr, "qvt: %s\n", EscapeForTerminal(line).c_str());
}

// The volumes of the set whose last volume is `archive`, in order: by the
// window's names (ARCHIVE_001.qvt ...) or, failing those, by the other
// naming (ARCHIVE.z01 ...), as opening finds them.
std::vector<std::string> SetVolumes(const std::string& archive) {
    TArkiva zip;
    ApplyWindowSettings(zip);
    zip.SetFileName(archive);
    if (!platform::FileExists(archive)) throw EInOutError("Cannot open file \"" + archive + "\": it does not exist");
    const int64_t last = TAKDirManager::LastVolumeOf(archive, &zip);
    if (last < 0) throw EInOutError("\"" + archive + "\" holds no end of a ZIP archive");
    std::vector<std::string> volumes;
    for (int64_t n = 0; n < last; ++n) {
        std::string name = archive;
        zip.SpanningOptions().SetAdvancedNaming(true);
        zip.GetVolumeFileName(name, static_cast<int32_t>(n), false);
        if (!TakeExistingVolumeName(name)) {
            std::string other = archive;
            zip.SpanningOptions().SetAdvancedNaming(false);
            zip.GetVolumeFileName(other, static_cast<int32_t>(n), false);
            if (!TakeExistingVolumeName(other))
                throw EInOutError("Volume " + std::to_string(n + 1) + " of \"" + archive + "\" (\"" + name +
                                  "\") is missing");
            name = other;
        }
        volumes.push_back(name);
    }
    volumes.push_back(archive);
    return volumes;
}

int64_t TotalSize(const std::vector<std::string>& files) {
    int64_t total = 0;
    for (const std::string& f : files) total += std::max<int64_t>(platform::FileSize(f), 0);
    return total;
}

recovery::TProgress Progress(ProgressLine& line, const volatile std::sig_atomic_t& interrupted) {
    return [&line, &interrupted](double percent) {
        line.Update(percent);
        return !interrupted;
    };
}

// Recovery files that would be larger than `limit` are not written: a
// split keeps them within its size (a stream can outgrow the room kept).
void CheckFits(const std::string& archive, const std::vector<std::string>& volumes, int64_t limit) {
    if (limit < 0) return;
    std::vector<std::string> names;
    int64_t largest = 0;
    for (const std::string& v : volumes) {
        names.push_back(platform::ExtractFileName(v));
        largest = std::max<int64_t>(largest, platform::FileSize(v));
    }
    const int64_t bytes = recovery::RecoveryFileBytes(largest, names);
    if (bytes > limit)
        throw std::runtime_error(archive + ": a recovery volume for its " + std::to_string(volumes.size()) +
                                 " volumes would take " + GroupedNumber(bytes) + " bytes, more than the size of " +
                                 GroupedNumber(limit));
}

int Protect(const std::string& archive, const std::string& amount, bool quiet,
            const volatile std::sig_atomic_t& interrupted, int64_t limit = -1) {
    const std::string full = platform::ExpandFileName(archive);
    const std::vector<std::string> volumes = SetVolumes(full);
    CheckFits(archive, volumes, limit);
    const int count = static_cast<int>(RecoveryCount(amount, static_cast<int64_t>(volumes.size())));
    ProgressLine progress(!quiet, "protect", TotalSize(volumes));
    try {
        const std::vector<std::string> written =
            recovery::CreateRecoveryFiles(full, volumes, count, true, Progress(progress, interrupted));
        progress.Finish(true);
        if (!quiet)
            std::printf("%s: %d recovery volume%s for %zu volume%s: %s\n", EscapeForTerminal(archive).c_str(), count,
                        count == 1 ? "" : "s", volumes.size(), volumes.size() == 1 ? "" : "s",
                        EscapeForTerminal(recovery::JoinNames([&] {
                            std::vector<std::string> names;
                            for (const std::string& w : written) names.push_back(platform::ExtractFileName(w));
                            return names;
                        }())).c_str());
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

int64_t RecoveryCount(const std::string& amount, int64_t volumes) {
    const bool percent = !amount.empty() && amount.back() == '%';
    const int64_t n = std::stol(percent ? amount.substr(0, amount.size() - 1) : amount);
    return percent ? (volumes * n + 99) / 100 : n;
}

std::string RecoveryAmountProblem(const std::string& text) {
    const bool percent = !text.empty() && text.back() == '%';
    const std::string digits = percent ? text.substr(0, text.size() - 1) : text;
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return "bad recovery amount " + text + " (a number of volumes, or a percentage such as 10%)";
    const long n = std::stol(digits);
    if (n < 1) return "the recovery amount must be at least 1";
    if (percent && n > 100) return "the recovery amount is at most 100%";
    return std::string();
}

int ProtectSet(const std::string& archive, const std::string& amount, bool quiet,
               const volatile std::sig_atomic_t& interrupted) {
    return Protect(archive, amount, quiet, interrupted);
}

int AfterSplit(const std::string& archive, const std::string* amount, bool quiet,
               const volatile std::sig_atomic_t& interrupted, int64_t limit) {
    // First, so that no failure or interruption below leaves them.
    recovery::RemoveRecoveryFiles(platform::ExpandFileName(archive));
    if (!amount) return kOk;
    try {
        return Protect(archive, *amount, quiet, interrupted, limit);
    } catch (const std::exception& e) {
        // The set itself stands; only its protection is missing.
        Tell(e.what());
        Tell("the set was written, but without recovery volumes");
        return kFailed;
    }
}

int RepairCommand(const std::string& archive, bool quiet, const volatile std::sig_atomic_t& interrupted) {
    const std::string full = platform::ExpandFileName(archive);
    std::vector<std::string> volumes;
    try {
        volumes = SetVolumes(full);
    } catch (const std::exception&) {
        // A damaged set is what a repair is for; the recovery files list it.
    }
    ProgressLine progress(!quiet, "repair", TotalSize(volumes));
    recovery::TRepairResult result;
    try {
        result = recovery::RepairSet(full, Progress(progress, interrupted));
    } catch (const recovery::ERecoveryCancelled&) {
        progress.Finish(false);
        return kInterrupted;
    } catch (...) {
        progress.Finish(false);
        throw;
    }
    progress.Finish(result.State == recovery::TRepairResult::rsRepaired ||
                    result.State == recovery::TRepairResult::rsIntact);
    for (const std::string& w : result.Warnings) Tell(w);
    switch (result.State) {
    case recovery::TRepairResult::rsIntact:
        if (!quiet || !result.Mismatched.empty() || !result.Refusal.empty())
            std::printf("%s: %s%s\n", EscapeForTerminal(archive).c_str(), EscapeForTerminal(result.Message()).c_str(),
                        result.Mismatched.empty() && result.Uncovered.empty() && result.Refusal.empty()
                            ? "; nothing to repair"
                            : "");
        return kOk;
    case recovery::TRepairResult::rsRepaired:
        std::printf("%s: %s\n", EscapeForTerminal(archive).c_str(), EscapeForTerminal(result.Message()).c_str());
        return kOk;
    default:
        // A set that still fails its checks never reports success.
        Tell(archive + ": " + result.Message());
        return kFailed;
    }
}

void RepairBeforeReading(const std::string& archive, const std::string* password, bool quiet,
                         const volatile std::sig_atomic_t& interrupted) {
    ProgressLine progress(!quiet, "check", 0);
    std::string said;
    try {
        recovery::TRepairOptions options;
        options.Progress = Progress(progress, interrupted);
        options.Password = password;
        said = recovery::RepairIfProtected(platform::ExpandFileName(archive), options);
    } catch (const recovery::ERecoveryCancelled&) {
        // The reading that follows stops at once too.
    }
    progress.Finish(false);
    if (!said.empty()) Tell(archive + ": " + said);
}
