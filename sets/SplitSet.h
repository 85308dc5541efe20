#pragma once
// Splitting into a new set, with its recovery files, published whole: the
// one road of qvt's split and the window's. Under the set's lock the
// archiver writes the volumes as temporaries of a staging this road owns,
// the recovery files are made from them (the source is read once), and
// volumes and recovery files appear in one step together with the removal
// of the older set's surplus volumes and of the recovery files proven to be
// the older set's. A failure, a cancel or a signal before that step leaves
// everything as it was; a kill is finished or undone by the next command.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TAKBaseArchiver;

namespace sets {

enum class TSplitOutcome {
    Done,          // the new set is out
    Declined,      // a set of that name exists and was kept
    Cancelled,     // stopped on request; nothing changed
    NothingStored, // the content gave no item (its failure was passed over)
};

// How many recovery volumes: none, a number, or a share of the volume count.
struct TRecoveryAmount {
    int Count = 0;
    bool Percent = false;
    bool Any() const { return Count > 0; }
    // For a set of `volumes` volumes: the count, or the percentage rounded up.
    int64_t For(int64_t volumes) const;
};

struct TSplitSetJob {
    std::string Archive;    // the set's name: its last volume, a full name
    int64_t VolumeSize = 0; // bytes
    // Puts the content into the open archiver (AddFiles, AddStream, ...).
    std::function<void(TAKBaseArchiver&)> Add;
    TRecoveryAmount Recovery;
    // No recovery file may be larger (-1: any size). When one would be, the
    // set goes out without them and RecoveryProblem says why.
    int64_t RecoveryLimit = -1;
    // At least how many volumes the set takes (0: unknown), so that a
    // recovery count beyond the format's limit is refused before anything
    // is written.
    int64_t LeastVolumes = 0;
    // How many items the set must hold to be published (0: at least one).
    int32_t ExpectedItems = 0;
    // Files that stay whatever the set drops: what is being split.
    std::vector<std::string> Sources;
    // A set of that name exists: replace it? Unset: it is replaced.
    std::function<bool()> ConfirmReplace;
    // Progress of making the recovery files, in percent.
    std::function<void(double)> RecoveryProgress;
    // Asked between the steps and during the recovery files: stop now?
    std::function<bool()> Stop;
};

struct TSplitSetResult {
    TSplitOutcome Outcome = TSplitOutcome::NothingStored;
    int64_t Volumes = 0;
    std::vector<std::string> RecoveryFiles; // full names, the index first
    // Why the set went out without the recovery files asked for.
    std::string RecoveryProblem;
};

// Runs the job with `zip`, configured by the caller (naming, level,
// password, events) and closed; the road sets its file name, volume size and
// staging. Throws on failure, with nothing changed, naming the file and the
// cause; a set the lock shows to be in use is refused at once (ELockBusy
// naming the holder).
TSplitSetResult SplitSet(TAKBaseArchiver& zip, const TSplitSetJob& job);

// The volumes of the set standing under `archive` (full names, the last one
// `archive` itself), as `zip`'s naming gives them: those its end record
// counts, or, when that cannot be read, the numbered names present before
// the first gap. Empty when nothing stands under `archive`.
std::vector<std::string> StandingSetVolumes(TAKBaseArchiver& zip, const std::string& archive);

} // namespace sets
