// qvt: split, merge, list and test volume sets from a terminal or a script,
// driving the archiver exactly as the window does.
#include <algorithm>
#include <cinttypes>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/WindowSettings.h"
#include "archiver/Arkiva.h"
#include "cli/Escape.h"
#include "cli/Progress.h"
#include "cli/TerminalDialogs.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "primitives/AKAes.h"

namespace {

constexpr const char* kProgramTitle = "QVT Zedidoru v.0.1.2";

enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitInterrupted = 130 };

volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int) {
    g_interrupted = 1;
}

void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // A closed terminal ends a split like Ctrl-C: rolled back, nothing left.
    // A signal ignored on entry (nohup, a background job) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

struct UsageError {
    std::string message;
};

const char* const kUsage =
    "Usage: qvt COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  split FILE [-s SIZE] [-o ARCHIVE] [-l LEVEL] [-p PASSWORD [--encryption E]] [-f] [-q]\n"
    "      Cut FILE into volumes of SIZE (MiB, or with a K, M or G suffix; at least 64K;\n"
    "      default 700M): ARCHIVE_001.qvt, ARCHIVE_002.qvt, ..., ARCHIVE.qvt. ARCHIVE\n"
    "      defaults to FILE with the extension \".qvt\". LEVEL 0-9 (0: stored, the default).\n"
    "      The set is built under temporary names and appears only once it is whole.\n"
    "      An existing ARCHIVE is replaced only with -f (--force): its whole set then\n"
    "      gives way to the new one. With -p the file is encrypted with AES-256 (E: aes256,\n"
    "      the default, aes192, aes128) or with the traditional ZIP cipher (zipcrypto),\n"
    "      which is weak and only for readers that know no AES.\n"
    "  merge ARCHIVE [-d DIR] [-p PASSWORD] [-q]\n"
    "      Join the set of ARCHIVE back into DIR (default: the current folder).\n"
    "  list ARCHIVE\n"
    "      One line per item: size, packed size, method, cipher, date and time, CRC-32, name.\n"
    "  test ARCHIVE [-p PASSWORD]\n"
    "      Read and check every item (size, CRC-32, AES authentication code) without\n"
    "      writing anything.\n"
    "\n"
    "  An archive whose directory had to be rebuilt from its local headers is damaged:\n"
    "  list warns, test and merge do what they can and fail. Control characters in\n"
    "  names are shown as C escapes (\\n, \\x1b, ...).\n"
    "\n"
    "  -f          replace an existing set (split)\n"
    "  -q          no progress line\n"
    "  --          end of options: a name beginning with \"-\" follows\n"
    "  --help      this text (also after a command)\n"
    "  --version   the program's and the archiver's version\n"
    "\n"
    "Exit status: 0 done, 1 the operation failed or did not do all of its work,\n"
    "2 wrong command line, 130 interrupted.\n";

// The window's archiver, remembering what became of the items: the failures
// given up on (answered Ignore, or Abort, which ends the operation with its own
// error; a retried item that then succeeds is no failure), the encrypted items
// without a password, and how many items were written.
class CliArchiver : public TArkiva {
public:
    struct Failure {
        std::string item, message;
    };
    std::vector<Failure> Failures;
    std::vector<std::string> Skipped;
    // The item being extracted, while one is.
    std::optional<std::string> Current;
    int32_t Extracted = 0;
    bool Aborted = false;
    // Failing items are passed over without a question: an archive known to
    // be damaged gives what passes its checks.
    bool IgnoreFailures = false;

    void DoOnProcessFileFailure(const std::string& FileName, TAKProcessOperation Operation, int32_t NativeError,
                                int32_t ErrorCode, const std::string& ErrorMessage, TAKAction& Action) override {
        if (IgnoreFailures) Action = fxaIgnore;
        else TArkiva::DoOnProcessFileFailure(FileName, Operation, NativeError, ErrorCode, ErrorMessage, Action);
        if (Action == fxaRetry) return;
        Failures.push_back({FileName, ErrorMessage});
        if (Action == fxaAbort) Aborted = true;
        Current.reset();
    }
    void DoOnPassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile) override {
        TArkiva::DoOnPassword(FileName, NewPassword, SkipFile);
        if (SkipFile) Skipped.push_back(FileName);
    }
    void DoOnFileProgress(const std::string& FileName, double Progress, TAKProcessOperation Operation,
                          TAKProgressPhase Phase, bool& Cancel) override {
        // The item loop passes Cancelled itself, which the default answer clears.
        const bool cancelled = Cancelled;
        TArkiva::DoOnFileProgress(FileName, Progress, Operation, Phase, Cancel);
        if (Phase == ppStart) Current = FileName;
        if (Phase == ppEnd) {
            if (!SkipCurrentFile && !cancelled) ++Extracted;
            Current.reset();
        }
    }
};

