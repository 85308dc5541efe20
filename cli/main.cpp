// qvt: split, merge, list and test volume sets from a terminal or a script,
// driving the archiver exactly as the window does.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "archiver/Arkiva.h"
#include "archiver/SharedSettings.h"
#include "archiver/SplitSources.h"
#include "cli/Escape.h"
#include "cli/Progress.h"
#include "cli/RecoveryCommands.h"
#include "cli/SplitSize.h"
#include "cli/TerminalDialogs.h"
#include "container/DirManager.h"
#include "container/ItemMetadata.h"
#include "container/ZipRecords.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "primitives/AKAes.h"
#include "sets/ProtectSet.h"
#include "sets/SplitSet.h"
#include "volumes/VolumeSizeText.h"
#include "volumes/VolumeSizes.h"

namespace {

constexpr const char* kProgramTitle = "QVT Zedidoru v.0.1.2";

enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitInterrupted = 130 };

volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int sig) {
    g_interrupted = 1;
    platform::NoteInterrupt(sig);
}

// SIGINT, SIGTERM and SIGHUP all stop a command the same way: what it was
// changing stays as it was, and the exit status is 130. No SA_RESTART: a
// blocked call returns, and waits on pipes look at the flag at least five
// times a second (a signal may reach another thread).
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

// ---- the command line ----
// Every option and every command is one line of a table below: the parser
// (glibc's getopt_long: "--size=10M", "-s10M", "-s 10M", options before or
// after the operands, "--" ending them), the check that an option applies to
// its command, and the help text all come from them.

struct OptionSpec {
    const char* name;     // long form, and the key under which its value is kept
    char letter;          // short form, 0 for none
    const char* value;    // the value's name in the help; nullptr for a flag
    const char* help;
};

const OptionSpec kOptions[] = {
    {"size", 's', "SIZE", "no file the split writes is larger: a number of bytes with a unit,\n"
                          "K, M, G, T (or KiB, MiB, ...) in powers of 1,024, KB, MB, GB, TB in\n"
                          "powers of 1,000 (25MB = 25,000,000 bytes; 1.5G); a bare number is\n"
                          "bytes; at least 64K, default 700M. Or a name:\n"
                          "@NAMED"},
    {"parts", 'n', "N", "split into N volumes of nearly equal size (not with -s or -)"},
    {"output", 'o', "ARCHIVE", "the set's name (default: the first FILE with the extension \".qvt\"\n"
                               "or \".zip\", a folder's name with it added)"},
    {"names", 0, "N", "volume names: qvt (ARCHIVE_001.qvt ... ARCHIVE.qvt, the default) or\n"
                      "zip (ARCHIVE.z01 ... ARCHIVE.zip, the split ZIP that 7-Zip and\n"
                      "WinZip open; ARCHIVE ends in .zip)"},
    {"level", 'l', "LEVEL", "0 (stored, the default) to 9 (deflated, smallest)"},
    {"name", 0, "ITEM", "the name the split file is stored under (default: its own, or\n"
                        "ARCHIVE without \".qvt\" for standard input)"},
    {"encrypt", 'e', nullptr, "encrypt with the password from QVT_PASSWORD, else asked on the\n"
                              "terminal (twice)"},
    {"password", 'p', "PASSWORD", "the password; other users can see it (ps): prefer the next two"},
    {"password-file", 0, "FILE", "the password is the first line of FILE"},
    {"encryption", 0, "E", "split with a password: aes256 (the default), aes192, aes128, or\n"
                           "zipcrypto (the traditional cipher: weak, only for old readers)"},
    {"force", 'f', nullptr, "replace an existing set"},
    {"recovery", 'r', "N|P%", "recovery volumes: N volumes may be lost or damaged (P%: that share\n"
                              "of the volume count, rounded up); protect's default is 1"},
    {"dir", 'd', "DIR", "the folder to merge into (default: the current folder)"},
    {"stdout", 'c', nullptr, "write the set's item to standard output"},
    {"item", 0, "NAME", "the item to write with --stdout, when the set holds several"},
    {"json", 0, nullptr, "the listing as JSON"},
    {"quiet", 'q', nullptr, "no progress line"},
    {"help", 'h', nullptr, "this text (also after a command)"},
    {"version", 0, nullptr, "the program's and the archiver's version"},
};

