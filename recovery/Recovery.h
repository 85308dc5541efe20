#pragma once
// Recovery volumes of a split set: PAR 2.0 files beside the set, one slice
// per volume, from which any N lost or damaged volumes are rebuilt. Any
// program that reads PAR 2.0 (par2cmdline, MultiPar, QuickPar) verifies and
// repairs the set with them too; a repair here also uses their files, at
// whatever slice size they were made.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace recovery {

// Percent done; answers false to stop (the operation then throws
// ERecoveryCancelled and leaves the files as they were).
using TProgress = std::function<bool(double percent)>;

class ERecoveryCancelled : public Exception {
public:
    ERecoveryCancelled() : Exception("cancelled") {}
};

// The index file of the recovery files of `archive`: NAME.par2 beside it,
// NAME being the archive's file name without its extension.
std::string IndexFileName(const std::string& archive);

// Writes NAME.par2 and `count` recovery files NAME.volE+1.par2 (one
// recovery slice each: each can stand in for any one volume) for the set's
// `volumes` (full names, in one folder, in the set's order), under
// temporary names, published by rename once all are whole; recovery files
// of that name from before go. `count` is 1 to 32768 - volumes. Returns the
// names written, the index first.
std::vector<std::string> CreateRecoveryFiles(const std::string& archive, const std::vector<std::string>& volumes,
                                             int count, bool flush, const TProgress& progress = {});

// Removes the recovery files named after `archive` (NAME.par2,
// NAME.volA+B.par2, NAME.volA-B.par2): they describe a set that a new split
// of that name replaced.
void RemoveRecoveryFiles(const std::string& archive);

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
