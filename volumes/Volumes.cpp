// Drives, volume files and every request for a volume, with the default
// dispatch of the five volume events.
#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>

#include "archiver/AKConst.h"
#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "platform/Dialogs.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "volumes/VolumeFiles.h"
#include "volumes/VolumeStaging.h"

namespace {

// Below this much free space no drive is taken for a new volume.
constexpr int64_t MinimumFreeSpace = 65536;

bool HasRoom(int64_t free, int64_t need)
{
    return free > MinimumFreeSpace && (need <= 0 || free >= need);
}

std::string NoSpaceFor(const std::string& volume)
{
    return SystemErrorCause(ENOSPC, platform::ExtractFileName(volume));
}

bool Confirmed(const std::string& text)
{
    return CurrentDialogs().MessageDlg(text, TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}) ==
           mrOk;
}


} // namespace

int64_t TAKBaseArchiver::GetDiskFreeBytes(const std::string& Name) { return platform::DiskFreeBytes(Name); }

bool TAKBaseArchiver::IsFloppyDrive([[maybe_unused]] const std::string& Path)
{
    // Floppy drives were the letters "A:" and "B:"; paths here have no drive
    // part, so no path lies on one.
    return false;
}

bool TAKBaseArchiver::IsRemovableDrive(const std::string& Path)
{
    return IsFloppyDrive(Path) || platform::IsRemovableMedia(Path);
}

void TAKBaseArchiver::OpenVolumeFile(const std::string& Name)
{
    // The directory manager writes and reads through the stream of the
    // volume open now; it must never keep the freed one.
    const bool managerFollows = dirManager_ && dirManager_->Stream == archiveStream_.get();
    archiveStream_.reset();
    if (managerFollows) dirManager_->Stream = nullptr;
    std::unique_ptr<TFileStream> volume = staging_ && openMode_ == fmCreate
                                              ? staging_->CreateVolume(Name)
                                              : std::make_unique<TFileStream>(Name, openMode_);
    volumeFileName_ = volume->FileName();
    archiveStream_ = std::move(volume);
    if (managerFollows) dirManager_->Stream = archiveStream_.get();
}

void TAKBaseArchiver::PublishNewVolumeSet(const std::string& LastTemp)
{
    std::string lastName = fileName_;
    GetVolumeFileName(lastName, -1, false);
    // What the set that stands under this name now counts, read before its
    // last volume is replaced: -1 when there is none.
    const int64_t oldLast = platform::FileExists(lastName) ? TAKDirManager::LastVolumeOf(lastName, this) : -1;

    // Volume numbers from the new last one on were the older set's only:
    // they go with the publication. A file that was just stored stays,
    // whatever its name. The count comes from a file we did not write: a
    // long run of names that are not there ends the search.
    const int64_t newLast = std::max(volumeInfo_.VolumeNumber, 0);
    int64_t missing = 0;
    for (int64_t n = newLast; n < oldLast && n < INT32_MAX && missing < 1000; ++n) {
        std::string stale = fileName_;
        GetVolumeFileName(stale, static_cast<int32_t>(n), false);
        if (!platform::PathExists(stale)) {
            ++missing;
            continue;
        }
        missing = 0;
        bool stored = stale == lastName;
        if (dirManager_)
            for (int32_t i = 0; i < dirManager_->CurrentList.GetCount() && !stored; ++i) {
                const std::string& source = dirManager_->CurrentList.ItemAt(i).SourcePath;
                stored = !source.empty() && platform::SameFile(stale, source);
            }
        if (!stored) staging_->Drop(stale);
    }

    if (!ownStaging_) {
        // The caller's staging: it publishes the set with its own files.
        staging_->SetLastVolume(LastTemp, lastName);
        commit_.Published = true;
        staging_ = nullptr;
        return;
    }
    staging_->Publish(LastTemp, lastName);
    commit_.Published = true;
    if (auto* file = dynamic_cast<TFileStream*>(archiveStream_.get())) file->Renamed(lastName);
    volumeFileName_ = lastName;
    // Published: the lock goes.
    staging_ = nullptr;
    ownStaging_.reset();
}

void TAKBaseArchiver::DiscardNewVolumeSet()
{
    archiveStream_.reset();
    if (dirManager_) dirManager_->Stream = nullptr;
    if (staging_ && !ownStaging_) staging_->Discard();
    staging_ = nullptr;
    ownStaging_.reset();
}

