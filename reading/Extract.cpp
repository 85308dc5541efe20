// Extracting: selecting the items that match a mask, the item loop with its
// events and failure handling, and writing one item into a file below the
// destination folder.
#include <sys/file.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <random>
#include <set>

#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "container/ItemMetadata.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "primitives/AKStrFunc.h"

namespace {

std::string WithoutTrailingSlash(std::string s) {
    if (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool IsDirectoryItem(const TDirItem& item) {
    return (item.Header.ExternalAttributes & faDirectory) != 0 ||
           (!item.StoredName.empty() && item.StoredName.back() == '/');
}

constexpr uint32_t kTypeBits = 0170000, kFolderType = 0040000, kLinkType = 0120000, kWriteBits = 0222;

bool HasDrive(const std::string& name) {
    return name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])) != 0;
}

// Whether a "/"-separated name stays below the folder it is written into:
// not absolute, no drive, no ".." component.
bool StaysBelow(const std::string& name) {
    if (name.empty() || name[0] == '/' || HasDrive(name))
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

bool IsInside(const std::string& path, const std::string& root) {
    if (root == "/")
        return !path.empty() && path[0] == '/';
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// Hidden temporaries of this program: ".FC", twelve hex digits, ".tmp".
constexpr size_t kTempNameLength = 3 + 12 + 4;

bool IsTemporaryName(const std::string& name) {
    if (name.size() != kTempNameLength || name.compare(0, 3, ".FC") != 0 ||
        name.compare(kTempNameLength - 4, 4, ".tmp") != 0)
        return false;
    for (size_t k = 3; k < kTempNameLength - 4; ++k)
        if (std::isxdigit(static_cast<unsigned char>(name[k])) == 0 || std::isupper(static_cast<unsigned char>(name[k])))
            return false;
    return true;
}

std::string NewTemporaryName(const std::string& folder) {
    static std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    uint64_t bits = generator();
    std::string name = folder + ".FC";
    for (int k = 0; k < 12; ++k, bits >>= 4)
        name += digits[bits & 15];
    return name + ".tmp";
}

// One run of the item loop: when it began, and the folders whose abandoned
// temporaries it has already removed. Guarded by the process lock that the
// loop holds.
struct TExtractRun {
    const TAKBaseArchiver* Owner = nullptr;
    int64_t StartNs = 0;
    std::set<std::string> Swept;
};
TExtractRun gRun;

void BeginRun(const TAKBaseArchiver* owner) {
    gRun.Owner = owner;
    gRun.StartNs = platform::NowNs();
    gRun.Swept.clear();
}

// Removes the hidden temporaries that a merge into this folder left when it
// was killed: older than the running merge and held by no live writer.
void SweepFolder(const TAKBaseArchiver* owner, const std::string& folder) {
    if (gRun.Owner != owner)
        BeginRun(owner);
    if (!gRun.Swept.insert(folder).second)
        return;
    std::vector<platform::TSearchRec> entries;
    try {
        // Only names of the temporaries' form are looked at closer.
        entries = platform::FindFiles((folder.empty() ? std::string("./") : folder) + ".FC*.tmp", faAnyFile);
    } catch (const std::exception&) {
        return;
    }
    for (const platform::TSearchRec& rec : entries)
        if ((rec.Attr & faDirectory) == 0 && IsTemporaryName(rec.Name))
            platform::DeleteAbandonedFile(folder + rec.Name, gRun.StartNs);
}

// Item data go into a new file in the target's folder that takes the
// target's name only once they have passed their checks. Where the file
// system can, that file has no name at all until then (O_TMPFILE): a process
// killed meanwhile leaves nothing. Elsewhere it has a hidden name, locked
// while it is written, that a later merge into the folder removes if a kill
// left it. Every other way out removes it at once.
class TTempTarget {
public:
    explicit TTempTarget(const std::string& target) {
        const std::string folder = platform::ExtractFilePath(target);
        int fd = platform::OpenUnnamedFile(folder);
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            const std::string candidate = NewTemporaryName(folder);
            fd = platform::OpenNewFile(candidate);
            if (fd >= 0)
                name_ = candidate;
            else if (errno != EEXIST)
                break; // the folder refuses new files
        }
        if (fd < 0) {
            error_ = errno;
            return;
        }
        // Marks the file as being written (see DeleteAbandonedFile).
        ::flock(fd, LOCK_EX | LOCK_NB);
        // Named after the target in messages.
        stream_ = TFileStream::Adopt(fd, target);
    }
    ~TTempTarget() {
        stream_.reset();
        if (!name_.empty()) platform::DeleteFile(name_);
    }
    TTempTarget(const TTempTarget&) = delete;
    TTempTarget& operator=(const TTempTarget&) = delete;

    // Null when no file could be made; Error() says why.
    TFileStream* Stream() const { return stream_.get(); }
    int Error() const { return error_; }
    // Puts the file at the target, replacing what stands there (a link
    // itself, never its target); false with errno set when it cannot.
    bool CommitTo(const std::string& target) {
        if (!name_.empty()) {
            if (!platform::RenameFile(name_, target)) return false;
            name_.clear();
            return true;
        }
        if (platform::LinkUnnamedFile(stream_->Handle(), target)) return true;
        if (errno != EEXIST) return false;
        // Something stands there: a hidden name first, then a rename over it.
        const std::string folder = platform::ExtractFilePath(target);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string hidden = NewTemporaryName(folder);
            if (!platform::LinkUnnamedFile(stream_->Handle(), hidden)) {
                if (errno == EEXIST) continue;
                return false;
            }
            if (platform::RenameFile(hidden, target)) return true;
            const int error = errno;
            platform::DeleteFile(hidden);
            errno = error;
            return false;
        }
        errno = EEXIST;
        return false;
    }

private:
    std::unique_ptr<TFileStream> stream_;
    std::string name_; // the hidden name, where the file has one
    int error_ = 0;
};

