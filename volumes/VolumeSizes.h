#pragma once
// The volume size table (the limit of a given volume is
// TAKSpanningOptions::GetVolumeSize, defined beside it).
#include <cstdint>

#include "archiver/AKTypes.h"

// Limit in bytes of a named size (vsAutoDetect: -1; vsCustom: not used here).
int64_t VolumeSizeLimit(TAKVolumeSize size);

// The limits people split for, by name: `qvt split -s NAME` and the window's
// size choice offer the same ones. Label is what the window shows.
struct TNamedVolumeSize {
    const char* Name;
    const char* Label;
    int64_t Bytes;
};
inline constexpr TNamedVolumeSize kNamedVolumeSizes[] = {
    {"fat32", "FAT32 stick (4 GiB \u2212 1 byte)", 4294967295LL}, // the largest file FAT32 holds
    {"cd", "CD (700 MB)", 700LL << 20},
    {"dvd", "DVD (4.7 GB)", 4700000000LL},
    {"dvd-dl", "DVD, dual layer (8.5 GB)", 8500000000LL},
    {"bd", "Blu-ray (25 GB)", 25000000000LL},
    {"email", "Email (25 MB)", 25000000LL},
};
// A volume holds at least this much: headers and a record must fit.
inline constexpr int64_t kMinCustomVolumeSize = 65536;
