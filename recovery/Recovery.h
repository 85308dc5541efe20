#pragma once
// Recovery volumes of a split set: PAR 2.0 files beside the set, one slice
// per volume, from which any N lost or damaged volumes are rebuilt. Any
// program that reads PAR 2.0 (par2cmdline, MultiPar, QuickPar) verifies and
// repairs the set with them too; a repair here also uses their files, at
// whatever slice size they were made.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"

class TVolumeSetStaging;

namespace recovery {

struct TVolumeDigest;

// Percent done; answers false to stop (the operation then throws
// ERecoveryCancelled and leaves the files as they were).
using TProgress = std::function<bool(double percent)>;

class ERecoveryCancelled : public Exception {
public:
    ERecoveryCancelled() : Exception("cancelled") {}
};

// Recovery files are named after the archive's whole name, as par2cmdline
// names them for a file: NAME.qvt.par2 (the index) and NAME.qvt.vol0+1.par2
// ..., so that no other file's recovery files (movie.par2 for movie.avi,
// set.zip.par2) share their names.
std::string IndexFileName(const std::string& archive);

// The largest recovery count PAR 2.0 allows beside `volumes` volumes (input
// and recovery slices share 32768 constants); empty when `count` is within
// it, else what to tell the user.
constexpr int kMaxRecoverySlices = 32768;
std::string RecoveryCountProblem(int64_t count, int64_t volumes);

// One volume to protect: where its bytes are now (a temporary of a set not
// yet published, or the volume itself) and the volume's own full name, which
// the recovery files record.
struct TRecoveryInput {
    std::string Path;
    std::string Name;
    // Its digests when they were taken already (and the file is unchanged
    // since); null: taken while the recovery data is made.
    std::shared_ptr<const TVolumeDigest> Digest;
};

// Writes the index and `count` recovery files NAME.qvt.volE+1.par2 (one
// recovery slice each: each can stand in for any one volume) for the set's
// `volumes` (in one folder, in the set's order) as temporaries of `staging`,
// published with it. Reads each volume once; keeps a bounded number of files
// open (all of them where the process may, else each only while it is
// used). Returns the final names, the index first. Throws
// ERecoveryCancelled when progress answers false; the temporaries then go
// with the staging.
std::vector<std::string> StageRecoveryFiles(const std::string& archive, const std::vector<TRecoveryInput>& volumes,
                                            int count, TVolumeSetStaging& staging, const TProgress& progress = {});

// The recovery files beside `archive` (any name ending in ".par2") that are
// proven to be the set's own: each recovery set in them lists only files
// named as volumes of `volumes` (full names of the set's volumes, present or
// not), and at least one of those matches a present volume by its file ID
// (name, length and the MD5 of its first 16 KiB). Anything else, whatever
// its name, is not the set's.
std::vector<std::string> OwnRecoveryFiles(const std::string& archive, const std::vector<std::string>& volumes);

// The names StageRecoveryFiles gives `count` recovery files of `archive`,
// the index first.
std::vector<std::string> RecoveryFileNames(const std::string& archive, int count);

// The first of `names` at which something stands that is not a recovery
// file of the set of `volumes` (see OwnRecoveryFiles); empty when none.
std::string ForeignRecoveryFile(const std::string& archive, const std::vector<std::string>& volumes,
                                const std::vector<std::string>& names);

// What a new set of recovery files `written` (final names) does to the files
// beside it: the set's own recovery files (proven against `volumes`, as the
// set stands) that carry this program's names (NAME.qvt.par2,
// NAME.qvt.volA+B.par2, or the NAME.par2, NAME.volA+B.par2 of earlier
// versions) and are not rewritten go with the publication (dropped into
// `staging`). With `dropAllOwn`, every recovery file proven own goes, as for
// a set being replaced. Throws EInOutError, before anything is published,
// when a file at one of the new names is not the set's own.
void PlanRecoveryReplacement(const std::string& archive, const std::vector<std::string>& volumes,
                             const std::vector<std::string>& written, bool dropAllOwn, TVolumeSetStaging& staging);

// Protects the set of `volumes` (full names, in one folder, in the set's
// order, the last one `archive`): stages the recovery files, drops the set's
// own older ones under this program's names and publishes them as one step,
// under the set's lock. Returns the names written, the index first.
std::vector<std::string> CreateRecoveryFiles(const std::string& archive, const std::vector<std::string>& volumes,
                                             int count, bool flush, const TProgress& progress = {});

// Removes the recovery files proven to be the set's own (see
// OwnRecoveryFiles), as one step.
void RemoveRecoveryFiles(const std::string& archive, const std::vector<std::string>& volumes, bool flush = false);

struct TRepairResult {
    enum TState {
        rsNoRecovery, // no recovery files beside the set name its volumes
        rsIntact,     // the set passes its own checks: nothing was changed
        rsRepaired,   // damaged volumes were rebuilt, checked and renamed into place
        rsTooDamaged, // more damage than the recovery data rebuilds; nothing changed
        rsUnrepaired, // the set fails its checks and the recovery files cannot mend it; nothing changed
    };
    TState State = rsNoRecovery;
    std::string Folder;                  // where the set and the recovery files are
    std::vector<std::string> Files;      // the set's volumes, by name, in order
    std::vector<std::string> Damaged;    // volumes missing or failing the recovery files' MD5
    std::vector<std::string> Repaired;   // those rebuilt
    std::vector<std::string> Used;       // recovery files whose slices were used
    std::vector<std::string> Uncovered;  // volumes that no recovery file of the set describes
    std::vector<std::string> Mismatched; // volumes of a sound set that differ from its recovery files
    int Rebuildable = 0;                 // TooDamaged: how many damaged volumes could be rebuilt
    std::string Problem;                 // what the set's own checks found, when it fails them
    std::string Refusal;                 // Unrepaired: why the recovery files could not mend it
    std::vector<std::string> Warnings;   // recovery files not used, and why

