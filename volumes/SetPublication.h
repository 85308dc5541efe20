#pragma once
// Publishing new files of a set (its volumes, its recovery files) over the
// old ones as one step. Many files cannot change in one rename, so the step
// leaves a record of its intent beside the set first: which temporaries
// become which names (each known by its inode), which old files stand at
// those names or are to go, and the hidden hard links that keep each old
// file until the step is over. A process killed at any point leaves that
// record behind, and the next command on the set's name finishes the step
// (when every new file is still there) or undoes it (when one is lost, or
// the step itself failed and said so in the record): either the whole new
// set or the whole old one stands afterwards, never a mixture.
#include <string>
#include <vector>

struct TPublishedFile {
    std::string Temp;  // written and closed, beside Final
    std::string Final; // the name it takes
};

class TSetPublication {
public:
    // Puts every temporary under its final name, in the order given (the
    // set's last volume last), and removes the files `drops` (old files of
    // the set that the new one does not replace); a name in `drops` that
    // nothing stands at is passed over. What stands at a final name is
    // replaced, a link itself and never its target. Any failure undoes the
    // step: every old file back at its name, every new one gone, then the
    // error is thrown, naming the file and the system's reason. With
    // `flush`, the record and every change of a folder reach the disk in the
    // order that lets a crash be resolved like a kill. The caller holds the
    // set's lock.
    static void Publish(const std::string& archiveName, const std::vector<TPublishedFile>& files,
                        const std::vector<std::string>& drops, bool flush);

    // Finishes or undoes a step of `archiveName` that a killed process left;
    // false when there was none. The caller holds the set's lock. Throws
    // EInOutError, keeping the record, when neither can be done.
    static bool Resolve(const std::string& archiveName);

    // A record of an interrupted step stands beside the set.
    static bool Pending(const std::string& archiveName);

    // The record's name: hidden, beside the set, derived from its name.
    static std::string RecordName(const std::string& archiveName);
};