// Says line on standard error after "qvt: ", with whatever names it holds
// made harmless for the terminal.
void Say(const std::string& line) {
    std::fprintf(stderr, "qvt: %s\n", EscapeForTerminal(line).c_str());
}

// An archive whose directory had to be rebuilt from its local headers is
// damaged, whatever the rebuild found (one where it found nothing does not
// open). Returns the damage to report, empty when the directory was read
// whole.
std::string CheckDirectory(CliArchiver& zip, const std::string& archive) {
    const std::string damage = zip.DirManager() ? zip.DirManager()->Damage() : std::string();
    return damage.empty() ? damage : archive + ": " + damage;
}

struct Args {
    std::string command;
    std::vector<std::string> positional;
    std::optional<std::string> size, output, level, password, dir, encryption;
    bool quiet = false;
    bool force = false;
    bool help = false;
};

Args Parse(int argc, char** argv) {
    Args a;
    if (argc < 2) throw UsageError{"no command given"};
    a.command = argv[1];
    bool optionsEnd = false;
    for (int i = 2; i < argc; ++i) {
        const std::string s = argv[i];
        if (optionsEnd) {
            a.positional.push_back(s);
            continue;
        }
        auto value = [&](std::optional<std::string>& slot) {
            if (i + 1 >= argc) throw UsageError{"option " + s + " needs a value"};
            slot = argv[++i];
        };
        if (s == "--") optionsEnd = true; // a name that begins with "-" follows
        else if (s == "--help" || s == "-h") a.help = true;
        else if (s == "-q" || s == "--quiet") a.quiet = true;
        else if (s == "-f" || s == "--force") a.force = true;
        else if (s == "-s" || s == "--size") value(a.size);
        else if (s == "-o" || s == "--output") value(a.output);
        else if (s == "-l" || s == "--level") value(a.level);
        else if (s == "-p" || s == "--password") value(a.password);
        else if (s == "-d" || s == "--dir") value(a.dir);
        else if (s == "--encryption") value(a.encryption);
        else if (s.size() > 1 && s[0] == '-') throw UsageError{"unknown option " + s};
        else a.positional.push_back(s);
    }
    return a;
}

void Allow(const Args& a, const std::string& allowed) {
    auto check = [&](const std::optional<std::string>& v, char letter) {
        if (v && allowed.find(letter) == std::string::npos)
            throw UsageError{std::string("option -") + letter + " does not apply to " + a.command};
    };
    check(a.size, 's');
    check(a.output, 'o');
    check(a.level, 'l');
    check(a.password, 'p');
    check(a.dir, 'd');
    check(a.encryption, 'e');
    if (a.quiet && allowed.find('q') == std::string::npos) throw UsageError{"option -q does not apply to " + a.command};
    if (a.force && allowed.find('f') == std::string::npos) throw UsageError{"option -f does not apply to " + a.command};
    // An empty password would quietly mean no encryption at all.
    if (a.password && a.password->empty()) throw UsageError{"empty password"};
}

std::string OnePositional(const Args& a, const char* what) {
    if (a.positional.size() != 1) throw UsageError{std::string(a.command) + " takes one " + what};
    return a.positional[0];
}

