#pragma once
// A new split set is written under temporary names beside its final ones and
// published only once it is whole, so that a failure, a cancel or a kill
// leaves the folder as it was: an older set of the same name intact. Other
// files of the set (its recovery files) may be staged beside the volumes and
// are published in the same step (volumes/SetPublication).
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "volumes/SetPublication.h"

// The lock of a set's name held for a whole command (a split with its
// recovery files, protect, repair): no other command of this program
// changes the set meanwhile, and a publication of the set that a kill
// interrupted was finished or undone first. A set staged in this process
// while it is held takes no second lock.
class TSetLock {
public:
    // Refused at once (ELockBusy, naming the holder) while another process
    // holds it, unless `waitSeconds` allow waiting for it (an interrupt noted
    // by a signal handler ends the wait).
    explicit TSetLock(const std::string& archiveName, int waitSeconds = 0);
    ~TSetLock();
    TSetLock(const TSetLock&) = delete;
    TSetLock& operator=(const TSetLock&) = delete;

    // A TSetLock of that set lives in this process.
    static bool HeldHere(const std::string& archiveName);
    // For commands that only read a set: when a publication of it was
    // interrupted, takes the lock (waiting a little for a process that is
    // finishing it) and finishes or undoes it. Nothing is touched otherwise.
    static void FinishInterrupted(const std::string& archiveName);

private:
    std::string key_;
    std::unique_ptr<platform::TLockFile> lock_;
};

class TVolumeSetStaging {
public:
    // Takes the lock of the set named `archiveName` for as long as this
    // object lives (a second split of that name is refused at once, before
    // anything is touched) unless a TSetLock of this process holds it, then
    // finishes or undoes a publication of the set that a kill interrupted,
    // and removes the temporaries that a split of that name left when it was
    // killed. With `flush`, every file reaches the disk before it is published.
    TVolumeSetStaging(const std::string& archiveName, bool flush);
    // Removes every temporary not published.
    ~TVolumeSetStaging();
    TVolumeSetStaging(const TVolumeSetStaging&) = delete;
    TVolumeSetStaging& operator=(const TVolumeSetStaging&) = delete;

    const std::string& ArchiveName() const { return archive_; }
    bool Flushing() const { return flush_; }

    // A new temporary, in the folder of `finalName`, that becomes the file
    // `finalName` when the set is published.
    std::unique_ptr<TFileStream> CreateVolume(const std::string& finalName);
    // The temporary that stands for `finalName` until publication; empty
    // when none does.
    std::string TemporaryOf(const std::string& finalName) const;
    // The volume a temporary stands for; `temp` itself when it is none.
    std::string FinalOf(const std::string& temp) const;
    // The files staged so far, in the order they were made, under the names
    // they take (the last volume's once it is known).
    std::vector<TPublishedFile> Staged() const;

    // An old file of the set that goes when the set is published (an old
    // volume beyond the new set's last, an old recovery file).
    void Drop(const std::string& finalName);
    // A file that stays whatever is dropped (the file being split).
    void Keep(const std::string& name);

    // Told after bytes were added to `volume` (and with `closing` when the
    // writer moves on from it): while flushing, their writing to the disk is
    // started at once, so that it runs beside the split instead of after it.
    void Written(TFileStream& volume, bool closing);
    // The same for a range of another staged file written by the open
    // handle fd (a recovery file written at offsets).
    void Written(int fd, int64_t offset, int64_t length) {
        if (flush_) writeback_.Start(fd, offset, length);
    }
    // Told of each volume the writer has moved on from, by its temporary,
    // for work that may begin on it before the set is whole. The volume may
    // still change (a header patched once its item is done).
    void OnVolumeClosed(std::function<void(const std::string& temp)> listener) { closed_ = std::move(listener); }
    // The volume `temp` will still be written to (the local header of an
    // item not yet done lies in it): the listener hears of its closing only
    // once every such write is Settled, so that work begun on it is not
    // wasted. Nothing else depends on it.
    void Unsettled(const std::string& temp);
    void Settled(const std::string& temp);

    // The set's last volume is whole: the temporary `lastTemp` becomes
    // `lastFinal`. Publish() puts it out with everything else.
    void SetLastVolume(const std::string& lastTemp, const std::string& lastFinal);
    bool Complete() const { return !lastTemp_.empty(); }
    const std::string& LastVolume() const { return lastFinal_; }

    // Puts every staged file under its final name and removes the dropped
    // ones, as one step (TSetPublication): each file flushed to the disk
    // first (when flushing), the last volume, which lists the set, renamed
    // last. A rename replaces whatever stands at a final name, a link itself
    // and never its target; a folder standing at one is refused before
    // anything is renamed. On failure nothing has changed.
    void Publish();
    // The same, naming the last volume here.
    void Publish(const std::string& lastTemp, const std::string& lastFinal);
    // Kept for callers that flush folders themselves: the publication has.
    void FlushFolders() {}
    // Removes the temporaries not yet published.
    void Discard();

    // Names of this program's temporaries and lock for `archiveName`.
    static std::string TemporaryPrefix(const std::string& archiveName);
    static std::string LockName(const std::string& archiveName);
    // A hidden name of the set in `folder`: ".NAME.arkiva-" and `fixed`, or
    // a fresh random token and `suffix` when `fixed` is empty.
    static std::string HiddenName(const std::string& archiveName, const std::string& folder, const char* suffix,
                                  const char* fixed = "");

private:
    struct TStaged {
        std::string Temp;
        std::string Final;
    };
    std::string archive_;
    std::vector<TStaged> staged_;
    std::vector<std::string> drops_;
    std::vector<std::string> kept_;
    std::string prefix_;
    bool flush_;
    std::string lastTemp_, lastFinal_;
    // How far the open volume's writing to the disk has been started.
    std::string writebackFile_;
    int64_t writebackFrom_ = 0;
    platform::TWritebackQueue writeback_;
    std::function<void(const std::string&)> closed_;
    // Volumes awaiting writes (how many), and those closed meanwhile.
    std::map<std::string, int> unsettled_;
    std::set<std::string> closedUnsettled_;
    std::unique_ptr<platform::TLockFile> lock_;
};
