// Volume digests taken in the background: see VolumeDigests.h.
#include "recovery/VolumeDigests.h"

#include <algorithm>
#include <chrono>

#include "primitives/AKCrc.h"
#include "recovery/RecoveryWork.h"

namespace recovery {

namespace {

constexpr int64_t kHashChunk = 1 << 20;

} // namespace

TVolumeHasher::TVolumeHasher() : worker_([this] { Run(); }) {}

TVolumeHasher::~TVolumeHasher()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    for (auto& [path, entry] : entries_)
        if (entry.Watched) platform::UnwatchWrites(entry.Key);
}

void TVolumeHasher::Closed(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || entries_.count(path)) return;
        entries_[path];
        queue_.push_back(path);
    }
    wake_.notify_all();
}

bool TVolumeHasher::Current(const TEntry& entry) const
{
    return entry.Digest && platform::WritesTo(entry.Key) == entry.Writes;
}

std::string TVolumeHasher::Next()
{
    // The volume closed last first: an earlier one is likelier to be
    // changed still (the local header of an item that began there is
    // written once the item is done), and is hashed once, after that.
    while (!queue_.empty()) {
        const std::string path = queue_.back();
        queue_.pop_back();
        TEntry& entry = entries_[path];
        if (entry.Busy || Current(entry)) continue;
        entry.Busy = true;
        return path;
    }
    // Changed after it was hashed: again, from its first byte.
    for (auto& [path, entry] : entries_)
        if (entry.Digest && !entry.Busy && !Current(entry)) {
            entry.Busy = true;
            entry.Digest.reset();
            return path;
        }
    return std::string();
}

void TVolumeHasher::Hash(const std::string& path)
{
    std::shared_ptr<TVolumeDigest> digest;
    platform::TFileKey key;
    uint64_t writes = 0;
    try {
        TFileStream file(path, fmOpenRead | fmShareDenyNone);
        if (!platform::FileKeyOf(file.Handle(), key)) throw EInOutError(path);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            TEntry& entry = entries_[path];
            // The path may name another file than when it was last hashed:
            // the watch follows the file now read.
            if (entry.Watched && !(entry.Key == key)) platform::UnwatchWrites(entry.Key);
            if (!entry.Watched || !(entry.Key == key)) platform::WatchWrites(key);
            entry.Watched = true;
            entry.Key = key;
            writes = platform::WritesTo(key);
        }
        digest = std::make_shared<TVolumeDigest>();
        digest->Length = file.Size();
        const auto reader = file.PositionalReader();
        TBuffer buffer(kHashChunk);
        if (digest->Length == 0) digest->Md5First16k = Md5Of(buffer.Data(), 0);
        int64_t done = 0;
        while (done < digest->Length) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_ || (stop_ && std::this_thread::get_id() != worker_.get_id() && stop_())) {
                    digest.reset();
                    break;
                }
            }
            const int64_t n = reader(buffer.Data(), std::min(kHashChunk, digest->Length - done), done);
            if (n <= 0) {
                digest.reset(); // unreadable or shortened: the final pass says so
                break;
            }
            if (done == 0) digest->Md5First16k = Md5Of(buffer.Data(), static_cast<size_t>(std::min(n, kFirstBytes)));
            if (done == 0 && n < std::min(kFirstBytes, digest->Length)) {
                digest.reset(); // a short read of the first bytes: left to the final pass
                break;
            }
            digest->Md5.Update(buffer.Data(), static_cast<size_t>(n));
            UpdateCRC(buffer.Data(), n, digest->Crc);
            done += n;
        }
        if (digest && file.Size() != digest->Length) digest.reset();
    } catch (const std::exception&) {
        // A volume that cannot be hashed here is read by the final pass,
        // which names the fault.
        digest.reset();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TEntry& entry = entries_[path];
        entry.Busy = false;
        entry.Writes = writes;
        entry.Digest = digest;
    }
    wake_.notify_all();
}

void TVolumeHasher::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const std::string path = Next();
        if (path.empty()) {
            // Woken by a new volume; now and then also looks for a volume
            // changed after it was hashed.
            wake_.wait_for(lock, std::chrono::milliseconds(20));
            continue;
        }
        lock.unlock();
        Hash(path);
        lock.lock();
    }
}

void TVolumeHasher::Finish(const std::vector<std::string>& paths, const std::function<bool()>& stop)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = stop;
        if (stop && stop()) stopping_ = true;
        for (const std::string& path : paths) {
            const TEntry& entry = entries_[path];
            if (!entry.Busy && !Current(entry)) queue_.push_back(path);
        }
    }
    wake_.notify_all();
    // This thread joins the worker until nothing is left to hash.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_ && !(stop && stop())) {
        const std::string path = Next();
        if (!path.empty()) {
            lock.unlock();
            Hash(path);
            lock.lock();
            continue;
        }
        const bool busy = std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return e.second.Busy; });
        if (!busy) break;
        wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
    stopping_ = true;
    lock.unlock();
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::shared_ptr<const TVolumeDigest> TVolumeHasher::DigestOf(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(path);
    if (it == entries_.end() || it->second.Busy || !Current(it->second)) return nullptr;
    return it->second.Digest;
}

} // namespace recovery