struct Args;

struct CommandSpec {
    const char* name;
    int (*run)(const Args&);
    // The long names of the options it takes, separated by spaces.
    const char* options;
    const char* synopsis;
    const char* help;
};

struct Args {
    const CommandSpec* command = nullptr;
    std::vector<std::string> positional;
    // By long name; a flag holds "". The last of a repeated option counts.
    std::map<std::string, std::string> values;

    bool Has(const char* name) const { return values.count(name) != 0; }
    std::optional<std::string> Get(const char* name) const {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    std::string Name() const { return command ? command->name : "qvt"; }
};

int Split(const Args& a);
int Merge(const Args& a);
int List(const Args& a);
int Test(const Args& a);
int Protect(const Args& a);
int Repair(const Args& a);

const CommandSpec kCommands[] = {
    {"split", Split, "size parts output names level name encrypt password password-file encryption force recovery quiet",
     "split FILE|DIR...|- [-s SIZE | -n N] [-o ARCHIVE] [--names qvt|zip] [-l LEVEL] [--name ITEM] [-e] [--encryption E] [-r N|P%] [-f] [-q]",
     "Cut FILE into volumes of SIZE: ARCHIVE_001.qvt, ARCHIVE_002.qvt, ..., ARCHIVE.qvt\n"
     "(with --names zip: ARCHIVE.z01, ARCHIVE.z02, ..., ARCHIVE.zip). Several files and\n"
     "folders go into one set, each under its path from the folder that holds the\n"
     "name given; a folder with all it holds, symbolic links in it left out. \"-\"\n"
     "reads standard input to its end (-o is needed then). The set is built under\n"
     "temporary names and appears only once it is whole; an existing set is\n"
     "replaced only with -f, and then gives way whole, with the recovery files\n"
     "that described it. With -r, recovery volumes (see protect) are made from\n"
     "the new volumes and appear with them; the volumes are cut smaller so that\n"
     "each recovery file fits SIZE too. With a password the files are\n"
     "encrypted with AES-256 unless --encryption says otherwise."},
    {"merge", Merge, "dir stdout item password password-file quiet",
     "merge ARCHIVE [-d DIR | -c [--item NAME]] [-q]",
     "Join the set of ARCHIVE back into DIR, or write its item to standard output\n"
     "(-c), checked at the end: a failed check exits 1, but what was written\n"
     "cannot be taken back."},
    {"list", List, "json", "list ARCHIVE [--json]",
     "The set's volumes with their sizes and the total, then one line per item:\n"
     "permissions, size, packed size, method, date and time to the second,\n"
     "CRC-32, encryption, name."},
    {"test", Test, "password password-file quiet", "test ARCHIVE [-q]",
     "Read and check every item (size, CRC-32, AES authentication code). Nothing\n"
     "is written, but for the set's own volumes when it fails its checks and the\n"
     "recovery files beside it rebuild them (see repair)."},
    {"protect", Protect, "recovery quiet", "protect ARCHIVE [-r N|P%] [-q]",
     "Write N (default 1) recovery volumes for the set of ARCHIVE: ARCHIVE.par2 and\n"
     "ARCHIVE.vol0+1.par2, ... (PAR 2.0) beside it, replacing the set's own older\n"
     "ones; a file of such a name that is not the set's is left alone and nothing\n"
     "is written. Each is the size of one volume and can rebuild any one lost or\n"
     "damaged volume; par2cmdline, MultiPar and QuickPar can use them too."},
    {"repair", Repair, "quiet", "repair ARCHIVE [-q]",
     "When the set fails its own checks (directory, CRC-32s, AES codes), rebuild\n"
     "its missing and damaged volumes from the recovery files beside it whose\n"
     "packets describe it (ours, or any PAR 2.0 files made for its volumes); only\n"
     "its own volumes are written, and only once the set with them checks. A\n"
     "sound set is never changed. merge and test do this by themselves first\n"
     "when recovery files are there (test writes nothing else)."},
};

const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

bool Takes(const CommandSpec& c, const std::string& option) {
    std::istringstream words(c.options);
    for (std::string w; words >> w;)
        if (w == option) return true;
    return false;
}

void PrintSynopsis(std::FILE* to) {
    std::fputs("Usage:", to);
    for (const CommandSpec& c : kCommands) std::fprintf(to, " qvt %s\n      ", c.synopsis);
    std::fputs(" qvt --help | --version\n", to);
}

void PrintHelp() {
    PrintSynopsis(stdout);
    std::fputs("\nCommands:\n", stdout);
    for (const CommandSpec& c : kCommands) {
        std::printf("  %s\n", c.synopsis);
        std::istringstream lines(c.help);
        for (std::string line; std::getline(lines, line);) std::printf("      %s\n", line.c_str());
    }
    std::fputs("\nOptions:\n", stdout);
    for (const OptionSpec& o : kOptions) {
        std::string form = o.letter ? std::string("-") + o.letter + ", " : "    ";
        form += std::string("--") + o.name + (o.value ? std::string(" ") + o.value : "");
        std::istringstream lines(o.help);
        std::string line;
        std::getline(lines, line);
        std::printf("  %-28s %s\n", form.c_str(), line.c_str());
        while (std::getline(lines, line)) {
            if (line != "@NAMED") {
                std::printf("  %-28s %s\n", "", line.c_str());
                continue;
            }
            // The named sizes, from the table the window offers too.
            for (const TNamedVolumeSize& n : kNamedVolumeSizes)
                std::printf("  %-28s   %-7s %14s bytes, %s\n", "", n.Name, GroupedNumber(n.Bytes).c_str(), n.Label);
        }
    }
    std::fputs("  --                           end of options: a name beginning with \"-\" follows\n"
               "\n"
               "A password comes from -p, --password-file or QVT_PASSWORD, in that order; a\n"
               "split encrypts only with one of -p, --password-file or -e. Without one, merge\n"
               "and test ask on a terminal for an encrypted item.\n"
               "An archive whose directory had to be rebuilt from its local headers is damaged:\n"
               "list warns, test and merge do what they can and fail. Control characters in\n"
               "names are shown as C escapes (\\n, \\x1b, ...).\n"
               "\n"
               "Exit status: 0 done, 1 the operation failed or did not do all of its work,\n"
               "2 wrong command line, 130 interrupted (SIGINT, SIGTERM or SIGHUP): what the\n"
               "command was changing is as it was.\n",
               stdout);
}

Args Parse(int argc, char** argv) {
    std::vector<option> longs;
    std::string shorts;
    for (const OptionSpec& o : kOptions) {
        longs.push_back({o.name, o.value ? required_argument : no_argument, nullptr, 0});
        if (o.letter) shorts += std::string(1, o.letter) + (o.value ? ":" : "");
    }
    longs.push_back({nullptr, 0, nullptr, 0});
    // getopt names a wrong option itself, after the program's name.
    std::vector<char*> args(argv, argv + argc);
    std::string program = "qvt";
    args[0] = program.data();
    args.push_back(nullptr);
    Args a;
    opterr = 1;
    optind = 1;
    for (;;) {
        int index = -1;
        const int c = getopt_long(argc, args.data(), shorts.c_str(), longs.data(), &index);
        if (c == -1) break;
        if (c == '?' || c == ':') throw UsageError{};
        const OptionSpec* spec = nullptr;
        if (c == 0 && index >= 0) spec = &kOptions[index];
        for (const OptionSpec& o : kOptions)
            if (!spec && o.letter == c) spec = &o;
        if (!spec) throw UsageError{};
        a.values[spec->name] = spec->value && optarg ? optarg : "";
    }
    for (int i = optind; i < argc; ++i) a.positional.push_back(args[static_cast<size_t>(i)]);
    if (a.Has("help") || a.Has("version")) return a;
    if (a.positional.empty()) throw UsageError{"no command given"};
    const std::string command = a.positional.front();
    a.positional.erase(a.positional.begin());
    for (const CommandSpec& c : kCommands)
        if (command == c.name) a.command = &c;
    if (!a.command) throw UsageError{"unknown command " + command};
    for (const auto& [name, value] : a.values)
        if (!Takes(*a.command, name)) {
            const OptionSpec* o = FindOption(name);
            throw UsageError{"option " + (o && o->letter ? std::string("-") + o->letter + "/" : std::string()) +
                             "--" + name + " does not apply to " + command};
        }
    return a;
}

// ---- passwords ----

// Reads one line from the terminal without echo; nullopt when there is no
// terminal to ask or the answer was cut off (Ctrl-D, Ctrl-C).
std::optional<std::string> AskTerminal(const char* prompt) {
    // The terminal itself: standard input may be the data being split.
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    termios old{};
    const bool haveTerm = tcgetattr(fd, &old) == 0;
    if (haveTerm) {
        termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)!write(fd, prompt, std::strlen(prompt));
    std::string line;
    bool ended = false;
    for (char ch; !g_interrupted;) {
        const ssize_t n = read(fd, &ch, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (ch == '\n') {
            ended = true;
            break;
        }
        line.push_back(ch);
    }
    if (haveTerm) tcsetattr(fd, TCSANOW, &old);
    if (!ended) (void)!write(fd, "\n", 1);
    close(fd);
    if (!ended) return std::nullopt;
    return line;
}

// The password of the command line, the file or the environment, in that
// order; a split takes the environment's only with -e, and asks the terminal
// (twice) when -e finds none. nullopt: no password (merge and test then ask,
// through the archiver, for an encrypted item).
std::optional<std::string> ResolvePassword(const Args& a) {
    const bool splitting = a.Name() == "split";
    const bool asked = splitting && a.Has("encrypt");
    std::optional<std::string> password = a.Get("password");
    if (!password) {
        if (const auto file = a.Get("password-file")) {
            std::ifstream in(*file, std::ios::binary);
            if (!in) throw std::runtime_error(*file + ": cannot read the password file: " + std::strerror(errno));
            std::string line;
            std::getline(in, line);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) throw UsageError{*file + ": the first line holds no password"};
            password = line;
        }
    }
    if (!password && (!splitting || asked))
        if (const char* env = std::getenv("QVT_PASSWORD")) password = env;
    if (!password && asked) {
        const auto first = AskTerminal("Password: ");
        if (g_interrupted) return std::nullopt;
        if (!first) throw UsageError{"-e needs a password: give --password-file or QVT_PASSWORD, or run on a terminal"};
        const auto again = AskTerminal("Password again: ");
        if (g_interrupted) return std::nullopt;
        if (!again || *again != *first) throw std::runtime_error("the passwords differ; nothing was split");
        password = first;
    }
    // An empty password would quietly mean no encryption at all.
    if (password && password->empty()) throw UsageError{"empty password"};
    return password;
}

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
    // A failing item ends the operation without a question.
    bool AbortOnFailure = false;