// "100" (MiB), "64K", "700M", "4G"; at least 64 KiB.
int64_t ParseSize(const std::string& text) {
    if (text.empty()) throw UsageError{"empty size"};
    size_t used = 0;
    unsigned long long n = 0;
    try {
        n = std::stoull(text, &used);
    } catch (...) {
        throw UsageError{"bad size " + text};
    }
    const std::string suffix = text.substr(used);
    unsigned long long unit = 1ull << 20;
    if (suffix == "K" || suffix == "k") unit = 1ull << 10;
    else if (suffix == "M" || suffix == "m" || suffix.empty()) unit = 1ull << 20;
    else if (suffix == "G" || suffix == "g") unit = 1ull << 30;
    else throw UsageError{"bad size " + text};
    if (text[0] == '-' || n > (static_cast<unsigned long long>(INT64_MAX) / unit)) throw UsageError{"bad size " + text};
    const int64_t bytes = static_cast<int64_t>(n * unit);
    if (bytes < 65536) throw UsageError{"size " + text + " is below 64K"};
    return bytes;
}

int ParseLevel(const std::string& text) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '9') throw UsageError{"level must be 0 to 9"};
    return text[0] - '0';
}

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

// AES-256 unless --encryption says otherwise; it means nothing without -p.
TAKEncryptionMethod ParseEncryption(const Args& a) {
    if (!a.encryption) return emAES256;
    if (!a.password) throw UsageError{"option --encryption needs -p"};
    const std::string& e = *a.encryption;
    if (e == "aes256") return emAES256;
    if (e == "aes192") return emAES192;
    if (e == "aes128") return emAES128;
    if (e == "zipcrypto") return emTraditional;
    throw UsageError{"encryption must be aes256, aes192, aes128 or zipcrypto"};
}

int Split(const Args& a) {
    Allow(a, "solpfqe");
    const std::string given = OnePositional(a, "FILE");
    const std::string file = platform::ExpandFileName(given);
    const int64_t volumeSize = a.size ? ParseSize(*a.size) : int64_t(700) << 20;
    const int level = a.level ? ParseLevel(*a.level) : 0;
    const std::string shown = a.output ? *a.output : platform::ChangeFileExt(given, ".qvt");
    std::string archive = platform::ExpandFileName(shown);
    // The source first, before anything of a set is made or touched: it must
    // be there, readable, and have content (a device such as /dev/zero or a
    // pipe only streams).
    if (!platform::FileExists(file) || platform::IsStreamOnlyFile(file)) throw EAKException(33, nullptr, {file});
    try {
        TFileStream readable(file, fmOpenRead | fmShareDenyNone);
    } catch (const Exception&) {
        throw EAKException(33, nullptr, {file});
    }

    CliArchiver zip;
    ApplyWindowSettings(zip);
    zip.SetFileName(archive);
    // The file must not be one of the set's files (the archive itself or a
    // numbered volume), under any spelling of its path or as a link to it.
    const std::string source = Canonical(file);
    const std::string set = platform::IncludeTrailingPathDelimiter(Canonical(platform::ExtractFilePath(archive))) +
                            platform::ExtractFileName(archive);
    const int64_t volumes = std::min<int64_t>(std::max<int64_t>(platform::FileSize(file), 0) / volumeSize + 2, 99999);
    for (int64_t n = -1; n < volumes; ++n) {
        std::string name = set;
        zip.GetVolumeFileName(name, static_cast<int32_t>(n), false);
        if (name == source || platform::SameFile(name, source))
            throw UsageError{"the archive would replace " + file + "; name another one with -o"};
    }
    zip.SetCompressionMode(level);
    if (a.password) zip.SetPassword(*a.password);
    zip.SetEncryptionMethod(ParseEncryption(a));
    ProgressLine progress(!a.quiet, "split", platform::FileSize(file));
    HookProgress(zip, progress);
    // The file's name is the add's mask: a name with "*" or "?" in it (legal
    // here) also matches its neighbours, which must not come along.
    zip.OnConfirmProcessFile = [&file](TAKBaseArchiver*, const std::string& name, TAKProcessOperation,
                                       bool& confirm) { confirm = name == file; };

    // Set before the first volume is requested so its free-space check sees
    // the size this split uses.
    zip.SpanningOptions().SetCustomVolumeSize(volumeSize);
    zip.OpenArchive(fmCreate);
    // A set may be all that is left of a file: it is replaced only on
    // request. Asked with the set's lock held, so that no other split can
    // publish one in between.
    std::string last = archive;
    zip.GetVolumeFileName(last, -1, false);
    if (!a.force && platform::PathExists(last)) {
        zip.CloseArchive();
        Say(shown + " exists; use --force to replace it");
        return ExitFailed;
    }
    zip.SetBaseDir(platform::ExtractFilePath(file));
    // A split that does not come out whole is rolled back by the archiver:
    // its temporaries go, and whatever stood under the set's names stays.
    try {
        zip.AddFiles(file, 10431, "");
    } catch (...) {
        progress.Finish(false);
        zip.CloseArchive();
        if (g_interrupted) return ExitInterrupted;
        throw;
    }
    // Published once the file is in it (a late Ctrl-C changes nothing then).
    const bool stored = zip.DirManager() && zip.DirManager()->CurrentList.GetCount() == 1;
    zip.CloseArchive();
    progress.Finish(stored);
    if (stored) return ExitOk;
    if (g_interrupted || zip.Cancelled) return ExitInterrupted;
    Say(zip.Failures.empty() ? "nothing was stored from " + file : zip.Failures.back().message);
    return ExitFailed;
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

int Merge(const Args& a) {
    Allow(a, "dpq");
    const std::string archive = OnePositional(a, "ARCHIVE");
    const std::string dir = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(a.dir ? *a.dir : "."));
    CreatedFolder created(dir);

    CliArchiver zip;
    ApplyWindowSettings(zip);
    if (a.password) zip.SetPassword(*a.password);
    zip.SetFileName(archive);
    zip.OpenArchive(fmOpenRead | fmShareDenyNone);
    const std::string damage = CheckDirectory(zip, archive);
    zip.IgnoreFailures = !damage.empty();
    const int32_t total = zip.DirManager()->CurrentList.GetCount();
    ProgressLine progress(!a.quiet, "merge", TotalUncompressed(zip));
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
    if (g_interrupted || zip.Cancelled) {
        progress.Finish(false);
        return ExitInterrupted;
    }
    const int32_t missing = std::max<int32_t>(total - zip.Extracted, 0);
    const bool done = missing == 0 && zip.Failures.empty() && zip.Skipped.empty() && !stopped && damage.empty();
    progress.Finish(done);
    for (const CliArchiver::Failure& f : zip.Failures) Say(f.item + ": " + f.message);
    if (stopped) Say(*stopped);
    for (const std::string& name : zip.Skipped) Say("\"" + name + "\" was not extracted: no valid password");
    if (missing > 0) Say(std::to_string(missing) + " of " + std::to_string(total) + " items were not extracted");
    if (!damage.empty()) Say(damage);
    if (done) created.Keep();
    return done ? ExitOk : ExitFailed;
}

