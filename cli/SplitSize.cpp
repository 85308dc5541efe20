// The size a split cuts its volumes at.
#include "cli/SplitSize.h"

#include <algorithm>
#include <stdexcept>

#include "cli/RecoveryCommands.h"
#include "platform/Paths.h"
#include "recovery/RecoverySizes.h"
#include "volumes/VolumeSizeText.h"
#include "volumes/VolumeSizes.h"

namespace {

constexpr int64_t kDefaultVolumeSize = int64_t(700) << 20;

std::invalid_argument Refusal(const std::string& message) {
    return std::invalid_argument(message);
}

// The bare names of the set's volumes as `zip` names them.
recovery::TVolumeNaming VolumeNaming(const TAKBaseArchiver& zip) {
    const auto name = [&zip](int32_t volume) {
        std::string name = zip.FileName();
        zip.GetVolumeFileName(name, volume, false);
        return platform::ExtractFileName(name);
    };
    return {[name](int64_t index) { return name(static_cast<int32_t>(index)); }, name(-1)};
}

// The size of `parts` volumes of nearly equal size for a set of at most
// `setBytes` bytes holding files of `sourceBytes`; 0 when they would be
// below the smallest size. Every volume but the last is full, and the last
// holds the rest, nearly as much: the bound is a few hundred bytes an item
// above a stored set. Stored files' bytes alone need more than parts - 1
// volumes, so they get all of them.
int64_t PartSize(int64_t setBytes, int64_t sourceBytes, int64_t parts) {
    const int64_t size = setBytes / parts + (setBytes % parts != 0 ? 1 : 0);
    if (parts == 1) return std::max(size, kMinCustomVolumeSize);
    return size < kMinCustomVolumeSize || size * (parts - 1) >= sourceBytes ? 0 : size;
}

std::string Bytes(int64_t n) {
    return GroupedNumber(n).append(n == 1 ? " byte" : " bytes");
}

} // namespace

TSizeRequest ParseSizeRequest(const std::optional<std::string>& size, const std::optional<std::string>& parts,
                              bool piped) {
    TSizeRequest request;
    if (size && parts) throw Refusal("-s and -n exclude each other");
    if (!parts) {
        request.Limit = size ? ParseVolumeSize(*size) : kDefaultVolumeSize;
        return request;
    }
    const std::string& text = *parts;
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(text) < 1)
        throw Refusal(std::string("bad number of volumes ").append(text).append(" (1 to 99999)"));
    if (piped) throw Refusal("-n needs the size of the file, which standard input does not tell; give -s");
    request.Parts = std::stol(text);
    return request;
}

int64_t SplitVolumeSize(const TSizeRequest& request, const TAKBaseArchiver& zip, int64_t sourceBytes,
                        const std::vector<TAKNewItemSize>& items, const std::optional<std::string>& recovery) {
    const int64_t setBytes = sourceBytes < 0 ? -1 : zip.NewSetBytes(items);
    const recovery::TRecoveryCount recoveryCount = [&recovery](int64_t volumes) {
        return recovery ? ParseRecoveryAmount(*recovery).For(volumes) : 0;
    };
    if (request.Parts > 0) {
        const int64_t parts = request.Parts;
        const int64_t size = PartSize(setBytes, sourceBytes, parts);
        if (size == 0) {
            int64_t most = std::max<int64_t>(1, setBytes / kMinCustomVolumeSize);
            while (most > 1 && PartSize(setBytes, sourceBytes, most) == 0) --most;
            throw Refusal(std::to_string(parts) + " volumes of " + Bytes(sourceBytes) +
                          " would be smaller than the smallest volume size, 64 KiB; at most " +
                          std::to_string(most) + " can be made");
        }
        if (recovery && parts + recoveryCount(parts) > 32768)
            throw Refusal(std::to_string(parts) + " volumes and their recovery volumes are more than the 32,768 "
                          "files PAR 2.0 numbers");
        return size;
    }
    if (!recovery) return request.Limit;

    const recovery::TVolumeFit fit = recovery::FitVolumesWithRecovery(
        request.Limit, setBytes, kMinCustomVolumeSize, VolumeNaming(zip), recoveryCount);
    const std::string smallest = fit.SmallestLimit > 0
                                     ? std::string("; the smallest size that fits is ").append(Bytes(fit.SmallestLimit))
                                     : std::string("; give fewer recovery volumes");
    switch (fit.State) {
    case recovery::TVolumeFit::fsFits:
        return fit.VolumeSize;
    case recovery::TVolumeFit::fsTooSmall:
        throw Refusal(Bytes(request.Limit) + " is too small for this file with recovery volumes: for its " +
                      std::to_string(fit.Volumes) + " volumes, a recovery volume adds " + Bytes(fit.Overhead) +
                      " to a volume's data, and a volume holds at least 64 KiB" + smallest);
    case recovery::TVolumeFit::fsTooManySlices:
        break;
    }
    throw Refusal(std::to_string(fit.Volumes) + " volumes of at most " + Bytes(request.Limit) +
                  " and their recovery volumes are more than the 32,768 files PAR 2.0 numbers" + smallest);
}