    // Closed here, so that a commit run at destruction still reaches the
    // overrides below.
    ~CliArchiver() override { CloseArchive(); }

    void DoOnProcessFileFailure(const std::string& FileName, TAKProcessOperation Operation, int32_t NativeError,
                                int32_t ErrorCode, const std::string& ErrorMessage, TAKAction& Action) override {
        if (IgnoreFailures) Action = fxaIgnore;
        else if (AbortOnFailure) Action = fxaAbort;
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

std::string OnePositional(const Args& a, const char* what) {
    if (a.positional.size() != 1) throw UsageError{a.Name() + " takes one " + what};
    return a.positional[0];
}

// -s or -n, checked before anything else is done.
TSizeRequest SizeRequest(const Args& a, bool piped) {
    try {
        return ParseSizeRequest(a.Get("size"), a.Get("parts"), piped);
    } catch (const std::invalid_argument& e) {
        throw UsageError{e.what()};
    }
}

// The size the volumes are cut at: the request's, or less where recovery
// files must fit it too.
int64_t VolumeSize(const Args& a, const TSizeRequest& request, const TAKBaseArchiver& zip, int64_t sourceBytes,
                   const std::vector<TAKNewItemSize>& items) {
    try {
        return SplitVolumeSize(request, zip, sourceBytes, items, a.Get("recovery"));
    } catch (const std::invalid_argument& e) {
        throw UsageError{e.what()};
    }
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

// AES-256 unless --encryption says otherwise; it means nothing without a
// password.
TAKEncryptionMethod ParseEncryption(const Args& a, bool password) {
    const std::optional<std::string> e = a.Get("encryption");
    if (!e) return emAES256;
    if (!password) throw UsageError{"option --encryption needs a password (-p, --password-file or -e)"};
    if (*e == "aes256") return emAES256;
    if (*e == "aes192") return emAES192;
    if (*e == "aes128") return emAES128;
    if (*e == "zipcrypto") return emTraditional;
    throw UsageError{"encryption must be aes256, aes192, aes128 or zipcrypto"};
}

// --names: qvt's own volume names, or those of the split ZIP.
TSetNaming ParseNaming(const Args& a) {
    const std::string names = a.Get("names").value_or("qvt");
    if (names == "qvt") return snQvt;
    if (names == "zip") return snZip;
    throw UsageError{"names must be qvt or zip"};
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

const char* MethodName(uint16_t method) {
    switch (method) {
    case 0: return "Stored";
    case 8: return "Deflate";
    case 9: return "Defl64";
    default: return "Other";
    }
}

// The bare name of the file as the folder spells it: a volume is found
// whatever the letter case of its extension (x.z01 for x.Z01).
std::string OnDiskName(const std::string& path) {
    namespace fs = std::filesystem;
    const std::string bare = platform::ExtractFileName(path);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) return bare;
    const auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    const std::string folder = platform::ExtractFilePath(path);
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec))
        if (lower(it->path().filename().string()) == lower(bare)) return it->path().filename().string();
    return bare;
}

// The volumes of the open set, first to last, by their bare names.
std::vector<std::string> VolumeNames(CliArchiver& zip) {
    std::vector<std::string> names;
    const int64_t last = zip.DirManager() ? zip.DirManager()->LastVolume() : 0;
    for (int64_t n = 0; n < last && n < 99999; ++n) {
        std::string name = zip.FileName();
        zip.GetVolumeFileName(name, static_cast<int32_t>(n), false);
        names.push_back(OnDiskName(name));
    }
    names.push_back(platform::ExtractFileName(zip.FileName()));
    return names;
}

// A JSON string: the bytes as they are where they are UTF-8, control
// characters as \uXXXX, and a byte that is not part of UTF-8 as the
// character of its value (\u0080 to \u00ff).
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    char buf[8];
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = len > 0 && i + len <= s.size();
        for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (valid && len == 2 && c < 0xC2) valid = false; // overlong
        if (!valid) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.append(s, i, len);
        }
        i += len;
    }
    return out + "\"";
}