// Whether a message names the item: its name as a whole word of a path or
// in quotes or parentheses ("/out/sub/film.bin", "(film.bin)").
bool NamesItem(const std::string& message, const std::string& name) {
    const std::string before = "/\"'( ";
    const std::string after = "\"')";
    for (size_t at = message.find(name); at != std::string::npos; at = message.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at == 0 || before.find(message[at - 1]) != std::string::npos) &&
            (end == message.size() || after.find(message[end]) != std::string::npos))
            return true;
    }
    return false;
}

// The error that ended a merge at an item, with the item's name added where
// its message does not already name it.
EAKException NamingItem(const EAKException& error, const std::string& name) {
    const std::string& message = error.Message();
    if (name.empty() || NamesItem(message, name))
        return error;
    EAKException named = error;
    named.AppendCause("\"" + name + "\"");
    return named;
}

} // namespace

// ---------------------------------------------------------------------------
// Selection.

bool TAKBaseArchiver::MatchName(const std::string& Name, const std::string& Mask) const {
    return AKMatchName(Name, Mask);
}

bool TAKBaseArchiver::AttributesMatch(uint32_t ItemAttributes, int32_t Filter) {
    return (ItemAttributes & ~static_cast<uint32_t>(Filter) & 0x1Eu) == 0;
}

void TAKBaseArchiver::SelectItems(const std::string& Mask, int32_t Attributes, const std::string& ExclusionMask) {
    if (!dirManager_)
        return;
    dirManager_->CurrentList.ClearSelection();
    TAKArchiveItem record;
    for (bool found = FindFirst(Mask, record, ExclusionMask, Attributes); found; found = FindNext(record))
        dirManager_->CurrentList.ItemAt(record.SearchRec.ItemIndex).Selected = true;
}

bool TAKBaseArchiver::FindFirst(const std::string& Mask, TAKArchiveItem& Record, const std::string& ExclusionMask,
                                int32_t Attributes) {
    std::string mask = platform::ForwardSlashes(Mask);
    // A leading "/" stands where a drive stood. Stored names never begin
    // with one (whatever StorePath), so a full path finds its item.
    const size_t first = mask.find_first_not_of('/');
    mask.erase(0, first == std::string::npos ? mask.size() : first);

    TInternalSearchRec& rec = Record.SearchRec;
    rec.ExclusionMask = ExclusionMask;
    rec.UseMaskLists = false;
    rec.SearchAttributes = Attributes;
    rec.ItemIndex = 0;
    // A mask that the record cannot hold matches nothing rather than a
    // shortened form of itself.
    if (mask.size() >= sizeof rec.Mask) {
        rec.Mask[0] = '\0';
        rec.HasWildcards = false;
        return false;
    }
    std::memcpy(rec.Mask, mask.c_str(), mask.size() + 1);
    rec.HasWildcards = mask.find_first_of("*?") != std::string::npos;
    return FindNextMatch(Record);
}