const char* MethodName(uint16_t method) {
    switch (method) {
    case 0: return "Stored";
    case 8: return "Deflate";
    case 9: return "Defl64";
    default: return "Other";
    }
}

int List(const Args& a) {
    Allow(a, "");
    const std::string archive = OnePositional(a, "ARCHIVE");
    CliArchiver zip;
    ApplyWindowSettings(zip);
    zip.SetFileName(archive);
    zip.OpenArchive(fmOpenRead | fmShareDenyNone);
    const std::string damage = CheckDirectory(zip, archive);
    std::printf("%12s %12s %-7s %-9s %-16s %-8s %s\n", "Size", "Packed", "Method", "Cipher", "Modified", "CRC-32",
                "Name");
    int64_t size = 0, packed = 0, count = 0;
    TAKArchiveItem rec;
    for (bool found = zip.FindFirst("*.*", rec, "", 10431); found; found = zip.FindNext(rec)) {
        const TDirItem& item = zip.DirManager()->CurrentList.ItemAt(rec.SearchRec.ItemIndex);
        const unsigned d = rec.LastModDate, t = rec.LastModTime;
        // An AES item shows its real method and its strength.
        TAKAesInfo aes;
        const bool isAes = item.Header.Method == AesMethod && FindAesInfo(item.ExtraBlocks, aes);
        const char* cipher = isAes                               ? AesStrengthName(aes.Strength)
                             : item.Header.Method == AesMethod ? "AES"
                             : rec.Encrypted                   ? "ZipCrypto"
                                                               : "-";
        std::printf("%12" PRId64 " %12" PRId64 " %-7s %-9s %04u-%02u-%02u %02u:%02u %08" PRIx32 " %s\n",
                    rec.UncompressedSize, rec.CompressedSize, MethodName(isAes ? aes.Method : item.Header.Method),
                    cipher, 1980 + (d >> 9),
                    (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, rec.Crc32,
                    EscapeForTerminal(item.StoredName).c_str());
        size += rec.UncompressedSize;
        packed += rec.CompressedSize;
        ++count;
    }
    std::printf("%12" PRId64 " %12" PRId64 " %" PRId64 " item%s\n", size, packed, count, count == 1 ? "" : "s");
    std::fflush(stdout);
    zip.CloseArchive();
    // What could be read is listed; that it may not be all is said.
    if (!damage.empty()) Say("warning: " + damage);
    return ExitOk;
}

// Takes the item's bytes and forgets them: testing writes nothing.
class NullStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override {
        pos_ += count;
        if (pos_ > size_) size_ = pos_;
        return count;
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        pos_ = origin == SeekOrigin::Begin ? offset : origin == SeekOrigin::Current ? pos_ + offset : size_ + offset;
        return pos_;
    }
    void SetSize(int64_t n) override { size_ = n; }

private:
    int64_t pos_ = 0, size_ = 0;
};

