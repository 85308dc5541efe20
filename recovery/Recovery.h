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

// Told once a repair knows what it rebuilds, before it begins: the damaged
// files (by name, in the set's order) and the recovery files it uses.
using TRebuildNotice =
    std::function<void(const std::vector<std::string>& damaged, const std::vector<std::string>& from)>;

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
        rsNoRecovery, // no usable recovery files for the set beside it
        rsIntact,     // every file of the recovery set checks
        rsRepaired,   // the damaged files were rebuilt and renamed into place
        rsTooDamaged, // more damage than the recovery data rebuilds; nothing changed
    };
    TState State = rsNoRecovery;
    std::string Folder;                  // where the set and the recovery files are
    std::vector<std::string> Files;      // the recovery set's files, by name
    std::vector<std::string> Damaged;    // those missing or failing their MD5
    std::vector<std::string> Repaired;   // those rebuilt
    std::vector<std::string> Used;       // recovery files whose slices were used
    int Rebuildable = 0;                 // TooDamaged: how many damaged files could be rebuilt
    std::vector<std::string> Warnings;   // refused sets, unreadable PAR files

    // One line for the user: what was repaired from what, or why not.
    std::string Message() const;
};

// Checks every file of the recovery set that covers `archive` against its
// MD5 and rebuilds those missing or damaged into temporaries, renamed into
// place once each checks. Throws on failures of the system (a file that
// cannot be read or written), naming the file.
TRepairResult RepairSet(const std::string& archive, const TProgress& progress = {},
                        const TRebuildNotice& rebuilding = {});

// What merge and test do before they read a set: when recovery files lie
// beside it, every volume is checked and a missing or damaged one rebuilt.
// Returns the line to tell the user ("repaired ... from ...", or why the
// damage could not be repaired, or why no repair was made); empty when there
// was nothing to say. Throws ERecoveryCancelled only.
std::string RepairIfProtected(const std::string& archive, const TProgress& progress = {},
                              const TRebuildNotice& rebuilding = {});

// "a", "a and b", "a, b and c".
std::string JoinNames(const std::vector<std::string>& names);

} // namespace recovery
