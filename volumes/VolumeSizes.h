#pragma once
// The volume size table (the limit of a given volume is
// TAKSpanningOptions::GetVolumeSize, defined beside it).
#include <cstdint>

#include "archiver/AKTypes.h"

// Limit in bytes of a named size (vsAutoDetect: -1; vsCustom: not used here).
int64_t VolumeSizeLimit(TAKVolumeSize size);