bool TAKBaseArchiver::FindNext(TAKArchiveItem& Record) {
    Record.SearchRec.ItemIndex += 1;
    return FindNextMatch(Record);
}

bool TAKBaseArchiver::FindNextMatch(TAKArchiveItem& Record) {
    if (!dirManager_)
        return false;
    const TAKDirArray& list = dirManager_->CurrentList;
    const bool recurse = options_->Recurse();
    const std::string maskFolder = recurse ? std::string() : platform::AnsiLowerCase(
                                                                 platform::ExtractFilePath(Record.SearchRec.Mask));
    for (int32_t i = std::max(Record.SearchRec.ItemIndex, 0); i < list.GetCount(); ++i) {
        const TDirItem& item = list.ItemAt(i);
        if (!recurse) {
            const std::string name = WithoutTrailingSlash(ItemPathName(item));
            if (platform::AnsiLowerCase(platform::ExtractFilePath(name)) != maskFolder)
                continue;
        }
        if (!MatchItem(i, Record) ||
            !AttributesMatch(item.Header.ExternalAttributes, Record.SearchRec.SearchAttributes))
            continue;

        Record.SearchRec.ItemIndex = i;
        const std::string name = WithoutTrailingSlash(ItemPathName(item));
        Record.ItemName = platform::ExtractFileName(name);
        Record.StoredFolder = platform::ExtractFilePath(name);
        Record.CompressedSize = ItemCompressedSize(item);
        Record.UncompressedSize = ItemUncompressedSize(item);
        if (Record.UncompressedSize > 0) {
            const double saved = (1.0 - static_cast<double>(Record.CompressedSize) /
                                            static_cast<double>(Record.UncompressedSize)) * 100.0;
            Record.SavedPercent = saved < 0 ? 0 : saved;
        } else {
            Record.SavedPercent = 100;
        }
        Record.Encrypted = (item.Header.Flags & FlagEncrypted) != 0;
        Record.LastModDate = item.Header.LastModDate;
        Record.LastModTime = item.Header.LastModTime;
        Record.Crc32 = item.Header.Crc32;
        Record.ExternalAttributes = item.Header.ExternalAttributes;
        Record.FileComment = item.ItemComment;
        return true;
    }
    return false;
}

bool TAKBaseArchiver::MatchItem(int32_t Index, TAKArchiveItem& Record) {
    const TDirItem& item = dirManager_->CurrentList.ItemAt(Index);
    const std::string name = WithoutTrailingSlash(ItemPathName(item));
    const std::string last = platform::ExtractFileName(name);
    const std::string mask = Record.SearchRec.Mask;
    if (!MatchName(name, mask) && !MatchName(last, mask))
        return false;
    // The exclusion mask passed with the search leaves out what it matches,
    // tested like the search mask.
    const std::string exclusion = platform::ForwardSlashes(Record.SearchRec.ExclusionMask);
    if (!exclusion.empty() && (MatchName(name, exclusion) || MatchName(last, exclusion)))
        return false;
    return true;
}

// ---------------------------------------------------------------------------
// The item loop.