int64_t TAKBaseArchiver::VolumeRoomNeeded(const TAKVolumeNumberInfo& Info) const
{
    const int64_t limit = spanningOptions_->GetVolumeSize(Info);
    // Unknown (less what was written since): the whole limit.
    if (bytesToCome_ > kUnknownBytes / 2) return limit;
    if (bytesToCome_ >= 0 && (limit <= 0 || bytesToCome_ < limit)) return bytesToCome_;
    // A set built aside is given up whole if the drive runs out after all.
    if (bytesToCome_ < 0 && staging_) return 0;
    return limit;
}

void TAKBaseArchiver::EnsureVolumeRoom()
{
    const std::string name = staging_ ? staging_->FinalOf(volumeFileName_) : volumeFileName_;
    const int64_t need = VolumeRoomNeeded(volumeInfo_);
    for (;;) {
        if (HasRoom(GetDiskFreeBytes(volumeFileName_), need)) return;
        bool cancel = false;
        DoDiskFull(volumeInfo_.VolumeNumber, name, cancel);
        if (cancel) throw EAKException(45, this, {}, NoSpaceFor(name));
    }
}

void TAKBaseArchiver::RequestVolume(const TAKVolumeNumberInfo& Info)
{
    // Info is often VolumeInfo itself, which the read branch overwrites.
    const TAKVolumeNumberInfo wanted = Info;

    if (spanningMode_ == smNone) {
        if (!archiveStream_) OpenVolumeFile(fileName_);
        volumeInfo_.VolumeNumber = wanted.VolumeNumber;
        volumeInfo_.VolumeKind = wanted.VolumeKind;
        return;
    }

    std::string name;
    bool cancel = false;

    if (openMode_ == fmCreate) {
        const bool managerFollows = dirManager_ && dirManager_->Stream == archiveStream_.get();
        archiveStream_.reset();
        if (managerFollows) dirManager_->Stream = nullptr;

        const int64_t need = VolumeRoomNeeded(wanted);
        bool full = false;
        for (;;) {
            name = fileName_;
            cancel = false;
            full = false;
            DoRequestBlankVolume(wanted.VolumeNumber, name, cancel);
            if (cancel) break;
            full = !HasRoom(GetDiskFreeBytes(name), need);
            if (!full) break;
            DoDiskFull(wanted.VolumeNumber, name, cancel);
            if (cancel) break;
        }
        if (cancel && full) throw EAKException(45, this, {}, NoSpaceFor(name));
        if (cancel) throw EAKException(45, this);

        OpenVolumeFile(name);
        if (spanningMode_ == smSpanning) {
            const int64_t disk = (wanted.VolumeNumber < 0 ? 0 : wanted.VolumeNumber) + 1;
            try {
                platform::SetVolumeLabel(name, "pkback# " + Format("%.3d", {disk}));
            } catch (const std::exception&) {
                // The label only helps a person sort the disks.
            }
        }
        // VolumeInfo is advanced by the volume writer, not here.
        return;
    }

    if (volumeInfo_.SameVolume(wanted)) return;
    for (;;) {
        name = fileName_;
        cancel = true;
        if (wanted.IsFirst())
            DoRequestFirstVolume(name, cancel);
        else if (wanted.IsLast())
            DoRequestLastVolume(name, cancel);
        else
            DoRequestMiddleVolume(wanted.VolumeNumber, name, cancel);
        if (cancel) break;
        if (name.empty() && spanningMode_ != smSpanning) return;
        if (TakeExistingVolumeName(name) || openMode_ == fmCreate) {
            OpenVolumeFile(name);
            volumeInfo_.VolumeNumber = wanted.VolumeNumber;
            volumeInfo_.VolumeKind = wanted.VolumeKind;
            return;
        }
    }
    // A split set on a drive whose disks are not changed: the volume's file
    // is not there, and the user is told which.
    if (spanningMode_ == smSplitting && !IsRemovableDrive(fileName_)) {
        const int32_t number = wanted.IsLast() && wanted.VolumeNumber < 0 ? wanted.LastVolumeNumber : wanted.VolumeNumber;
        name = fileName_;
        GetVolumeFileName(name, wanted.IsLast() ? -1 : number, false);
        std::string found = name;
        if (!TakeExistingVolumeName(found)) {
            const std::string file = platform::ExtractFileName(name);
            throw EAKException(45, this, {},
                               number >= 0 ? Format("Volume %d of the set, %s, is missing", {int64_t{number} + 1, file})
                                           : Format("The last volume of the set, %s, is missing", {file}));
        }
    }
    throw EAKException(45, this);
}

