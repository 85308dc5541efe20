// qvt: split, merge, list and test volume sets from a terminal or a script,
// driving the archiver exactly as the window does.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "archiver/Arkiva.h"
#include "archiver/SharedSettings.h"
#include "archiver/SplitSources.h"
#include "cli/CliArchiver.h"
#include "cli/Commands.h"
#include "cli/Escape.h"
#include "cli/Options.h"
#include "cli/Passwords.h"
#include "cli/Progress.h"
#include "cli/RecoveryCommands.h"
#include "cli/Signals.h"
#include "cli/SplitSize.h"
#include "cli/TerminalDialogs.h"
#include "container/DirManager.h"
#include "container/ItemMetadata.h"
#include "container/ZipRecords.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "sets/ProtectSet.h"
#include "sets/SplitSet.h"

namespace cli {
namespace {

void HookProgress(CliArchiver& zip, ProgressLine& progress) {
    zip.OnOverallProgress = [&progress](TAKBaseArchiver*, double percent, TAKProcessOperation, TAKProgressPhase,
                                        bool& cancel) {
        progress.Update(percent);
        if (g_interrupted) cancel = true;
    };
}

// The path with its links resolved as far as it exists.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : p.string();
}

// What a split of folders or several names stores. The names given must
// not be files of the set itself; inside a folder given, the set's files
// are passed over. What is not stored is said.
TSplitSources CollectSources(const CliArchiver& zip, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (platform::FileExists(name) && IsFileOfSet(zip, platform::ExpandFileName(name)))
            throw UsageError{"the archive would replace " + name + "; name another one with -o"};
    TSplitSources sources;
    try {
        sources = CollectSplitSources(names, [&zip](const std::string& path) { return IsFileOfSet(zip, path); });
    } catch (const ESourceConflict& e) {
        throw UsageError{e.Message() + "; split them into sets of their own"};
    }
    for (const std::string& skipped : sources.Skipped) Say(skipped);
    return sources;
}

int64_t TotalUncompressed(CliArchiver& zip) {
    int64_t total = 0;
    const TAKDirArray& list = zip.DirManager()->CurrentList;
    for (int32_t i = 0; i < list.GetCount(); ++i) total += ItemUncompressedSize(list.ItemAt(i));
    return total;
}

// A -d folder that a failed merge created and left without a file goes
// again: the folders above it that it created with it too.
class CreatedFolder {
public:
    explicit CreatedFolder(const std::string& dir) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path p = fs::path(platform::ExcludeTrailingPathDelimiter(dir));
        while (!p.empty() && !fs::exists(fs::symlink_status(p, ec))) {
            top_ = p;
            if (p == p.parent_path()) break;
            p = p.parent_path();
        }
    }
    ~CreatedFolder() {
        namespace fs = std::filesystem;
        if (keep_ || top_.empty()) return;
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(top_, ec))) return;
        // Folders only (those of directory items among them); any file,
        // link or other entry keeps the whole tree.
        for (fs::recursive_directory_iterator it(top_, ec), end; !ec && it != end; it.increment(ec))
            if (!it->is_directory(ec) || it->is_symlink(ec)) return;
        if (!ec) fs::remove_all(top_, ec);
    }
    CreatedFolder(const CreatedFolder&) = delete;
    CreatedFolder& operator=(const CreatedFolder&) = delete;
    void Keep() { keep_ = true; }

private:
    std::filesystem::path top_;
    bool keep_ = false;
};

// The item merge --stdout writes: --item's, else the set's one file.
int32_t ItemForStdout(CliArchiver& zip, const Args& a, const std::string& archive) {
    const TAKDirArray& list = zip.DirManager()->CurrentList;
    if (const auto wanted = a.Get("item")) {
        for (int32_t i = 0; i < list.GetCount(); ++i)
            if (list.ItemAt(i).StoredName == *wanted) return i;
        throw std::runtime_error(archive + ": no item named " + *wanted);
    }
    int32_t found = -1, files = 0;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        if ((list.ItemAt(i).Header.ExternalAttributes & faDirectory) == 0 && !list.ItemAt(i).StoredName.ends_with('/')) {
            found = i;
            ++files;
        }
    if (files != 1)
        throw std::runtime_error(archive + " holds " + std::to_string(files) + " files; name one with --item");
    return found;
}

