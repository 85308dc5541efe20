// Publishing a set's new files as one step, with a record that lets the next
// command finish or undo a step a kill interrupted (see SetPublication.h).
//
// The record is written under a temporary name, flushed and renamed into
// place before any file of the set is touched, so it is whole wherever it is
// found. After it: every old file gets a hidden hard link (where the file
// system has none, it is renamed aside instead), the temporaries are renamed
// to their names, the old files the new set does not replace are removed,
// and last the hidden links and the record go. Resolving a record looks at
// what stands where, by inode, so it may be repeated after any interruption
// of its own.
#include "volumes/SetPublication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "volumes/VolumeStaging.h"

namespace {

constexpr const char* kRecordHeader = "arkiva publication 1";

struct TIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TIdentity&) const = default;
};

struct TNewEntry {
    TIdentity Id;
    std::string Temp, Final;
};

struct TOldEntry {
    TIdentity Id;
    std::string Final, Backup;
    bool Replaced = false; // a new file takes its name
};

struct TRecord {
    std::vector<TNewEntry> New;
    std::vector<TOldEntry> Old;
    bool Back = false; // the step failed: it is undone, whatever is there
};

// The entry at name itself (a link is not followed).
bool IdentityOf(const std::string& name, TIdentity& id, bool* folder = nullptr) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return false;
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (folder) *folder = S_ISDIR(st.st_mode);
    return true;
}

bool Holds(const std::string& name, const TIdentity& id) {
    TIdentity there;
    return IdentityOf(name, there) && there == id;
}

std::string Escape(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool Unescape(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return false;
        const std::string digits = s.substr(i + 1, 2);
        if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        out += static_cast<char>(std::stoi(digits, nullptr, 16));
        i += 2;
    }
    return true;
}

std::string Text(const TRecord& r) {
    std::ostringstream out;
    out << kRecordHeader << "\n";
    for (const TNewEntry& e : r.New)
        out << "new " << e.Id.Device << " " << e.Id.Inode << " " << Escape(e.Temp) << " " << Escape(e.Final) << "\n";
    for (const TOldEntry& e : r.Old)
        out << "old " << e.Id.Device << " " << e.Id.Inode << " " << Escape(e.Final) << " " << Escape(e.Backup) << " "
            << (e.Replaced ? 1 : 0) << "\n";
    if (r.Back) out << "back\n";
    out << "end\n";
    return out.str();
}

bool Parse(const std::string& text, TRecord& r) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kRecordHeader) return false;
    bool ended = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "end") {
            ended = true;
            break;
        }
        if (kind == "back") {
            r.Back = true;
            continue;
        }
        std::string a, b;
        TIdentity id;
        if (!(words >> id.Device >> id.Inode >> a >> b)) return false;
        if (kind == "new") {
            TNewEntry e{id, {}, {}};
            if (!Unescape(a, e.Temp) || !Unescape(b, e.Final)) return false;
            r.New.push_back(e);
        } else if (kind == "old") {
            int replaced = 0;
            if (!(words >> replaced)) return false;
            TOldEntry e{id, {}, {}, replaced != 0};
            if (!Unescape(a, e.Final) || !Unescape(b, e.Backup)) return false;
            r.Old.push_back(e);
        } else {
            return false;
        }
    }
    return ended;
}

[[noreturn]] void Fail(const char* what, const std::string& name, int error) {
    throw EInOutError(std::string("Cannot ") + what + " file \"" + name + "\". " + std::strerror(error));
}

// Every folder the step touches.
std::set<std::string> Folders(const TRecord& r, const std::string& recordName) {
    std::set<std::string> folders{platform::ExtractFilePath(recordName)};
    for (const TNewEntry& e : r.New) folders.insert(platform::ExtractFilePath(e.Final));
    for (const TOldEntry& e : r.Old) folders.insert(platform::ExtractFilePath(e.Final));
    return folders;
}

void FlushFolders(const std::set<std::string>& folders, bool flush) {
    if (!flush) return;
    for (const std::string& folder : folders)
        if (!platform::FlushFolder(folder)) Fail("write", folder, errno);
}

// The record, whole or not at all: written aside, flushed, renamed.
void WriteRecord(const std::string& archiveName, const TRecord& r, bool flush) {
    const std::string recordName = TSetPublication::RecordName(archiveName);
    const std::string text = Text(r);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TVolumeSetStaging::HiddenName(archiveName, platform::ExtractFilePath(recordName), ".tmp");
        fd = platform::OpenNewFile(temp);
        if (fd < 0 && errno != EEXIST) Fail("create", recordName, errno);
    }
    if (fd < 0) Fail("create", recordName, EEXIST);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         (!flush || ::fsync(fd) == 0);
    const int error = errno;
    ::close(fd);
    if (!written || !platform::RenameFile(temp, recordName)) {
        const int cause = written ? errno : error;
        platform::DeleteFile(temp);
        throw EInOutError("Cannot create file \"" + recordName + "\" (the record of the replacement of \"" +
                          archiveName + "\"). " + std::strerror(cause));
    }
    FlushFolders({platform::ExtractFilePath(recordName)}, flush);
}

// Undoes the step: each old file back at its name, each new one gone.
void RollBack(const TRecord& r) {
    for (const TNewEntry& e : r.New) {
        if (Holds(e.Temp, e.Id) && !platform::DeleteFile(e.Temp)) Fail("delete", e.Temp, errno);
        if (!Holds(e.Final, e.Id)) continue;
        const bool restored = std::any_of(r.Old.begin(), r.Old.end(), [&](const TOldEntry& o) {
            return o.Final == e.Final && Holds(o.Backup, o.Id);
        });
        // An old file's return replaces it; with none, it goes.
        if (!restored && !platform::DeleteFile(e.Final)) Fail("delete", e.Final, errno);
    }
    for (const TOldEntry& o : r.Old) {
        if (Holds(o.Final, o.Id)) continue;
        if (!Holds(o.Backup, o.Id)) Fail("restore", o.Final, ENOENT);
        if (!platform::RenameFile(o.Backup, o.Final)) Fail("restore", o.Final, errno);
    }
}

