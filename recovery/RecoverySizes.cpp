// The sizes of recovery files, from the same packet builders that write
// them.
#include "recovery/RecoverySizes.h"

#include <algorithm>

#include "recovery/Galois.h"
#include "recovery/Par2Packets.h"

namespace recovery {

namespace {

constexpr int64_t kMaxSlices = TGalois::kMaxInputSlices;

int64_t SliceHeadBytes() {
    return static_cast<int64_t>(RecvSliceHead(TDigest{}, 0, 0).size());
}

int64_t CeilDiv(int64_t a, int64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// The packets a volume of this name adds to the description: its ID in
// the Main packet, its FileDesc and IFSC packets.
int64_t VolumeDescriptionBytes(const std::string& name) {
    TFileEntry entry;
    entry.Name = name;
    entry.Slices.resize(1); // one slice per volume
    return static_cast<int64_t>(sizeof(TDigest) + 2 * kHeaderSize + FileDescBody(entry).size() +
                                IfscBody(entry).size());
}

// The rest: the Main packet without IDs, the Creator packet.
int64_t FixedDescriptionBytes() {
    return static_cast<int64_t>(2 * kHeaderSize + MainBody(0, {}).size() + CreatorBody(kCreatorText).size());
}

// What a recovery file adds to its slice for a set of n volumes, the
// numbered volumes' share summed once for every n asked.
class TOverhead {
public:
    explicit TOverhead(const TVolumeNaming& naming)
        : naming_(naming), fixed_(SliceHeadBytes() + FixedDescriptionBytes() + VolumeDescriptionBytes(naming.Last)) {}
    int64_t operator()(int64_t n) {
        while (static_cast<int64_t>(sums_.size()) < n) {
            const int64_t index = static_cast<int64_t>(sums_.size()) - 1;
            sums_.push_back(sums_.back() + VolumeDescriptionBytes(naming_.Numbered(index)));
        }
        return fixed_ + sums_[static_cast<size_t>(n - 1)];
    }

private:
    const TVolumeNaming& naming_;
    int64_t fixed_;
    std::vector<int64_t> sums_{0}; // sums_[k]: the first k numbered volumes
};

TVolumeFit Fit(int64_t limit, int64_t setBytes, int64_t minVolume, TOverhead& overhead,
               const TRecoveryCount& recoveryCount) {
    TVolumeFit fit;
    const auto slicesFit = [&](int64_t n) { return n + recoveryCount(n) <= kMaxSlices; };
    // Settles the volume size for room kept for n volumes.
    const auto settle = [&](int64_t n) {
        fit.Volumes = n;
        fit.Overhead = overhead(n);
        fit.VolumeSize = (limit - fit.Overhead) / 4 * 4;
        if (fit.VolumeSize < minVolume) {
            fit.State = TVolumeFit::fsTooSmall;
            fit.VolumeSize = 0;
        }
    };
    if (!slicesFit(1)) {
        fit.State = TVolumeFit::fsTooManySlices;
        fit.Volumes = 1;
        return fit;
    }
    if (setBytes < 0) {
        // The most volumes whose packets take at most a sixteenth of the
        // limit, and leave a volume its smallest size.
        const int64_t room = std::min(limit / 16, limit - minVolume);
        int64_t lo = 1, hi = kMaxSlices;
        while (lo < hi) {
            const int64_t mid = (lo + hi + 1) / 2;
            if (slicesFit(mid) && overhead(mid) <= room) lo = mid;
            else hi = mid - 1;
        }
        settle(lo);
        return fit;
    }
    // Fewer volumes than the set will have at this size leave too little
    // room: the volumes grow in number, and their size shrinks, until the
    // room kept covers them all.
    int64_t n = std::max<int64_t>(1, CeilDiv(setBytes, limit));
    for (;;) {
        if (!slicesFit(n)) {
            fit.State = TVolumeFit::fsTooManySlices;
            fit.Volumes = n;
            return fit;
        }
        settle(n);
        if (fit.State != TVolumeFit::fsFits) return fit;
        const int64_t needed = std::max<int64_t>(1, CeilDiv(setBytes, fit.VolumeSize));
        if (needed <= n) return fit;
        n = needed;
    }
}

} // namespace

std::vector<std::string> TVolumeNaming::Names(int64_t count) const {
    std::vector<std::string> names;
    for (int64_t i = 0; i + 1 < count; ++i) names.push_back(Numbered(i));
    names.push_back(Last);
    return names;
}

int64_t DescriptionBytes(const std::vector<std::string>& volumeNames) {
    int64_t total = FixedDescriptionBytes();
    for (const std::string& name : volumeNames) total += VolumeDescriptionBytes(name);
    return total;
}

int64_t RecoveryFileBytes(int64_t largest, const std::vector<std::string>& volumeNames) {
    return SliceHeadBytes() + (largest + 3) / 4 * 4 + DescriptionBytes(volumeNames);
}

TVolumeFit FitVolumesWithRecovery(int64_t limit, int64_t setBytes, int64_t minVolume, const TVolumeNaming& naming,
                                  const TRecoveryCount& recoveryCount) {
    TOverhead overhead(naming);
    TVolumeFit fit = Fit(limit, setBytes, minVolume, overhead, recoveryCount);
    if (fit.State == TVolumeFit::fsFits) return fit;
    // The smallest limit that fits: a larger one never fits worse.
    const auto fits = [&](int64_t l) {
        return Fit(l, setBytes, minVolume, overhead, recoveryCount).State == TVolumeFit::fsFits;
    };
    int64_t lo = limit, hi = std::max<int64_t>(limit, 1);
    do {
        if (hi > INT64_MAX / 4) return fit; // no limit helps: too many recovery files on their own
        lo = hi;
        hi *= 2;
    } while (!fits(hi));
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (fits(mid)) hi = mid;
        else lo = mid;
    }
    fit.SmallestLimit = hi;
    return fit;
}

} // namespace recovery