bool TAKBaseArchiver::RequestNextVolume(TAKVolumeNumberInfo& Info)
{
    if (Info.LastVolumeNumber >= 0 && Info.VolumeNumber >= Info.LastVolumeNumber) return false;
    Info.SetVolumeNumber(Info.VolumeNumber + 1);
    RequestVolume(Info);
    // A request that opened nothing leaves the old volume in place.
    return archiveStream_ && volumeInfo_.VolumeNumber == Info.VolumeNumber;
}

// ---- the volume dispatchers ----

void TAKBaseArchiver::DoRequestBlankVolume(int32_t VolumeNumber, std::string& VolumeFileName, bool& Cancel)
{
    if (VolumeNumber < 0) VolumeNumber = 0;
    GetVolumeFileName(VolumeFileName, VolumeNumber, false);
    Cancel = false;
    if (OnRequestBlankVolume)
        OnRequestBlankVolume(this, VolumeNumber + 1, VolumeFileName, Cancel);
    else if (spanningMode_ == smSpanning)
        Cancel = !Confirmed(Format(SInsertBlankDisk, {int64_t{VolumeNumber} + 1}));
}

void TAKBaseArchiver::DoRequestFirstVolume(std::string& VolumeFileName, bool& Cancel)
{
    const std::string passedIn = VolumeFileName;
    const bool handled = static_cast<bool>(OnRequestFirstVolume);
    GetVolumeFileName(VolumeFileName, 0, !handled);
    Cancel = false;
    if (handled) {
        OnRequestFirstVolume(this, VolumeFileName, Cancel);
    } else if (spanningMode_ == smSpanning) {
        Cancel = !Confirmed(SInsertFirstDisk);
        if (!Cancel) {
            // Look at the disk inserted now.
            VolumeFileName = passedIn;
            GetVolumeFileName(VolumeFileName, 0, true);
        }
    } else if (openMode_ == fmCreate) {
        TakeExistingVolumeName(VolumeFileName);
    } else {
        VolumeFileName = passedIn;
        Cancel = !FindSplitVolume(VolumeFileName, 0);
    }
}

void TAKBaseArchiver::DoRequestLastVolume(std::string& VolumeFileName, bool& Cancel)
{
    GetVolumeFileName(VolumeFileName, -1, true);
    Cancel = false;
    if (OnRequestLastVolume) {
        OnRequestLastVolume(this, VolumeFileName, Cancel);
    } else if (spanningMode_ == smSpanning) {
        Cancel = !Confirmed(SInsertLastDisk);
        while (!Cancel && !TakeExistingVolumeName(VolumeFileName))
            Cancel = !Confirmed(Format(SLastDiskNotFound, {VolumeFileName}));
    } else {
        Cancel = !TakeExistingVolumeName(VolumeFileName);
    }
}

void TAKBaseArchiver::DoRequestMiddleVolume(int32_t VolumeNumber, std::string& VolumeFileName, bool& Cancel)
{
    const std::string passedIn = VolumeFileName;
    const bool handled = static_cast<bool>(OnRequestMiddleVolume);
    GetVolumeFileName(VolumeFileName, VolumeNumber, !handled);
    Cancel = false;
    if (handled) {
        OnRequestMiddleVolume(this, VolumeNumber + 1, VolumeFileName, Cancel);
    } else if (spanningMode_ == smSpanning) {
        Cancel = !Confirmed(Format(SInsertDisk, {int64_t{VolumeNumber} + 1}));
        if (!Cancel) {
            VolumeFileName = passedIn;
            GetVolumeFileName(VolumeFileName, VolumeNumber, true);
        }
    } else {
        VolumeFileName = passedIn;
        Cancel = !FindSplitVolume(VolumeFileName, VolumeNumber);
    }
}

void TAKBaseArchiver::DoDiskFull(int32_t VolumeNumber, const std::string& VolumeFileName, bool& Cancel)
{
    Cancel = false;
    if (OnDiskFull) {
        OnDiskFull(this, VolumeNumber + 1, VolumeFileName, Cancel);
    } else if (spanningMode_ == smSpanning) {
        TAKVolumeNumberInfo volume;
        volume.SetVolumeNumber(VolumeNumber);
        int64_t required = spanningOptions_->GetVolumeSize(volume);
        // Without a fixed limit a volume needs more than the minimum.
        if (required <= 0) required = MinimumFreeSpace + 1;
        Cancel = !Confirmed(Format(SDiskFull, {required, GetDiskFreeBytes(VolumeFileName)}));
    } else {
        Cancel = true;
    }
}
