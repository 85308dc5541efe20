#pragma once
// What a split of several files and folders stores, for qvt and the window
// alike: each file named, and each folder named with its whole tree, under
// its path relative to the folder that holds the name given. Free of Qt.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archiver/Arkiva.h"
#include "archiver/SharedSettings.h"
#include "platform/Exception.h"

// Two names given would store the same item (or a file and a folder of one
// name): nothing can be split until one of them goes.
class ESourceConflict : public Exception {
public:
    using Exception::Exception;
};

struct TSplitSource {
    std::string Path;       // absolute; a folder's ends with "/"
    std::string StoredName; // "/" between folders; a folder's ends with "/"
    bool Folder = false;
    int64_t Size = 0;       // a file's, when it was found
};

struct TSplitSources {
    // Every file and folder to store, in the order of the names given, each
    // folder in front of what it holds and its entries sorted by name.
    std::vector<TSplitSource> Items;
    // What a folder held and the set does not: "PATH: why", one line each,
    // the path as the names given spell it.
    std::vector<std::string> Skipped;
    // The files' sizes together.
    int64_t Bytes = 0;
    // The items as the archiver takes them (AddNamedFiles).
    std::vector<TAKNamedFile> Named() const;
};

// Gathers the files and folders of `names`, each as it stands (a name that is
// a symbolic link stands for what it leads to). Inside a folder, symbolic
// links are left out and said in Skipped: a set is opened on systems that
// have none, and qvt itself writes none when merging; so are FIFOs, sockets
// and devices, which hold no content to store, and the files for which
// `ofTheSet` is true (the set being written, when it lies inside a folder
// given). Empty folders are kept. Throws ESourceConflict when two names
// would store the same item, and EAKException (code 33, "Cannot open file",
// with the system's reason) for a name that is missing, a file or folder
// that cannot be read, a name that is not a file or a folder, or the root
// folder; before anything is written, as the split has not begun.
TSplitSources CollectSplitSources(const std::vector<std::string>& names,
                                  const std::function<bool(const std::string& path)>& ofTheSet);

// Whether `path` is one of the files that `zip` (its FileName and naming
// set) writes or wrote for its set: a volume, the last one included, its
// lock, or one of its temporaries.
bool IsFileOfSet(const TAKBaseArchiver& zip, const std::string& path);

// The set a split of `source` makes when none is named, beside it: a file's
// name with its extension replaced by the naming's, a folder's with it added.
std::string DefaultSetName(const std::string& source, TSetNaming naming);