// Completes the step from wherever it stopped.
void RollForward(const TRecord& r) {
    for (const TNewEntry& e : r.New)
        if (Holds(e.Temp, e.Id) && !platform::RenameFile(e.Temp, e.Final)) Fail("create", e.Final, errno);
    for (const TOldEntry& o : r.Old)
        if (!o.Replaced && Holds(o.Final, o.Id) && !platform::DeleteFile(o.Final)) Fail("delete", o.Final, errno);
}

// The hidden links of the old files, then the record. A link that cannot
// be removed keeps the record, so that the next command on the set tries
// again rather than leaving a hidden copy nobody knows of.
void Finish(const std::string& archiveName, const TRecord& r, bool flush) {
    const std::string recordName = TSetPublication::RecordName(archiveName);
    FlushFolders(Folders(r, recordName), flush);
    bool left = false;
    for (const TOldEntry& o : r.Old)
        if (Holds(o.Backup, o.Id) && !platform::DeleteFile(o.Backup)) left = true;
    if (left) return;
    platform::DeleteFile(recordName);
    FlushFolders({platform::ExtractFilePath(recordName)}, flush);
}

bool WholeNewSet(const TRecord& r) {
    return std::all_of(r.New.begin(), r.New.end(),
                       [](const TNewEntry& e) { return Holds(e.Temp, e.Id) || Holds(e.Final, e.Id); });
}

// A file system without hard links (FAT) says so in one of these ways.
bool NoHardLinks(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK || error == EXDEV ||
           error == ENOSYS;
}

} // namespace

std::string TSetPublication::RecordName(const std::string& archiveName) {
    return TVolumeSetStaging::HiddenName(archiveName, platform::ExtractFilePath(archiveName), "", "journal");
}

bool TSetPublication::Pending(const std::string& archiveName) {
    return platform::FileExists(RecordName(archiveName));
}

void TSetPublication::Publish(const std::string& archiveName, const std::vector<TPublishedFile>& files,
                              const std::vector<std::string>& drops, bool flush) {
    if (files.empty() && drops.empty()) return;
    TRecord r;
    std::set<std::string> finals;
    for (const TPublishedFile& f : files) {
        TNewEntry e{{}, platform::ExpandFileName(f.Temp), platform::ExpandFileName(f.Final)};
        if (!IdentityOf(e.Temp, e.Id)) Fail("create", e.Final, errno);
        finals.insert(e.Final);
        r.New.push_back(e);
    }
    std::set<std::string> seen;
    auto old = [&](const std::string& given, bool replaced) {
        const std::string name = platform::ExpandFileName(given);
        if (!seen.insert(name).second) return;
        TOldEntry o;
        bool folder = false;
        if (!IdentityOf(name, o.Id, &folder)) return;
        // What cannot be replaced is found before anything is.
        if (folder) Fail("create", name, EISDIR);
        o.Final = name;
        o.Replaced = replaced;
        o.Backup = TVolumeSetStaging::HiddenName(archiveName, platform::ExtractFilePath(name), ".old");
        r.Old.push_back(o);
    };
    for (const TNewEntry& e : r.New) old(e.Final, true);
    for (const std::string& d : drops) old(d, finals.count(platform::ExpandFileName(d)) != 0);

    WriteRecord(archiveName, r, flush);
    const std::set<std::string> folders = Folders(r, RecordName(archiveName));
    try {
        for (const TOldEntry& o : r.Old) {
            if (::link(o.Final.c_str(), o.Backup.c_str()) == 0) continue;
            const int error = errno;
            if (!NoHardLinks(error) || !platform::RenameFile(o.Final, o.Backup))
                Fail(o.Replaced ? "replace" : "delete", o.Final, error);
        }
        FlushFolders(folders, flush);
        RollForward(r);
        FlushFolders(folders, flush);
    } catch (...) {
        // Said in the record first, so that a kill while undoing it still
        // ends undone.
        r.Back = true;
        try {
            WriteRecord(archiveName, r, flush);
            RollBack(r);
            Finish(archiveName, r, flush);
        } catch (...) {
            // The record stays; the next command on the set undoes the rest.
        }
        throw;
    }
    Finish(archiveName, r, flush);
}

bool TSetPublication::Resolve(const std::string& archiveName) {
    const std::string recordName = RecordName(archiveName);
    if (!platform::FileExists(recordName)) return false;
    std::string text;
    {
        const int fd = ::open(recordName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) Fail("open", recordName, errno);
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
    }
    TRecord r;
    if (!Parse(text, r))
        throw EInOutError("The record \"" + recordName + "\" of an interrupted replacement of \"" + archiveName +
                          "\" cannot be read; the set's files were left as they are");
    try {
        bool done = false;
        if (!r.Back && WholeNewSet(r)) {
            try {
                RollForward(r);
                done = true;
            } catch (const std::exception&) {
                // What cannot be finished is undone: the old files are all
                // still there, at their names or beside them.
            }
        }
        if (!done) RollBack(r);
        Finish(archiveName, r, true);
    } catch (const std::exception& e) {
        throw EInOutError("An interrupted replacement of \"" + archiveName + "\" cannot be completed or undone: " +
                          e.what());
    }
    return true;
}
