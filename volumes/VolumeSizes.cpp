// The volume size table: the limit of each named size, and the limit of a
// given volume of a set.
#include "volumes/VolumeSizes.h"

#include "archiver/AKOptions.h"
#include "volumes/VolumeInfo.h"

int64_t VolumeSizeLimit(TAKVolumeSize size) {
    switch (size) {
    case vsAutoDetect: return -1;
    case vsCustom: return -1;
    case vs1_44MB: return 2847LL * 512;
    case vs100MB: return 100LL * 1048576;
    case vs200MB: return 200LL * 1048576;
    case vs250MB: return 250LL * 1048576;
    case vs600MB: return 600LL * 1048576;
    case vs650MB: return 650LL * 1048576;
    case vs700MB: return 700LL * 1048576;
    case vs4700MB: return 4700LL * 1048576;
    }
    return -1;
}

int64_t TAKSpanningOptions::GetVolumeSize(const TAKVolumeNumberInfo& info) const {
    if (info.IsFirst() && firstVolumeSize_ > 0) return firstVolumeSize_;
    if (volumeSize_ == vsCustom) {
        // The constructor's 0 never went through the setter; a volume always
        // gets at least the setter's minimum so that it has room.
        return customVolumeSize_ < 65536 ? 65536 : customVolumeSize_;
    }
    return VolumeSizeLimit(volumeSize_);
}