void TAKBaseArchiver::ProcessSelectedItems(TAKProcessOperation Operation) {
    // The error of the item whose failure ended the loop.
    std::unique_ptr<EAKException> abortError;
    {
        std::lock_guard<std::recursive_mutex> lock(platform::ProcessLock());

        auto itemCount = [this]() { return dirManager_ ? dirManager_->CurrentList.GetCount() : 0; };

        ProcessedCount = 0;
        SelectedCount = 0;
        Cancelled = false;
        ProgressEnabled = true;
        BeginRun(this);
        folderModes_.clear();
        folderTimes_.clear();
        // However the loop ends, the folders it made get their times, then
        // their modes, the deepest first: a parent without search permission
        // would keep its children from being reached.
        struct TFolderModes {
            std::vector<std::pair<std::string, uint32_t>>& Modes;
            std::vector<TFolderTimes>& Times;
            ~TFolderModes() {
                for (const TFolderTimes& t : Times)
                    platform::SetFolderTimes(t.Path, t.ModifiedNs, t.HasAccessed ? &t.AccessedNs : nullptr);
                Times.clear();
                std::stable_sort(Modes.begin(), Modes.end(),
                                 [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
                for (const auto& [folder, mode] : Modes) platform::SetFolderPermissions(folder, mode);
                Modes.clear();
            }
        } folderModes{folderModes_, folderTimes_};
        for (int32_t i = 0; i < itemCount(); ++i)
            if (dirManager_->CurrentList.ItemAt(i).Selected) ++SelectedCount;

        TAKAction action = fxaIgnore;
        DoOnOverallProgress(0.0, Operation, ppStart, Cancelled);
        if (!Cancelled) {
            bool stop = false;
            for (int32_t i = 0; !stop && i < itemCount(); ++i) {
                if (!dirManager_->CurrentList.ItemAt(i).Selected)
                    continue;
                dirManager_->CurrentList.ItemAt(i).PendingOperation = Operation;
                for (;;) {
                    action = fxaIgnore;
                    // A handler may have closed the archive meanwhile.
                    if (i >= itemCount()) {
                        stop = true;
                        break;
                    }
                    const std::string name = ItemPathName(dirManager_->CurrentList.ItemAt(i));
                    try {
                        bool confirm = true;
                        DoOnConfirmProcessFile(name, Operation, confirm);
                        if (!confirm)
                            break;
                        // Without a base folder the items go into the current folder,
                        // never into the root of the file system.
                        const std::string& base = baseDir_.empty() ? workingBaseDir_ : baseDir_;
                        const std::string prefix =
                            platform::IncludeTrailingPathDelimiter(base.empty() ? platform::GetCurrentDir() : base);
                        DoOnFileProgress(name, 0.0, Operation, ppStart, Cancelled);
                        if (Cancelled) {
                            stop = true;
                            break;
                        }
                        ExtractItem(i, name, prefix);
                        const bool wasCancelled = Cancelled;
                        DoOnFileProgress(name, 100.0, Operation, ppEnd, Cancelled);
                        Cancelled = Cancelled || wasCancelled;
                        if (Cancelled) {
                            stop = true;
                            break;
                        }
                        ++ProcessedCount;
                        break;
                    } catch (const EAKException& e) {
                        DoOnProcessFileFailure(name, Operation, e.NativeError(), e.ErrorCode(), e.Message(), action);
                        if (action == fxaAbort)
                            abortError = std::make_unique<EAKException>(NamingItem(e, name));
                    }
                    if (Cancelled || action == fxaAbort) {
                        stop = true;
                        break;
                    }
                    if (action != fxaRetry)
                        break;
                }
            }
        }

        const bool wasCancelled = Cancelled;
        DoOnOverallProgress(100.0, Operation, ppEnd, Cancelled);
        Cancelled = Cancelled || wasCancelled;
        if (Cancelled || action == fxaAbort)
            CancelUpdate();
    }
    // An item whose failure ended the loop ends the operation with its error,
    // once everything is cleaned up: a merge that stopped half-way must not
    // look like one that succeeded.
    if (abortError)
        throw *abortError;
}

void TAKBaseArchiver::ExtractItem(int32_t Index, const std::string& Name, const std::string& Prefix) {
    if (!dirManager_)
        throw EAKException(13, this);
    const TDirItem& entry = dirManager_->CurrentList.ItemAt(Index);
    const bool isDirectory = IsDirectoryItem(entry);
    const int32_t stamp = ItemStamp(entry.Header);

    const uint16_t madeBy = entry.Header.VersionMadeBy;
    TItemTimes exact;
    const bool haveExact = ItemExactTimes(entry, exact);

    uint32_t attributes = entry.Header.ExternalAttributes;
    std::string name = Name;
    // A backslash in the name of an item made on Unix is part of a file's
    // name, not a folder's end.
    backslashSeparates_ = BackslashSeparates(entry);
    DoOnExtractFile(name, attributes, entry.ItemComment);
    backslashSeparates_ = true;
    if (BackslashSeparates(entry))
        name = platform::ForwardSlashes(name);
    // An item made on Unix gives its permission bits (a read-only attribute
    // beside them takes the write bits away); a symbolic link's entry is
    // written as a file holding the link's text, with the usual permissions.
    // Items from DOS and Windows have the read-only rule alone.
    uint32_t unixMode = 0;
    const bool useUnixMode = options_->SetAttributes() && ItemUnixMode(madeBy, attributes, unixMode) &&
                             (unixMode & kTypeBits) != kLinkType;
    if ((attributes & faReadOnly) != 0)
        unixMode &= ~kWriteBits;

    // Nothing is written outside the destination folder.
    if (!StaysBelow(name)) {
        const bool absolute = !name.empty() && (name[0] == '/' || HasDrive(name));
        throw EAKException(19, this, {absolute ? name : Prefix + name});
    }

    if (!options_->CreateDirs()) {
        name = platform::ExtractFileName(WithoutTrailingSlash(name));
    } else {
        const std::string folder = isDirectory ? name : platform::ExtractFilePath(name);
        // A folder on the way that is a symbolic link must not lead out of
        // the destination.
        const std::string root = platform::ResolveLinks(Prefix);
        if (!root.empty()) {
            std::string path = Prefix;
            size_t start = 0;
            while (start < folder.size()) {
                const size_t end = std::min(folder.find('/', start), folder.size());
                const std::string part = folder.substr(start, end - start);
                start = end + 1;
                if (part.empty() || part == ".") continue;
                path += part;
                if (platform::IsSymlink(path)) {
                    const std::string real = platform::ResolveLinks(path);
                    if (real.empty() || !IsInside(real, root))
                        throw EAKException(20, this, {path});
                } else if (!platform::PathExists(path)) {
                    break;
                }
                path += '/';
            }
        }
        if (!platform::ForceDirectories(Prefix + folder))
            throw EAKException(20, this, {Prefix + folder});
        const uint32_t type = unixMode & kTypeBits;
        const std::string made = platform::ExcludeTrailingPathDelimiter(Prefix + folder);
        if (isDirectory && useUnixMode && (type == kFolderType || type == 0)) folderModes_.emplace_back(made, unixMode);
        if (isDirectory) {
            TFolderTimes times{made, platform::DosDateTimeToUnix(stamp) * 1'000'000'000};
            if (haveExact) times = {made, exact.ModifiedNs, exact.HasAccessed, exact.AccessedNs};
            folderTimes_.push_back(times);
        }
    }
    if (isDirectory)
        return;

    std::string target = Prefix + name;

    if (platform::FileExists(target)) {
        const int64_t existing = platform::FileGetAttr(target);
        if (!options_->ReplaceReadOnly() && existing >= 0 && (existing & faReadOnly) != 0)
            return;
        switch (options_->OverwriteMode()) {
        case omPrompt: {
            bool confirm = false;
            std::string destination = target;
            DoOnConfirmOverwrite(name, destination, confirm);
            if (!confirm)
                return;
            if (destination != target) {
                // A new destination given by the owner stays inside the
                // destination folder as well.
                const std::string expanded = platform::ExpandFileName(destination);
                if (!IsInside(expanded, platform::ExcludeTrailingPathDelimiter(platform::ExpandFileName(Prefix))))
                    throw EAKException(19, this, {destination});
                target = destination;
            }
            break;
        }
        case omAlways:
            break;
        case omNever:
            return;
        case omIfNewer:
            if (platform::FileAge(target) >= stamp)
                return;
            break;
        case omIfOlder:
            if (stamp >= platform::FileAge(target))
                return;
            break;
        }
    }

    SweepFolder(this, platform::ExtractFilePath(target));
    TTempTarget temp(target);
    if (!temp.Stream())
        throw EAKException(19, this, {target}, SystemErrorCause(temp.Error(), std::string()));
    TFileStream& file = *temp.Stream();

    // The temporary file goes with the TTempTarget whatever happens here.
    ExtractItemToStream(Index, file);
    if (SkipCurrentFile || Cancelled)
        return;
    // The most precise time the item holds, to the nanosecond where the file
    // system keeps it.
    if (haveExact)
        platform::SetFileTimesFd(file.Handle(), exact.ModifiedNs, exact.HasAccessed ? &exact.AccessedNs : nullptr);
    else
        platform::FileSetDateFd(file.Handle(), stamp);
    if (useUnixMode)
        platform::SetPermissionsFd(file.Handle(), unixMode);
    if (options_->FlushBuffers() && IsRemovableDrive(target) && !file.Flush())
        throw EAKException(46, this, {}, SystemErrorCause(errno, target));
    if (!temp.CommitTo(target))
        throw EAKException(19, this, {target}, SystemErrorCause(errno, std::string()));
    if (options_->SetAttributes() && !useUnixMode)
        platform::FileSetAttr(target, attributes);
}
