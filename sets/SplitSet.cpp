// The split road shared by qvt and the window: see SplitSet.h.
#include "sets/SplitSet.h"

#include <algorithm>

#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "recovery/Recovery.h"
#include "recovery/RecoverySizes.h"
#include "recovery/VolumeDigests.h"
#include "volumes/VolumeSizeText.h"
#include "volumes/VolumeStaging.h"

namespace sets {

int64_t TRecoveryAmount::For(int64_t volumes) const {
    if (!Percent) return Count;
    // Percent rounds up: 10% of 7 volumes gives (70 + 99) / 100 = 1, of 12 volumes gives (120 +
    // 99) / 100 = 2.
    return (volumes * Count + 99) / 100;
}

std::vector<std::string> StandingSetVolumes(TAKBaseArchiver& zip, const std::string& archive) {
    std::string last = archive;
    // Number -1 gives the name of the last volume.
    zip.GetVolumeFileName(last, -1, false);
    if (!platform::PathExists(last)) return {};
    // When the last volume is a regular file, the end record gives the count; otherwise -1 means
    // the numbered volumes are found by probing.
    const int64_t counted = platform::IsRegularFile(last) ? TAKDirManager::LastVolumeOf(last, &zip) : -1;
    std::vector<std::string> volumes;
    // Probing stops at the first missing name or after 99999; with a known count every name is
    // listed whether it exists or not.
    for (int64_t n = 0; n < 99999 && (counted < 0 || n < counted); ++n) {
        std::string name = archive;
        zip.GetVolumeFileName(name, static_cast<int32_t>(n), false);
        if (counted < 0 && !platform::PathExists(name)) break;
        volumes.push_back(name);
    }
    volumes.push_back(last);
    return volumes;
}

namespace {

// The archiver's hold on the road's staging ends with the road.
struct TStagingHandle {
    TAKBaseArchiver& zip;
    ~TStagingHandle() {
        zip.CloseArchive();
        // Declared after the staging in SplitSet, this is destroyed first, so the archiver is
        // closed and detached before the staging it points to goes away.
        zip.SetVolumeSetStaging(nullptr);
    }
};

} // namespace

// Order matters: the count check, the lock, the older set's names and the foreign-file check all
// come before anything is written; publishing is the last step and happens only on success.
TSplitSetResult SplitSet(TAKBaseArchiver& zip, const TSplitSetJob& job) {
    TSplitSetResult result;
    auto stop = [&job] { return job.Stop && job.Stop(); };
    // LeastVolumes lets a count beyond the format's limit be refused before any work.
    if (job.Recovery.Any() && job.LeastVolumes > 0) {
        const std::string problem =
            recovery::RecoveryCountProblem(job.Recovery.For(job.LeastVolumes), job.LeastVolumes);
        if (!problem.empty()) throw EInOutError("Cannot protect \"" + job.Archive + "\": " + problem);
    }

    zip.CloseArchive();
    zip.SetFileName(job.Archive);
    // Before the open, whose free-space check of the first volume uses it.
    zip.SpanningOptions().SetCustomVolumeSize(job.VolumeSize);
    // Taken before the older set is read, so nobody publishes over it meanwhile.
    TSetLock lock(job.Archive);
    const std::vector<std::string> old = StandingSetVolumes(zip, job.Archive);
    if (job.Recovery.Any() && (!job.Recovery.Percent || job.LeastVolumes > 0)) {
        // What stands at the names of the new recovery files is found out
        // before the work: only the older set's own are replaced.
        const int64_t count = job.Recovery.For(std::max<int64_t>(job.LeastVolumes, 1));
        const std::string foreign = recovery::ForeignRecoveryFile(
            job.Archive, old, recovery::RecoveryFileNames(job.Archive, static_cast<int>(std::min<int64_t>(count, 32768))));
        if (!foreign.empty())
            throw EInOutError("Cannot create file \"" + foreign +
                              "\": a file of that name is there and is no recovery file of this set; nothing was "
                              "changed");
    }

    // The volumes' digests are taken while the split writes the next ones:
    // the source is read once, and the recovery files need only the region
    // products afterwards.
    std::unique_ptr<recovery::TVolumeHasher> hasher;
    if (job.Recovery.Any()) hasher = std::make_unique<recovery::TVolumeHasher>();
    TVolumeSetStaging staging(job.Archive, zip.Options().FlushBuffers());
    // Each volume is handed to the hasher as soon as its temporary file is closed.
    if (hasher) staging.OnVolumeClosed([&hasher](const std::string& temp) { hasher->Closed(temp); });
    for (const std::string& source : job.Sources) staging.Keep(source);
    zip.SetVolumeSetStaging(&staging);
    TStagingHandle handle{zip};
    zip.OpenArchive(fmCreate);
    // A set may be all that is left of a file: it is replaced only on
    // request, asked with the lock held so that nobody publishes meanwhile.
    std::string last = job.Archive;
    zip.GetVolumeFileName(last, -1, false);
    if (platform::PathExists(last) && job.ConfirmReplace && !job.ConfirmReplace()) {
        result.Outcome = TSplitOutcome::Declined;
        return result;
    }
    job.Add(zip);
    // Stored only when at least max(ExpectedItems, 1) items were added and the staging reports
    // itself complete.
    const bool stored = zip.DirManager() &&
                        zip.DirManager()->CurrentList.GetCount() >= std::max<int32_t>(job.ExpectedItems, 1) &&
                        staging.Complete();
    // LastVolume() is 0-based, so one more gives the number of volumes.
    if (stored) result.Volumes = zip.DirManager()->LastVolume() + 1;
    zip.CloseArchive();
    if (!stored) {
        // Nothing stored is called a cancel when the stop callback or the archiver says so.
        result.Outcome = stop() || zip.Cancelled ? TSplitOutcome::Cancelled : TSplitOutcome::NothingStored;
        return result;
    }
    if (stop()) {
        result.Outcome = TSplitOutcome::Cancelled;
        return result;
    }

    // A negative limit skips the size check; a recovery volume is sized from the largest volume
    // and the volume names.
    if (job.Recovery.Any() && job.RecoveryLimit >= 0) {
        std::vector<std::string> names;
        int64_t largest = 0;
        for (const TPublishedFile& f : staging.Staged()) {
            names.push_back(platform::ExtractFileName(f.Final));
            largest = std::max<int64_t>(largest, platform::FileSize(f.Temp));
        }
        const int64_t bytes = recovery::RecoveryFileBytes(largest, names);
        // Over the limit, the problem is recorded and no recovery files are made, but the split is
        // still published.
        if (bytes > job.RecoveryLimit)
            result.RecoveryProblem = job.Archive + ": a recovery volume for its " + std::to_string(names.size()) +
                                     " volumes would take " + GroupedNumber(bytes) +
                                     " bytes, more than the size of " + GroupedNumber(job.RecoveryLimit);
    }
    if (job.Recovery.Any() && result.RecoveryProblem.empty()) {
        // Recounted from the volumes actually written, since LeastVolumes may have been fewer, and
        // checked against the limit again.
        const int64_t count = job.Recovery.For(result.Volumes);
        const std::string problem = recovery::RecoveryCountProblem(count, result.Volumes);
        if (!problem.empty()) throw EInOutError("Cannot protect \"" + job.Archive + "\": " + problem);
        std::vector<std::string> temps;
        for (const TPublishedFile& f : staging.Staged()) temps.push_back(f.Temp);
        // Hashes whatever the background left undone, or stops early when `stop` says so.
        hasher->Finish(temps, stop);
        if (stop()) {
            result.Outcome = TSplitOutcome::Cancelled;
            return result;
        }
        std::vector<recovery::TRecoveryInput> inputs;
        // DigestOf returns null for a volume with no current digest.
        for (const TPublishedFile& f : staging.Staged()) inputs.push_back({f.Temp, f.Final, hasher->DigestOf(f.Temp)});
        try {
            result.RecoveryFiles = recovery::StageRecoveryFiles(job.Archive, inputs, static_cast<int>(count), staging,
                                                                [&job, &stop](double percent) {
                                                                    if (job.RecoveryProgress)
                                                                        job.RecoveryProgress(percent);
                                                                    return !stop();
                                                                });
        } catch (const recovery::ERecoveryCancelled&) {
            result.Outcome = TSplitOutcome::Cancelled;
            // Cleared so a cancelled result lists no recovery files.
            result.RecoveryFiles.clear();
            return result;
        }
    }
    // The older set's recovery files describe data that goes with it.
    recovery::PlanRecoveryReplacement(job.Archive, old, result.RecoveryFiles, true, staging);
    if (stop()) {
        result.Outcome = TSplitOutcome::Cancelled;
        result.RecoveryFiles.clear();
        return result;
    }
    // Only now do the staged volumes and recovery files take their final names.
    staging.Publish();
    result.Outcome = TSplitOutcome::Done;
    return result;
}

} // namespace sets