// merge --stdout: the one item into standard output, checked at its end. What
// was written before a failed check cannot be taken back (as with gzip -dc):
// the exit status says it.
int MergeToStdout(CliArchiver& zip, const Args& a, const std::string& archive, const std::string& damage) {
    const int32_t index = ItemForStdout(zip, a, archive);
    const TDirItem& item = zip.DirManager()->CurrentList.ItemAt(index);
    const std::string name = item.StoredName;
    ProgressLine progress(!a.Has("quiet"), "merge", ItemUncompressedSize(item));
    HookProgress(zip, progress);
    // Ctrl-C stops inside the item, at its next block.
    zip.ProgressEnabled = true;
    TPipeStream out(STDOUT_FILENO, "standard output");
    std::optional<std::string> failure;
    try {
        zip.Cancelled = false;
        zip.ExtractItemToStream(index, out);
        if (zip.SkipCurrentFile) failure = "\"" + name + "\" was not extracted: no valid password";
    } catch (const std::exception& e) {
        failure = name + ": " + e.what();
    }
    const bool written = !failure && !zip.Cancelled && out.Position() == ItemUncompressedSize(item);
    zip.CloseArchive();
    if (!written && (g_interrupted || zip.Cancelled)) {
        progress.Finish(false);
        return ExitInterrupted;
    }
    progress.Finish(!failure && damage.empty());
    if (failure) Say(*failure);
    if (!damage.empty()) Say(damage);
    return failure || !damage.empty() ? ExitFailed : ExitOk;
}

} // namespace