// How an item is encrypted, as list shows it.
const char* EncryptionName(const TDirItem& item) {
    TAKAesInfo aes;
    if (item.Header.Method == AesMethod) return FindAesInfo(item.ExtraBlocks, aes) ? AesStrengthName(aes.Strength) : "AES";
    return (item.Header.Flags & FlagEncrypted) == 0 ? "-" : "ZipCrypto";
}

// The compression method behind any cipher: an AES item's is in its block.
uint16_t RealMethod(const TDirItem& item) {
    TAKAesInfo aes;
    if (item.Header.Method == AesMethod && FindAesInfo(item.ExtraBlocks, aes)) return aes.Method;
    return item.Header.Method;
}

// The permission bits an item records (a Unix maker's high attribute
// half), or -1.
int ItemMode(const TDirItem& item) {
    uint32_t mode = 0;
    if (!ItemUnixMode(item.Header.VersionMadeBy, item.Header.ExternalAttributes, mode)) return -1;
    return static_cast<int>(mode & 07777);
}

// The permissions an item gives its file, as ls shows them: the Unix mode
// of an item made on Unix; else what the DOS attributes allow (a folder, a
// read-only file).
std::string PermissionText(const TDirItem& item) {
    const uint32_t attributes = item.Header.ExternalAttributes;
    const bool folder = (attributes & faDirectory) != 0 || (!item.StoredName.empty() && item.StoredName.back() == '/');
    uint32_t mode = 0;
    if (!ItemUnixMode(item.Header.VersionMadeBy, attributes, mode))
        mode = (folder ? 040777u : 0100666u) & ((attributes & faReadOnly) != 0 ? ~0222u : ~0u);
    std::string text = "?rwxrwxrwx";
    switch (mode & 0170000) {
    case 0040000: text[0] = 'd'; break;
    case 0120000: text[0] = 'l'; break;
    case 0100000: text[0] = '-'; break;
    case 0: text[0] = folder ? 'd' : '-'; break;
    default: break;
    }
    for (int bit = 0; bit < 9; ++bit)
        if ((mode & (0400u >> bit)) == 0) text[1 + bit] = '-';
    const auto special = [&](uint32_t flag, size_t at, char set, char unset) {
        if ((mode & flag) != 0) text[at] = text[at] == '-' ? unset : set;
    };
    special(04000, 3, 's', 'S');
    special(02000, 6, 's', 'S');
    special(01000, 9, 't', 'T');
    return text;
}

