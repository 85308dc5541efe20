#pragma once
// The archiver as qvt's commands drive it, and how they speak on standard
// error.
#include <optional>
#include <string>
#include <vector>

#include "archiver/Arkiva.h"

namespace cli {

// The window's archiver, remembering what became of the items: the failures
// given up on (answered Ignore, or Abort, which ends the operation with its own
// error; a retried item that then succeeds is no failure), the encrypted items
// without a password, and how many items were written.
class CliArchiver : public TArkiva {
public:
    struct Failure {
        std::string item, message;
    };
    std::vector<Failure> Failures;
    std::vector<std::string> Skipped;
    // The item being extracted, while one is.
    std::optional<std::string> Current;
    int32_t Extracted = 0;
    bool Aborted = false;
    // Failing items are passed over without a question: an archive known to
    // be damaged gives what passes its checks.
    bool IgnoreFailures = false;
    // A failing item ends the operation without a question.
    bool AbortOnFailure = false;

    // Closed here, so that a commit run at destruction still reaches the
    // overrides below.
    ~CliArchiver() override { CloseArchive(); }

    void DoOnProcessFileFailure(const std::string& FileName, TAKProcessOperation Operation, int32_t NativeError,
                                int32_t ErrorCode, const std::string& ErrorMessage, TAKAction& Action) override {
        if (IgnoreFailures) Action = fxaIgnore;
        else if (AbortOnFailure) Action = fxaAbort;
        else TArkiva::DoOnProcessFileFailure(FileName, Operation, NativeError, ErrorCode, ErrorMessage, Action);
        if (Action == fxaRetry) return;
        Failures.push_back({FileName, ErrorMessage});
        if (Action == fxaAbort) Aborted = true;
        Current.reset();
    }
    void DoOnPassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile) override {
        TArkiva::DoOnPassword(FileName, NewPassword, SkipFile);
        if (SkipFile) Skipped.push_back(FileName);
    }
    void DoOnFileProgress(const std::string& FileName, double Progress, TAKProcessOperation Operation,
                          TAKProgressPhase Phase, bool& Cancel) override {
        // The item loop passes Cancelled itself, which the default answer clears.
        const bool cancelled = Cancelled;
        TArkiva::DoOnFileProgress(FileName, Progress, Operation, Phase, Cancel);
        if (Phase == ppStart) Current = FileName;
        if (Phase == ppEnd) {
            if (!SkipCurrentFile && !cancelled) ++Extracted;
            Current.reset();
        }
    }
};

// Says line on standard error after "qvt: ", with whatever names it holds
// made harmless for the terminal.
void Say(const std::string& line);

// An archive whose directory had to be rebuilt from its local headers is
// damaged, whatever the rebuild found (one where it found nothing does not
// open). Returns the damage to report, empty when the directory was read
// whole.
std::string CheckDirectory(CliArchiver& zip, const std::string& archive);

} // namespace cli