int Split(const Args& a) {
    if (a.positional.empty()) throw UsageError{"split takes FILE, DIR... or -"};
    const std::string given = a.positional.front();
    // "-": standard input, read to its end.
    const bool piped = given == "-";
    // Folders and several names: one set that holds them all, under their
    // paths. One file named alone is stored by itself, as ever.
    const bool tree = !piped && (a.positional.size() > 1 || platform::DirectoryExists(given));
    if (std::count(a.positional.begin(), a.positional.end(), "-") > 0 && a.positional.size() > 1)
        throw UsageError{"standard input (-) goes alone"};
    if (tree && a.Has("name")) throw UsageError{"--name goes with one FILE or -"};
    if (piped && !a.Has("output")) throw UsageError{"split - needs -o ARCHIVE"};
    const TSetNaming naming = ParseNaming(a);
    const std::string file = piped ? given : platform::ExpandFileName(given);
    const TSizeRequest sizeRequest = SizeRequest(a, piped);
    const int level = a.Has("level") ? ParseLevel(*a.Get("level")) : 0;
    const std::string shown = a.Has("output") ? *a.Get("output") : DefaultSetName(given, naming);
    std::string archive = platform::ExpandFileName(shown);
    if (naming == snZip && platform::AnsiLowerCase(platform::ExtractFileExt(archive)) != ".zip")
        throw UsageError{"--names zip needs an ARCHIVE ending in .zip, beside which readers look for its volumes"};
    // The stored name: --name, else the file's own, else (for standard input)
    // the archive's without its extension.
    std::string itemName = a.Has("name") ? *a.Get("name")
                           : piped       ? platform::ChangeFileExt(platform::ExtractFileName(archive), "")
                                         : std::string();
    if (a.Has("name") || piped) {
        while (!itemName.empty() && itemName.front() == '/') itemName.erase(0, 1);
        if (itemName.empty() || itemName.back() == '/' || itemName.size() > 0xFFFF)
            throw UsageError{"unusable item name \"" + itemName + "\"; give one with --name"};
    }
    if (a.Has("recovery") && !RecoveryAmountProblem(*a.Get("recovery")).empty())
        throw UsageError{RecoveryAmountProblem(*a.Get("recovery"))};

    CliArchiver zip;
    ApplyWindowSettings(zip);
    ApplySetNaming(zip, naming);
    zip.SetFileName(archive);
    // The sources first, before anything of a set is made or touched.
    std::optional<TSplitSources> sources;
    if (tree) sources = CollectSources(zip, a.positional);
    const std::optional<std::string> password = ResolvePassword(a);
    if (g_interrupted) return ExitInterrupted;
    zip.SetCompressionMode(level);
    if (password) zip.SetPassword(*password);
    zip.SetEncryptionMethod(ParseEncryption(a, password.has_value()));
    // What the set will hold, to size its volumes by; nothing for a stream.
    int64_t sourceBytes = -1;
    std::vector<TAKNewItemSize> items;
    if (tree) {
        sourceBytes = sources->Bytes;
        for (const TSplitSource& s : sources->Items)
            items.push_back({s.Folder ? 0 : s.Size, static_cast<int64_t>(s.StoredName.size())});
    }
    if (!piped && !tree) {
        // The file must be there, readable, and have content (a device such
        // as /dev/zero or a pipe only streams: "-" reads those).
        if (!platform::FileExists(file) || platform::IsStreamOnlyFile(file)) throw EAKException(33, nullptr, {file});
        try {
            TFileStream readable(file, fmOpenRead | fmShareDenyNone);
            sourceBytes = readable.Size(); // a block device's too
        } catch (const Exception&) {
            throw EAKException(33, nullptr, {file});
        }
        items.push_back({sourceBytes, static_cast<int64_t>(a.Has("name") ? itemName.size()
                                                                         : platform::ExtractFileName(file).size())});
    }
    const int64_t volumeSize = VolumeSize(a, sizeRequest, zip, sourceBytes, items);
    if (!piped && !tree) {
        // The file must not be one of the set's files (the archive itself or
        // a numbered volume), under any spelling of its path or as a link to it.
        const std::string source = Canonical(file);
        const std::string set = platform::IncludeTrailingPathDelimiter(Canonical(platform::ExtractFilePath(archive))) +
                                platform::ExtractFileName(archive);
        const int64_t volumes =
            std::min<int64_t>(std::max<int64_t>(sourceBytes, 0) / volumeSize + 2, 99999);
        for (int64_t n = -1; n < volumes; ++n) {
            std::string name = set;
            zip.GetVolumeFileName(name, static_cast<int32_t>(n), false);
            if (name == source || platform::SameFile(name, source))
                throw UsageError{"the archive would replace " + file + "; name another one with -o"};
        }
    }
    const int64_t sourceSize = sourceBytes;
    ProgressLine progress(!a.Has("quiet"), "split", sourceSize);
    // A tree's progress goes by its files' bytes, not by the count of its
    // items: one large file among many small ones is most of the work.
    std::map<std::string, int64_t> sizes;
    if (tree)
        for (const TSplitSource& s : sources->Items) sizes[s.Path] = s.Size;
    int64_t finished = 0;
    zip.OnFileProgress = [&sizes, &finished](TAKBaseArchiver*, const std::string& name, double, TAKProcessOperation,
                                             TAKProgressPhase phase, bool&) {
        if (phase == ppEnd && sizes.count(name)) finished += sizes[name];
    };
    zip.OnOverallProgress = [&, piped, tree](TAKBaseArchiver*, double percent, TAKProcessOperation, TAKProgressPhase,
                                             bool& cancel) {
        if (piped) progress.UpdateBytes(static_cast<int64_t>(zip.FileProgressPosition));
        else if (tree)
            progress.Update(static_cast<double>((finished + zip.FileProgressPosition) * 100 /
                                                std::max<long double>(static_cast<long double>(sources->Bytes), 1)));
        else progress.Update(percent);
        if (g_interrupted) cancel = true;
    };
    // The file's name is the add's mask: a name with "*" or "?" in it (legal
    // here) also matches its neighbours, which must not come along.
    if (!tree)
        zip.OnConfirmProcessFile = [&file](TAKBaseArchiver*, const std::string& name, TAKProcessOperation,
                                           bool& confirm) { confirm = name == file; };
    if (!piped && a.Has("name"))
        zip.OnStoreFile = [&itemName](TAKBaseArchiver*, std::string& name, uint32_t&, std::string&,
                                      const std::string&) { name = itemName; };
    // A set of many files is whole or not at all: the first file that fails
    // ends the split.
    zip.AbortOnFailure = tree;

    TPipeStream input(STDIN_FILENO, "standard input");
    sets::TSplitSetJob job;
    job.Archive = archive;
    job.VolumeSize = volumeSize;
    int64_t splitBytes = sourceSize;
    job.Add = [&](TAKBaseArchiver&) {
        if (piped) {
            zip.AddStream(input, itemName, "standard input");
            if (zip.DirManager() && zip.DirManager()->CurrentList.GetCount() == 1) {
                splitBytes = ItemUncompressedSize(zip.DirManager()->CurrentList.ItemAt(0));
                progress.SetTotal(splitBytes);
            }
        } else if (tree) {
            zip.AddNamedFiles(sources->Named());
        } else {
            zip.SetBaseDir(platform::ExtractFilePath(file));
            zip.AddFiles(file, 10431, "");
        }
    };
    if (const auto amount = a.Get("recovery")) job.Recovery = ParseRecoveryAmount(*amount);
    // Each recovery file within the size, as the volumes are (a stream can
    // outgrow the room kept for them).
    if (sizeRequest.Parts == 0) job.RecoveryLimit = sizeRequest.Limit;
    // Stored files fill at least this many volumes.
    if (!piped && level == 0) job.LeastVolumes = std::max<int64_t>(sourceSize / volumeSize, 1);
    // A set of many files is published only with every one of them.
    if (tree) job.ExpectedItems = static_cast<int32_t>(sources->Items.size());
    if (tree)
        for (const TSplitSource& s : sources->Items) job.Sources.push_back(s.Path);
    else if (!piped)
        job.Sources.push_back(file);
    job.ConfirmReplace = [&a] { return a.Has("force"); };
    std::optional<ProgressLine> protecting;
    job.RecoveryProgress = [&](double percent) {
        if (!protecting) {
            progress.Finish(true);
            protecting.emplace(!a.Has("quiet"), "protect", splitBytes);
        }
        protecting->Update(percent);
    };
    job.Stop = [] { return g_interrupted != 0; };
    sets::TSplitSetResult result;
    try {
        result = sets::SplitSet(zip, job);
    } catch (...) {
        (protecting ? *protecting : progress).Finish(false);
        if (g_interrupted) return ExitInterrupted;
        throw;
    }
    ProgressLine& shownLine = protecting ? *protecting : progress;
    switch (result.Outcome) {
    case sets::TSplitOutcome::Done:
        // Published: a signal that came meanwhile changed nothing of that.
        shownLine.Finish(true);
        if (!result.RecoveryProblem.empty()) {
            // The set itself stands; only its protection is missing.
            Say(result.RecoveryProblem);
            Say("the set was written, but without recovery volumes");
            return ExitFailed;
        }
        return ExitOk;
    case sets::TSplitOutcome::Declined:
        shownLine.Finish(false);
        Say(shown + " exists; use --force to replace it");
        return ExitFailed;
    case sets::TSplitOutcome::Cancelled:
        shownLine.Finish(false);
        return ExitInterrupted;
    case sets::TSplitOutcome::NothingStored:
        break;
    }
    shownLine.Finish(false);
    if (g_interrupted || zip.Cancelled) return ExitInterrupted;
    Say(zip.Failures.empty() ? "nothing was stored from " + file : zip.Failures.back().message);
    return ExitFailed;
}

