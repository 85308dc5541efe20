#pragma once
// The size a split cuts its volumes at: from -s (GNU units, or a name such
// as fat32), from -n (so many volumes of nearly equal size), or the default;
// with recovery volumes, shrunk so that every file the split writes fits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archiver/Arkiva.h"

// What the command line asks for: one of the two.
struct TSizeRequest {
    int64_t Limit = 0; // no file the split writes is larger (-s, or the default)
    int64_t Parts = 0; // this many volumes (-n)
};

// Checks -s and -n before anything is read or written. Throws
// std::invalid_argument with what to tell the user.
TSizeRequest ParseSizeRequest(const std::optional<std::string>& size, const std::optional<std::string>& parts,
                              bool piped);

// The volume size for the set that `zip` names (FileName, naming,
// compression and cipher as the split sets them) of these items, their files
// `sourceBytes` together (-1: a stream of unknown length, no items), with
// `recovery` recovery volumes (the -r amount) when given. Throws
// std::invalid_argument when no volume size can keep the request.
int64_t SplitVolumeSize(const TSizeRequest& request, const TAKBaseArchiver& zip, int64_t sourceBytes,
                        const std::vector<TAKNewItemSize>& items, const std::optional<std::string>& recovery);
