#pragma once
// The digests that recovery files record of each volume (MD5 of the file, of
// its first 16 KiB, CRC-32), taken in the background while a split writes
// its next volumes, so that making the recovery files afterwards has only
// the region products left to do. A digest is handed out only while the
// file is unchanged since its first byte was read: every change through
// this process's file streams is counted (platform::WatchWrites), and a
// volume changed after it was hashed (a local header patched once its item
// is done) is hashed again.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Streams.h"
#include "recovery/Par2Packets.h"

namespace recovery {

struct TVolumeDigest {
    int64_t Length = 0;
    TDigest Md5First16k{};
    // The MD5 of the whole file, not finalised: the slice's goes on with
    // the zeros that pad it.
    TMd5 Md5;
    // Of the whole file, as UpdateCRC leaves it (not inverted).
    uint32_t Crc = 0xFFFFFFFF;
};

class TVolumeHasher {
public:
    TVolumeHasher();
    // Stops the background work; the digests go with it.
    ~TVolumeHasher();
    TVolumeHasher(const TVolumeHasher&) = delete;
    TVolumeHasher& operator=(const TVolumeHasher&) = delete;

    // The file at `path` is whole as far as its writer knows: it is hashed
    // in the background.
    void Closed(const std::string& path);
    // Hashes every file of `paths` that has no current digest yet, on all
    // cores, and ends the background work. Stops early when `stop` says so.
    void Finish(const std::vector<std::string>& paths, const std::function<bool()>& stop);
    // The digest of the file at `path` when one was taken and the file has
    // not changed since; null otherwise. Call after Finish.
    std::shared_ptr<const TVolumeDigest> DigestOf(const std::string& path) const;

private:
    struct TEntry {
        platform::TFileKey Key;
        bool Watched = false;
        // The change count read before the digest's first read.
        uint64_t Writes = 0;
        std::shared_ptr<const TVolumeDigest> Digest;
        bool Busy = false;
    };
    // Takes the next file to hash (queued, or hashed but changed since);
    // empty when there is none.
    std::string Next();
    void Hash(const std::string& path);
    bool Current(const TEntry& entry) const;
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::map<std::string, TEntry> entries_;
    bool stopping_ = false;
    std::function<bool()> stop_;
    std::thread worker_;
};

} // namespace recovery
