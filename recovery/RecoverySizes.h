#pragma once
// The sizes of a set's recovery files, known before the set is written: a
// split that keeps every file it writes within a size shrinks its volumes
// by what a recovery file adds beyond its slice.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace recovery {

// The packets every recovery file of a set repeats (Main; a FileDesc and an
// IFSC packet per volume; Creator), for volumes of these bare names: the
// whole index file.
int64_t DescriptionBytes(const std::vector<std::string>& volumeNames);

// A recovery file of one slice for these volumes, the largest of them
// `largest` bytes long.
int64_t RecoveryFileBytes(int64_t largest, const std::vector<std::string>& volumeNames);

// The bare names of a set's volumes: the numbered ones by their 0-based
// index (the same whatever the count), and the last one, the archive's.
struct TVolumeNaming {
    std::function<std::string(int64_t index)> Numbered;
    std::string Last;
    // All names of a set of `count` volumes, first to last.
    std::vector<std::string> Names(int64_t count) const;
};
// How many recovery files a set of `volumes` volumes gets.
using TRecoveryCount = std::function<int64_t(int64_t volumes)>;

struct TVolumeFit {
    enum TState {
        fsFits,
        fsTooSmall,      // the limit leaves a volume less than the smallest size
        fsTooManySlices, // more volumes and recovery files than PAR 2.0 numbers
    };
    TState State = fsFits;
    int64_t VolumeSize = 0;    // fsFits: the volumes' size, a multiple of 4
    int64_t Volumes = 0;       // the most volumes the set can have (fsFits), or had (else)
    int64_t Overhead = 0;      // what a recovery file adds to its slice then
    int64_t SmallestLimit = 0; // else: the smallest limit with which it fits
};

// The largest volume size, at least `minVolume`, with which every volume of
// a set, each of its recovery files and its index fit in `limit` bytes.
// The set's volumes hold at most `setBytes` bytes in all; -1 when that is not
// known (a stream): the room is then kept for as many volumes as PAR 2.0
// allows beside their recovery files, but never more than a sixteenth of the
// limit (nor more than it leaves beyond the smallest volume), and a longer
// stream gets recovery files only if they still fit.
TVolumeFit FitVolumesWithRecovery(int64_t limit, int64_t setBytes, int64_t minVolume, const TVolumeNaming& naming,
                                  const TRecoveryCount& recoveryCount);

} // namespace recovery
