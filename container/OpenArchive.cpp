// Locating the volume that holds an existing archive's end record, and
// deciding from it and from the volume files present whether the archive is
// one file, a split set or a spanned set.
#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "volumes/VolumeFiles.h"

namespace {

bool ContainsExe(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name.find(".exe") != std::string::npos;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A file name that a volume other than the last one of a split set carries:
// ours, "name_NNN.ext"; or "name.zNN", Info-ZIP's (and ours with the other
// naming). Number is 1-based; Last names the last volume (with ".zNN" the
// one usually there: other files of the folder are looked at too).
struct TNumberedName {
    int64_t Number = 0;
    std::vector<std::string> Last;
    // The volumes before and after it, under the same naming.
    std::vector<std::string> Neighbours;
};

// `number` in at least `width` digits.
std::string Digits(int64_t number, size_t width) {
    std::string s = std::to_string(number);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
}

bool ParseNumberedName(const std::string& fileName, TNumberedName& out) {
    const std::string path = platform::ExtractFilePath(fileName);
    const std::string name = platform::ExtractFileName(fileName);
    const std::string ext = platform::ExtractFileExt(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    const size_t underscore = stem.rfind('_');
    if (underscore != std::string::npos && underscore > 0 && stem.size() - underscore - 1 >= 3 &&
        stem.size() - underscore - 1 <= 9 && AllDigits(stem.substr(underscore + 1))) {
        out.Number = std::stoll(stem.substr(underscore + 1));
        // A set that begins with a stub ends with "name.ZIP", whatever the
        // extension of its numbered volumes.
        out.Last = {path + stem.substr(0, underscore) + ext, path + stem.substr(0, underscore) + ".zip"};
        const size_t width = stem.size() - underscore - 1;
        for (int64_t n : {out.Number - 1, out.Number + 1})
            if (n >= 1) out.Neighbours.push_back(path + stem.substr(0, underscore + 1) + Digits(n, width) + ext);
        return out.Number >= 1;
    }
    if (ext.size() >= 4 && ext.size() <= 8 && Lower(ext[1]) == 'z' && AllDigits(ext.substr(2)) && !stem.empty()) {
        out.Number = std::stoll(ext.substr(2));
        for (int64_t n : {out.Number - 1, out.Number + 1})
            if (n >= 1) out.Neighbours.push_back(path + stem + ext.substr(0, 2) + Digits(n, ext.size() - 2));
        // Info-ZIP's sets end with ".zip", ours with the other naming ".qvt";
        // any other "name.ext" beside them may be the last volume as well.
        out.Last = {path + stem + ".zip", path + stem + ".qvt"};
        std::vector<platform::TSearchRec> entries;
        try {
            entries = platform::FindFiles((path.empty() ? "./" : path) + "*.*", faAnyFile);
        } catch (const std::exception&) {
        }
        std::sort(entries.begin(), entries.end(),
                  [](const platform::TSearchRec& a, const platform::TSearchRec& b) { return a.Name < b.Name; });
        for (const platform::TSearchRec& e : entries) {
            if ((e.Attr & faDirectory) != 0 || e.Name.size() <= stem.size() + 1 || e.Name[stem.size()] != '.')
                continue;
            const std::string rest = e.Name.substr(stem.size() + 1);
            bool sameStem = true;
            for (size_t i = 0; i < stem.size() && sameStem; ++i)
                sameStem = Lower(e.Name[i]) == Lower(stem[i]);
            if (!sameStem || rest.find('.') != std::string::npos || (Lower(rest[0]) == 'z' && AllDigits(rest.substr(1))))
                continue;
            out.Last.push_back(path + e.Name);
        }
        return out.Number >= 1;
    }
    return false;
}

} // namespace

void TAKBaseArchiver::OpenNumberedVolume() {
    TNumberedName numbered;
    if (!ParseNumberedName(fileName_, numbered))
        return;
    // A file with an end record of its own is an archive by itself (or the
    // last volume of its set), whatever its name.
    if (!platform::FileExists(fileName_) || TAKDirManager::LastVolumeOf(fileName_, this) >= 0)
        return;
    const std::string name = platform::ExtractFileName(fileName_);
    for (std::string last : numbered.Last) {
        if (!TakeExistingVolumeName(last))
            continue;
        // Only the last volume of a set that reaches this volume counts.
        if (TAKDirManager::LastVolumeOf(last, this) < numbered.Number)
            continue;
        // The automatic mode writes only where it can: here it reads.
        if (!IsReadOnlyOpen() && automaticOpen_) openMode_ = fmOpenRead | fmShareDenyNone;
        if (!IsReadOnlyOpen())
            throw EAKException(45, this, {},
                               Format("%s is volume %d of a split set; open its last volume %s to change the set",
                                      {name, numbered.Number, platform::ExtractFileName(last)}));
        fileName_ = last;
        return;
    }
    // No last volume: the first volume read by itself would show no whole
    // item, or some of the items, as if that were the archive. Only a file
    // with another volume of its set beside it is taken for one, though: a
    // download cut short that merely has such a name is rebuilt as any.
    bool anyLast = false;
    for (std::string last : numbered.Last)
        anyLast = anyLast || TakeExistingVolumeName(last);
    bool anyNeighbour = false;
    for (std::string neighbour : numbered.Neighbours)
        anyNeighbour = anyNeighbour || TakeExistingVolumeName(neighbour);
    if (!anyLast && anyNeighbour)
        throw EAKException(45, this, {},
                           Format("%s is volume %d of a split set; its last volume %s is missing",
                                  {name, numbered.Number, platform::ExtractFileName(numbered.Last.front())}));
}

void TAKBaseArchiver::OpenLastVolume() {
    const std::string named = fileName_;
    OpenNumberedVolume();
    // A numbered volume of a set that begins with a stub was opened as an
    // ".exe" of its own: the set is read through its last volume.
    if (fileName_ != named) {
        dirManager_.reset();
        archiveStream_.reset();
    }
    bool found = false;
    do {
        dirManager_.reset();
        volumeInfo_.Reset();
        TAKVolumeNumberInfo last;
        last.SetLast(true);
        // A missing file on a removable drive: ask for the disk that holds it.
        if (!platform::FileExists(fileName_) && IsRemovableDrive(fileName_))
            spanningMode_ = smSpanning;
        RequestVolume(last);
        dirManager_ = std::make_unique<TAKDirManager>(archiveStream_.get(), this, false);
        int64_t position = 0;
        found = dirManager_->FindEndRecord(dirManager_->EndRecord, position);
        DetectSpanningMode(found, dirManager_->EndRecord, position);
    } while (!found && spanningMode_ != smNone);
}

void TAKBaseArchiver::OpenStubArchive() {
    TAKVolumeNumberInfo last;
    last.SetLast(true);
    RequestVolume(last);
    dirManager_ = std::make_unique<TAKDirManager>(archiveStream_.get(), this, false);
    int64_t position = 0;
    if (dirManager_->FindEndRecord(dirManager_->EndRecord, position)) {
        DetectSpanningMode(true, dirManager_->EndRecord, position);
        return;
    }

    // No end record in the ".exe": it is taken to be volume 0 of a split set
    // whose last volume carries the base name with ".ZIP".
    dirManager_.reset();
    spanningMode_ = smSplitting;
    std::string lastName = fileName_;
    GetVolumeFileName(lastName, -1, false);
    if (TakeExistingVolumeName(lastName)) {
        volumeInfo_.Reset();
        TAKVolumeNumberInfo info;
        info.SetLast(true);
        RequestVolume(info);
    }
    spanningMode_ = smNone;

    // The stream open now (the ".ZIP", or else the ".exe") stays open.
    OpenLastVolume();
}

void TAKBaseArchiver::DetectSpanningMode(bool endRecordFound, const TEndRecord& endRecord, int64_t endPosition) {
    if (!endRecordFound) {
        spanningMode_ = IsRemovableDrive(fileName_) ? smSpanning : smNone;
        return;
    }

    // Writers that put the marker into every field of a ZIP64 archive's end
    // record keep the real number in the locator in front of it.
    TZip64Locator locator;
    const bool zip64 = endRecord.ThisDisk == Zip64Marker16 && dirManager_ && dirManager_->Stream &&
                       dirManager_->ReadZip64Locator(endPosition, locator);
    const int64_t disk = TAKDirManager::LastVolume(endRecord, zip64 ? &locator : nullptr);
    if (disk == 0) {
        spanningMode_ = smNone;
        return;
    }

    // The volume before the last one, under the split naming in force and
    // then under the other one: first by the name the naming gives (in any
    // letter case), and only then by the names of a set that begins with a
    // stub, which another set of the same name beside this one may carry
    // (x_002.qvt of x.qvt beside x.z02 of x.zip).
    const int32_t previous = static_cast<int32_t>(std::min<int64_t>(disk - 1, INT32_MAX - 1));
    auto previousExists = [&](bool stubNames) {
        spanningMode_ = smSplitting;
        std::string name = fileName_;
        if (stubNames) return FindSplitVolume(name, previous);
        GetVolumeFileName(name, previous, false);
        return TakeExistingVolumeName(name);
    };
    for (const bool stubNames : {false, true}) {
        if (previousExists(stubNames))
            return;
        spanningOptions_->SetAdvancedNaming(!spanningOptions_->AdvancedNaming());
        if (previousExists(stubNames))
            return;
        spanningOptions_->SetAdvancedNaming(!spanningOptions_->AdvancedNaming());
    }
    if (ContainsExe(fileName_)) {
        spanningMode_ = smNone;
        return;
    }
    // Disks are asked for only where disks are changed. On any other drive
    // the set was split, and the volume before the last is missing: the
    // volumes needed are asked for by name, and those not there are named.
    if (IsRemovableDrive(fileName_)) {
        spanningMode_ = smSpanning;
        return;
    }
    spanningMode_ = smSplitting;
    // The naming under which some other volume of the set is there.
    const bool advanced = spanningOptions_->AdvancedNaming();
    for (const bool naming : {advanced, !advanced}) {
        spanningOptions_->SetAdvancedNaming(naming);
        // A few are enough: a crafted end record may claim any number.
        for (int32_t v = 0; v < std::min<int32_t>(previous, 4); ++v) {
            std::string name = fileName_;
            if (FindSplitVolume(name, v))
                return;
        }
    }
    spanningOptions_->SetAdvancedNaming(advanced);
}
