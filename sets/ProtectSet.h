#pragma once
// The recovery files of an existing set, under the set's lock: protecting
// it (new recovery files replacing its own older ones, as one step), and
// repairing it before it is read or on request.
#include <string>
#include <vector>

#include "recovery/Recovery.h"
#include "sets/SplitSet.h"

namespace sets {

// The volumes of the set whose last volume is `archive`, in order: by the
// window's names (ARCHIVE_001.qvt ...) or, failing those, by the other
// naming (ARCHIVE.z01 ...), as opening finds them. Throws EInOutError naming
// a missing volume, or an `archive` that holds no end of a ZIP archive.
std::vector<std::string> SetVolumes(const std::string& archive);

struct TProtectResult {
    std::vector<std::string> Volumes; // full names, in order
    std::vector<std::string> Written; // full names, the index first
};

// Writes the recovery files of the set of `archive` (a full name) and drops
// its own older ones under this program's names, as one step. Refused before
// any work when the count is beyond the format's limit or a file that is
// not the set's stands at one of the names. Throws ERecoveryCancelled when
// progress answers false, with nothing changed.
TProtectResult ProtectSet(const std::string& archive, const TRecoveryAmount& amount,
                          const recovery::TProgress& progress);

// `qvt repair`: RepairSet under the set's lock (refused at once, naming the
// holder, while another command has the set).
recovery::TRepairResult RepairLocked(const std::string& archive, const recovery::TProgress& progress);

// What merge and test do before they read a set: when recovery files lie
// beside it, RepairIfProtected under the set's lock. While another command
// has the set, no repair is made and the line says so. Returns the line to
// tell the user, empty when there is nothing to say. Throws
// ERecoveryCancelled only.
std::string RepairBeforeReading(const std::string& archive, const recovery::TRepairOptions& options);
inline std::string RepairBeforeReading(const std::string& archive, const recovery::TProgress& progress) {
    recovery::TRepairOptions options;
    options.Progress = progress;
    return RepairBeforeReading(archive, options);
}

} // namespace sets