// The modification time to the second, in local time, as fmt formats a
// struct tm: from the item's exact times when it holds them, else its DOS
// stamp.
std::string ModifiedText(const TDirItem& item, const char* fmt) {
    TItemTimes exact;
    struct tm lt {};
    bool known = false;
    if (ItemExactTimes(item, exact)) {
        constexpr int64_t kNs = 1'000'000'000;
        const time_t seconds = static_cast<time_t>(exact.ModifiedNs / kNs - (exact.ModifiedNs % kNs < 0 ? 1 : 0));
        known = localtime_r(&seconds, &lt) != nullptr;
    }
    if (!known) {
        const unsigned d = item.Header.LastModDate, t = item.Header.LastModTime;
        lt = {};
        lt.tm_year = static_cast<int>(1980 + (d >> 9)) - 1900;
        lt.tm_mon = static_cast<int>((d >> 5) & 15) - 1;
        lt.tm_mday = static_cast<int>(d & 31);
        lt.tm_hour = static_cast<int>(t >> 11);
        lt.tm_min = static_cast<int>((t >> 5) & 63);
        lt.tm_sec = static_cast<int>((t & 31) * 2);
    }
    char text[64];
    if (std::strftime(text, sizeof text, fmt, &lt) == 0) return "?";
    return text;
}

