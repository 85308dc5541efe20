// Event dispatchers: raise the owner's handler, or fall back to the default
// behaviour (often a question through the installed Dialogs).
#include <algorithm>

#include "archiver/AKConst.h"
#include "archiver/Arkiva.h"
#include "platform/Dialogs.h"
#include "platform/Format.h"
#include "platform/Paths.h"

// Without a handler, Cancel is reset to false, so a true left from an earlier call cannot stop the
// run by itself.
void TAKBaseArchiver::DoOnOverallProgress(double Progress, TAKProcessOperation Operation, TAKProgressPhase Phase,
                                          bool& Cancel) {
    if (OnOverallProgress)
        OnOverallProgress(this, Progress, Operation, Phase, Cancel);
    else
        Cancel = false;
}

void TAKBaseArchiver::DoOnFileProgress(const std::string& FileName, double Progress, TAKProcessOperation Operation,
                                       TAKProgressPhase Phase, bool& Cancel) {
    if (OnFileProgress)
        OnFileProgress(this, FileName, Progress, Operation, Phase, Cancel);
    else
        Cancel = false;
}

// The overall figure counts finished items plus the current item's fraction. For example, with 3
// items done, 10 selected and the current one half read, it is (0.5 + 3) / 10 * 100 = 35. The
// result is false once either handler has set Cancelled. When the file handler cancels, the
// overall event is not raised at all.
bool TAKBaseArchiver::RaiseBlockProgress(const std::string& Name, TAKProcessOperation Operation) {
    const long double total = FileProgressTotal;
    // An unknown or zero total reports 0 instead of dividing by zero.
    const long double fraction = total > 0 ? FileProgressPosition / total : 0.0L;
    DoOnFileProgress(Name, static_cast<double>(fraction * 100), Operation, ppProcess, Cancelled);
    if (Cancelled) return false;
    // A selection count of zero is taken as 1, so the overall division stays finite.
    const int32_t selected = std::max<int32_t>(SelectedCount, 1);
    DoOnOverallProgress(static_cast<double>((fraction + ProcessedCount) / selected * 100), Operation, ppProcess,
                        Cancelled);
    return !Cancelled;
}

// Cancel is cleared before the handler runs, so a handler that leaves it untouched lets the copy
// go on.
void TAKBaseArchiver::DoOnCopyTempFileProgress(double Progress, TAKProgressPhase Phase, bool& Cancel) {
    Cancel = false;
    if (OnCopyTempFileProgress) OnCopyTempFileProgress(this, Progress, Phase, Cancel);
}

void TAKBaseArchiver::DoOnConfirmOverwrite(const std::string& SourceFileName, std::string& DestFileName,
                                           bool& Confirm) {
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(this, SourceFileName, DestFileName, Confirm);
        return;
    }
    // Any answer but Yes or Yes to All, including closing the dialog, leaves this file
    // unconfirmed.
    Confirm = false;
    // Enter keeps the file that is there: only a deliberate Yes replaces it.
    const int answer = CurrentDialogs().MessageDlgDefault(Format(SOverwritePrompt, {DestFileName, SourceFileName}),
                                                          TMsgDlgType::mtConfirmation,
                                                          {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbNoToAll,
                                                           TMsgDlgBtn::mbYesToAll},
                                                          TMsgDlgBtn::mbNo);
    switch (answer) {
    case mrYes: Confirm = true; break;
    // No to All also leaves this file unreplaced, and sets the mode so that later files are never
    // overwritten either.
    case mrNoToAll: options_->SetOverwriteMode(omNever); break;
    case mrYesToAll:
        Confirm = true;
        options_->SetOverwriteMode(omAlways);
        break;
    default: break;
    }
}

void TAKBaseArchiver::DoOnConfirmProcessFile(const std::string& FileName, TAKProcessOperation Operation,
                                             bool& Confirm) {
    // Processing is allowed unless a handler sets Confirm to false.
    Confirm = true;
    if (OnConfirmProcessFile) OnConfirmProcessFile(this, FileName, Operation, Confirm);
}

void TAKBaseArchiver::DoOnPassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile) {
    if (OnPassword) {
        OnPassword(this, FileName, NewPassword, SkipFile);
        return;
    }
    // NewPassword goes into the query as its starting text and receives what is entered. The file
    // is skipped when the query returns false.
    SkipFile = !CurrentDialogs().InputQuery(Format(SPasswordCaption, {FileName}), SPasswordPrompt, NewPassword);
}

void TAKBaseArchiver::DoOnProcessFileFailure(const std::string& FileName, TAKProcessOperation Operation,
                                             int32_t NativeError, int32_t ErrorCode,
                                             const std::string& ErrorMessage, TAKAction& Action) {
    // A handler that does not set Action leaves the failure ignored.
    Action = fxaIgnore;
    if (OnProcessFileFailure) {
        OnProcessFileFailure(this, FileName, Operation, NativeError, ErrorCode, ErrorMessage, Action);
        return;
    }
    // This native error code aborts at once, without a dialog, when no handler is set.
    if (NativeError == 45) {
        Action = fxaAbort;
        return;
    }
    const int answer = CurrentDialogs().MessageDlg(Format(SProcessFileFailure, {ErrorMessage}),
                                                   TMsgDlgType::mtConfirmation,
                                                   {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore});
    // Abort, or any other result such as closing the dialog, aborts.
    if (answer == mrRetry)
        Action = fxaRetry;
    else if (answer == mrIgnore)
        Action = fxaIgnore;
    else
        Action = fxaAbort;
}

void TAKBaseArchiver::DoOnStoreFile(std::string& FileName, uint32_t& FileAttr, std::string& Comment,
                                    const std::string& OriginalFileName) {
    // Stored names and file-system names share "/" here, so the name goes
    // to the handler and back as it is.
    if (OnStoreFile) OnStoreFile(this, FileName, FileAttr, Comment, OriginalFileName);
}

void TAKBaseArchiver::DoOnExtractFile(std::string& FileName, uint32_t& FileAttr, const std::string& Comment) {
    // Handlers and the file system see "/" between folders (a backslash of
    // a name made on Unix is no separator, and stays).
    if (backslashSeparates_) FileName = platform::ForwardSlashes(FileName);
    // The caller's FileName is already converted here, even when no handler is set. The handler
    // may rename it further, and the caller uses whatever it leaves.
    if (OnExtractFile) OnExtractFile(this, FileName, FileAttr, Comment);
}