int Test(const Args& a) {
    Allow(a, "p");
    const std::string archive = OnePositional(a, "ARCHIVE");
    CliArchiver zip;
    ApplyWindowSettings(zip);
    if (a.password) zip.SetPassword(*a.password);
    zip.SetFileName(archive);
    zip.OpenArchive(fmOpenRead | fmShareDenyNone);
    const std::string damage = CheckDirectory(zip, archive);
    // Ctrl-C stops inside a large item too, at its next block.
    zip.ProgressEnabled = true;
    zip.OnOverallProgress = [](TAKBaseArchiver*, double, TAKProcessOperation, TAKProgressPhase, bool& cancel) {
        if (g_interrupted) cancel = true;
    };
    const int32_t count = zip.DirManager()->CurrentList.GetCount();
    int failed = 0;
    // The failures go to standard error too, one line each, after the item's name.
    std::vector<std::string> errors;
    for (int32_t i = 0; i < count && !g_interrupted; ++i) {
        const std::string name = zip.DirManager()->CurrentList.ItemAt(i).StoredName;
        const std::string shown = EscapeForTerminal(name);
        NullStream sink;
        try {
            zip.Cancelled = false;
            zip.ExtractItemToStream(i, sink);
            if (g_interrupted) break;
            if (zip.SkipCurrentFile) {
                ++failed;
                std::printf("SKIPPED %s: no valid password\n", shown.c_str());
                errors.push_back("\"" + name + "\" was not tested: no valid password");
            } else {
                std::printf("OK      %s\n", shown.c_str());
            }
        } catch (const std::exception& e) {
            // A platform error (a truncated volume, for one) fails this item only.
            ++failed;
            std::printf("FAILED  %s: %s\n", shown.c_str(), EscapeForTerminal(e.what()).c_str());
            errors.push_back(name + ": " + e.what());
        }
    }
    zip.CloseArchive();
    if (g_interrupted) return ExitInterrupted;
    std::printf("%d item%s tested, %d failed\n", count, count == 1 ? "" : "s", failed);
    std::fflush(stdout);
    for (const std::string& e : errors) Say(e);
    if (!damage.empty()) Say(damage);
    return failed || !damage.empty() ? ExitFailed : ExitOk;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    SetDialogs(std::make_shared<TerminalDialogs>());
    InstallSignalHandlers();
    try {
        if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
            std::fputs(kUsage, stdout);
            return ExitOk;
        }
        if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
            TArkiva zip;
            std::printf("%s\narchiver %s\n", kProgramTitle, zip.CurrentVersion().c_str());
            return ExitOk;
        }
        const Args a = Parse(argc, argv);
        if (a.help) {
            std::fputs(kUsage, stdout);
            return ExitOk;
        }
        if (a.command == "split") return Split(a);
        if (a.command == "merge") return Merge(a);
        if (a.command == "list") return List(a);
        if (a.command == "test") return Test(a);
        throw UsageError{"unknown command " + a.command};
    } catch (const UsageError& e) {
        Say(e.message);
        std::fputs("Try 'qvt --help'.\n", stderr);
        return ExitUsage;
    } catch (const std::exception& e) {
        Say(e.what());
        return g_interrupted ? ExitInterrupted : ExitFailed;
    }
}
