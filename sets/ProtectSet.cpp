// Protecting and repairing an existing set under its lock: see ProtectSet.h.
#include "sets/ProtectSet.h"

#include "archiver/Arkiva.h"
#include "archiver/SharedSettings.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "volumes/VolumeFiles.h"
#include "volumes/VolumeStaging.h"

namespace sets {

std::vector<std::string> SetVolumes(const std::string& archive) {
    TArkiva zip;
    ApplyWindowSettings(zip);
    zip.SetFileName(archive);
    // Checked first so a missing last volume gets its own message before the end record is read.
    if (!platform::FileExists(archive)) throw EInOutError("Cannot open file \"" + archive + "\": it does not exist");
    // The end record's count is the number of numbered volumes before the last one.
    const int64_t last = TAKDirManager::LastVolumeOf(archive, &zip);
    if (last < 0) throw EInOutError("\"" + archive + "\" holds no end of a ZIP archive");
    std::vector<std::string> volumes;
    for (int64_t n = 0; n < last; ++n) {
        std::string name = archive;
        // Set again on each pass, since the fallback below leaves advanced naming off.
        zip.SpanningOptions().SetAdvancedNaming(true);
        zip.GetVolumeFileName(name, static_cast<int32_t>(n), false);
        // Each volume is taken under the advanced naming when TakeExistingVolumeName accepts it,
        // else under the other naming; the error names the advanced candidate.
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
    // The last volume is `archive` itself and comes at the end.
    volumes.push_back(archive);
    return volumes;
}

TProtectResult ProtectSet(const std::string& archive, const TRecoveryAmount& amount,
                          const recovery::TProgress& progress) {
    // The lock is held until the new recovery files are published.
    TSetLock lock(archive);
    TProtectResult result;
    result.Volumes = SetVolumes(archive);
    const int64_t volumes = static_cast<int64_t>(result.Volumes.size());
    const int64_t count = amount.For(volumes);
    // The count is checked against the format's limit before anything is read or written.
    const std::string problem = recovery::RecoveryCountProblem(count, volumes);
    if (!problem.empty()) throw EInOutError("Cannot protect \"" + archive + "\": " + problem);
    // Done before staging, so a refusal leaves every file as it was.
    const std::string foreign = recovery::ForeignRecoveryFile(
        archive, result.Volumes, recovery::RecoveryFileNames(archive, static_cast<int>(count)));
    if (!foreign.empty())
        throw EInOutError("Cannot create file \"" + foreign +
                          "\": a file of that name is there and is no recovery file of this set; nothing was changed");

    TVolumeSetStaging staging(archive, true);
    std::vector<recovery::TRecoveryInput> inputs;
    // No digest is given, and each volume is both the file to read and the name recorded, since
    // the volumes are already in place.
    for (const std::string& v : result.Volumes) inputs.push_back({v, v, nullptr});
    const std::vector<std::string> written =
        recovery::StageRecoveryFiles(archive, inputs, static_cast<int>(count), staging, progress);
    // The set's older recovery files are replaced as part of the same publish as the new ones.
    recovery::PlanRecoveryReplacement(archive, result.Volumes, written, false, staging);
    staging.Publish();
    result.Written = written;
    return result;
}

recovery::TRepairResult RepairLocked(const std::string& archive, const recovery::TProgress& progress) {
    TSetLock lock(archive);
    return recovery::RepairSet(archive, progress);
}

std::string RepairBeforeReading(const std::string& archive, const recovery::TRepairOptions& options) {
    const std::string folder = platform::ExtractFilePath(archive);
    std::vector<platform::TSearchRec> found;
    try {
        // With no folder part the search is in the current folder; a failed search counts as no
        // recovery files found.
        found = platform::FindFiles((folder.empty() ? "./" : folder) + "*.par2", faAnyFile & ~faDirectory);
    } catch (const std::exception&) {
    }
    if (found.empty()) return std::string();
    std::unique_ptr<TSetLock> lock;
    try {
        lock = std::make_unique<TSetLock>(archive);
    } catch (const ELockBusy& e) {
        // Another command holds the set: no repair, only the line telling why.
        return std::string("not checked against its recovery files: ") + e.what();
    } catch (const std::exception&) {
        // A folder we may not write to: the check still tells what it finds.
    }
    // Reached with or without the lock; another lock failure does not stop the check.
    return recovery::RepairIfProtected(archive, options);
}

} // namespace sets
