// The files and folders a split stores, and the names they are stored under.
#include "archiver/SplitSources.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Streams.h"
#include "volumes/VolumeStaging.h"

namespace fs = std::filesystem;

namespace {

// Longest name a ZIP header can hold.
constexpr size_t kMaxStoredName = 0xFFFF;

[[noreturn]] void CannotRead(const std::string& path, const std::string& cause) {
    throw EAKException(33, nullptr, {path}, cause);
}

[[noreturn]] void CannotRead(const std::string& path, int error) {
    CannotRead(path, std::strerror(error));
}

class TCollector {
public:
    TCollector(TSplitSources& out, const std::function<bool(const std::string&)>& ofTheSet)
        : out_(out), ofTheSet_(ofTheSet) {}

    void AddName(const std::string& given) {
        // Folded, not resolved: a name that is a link keeps its own name.
        const std::string path = platform::ExcludeTrailingPathDelimiter(platform::ExpandFileName(given));
        const std::string leaf = platform::ExtractFileName(path);
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (ec || !fs::exists(status)) CannotRead(given, ec ? ec.value() : ENOENT);
        if (leaf.empty()) CannotRead(given, "the root folder has no name to be stored under; name what it holds");
        given_ = given;
        if (fs::is_directory(status)) {
            Add(path + "/", leaf + "/", true, 0);
            Walk(path, leaf + "/", platform::ExcludeTrailingPathDelimiter(given));
        } else if (fs::is_regular_file(status)) {
            Add(path, leaf, false, Readable(path));
        } else {
            // A device, FIFO or socket streams but holds nothing to store
            // and check.
            CannotRead(given, "neither a file nor a folder (\"-\" splits what a pipe brings)");
        }
    }

private:
    // `shown` is the folder as the names given spell it, for what is said.
    void Walk(const std::string& folder, const std::string& prefix, const std::string& shown) {
        std::vector<fs::directory_entry> entries;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
        if (ec) CannotRead(folder + "/", ec.value());
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
        for (const fs::directory_entry& e : entries) {
            const std::string name = e.path().filename().string();
            const std::string path = folder + "/" + name;
            const std::string said = shown + "/" + name;
            const fs::file_status status = e.symlink_status(ec);
            if (ec) CannotRead(path, ec.value());
            if (fs::is_symlink(status)) {
                out_.Skipped.push_back(said + ": a symbolic link, not stored");
            } else if (fs::is_directory(status)) {
                Add(path + "/", prefix + name + "/", true, 0);
                Walk(path, prefix + name + "/", said);
            } else if (!fs::is_regular_file(status)) {
                out_.Skipped.push_back(said + ": neither a file nor a folder, not stored");
            } else if (ofTheSet_ && ofTheSet_(path)) {
                out_.Skipped.push_back(said + ": a file of the set being written, not stored");
            } else {
                Add(path, prefix + name, false, Readable(path));
            }
        }
    }

    // The file's size, once it has been opened for reading (the stream's
    // error names the file and the cause).
    static int64_t Readable(const std::string& path) {
        TFileStream file(path, fmOpenRead | fmShareDenyNone);
        return file.Size();
    }

    void Add(const std::string& path, const std::string& stored, bool folder, int64_t size) {
        if (stored.size() > kMaxStoredName) CannotRead(path, ENAMETOOLONG);
        // A file and a folder of one name cannot both be extracted either.
        const std::string key = folder ? stored.substr(0, stored.size() - 1) : stored;
        const auto [at, fresh] = names_.emplace(key, given_);
        if (!fresh)
            throw ESourceConflict("\"" + at->second + "\" and \"" + given_ + "\" would both be stored as \"" + key +
                                  "\"");
        out_.Items.push_back({path, stored, folder, size});
        out_.Bytes += size;
    }

    TSplitSources& out_;
    const std::function<bool(const std::string&)>& ofTheSet_;
    std::map<std::string, std::string> names_; // stored name (no trailing "/") -> the name given
    std::string given_;
};

// A folder's absolute path with its links resolved, to compare folders.
std::string RealFolder(const std::string& path) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(platform::ExtractFilePath(platform::ExpandFileName(path)), ec);
    return ec ? platform::ExtractFilePath(platform::ExpandFileName(path)) : real.string();
}

} // namespace

std::vector<TAKNamedFile> TSplitSources::Named() const {
    std::vector<TAKNamedFile> named;
    named.reserve(Items.size());
    for (const TSplitSource& s : Items) named.push_back({s.Path, s.StoredName});
    return named;
}

TSplitSources CollectSplitSources(const std::vector<std::string>& names,
                                  const std::function<bool(const std::string& path)>& ofTheSet) {
    TSplitSources sources;
    TCollector collector(sources, ofTheSet);
    for (const std::string& name : names) collector.AddName(name);
    return sources;
}

bool IsFileOfSet(const TAKBaseArchiver& zip, const std::string& path) {
    const std::string archive = platform::ExpandFileName(zip.FileName());
    if (RealFolder(path) != RealFolder(archive)) return false;
    const std::string name = platform::ExtractFileName(path);
    const std::string prefix = platform::ExtractFileName(TVolumeSetStaging::TemporaryPrefix(archive));
    if (name == platform::ExtractFileName(archive) ||
        name == platform::ExtractFileName(TVolumeSetStaging::LockName(archive)) || name.rfind(prefix, 0) == 0)
        return true;
    // A numbered volume holds its number: each run of digits in the name is
    // tried as one.
    for (size_t at = name.find_first_of("0123456789"); at != std::string::npos;
         at = name.find_first_of("0123456789", at)) {
        const size_t end = std::min(name.find_first_not_of("0123456789", at), name.size());
        const std::string digits = name.substr(at, end - at);
        at = end;
        if (digits.size() > 6) continue;
        const int32_t number = std::stoi(digits);
        if (number < 1) continue;
        std::string volume = archive;
        zip.GetVolumeFileName(volume, number - 1, false);
        if (platform::ExtractFileName(volume) == name) return true;
    }
    return false;
}

std::string DefaultSetName(const std::string& source, TSetNaming naming) {
    const std::string ext = SetExtension(naming);
    if (!platform::DirectoryExists(source)) return platform::ChangeFileExt(source, ext);
    std::string folder = platform::ExcludeTrailingPathDelimiter(source);
    const std::string leaf = platform::ExtractFileName(folder);
    // ".", ".." and the like name no folder by themselves.
    if (leaf.empty() || leaf == "." || leaf == "..")
        folder = platform::ExcludeTrailingPathDelimiter(platform::ExpandFileName(source));
    return folder + ext;
}