// The whole listing, as text or as JSON.
int List(const Args& a) {
    const std::string archive = OnePositional(a, "ARCHIVE");
    const bool json = a.Has("json");
    CliArchiver zip;
    ApplyWindowSettings(zip);
    zip.SetFileName(archive);
    zip.OpenArchive(fmOpenRead | fmShareDenyNone);
    const std::string damage = CheckDirectory(zip, archive);
    const std::vector<std::string> volumes = VolumeNames(zip);
    // Each volume's size on disk (-1: missing), and the set's.
    std::vector<int64_t> volumeSizes;
    int64_t setSize = 0;
    size_t missingVolumes = 0;
    for (const std::string& v : volumes) {
        volumeSizes.push_back(platform::FileSize(platform::ExtractFilePath(zip.FileName()) + v));
        if (volumeSizes.back() < 0) ++missingVolumes;
        else setSize += volumeSizes.back();
    }
    std::string out;
    char line[512];
    if (json) {
        out = "{\n  \"archive\": " + JsonString(archive) + ",\n  \"volumes\": [";
        for (size_t i = 0; i < volumes.size(); ++i) out += (i ? ", " : "") + JsonString(volumes[i]);
        out += "],\n  \"volume_sizes\": [";
        for (size_t i = 0; i < volumes.size(); ++i)
            out.append(i ? ", " : "").append(volumeSizes[i] < 0 ? "null" : std::to_string(volumeSizes[i]));
        out.append("],\n  \"set_size\": ").append(std::to_string(setSize));
        out += ",\n  \"damage\": " + (damage.empty() ? std::string("null") : JsonString(damage)) +
               ",\n  \"items\": [";
    } else {
        // The volumes as a table of their own, its size column under the items'.
        std::snprintf(line, sizeof line, "%-10s %12s %s\n", "", "Size", "Volume");
        out = line;
        for (size_t i = 0; i < volumes.size(); ++i) {
            std::snprintf(line, sizeof line, "%-10s %12s ", "",
                          volumeSizes[i] < 0 ? "missing" : std::to_string(volumeSizes[i]).c_str());
            out += line + EscapeForTerminal(volumes[i]) + "\n";
        }
        std::snprintf(line, sizeof line, "%-10s %12" PRId64 " %zu volume%s", "", setSize, volumes.size(),
                      volumes.size() == 1 ? "" : "s");
        out += line;
        if (missingVolumes) out.append(", ").append(std::to_string(missingVolumes)).append(" missing");
        std::snprintf(line, sizeof line, "\n\n%-10s %12s %12s %-7s %-19s %-8s %-9s %s\n", "Mode", "Size", "Packed",
                      "Method", "Modified", "CRC-32", "Encrypted", "Name");
        out += line;
    }
    int64_t size = 0, packed = 0, count = 0;
    TAKArchiveItem rec;
    for (bool found = zip.FindFirst("*.*", rec, "", 10431); found; found = zip.FindNext(rec)) {
        const TDirItem& item = zip.DirManager()->CurrentList.ItemAt(rec.SearchRec.ItemIndex);
        if (json) {
            const int mode = ItemMode(item);
            char modeText[16] = "null";
            if (mode >= 0) std::snprintf(modeText, sizeof modeText, "\"%04o\"", static_cast<unsigned>(mode));
            std::snprintf(line, sizeof line,
                          "%s\n    {\"name\": %%s, \"size\": %" PRId64 ", \"packed\": %" PRId64
                          ", \"method\": \"%s\", \"crc32\": \"%08" PRIx32
                          "\", \"modified\": \"%s\", \"mode\": %s, \"attributes\": %" PRIu32
                          ", \"encryption\": %s}",
                          count ? "," : "", rec.UncompressedSize, rec.CompressedSize, MethodName(RealMethod(item)),
                          rec.Crc32, ModifiedText(item, "%Y-%m-%dT%H:%M:%S").c_str(), modeText, item.Header.ExternalAttributes & 0xFFFF,
                          rec.Encrypted ? ("\"" + std::string(EncryptionName(item)) + "\"").c_str() : "null");
            const std::string entry = line;
            const size_t at = entry.find("%s");
            out += entry.substr(0, at) + JsonString(item.StoredName) + entry.substr(at + 2);
        } else {
            std::snprintf(line, sizeof line, "%s %12" PRId64 " %12" PRId64 " %-7s %s %08" PRIx32 " %-9s ",
                          PermissionText(item).c_str(), rec.UncompressedSize, rec.CompressedSize,
                          MethodName(RealMethod(item)), ModifiedText(item, "%Y-%m-%d %H:%M:%S").c_str(), rec.Crc32,
                          EncryptionName(item));
            out += line + EscapeForTerminal(item.StoredName) + "\n";
        }
        size += rec.UncompressedSize;
        packed += rec.CompressedSize;
        ++count;
    }
    if (json) {
        std::snprintf(line, sizeof line, "%s],\n  \"size\": %" PRId64 ",\n  \"packed\": %" PRId64 "\n}\n",
                      count ? "\n  " : "", size, packed);
    } else {
        std::snprintf(line, sizeof line, "%-10s %12" PRId64 " %12" PRId64 " %" PRId64 " item%s\n", "", size, packed,
                      count, count == 1 ? "" : "s");
    }
    out += line;
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    zip.CloseArchive();
    // What could be read is listed; that it may not be all is said.
    if (!damage.empty()) Say("warning: " + damage);
    return ExitOk;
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

} // namespace

int main(int argc, char** argv) {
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