int Merge(const Args& a) {
    const std::string archive = OnePositional(a, "ARCHIVE");
    const bool toStdout = a.Has("stdout");
    if (toStdout && a.Has("dir")) throw UsageError{"-c and -d exclude each other"};
    if (a.Has("item") && !toStdout) throw UsageError{"--item goes with -c"};
    const std::optional<std::string> password = ResolvePassword(a);
    const std::string dir = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(a.Get("dir").value_or(".")));
    std::optional<CreatedFolder> created;
    if (!toStdout) created.emplace(dir);
    RepairBeforeReading(archive, password ? &*password : nullptr, a.Has("quiet"), g_interrupted);

    CliArchiver zip;
    ApplyWindowSettings(zip);
    if (password) zip.SetPassword(*password);
    zip.SetFileName(archive);
    zip.OpenArchive(fmOpenRead | fmShareDenyNone);
    const std::string damage = CheckDirectory(zip, archive);
    if (toStdout) return MergeToStdout(zip, a, archive, damage);
    zip.IgnoreFailures = !damage.empty();
    const int32_t total = zip.DirManager()->CurrentList.GetCount();
    ProgressLine progress(!a.Has("quiet"), "merge", TotalUncompressed(zip));
    HookProgress(zip, progress);
    zip.SetBaseDir(dir);
    // The error that ended the merge, when no item's failure did.
    std::optional<std::string> stopped;
    try {
        zip.ExtractFiles("*.*", 10431, "");
    } catch (const std::exception& e) {
        if (!g_interrupted && !zip.Aborted) stopped = zip.Current ? *zip.Current + ": " + e.what() : e.what();
    }
    zip.CloseArchive();
    const int32_t missing = std::max<int32_t>(total - zip.Extracted, 0);
    const bool done = missing == 0 && zip.Failures.empty() && zip.Skipped.empty() && !stopped && damage.empty();
    // Every file is in place: a signal that came after it changed nothing.
    if (!done && (g_interrupted || zip.Cancelled)) {
        progress.Finish(false);
        return ExitInterrupted;
    }
    progress.Finish(done);
    for (const CliArchiver::Failure& f : zip.Failures) Say(f.item + ": " + f.message);
    if (stopped) Say(*stopped);
    for (const std::string& name : zip.Skipped) Say("\"" + name + "\" was not extracted: no valid password");
    if (missing > 0) Say(std::to_string(missing) + " of " + std::to_string(total) + " items were not extracted");
    if (!damage.empty()) Say(damage);
    if (done) created->Keep();
    return done ? ExitOk : ExitFailed;
}

