// Construction, opening, closing and the update bracket of the archiver.
#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "volumes/VolumeStaging.h"

namespace {

// The name part of a file name: what follows the last separator.
std::string NamePart(const std::string& name) {
    return platform::ExtractFileName(name);
}

} // namespace

TAKBaseArchiver::TAKBaseArchiver(TComponent* owner) : TComponent(owner) {
    options_ = std::make_unique<TAKOptions>();
    SetCompressionLevel(clFastest);
    active_ = false;
    extractCorruptedFiles_ = false;
    spanningMode_ = smNone;
    spanningOptions_ = std::make_unique<TAKSpanningOptions>();
    zip64Mode_ = zmAuto;
    volumeInfo_.Reset();
}

TAKBaseArchiver::~TAKBaseArchiver() {
    CloseArchive();
}

TArkiva::TArkiva(TComponent* owner) : TAKBaseArchiver(owner) {
    // Standard signatures are the only ones this archiver writes.
    zip64Mode_ = zmDisabled;
    // The base constructor ran the base version; take ours now.
    UpdateCompressionMethod();
}

TArkiva::~TArkiva() {
    CloseArchive();
}

void TAKBaseArchiver::OpenArchive() {
    if (!inMemory_ && NamePart(fileName_).empty()) throw EAKException(9, this);
    // The archive this component holds is let go first: its own lock would
    // otherwise make the probe below fail and the archive open read-only.
    CloseArchive();
    if (!inMemory_ && spanningMode_ != smSpanning) TSetLock::FinishInterrupted(fileName_);
    uint16_t mode;
    if (inMemory_ || !platform::FileExists(fileName_)) {
        mode = fmCreate;
    } else {
        try {
            TFileStream probe(fileName_, fmOpenReadWrite | fmShareDenyWrite);
            mode = fmOpenReadWrite | fmShareDenyWrite;
        } catch (const Exception&) {
            mode = fmOpenRead | fmShareDenyNone;
        }
    }
    automaticOpen_ = true;
    struct Done {
        bool& automatic;
        ~Done() { automatic = false; }
    } done{automaticOpen_};
    OpenArchive(mode);
}

void TAKBaseArchiver::OpenArchive(uint16_t mode) {
    if (!inMemory_ && NamePart(fileName_).empty()) throw EAKException(10, this);
    // A publication of this set that a kill interrupted is finished or
    // undone before the set is read: never a mixture of two sets.
    if (mode != fmCreate && !inMemory_ && spanningMode_ != smSpanning) TSetLock::FinishInterrupted(fileName_);
    if (mode != fmCreate && !platform::FileExists(fileName_) && spanningMode_ != smSpanning &&
        !IsRemovableDrive(fileName_))
        throw EAKException(12, this, {fileName_});
    if (mode != fmCreate && inMemory_) throw EAKException(28, this, {fileName_});

    CloseArchive();
    openMode_ = mode;
    if (mode == fmCreate || inMemory_) {
        try {
            if (inMemory_) {
                archiveStream_ = std::make_unique<TMemoryStream>();
            } else {
                // A split set is built aside and published whole; volumes
                // spanned over removable disks are written disk by disk.
                if (spanningMode_ == smSplitting && externalStaging_) {
                    staging_ = externalStaging_;
                } else if (spanningMode_ == smSplitting) {
                    ownStaging_ = std::make_unique<TVolumeSetStaging>(fileName_, options_->FlushBuffers());
                    staging_ = ownStaging_.get();
                }
                TAKVolumeNumberInfo first;
                first.SetFirst(true);
                RequestVolume(first);
            }
            dirManager_ = std::make_unique<TAKDirManager>(archiveStream_.get(), this, true);
        } catch (...) {
            dirManager_.reset();
            DiscardNewVolumeSet();
            throw;
        }
    } else {
        spanningMode_ = smNone;
        volumeInfo_.Reset();
        if (HasExeExtension(fileName_))
            OpenStubArchive();
        else
            OpenLastVolume();
        dirManager_->ReadDirectory();
    }
    active_ = true;
    if (AfterOpen) AfterOpen(this);
}

