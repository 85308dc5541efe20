#include "app/VolumeDamage.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/SizeText.h"
#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "volumes/VolumeSizeText.h"

namespace {

struct TPlace {
    int64_t Volume;
    int64_t Offset;
    bool operator<(const TPlace& o) const { return Volume != o.Volume ? Volume < o.Volume : Offset < o.Offset; }
};

} // namespace

std::string DescribeVolumeDamage(TAKBaseArchiver& zip, const std::string& storedName)
{
    const TAKDirManager* dir = zip.DirManager();
    if (!dir) return std::string();
    const int64_t last = zip.SingleStream() ? 0 : dir->LastVolume();
    if (last < 1) return platform::ExtractFileName(zip.FileName()) + " is damaged";

    // Where the item begins, and where the next record after it begins: an
    // item's bytes run from one to the other.
    const TAKDirArray& list = dir->CurrentList;
    int32_t index = -1;
    for (int32_t i = 0; i < list.GetCount() && index < 0; ++i)
        if (list.ItemAt(i).StoredName == storedName) index = i;
    if (index < 0) return std::string();
    const TPlace start{ItemDiskStart(list.ItemAt(index)), ItemLocalHeaderOffset(list.ItemAt(index))};
    const bool zip64Start = dir->IsZip64 && dir->EndRecord.StartDisk == 0xFFFF;
    TPlace end{zip64Start ? int64_t(dir->Zip64EndRecord.StartDisk) : int64_t(dir->EndRecord.StartDisk),
               dir->DirectoryOffset};
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        const TPlace p{ItemDiskStart(list.ItemAt(i)), ItemLocalHeaderOffset(list.ItemAt(i))};
        if (start < p && p < end) end = p;
    }
    // A record that begins a volume leaves the one before it as the item's last.
    int64_t lastOfItem = end.Offset == 0 && end.Volume > start.Volume ? end.Volume - 1 : end.Volume;
    const int64_t first = std::clamp<int64_t>(start.Volume, 0, last);
    lastOfItem = std::clamp<int64_t>(lastOfItem, first, last);

    std::vector<std::string> names;
    std::vector<int64_t> sizes;
    for (int64_t n = 0; n <= last; ++n) {
        std::string name = zip.FileName();
        if (n < last) zip.FindSplitVolume(name, static_cast<int32_t>(n));
        names.push_back(platform::ExtractFileName(name));
        sizes.push_back(platform::FileExists(name) ? platform::FileSize(name) : -1);
    }
    // Every volume but the last is filled to the set's size: the size most
    // of them have, or between two, the larger (a copy cut short is the
    // common damage).
    int64_t full = -1;
    size_t most = 0;
    for (size_t i = 0; i + 1 < sizes.size(); ++i) {
        const size_t n = static_cast<size_t>(std::count(sizes.begin(), sizes.end() - 1, sizes[i]));
        if (n > most || (n == most && sizes[i] > full)) {
            most = n;
            full = sizes[i];
        }
    }
    for (int64_t n = first; n <= lastOfItem; ++n) {
        const size_t v = static_cast<size_t>(n);
        if (sizes[v] < 0) return names[v] + " is missing";
        if (n < lastOfItem && last > 1 && sizes[v] != full)
            return names[v] + " is damaged (" + GroupedNumber(sizes[v]) + " bytes where the set's volumes have " +
                   GroupedNumber(full) + ")";
    }
    if (first == lastOfItem) return names[static_cast<size_t>(first)] + " is damaged";
    return "one of " + names[static_cast<size_t>(first)] + (lastOfItem == first + 1 ? " and " : " to ") +
           names[static_cast<size_t>(lastOfItem)] + " is damaged";
}
