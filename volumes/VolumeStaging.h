#pragma once
// A new split set is written under temporary names beside its final ones and
// published by rename only once it is whole, so that a failure, a cancel or a
// kill leaves the folder as it was: an older set of the same name intact.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Streams.h"

class TVolumeSetStaging {
public:
    // Takes the lock of the set named `archiveName` for as long as this
    // object lives (a second split of that name is refused at once, before
    // anything is touched) and then removes the temporaries that a split of
    // that name left when it was killed.
    // With `flush`, every volume reaches the disk before it is published.
    TVolumeSetStaging(const std::string& archiveName, bool flush);
    // Removes every temporary not published.
    ~TVolumeSetStaging();
    TVolumeSetStaging(const TVolumeSetStaging&) = delete;
    TVolumeSetStaging& operator=(const TVolumeSetStaging&) = delete;

    // A new temporary, in the folder of `finalName`, that becomes the volume
    // `finalName` when the set is published.
    std::unique_ptr<TFileStream> CreateVolume(const std::string& finalName);
    // The temporary that stands for `finalName` until publication; empty
    // when none does.
    std::string TemporaryOf(const std::string& finalName) const;
    // The volume a temporary stands for; `temp` itself when it is none.
    std::string FinalOf(const std::string& temp) const;

    // Told after bytes were added to `volume` (and with `closing` when the
    // writer moves on from it): while flushing, their writing to the disk is
    // started at once, so that it runs beside the split instead of after it.
    void Written(TFileStream& volume, bool closing);

    // Puts every volume under its final name: each flushed to the disk first
    // (when flushing), the numbered ones renamed in the order they were made,
    // the temporary `lastTemp` renamed to `lastFinal` last. A rename replaces
    // whatever stands at a final name, a link itself and never its target; a
    // folder standing at one is refused before anything is renamed.
    void Publish(const std::string& lastTemp, const std::string& lastFinal);
    // Makes the renames (and removals) in the set's folders durable.
    void FlushFolders();
    // Removes the temporaries not yet published.
    void Discard();

    // Names of this program's temporaries and lock for `archiveName`.
    static std::string TemporaryPrefix(const std::string& archiveName);
    static std::string LockName(const std::string& archiveName);

private:
    struct TStaged {
        std::string Temp;
        std::string Final;
    };
    std::vector<TStaged> staged_;
    std::set<std::string> folders_;
    std::string prefix_;
    bool flush_;
    // How far the open volume's writing to the disk has been started.
    std::string writebackFile_;
    int64_t writebackFrom_ = 0;
    platform::TWritebackQueue writeback_;
    std::unique_ptr<platform::TLockFile> lock_;
};