void TAKBaseArchiver::CloseArchive() noexcept {
    if (active_) {
        try {
            CommitUpdate();
            // A created archive that received nothing still gets its (empty)
            // directory, so the file is a valid archive; a split set that
            // holds nothing is not published over whatever has its name.
            if (archiveStream_ && dirManager_ && archiveStream_->Size() == dirManager_->StubSize &&
                openMode_ == fmCreate && !staging_)
                dirManager_->WriteDirectory(nullptr);
        } catch (...) {
        }
        active_ = false;
    }
    DiscardNewVolumeSet();
    dirManager_.reset();
}

void TAKBaseArchiver::SetActive(bool v) {
    if (v == active_) return;
    if (v)
        OpenArchive();
    else
        CloseArchive();
}

void TAKBaseArchiver::BeginUpdate() {
    if (updateCount_ == 0) {
        SetActive(true);
        if (IsReadOnlyOpen()) throw EAKException(32, this);
        TAKDirArray& current = dirManager_->CurrentList;
        for (int32_t i = 0; i < current.GetCount(); ++i) current.ItemAt(i).Pending = false;
        dirManager_->SavedList.CopyFrom(current);
    }
    ++updateCount_;
}

void TAKBaseArchiver::EndUpdate() {
    if (updateCount_ <= 0) return;
    if (updateCount_ > 1) {
        --updateCount_;
        return;
    }
    CommitUpdate();
    if (spanningMode_ != smNone && openMode_ == fmCreate) openMode_ = fmOpenReadWrite | fmShareDenyWrite;
}

void TAKBaseArchiver::CancelUpdate() {
    if (updateCount_ <= 0) return;
    updateCount_ = 0;
    // Items the failed add entered have no data on disk: forget them, so a
    // later close cannot write entries for bytes that were never written.
    if (dirManager_) dirManager_->CurrentList.CopyFrom(dirManager_->SavedList);
}

void TAKBaseArchiver::CheckActive() const {
    if (!active_) throw EAKException(13, this);
}

void TAKBaseArchiver::CheckNoUpdate() const {
    if (InUpdate()) throw EAKException(26, this);
}

void TAKBaseArchiver::CheckCanModify() const {
    if (!InUpdate() && dirManager_ && dirManager_->CurrentList.GetCount() >= 1 && spanningMode_ != smNone)
        throw EAKException(52, this);
}

void TAKBaseArchiver::AddFiles(const std::string& FileMask, int32_t SearchAttr, const std::string& ExclusionMask) {
    CheckActive();
    CheckCanModify();
    std::vector<std::string> masks{FileMask};
    std::vector<std::string> exclusions;
    if (!ExclusionMask.empty()) exclusions.push_back(ExclusionMask);
    // The archive's own files are never added to it.
    for (const std::string& own : OwnFiles()) exclusions.push_back(own);
    BeginUpdate();
    try {
        SearchAndAddFiles(masks, SearchAttr, options_->Recurse(), exclusions);
        EndUpdate();
    } catch (...) {
        CancelUpdate();
        throw;
    }
}

std::vector<std::string> TAKBaseArchiver::OwnFiles() const {
    std::vector<std::string> own;
    if (!fileName_.empty()) own.push_back(platform::ExpandFileName(fileName_));
    if (!volumeFileName_.empty() && volumeFileName_ != fileName_)
        own.push_back(platform::ExpandFileName(volumeFileName_));
    if (staging_) {
        // The lock, and the volume the open temporary becomes.
        own.push_back(platform::ExpandFileName(TVolumeSetStaging::LockName(fileName_)));
        own.push_back(platform::ExpandFileName(staging_->FinalOf(volumeFileName_)));
    }
    return own;
}

void TAKBaseArchiver::ExtractFiles(const std::string& FileMask, int32_t SearchAttr,
                                   const std::string& ExclusionMask) {
    CheckActive();
    CheckNoUpdate();
    SelectItems(FileMask, SearchAttr, ExclusionMask);
    ProcessSelectedItems(poExtract);
}