int Test(const Args& a) {
    const std::string archive = OnePositional(a, "ARCHIVE");
    const std::optional<std::string> password = ResolvePassword(a);
    RepairBeforeReading(archive, password ? &*password : nullptr, true, g_interrupted);
    CliArchiver zip;
    ApplyWindowSettings(zip);
    if (password) zip.SetPassword(*password);
    zip.SetFileName(archive);
    zip.OpenArchive(fmOpenRead | fmShareDenyNone);
    const std::string damage = CheckDirectory(zip, archive);
    // Ctrl-C stops inside a large item too, at its next block.
    zip.ProgressEnabled = true;
    // Progress over all the items' bytes, drawn on a terminal; each item's
    // line is printed in its place.
    ProgressLine progress(!a.Has("quiet"), "test", TotalUncompressed(zip));
    const long double total = std::max<long double>(static_cast<long double>(TotalUncompressed(zip)), 1);
    long double before = 0; // the bytes of the items tested so far
    zip.OnOverallProgress = [&](TAKBaseArchiver*, double, TAKProcessOperation, TAKProgressPhase, bool& cancel) {
        progress.Update(static_cast<double>((before + zip.FileProgressPosition) / total * 100));
        if (g_interrupted) cancel = true;
    };
    const int32_t count = zip.DirManager()->CurrentList.GetCount();
    int failed = 0;
    // The failures go to standard error too, one line each, after the item's name.
    std::vector<std::string> errors;
    for (int32_t i = 0; i < count && !g_interrupted; ++i) {
        const std::string name = zip.DirManager()->CurrentList.ItemAt(i).StoredName;
        const std::string shown = EscapeForTerminal(name);
        // Testing writes nothing.
        TNullStream sink;
        const int64_t itemBytes = ItemUncompressedSize(zip.DirManager()->CurrentList.ItemAt(i));
        struct Advance {
            long double& before;
            int64_t bytes;
            ~Advance() { before += static_cast<long double>(bytes); }
        } advance{before, itemBytes};
        try {
            zip.Cancelled = false;
            zip.ExtractItemToStream(i, sink);
            if (g_interrupted) break;
            if (zip.SkipCurrentFile) {
                ++failed;
                progress.Clear();
                std::printf("SKIPPED %s: no valid password\n", shown.c_str());
                errors.push_back("\"" + name + "\" was not tested: no valid password");
            } else {
                progress.Clear();
                std::printf("OK      %s\n", shown.c_str());
            }
        } catch (const std::exception& e) {
            // A platform error (a truncated volume, for one) fails this item only.
            ++failed;
            progress.Clear();
            std::printf("FAILED  %s: %s\n", shown.c_str(), EscapeForTerminal(e.what()).c_str());
            errors.push_back(name + ": " + e.what());
        }
    }
    zip.CloseArchive();
    progress.Clear();
    if (g_interrupted) return ExitInterrupted;
    std::printf("%d item%s tested, %d failed\n", count, count == 1 ? "" : "s", failed);
    std::fflush(stdout);
    for (const std::string& e : errors) Say(e);
    if (!damage.empty()) Say(damage);
    return failed || !damage.empty() ? ExitFailed : ExitOk;
}

int Protect(const Args& a) {
    const std::string amount = a.Get("recovery").value_or("1");
    if (!RecoveryAmountProblem(amount).empty()) throw UsageError{RecoveryAmountProblem(amount)};
    return ProtectSet(OnePositional(a, "ARCHIVE"), amount, a.Has("quiet"), g_interrupted);
}

int Repair(const Args& a) { return RepairCommand(OnePositional(a, "ARCHIVE"), a.Has("quiet"), g_interrupted); }

} // namespace cli

namespace {

constexpr const char* kProgramTitle = "QVT Zedidoru v.0.1.2";

} // namespace

int main(int argc, char** argv) {
    using namespace cli;
    std::setlocale(LC_ALL, "");
    SetDialogs(std::make_shared<TerminalDialogs>());
    InstallSignalHandlers();
    try {
        const Args a = Parse(argc, argv);
        if (a.Has("help")) {
            PrintHelp();
            return ExitOk;
        }
        if (a.Has("version")) {
            TArkiva zip;
            std::printf("%s\narchiver %s\n", kProgramTitle, zip.CurrentVersion().c_str());
            return ExitOk;
        }
        return a.command->run(a);
    } catch (const UsageError& e) {
        // getopt has named a wrong option already.
        if (!e.message.empty()) Say(e.message);
        PrintSynopsis(stderr);
        std::fputs("Try 'qvt --help'.\n", stderr);
        return ExitUsage;
    } catch (const std::exception& e) {
        Say(e.what());
        return g_interrupted ? ExitInterrupted : ExitFailed;
    }
}