    // One line for the user: what was repaired from what, or why not.
    std::string Message() const;
};

// Told once a repair knows what it rebuilds, before it begins: the damaged
// volumes (by name) and the recovery files it uses.
using TRebuildNotice =
    std::function<void(const std::vector<std::string>& damaged, const std::vector<std::string>& from)>;

struct TRepairOptions {
    TProgress Progress;
    TRebuildNotice Rebuilding;
    // Opens encrypted items for the set's checks; without it they are
    // checked by what can be read of them unopened.
    const std::string* Password = nullptr;
};

// Repairs the set whose last volume is `archive` (a numbered volume's name
// leads to it) with the PAR 2.0 recovery files beside it, whatever their
// names, that describe its volumes. The set's own checks decide: a set that
// passes them is never changed; one that fails them gets back the volumes
// that are missing or fail the recovery files' MD5, rebuilt into
// temporaries and renamed into place only once the set with them passes its
// checks. Only the set's own volume names are ever written. Throws on
// failures of the system (a file that cannot be read or written), naming
// the file, and ERecoveryCancelled.
TRepairResult RepairSet(const std::string& archive, const TRepairOptions& options = {});
TRepairResult RepairSet(const std::string& archive, const TProgress& progress);

// What merge and test do before they read a set: when recovery files lie
// beside it and the set fails its own checks, the damaged volumes are
// rebuilt. Returns the line to tell the user ("repaired ... from ...", or
// why the damage could not be repaired); empty when there was nothing to
// say. Throws ERecoveryCancelled only.
std::string RepairIfProtected(const std::string& archive, const TRepairOptions& options = {});
std::string RepairIfProtected(const std::string& archive, const TProgress& progress);

// "a", "a and b", "a, b and c".
std::string JoinNames(const std::vector<std::string>& names);

} // namespace recovery
