// The tables of qvt's options and commands, the parser (glibc's
// getopt_long: "--size=10M", "-s10M", "-s 10M", options before or after the
// operands, "--" ending them), the help made from the tables, and the
// readers of the options' values.
#include "cli/Options.h"

#include <getopt.h>

#include <sstream>
#include <stdexcept>

#include "cli/Commands.h"
#include "volumes/VolumeSizeText.h"
#include "volumes/VolumeSizes.h"

namespace cli {
namespace {

// One row of kOptions. Parse builds getopt's short and long tables from these rows. PrintHelp
// prints each row as its forms and value name, then its help text line by line.
struct OptionSpec {
    const char* name;     // long form, and the key under which its value is kept
    char letter;          // short form, 0 for none
    const char* value;    // the value's name in the help; nullptr for a flag
    const char* help;
};

// Parse builds getopt's long table in this order and maps the index getopt reports straight back
// to kOptions[index], so the two must stay parallel. A row added here is parsed, checked against
// each command and shown in the help without further code. When two rows share a letter, the
// lookup loop in Parse resolves it to the first of them.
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

// Each options field is a space-separated list of long names that Takes searches word by word.
// Parse rejects any option given that is not in the command's list, so an option a command reads
// must be listed here as well. The synopsis feeds PrintSynopsis and PrintHelp, and PrintHelp
// splits the help on its newlines.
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

// Linear search by long name, nullptr when no row has it. Parse uses it only to find the letter
// for its error message.
const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// Compares whole words, so a name that is the start of another is never taken for it: split's list
// holds both "names" and "name", and each matches only itself.
bool Takes(const CommandSpec& c, const std::string& option) {
    std::istringstream words(c.options);
    for (std::string w; words >> w;)
        if (w == option) return true;
    return false;
}

} // namespace

// After "Usage:" each synopsis ends with a newline and six spaces, the width of "Usage:", so every
// following " qvt" starts in the same column. The --help and --version line closes the block.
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
        // Options without a letter get four spaces in place of "-x, " so that all long forms line
        // up. With the value name this gives forms such as "-s, --size SIZE" and "    --names N",
        // which the printf below pads to 28 columns.
        std::string form = o.letter ? std::string("-") + o.letter + ", " : "    ";
        form += std::string("--") + o.name + (o.value ? std::string(" ") + o.value : "");
        std::istringstream lines(o.help);
        std::string line;
        // The first help line goes beside the form, and the rest are indented to the same column.
        std::getline(lines, line);
        std::printf("  %-28s %s\n", form.c_str(), line.c_str());
        while (std::getline(lines, line)) {
            // The line "@NAMED" in a help text is never printed itself. It stands for the table of
            // named volume sizes: one row per entry with its name, its byte count through
            // GroupedNumber, and its label.
            if (line != "@NAMED") {
                std::printf("  %-28s %s\n", "", line.c_str());
                continue;
            }
            // The named sizes, from the table the window offers too.
            for (const TNamedVolumeSize& n : kNamedVolumeSizes)
                std::printf("  %-28s   %-7s %14s bytes, %s\n", "", n.Name, GroupedNumber(n.Bytes).c_str(), n.Label);
        }
    }
    // getopt handles "--" itself and it has no row in kOptions, so its help line is written here
    // by hand, padded to the same column.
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

// Options are read over the whole command line first; the first operand left over is the command
// and the rest are its operands. With --help or --version Parse returns before looking for a
// command, so "qvt --help" needs none and a.command stays nullptr.
Args Parse(int argc, char** argv) {
    std::vector<option> longs;
    std::string shorts;
    for (const OptionSpec& o : kOptions) {
        // Long entries use flag nullptr and val 0, so getopt_long returns 0 for them and puts the
        // row in index. A row with a value name requires an argument.
        longs.push_back({o.name, o.value ? required_argument : no_argument, nullptr, 0});
        // A letter that takes a value gets ":" after it. The table as it stands gives the short
        // string "s:n:o:l:ep:fr:d:cqh".
        if (o.letter) shorts += std::string(1, o.letter) + (o.value ? ":" : "");
    }
    // getopt_long needs an all-zero entry to end the long table.
    longs.push_back({nullptr, 0, nullptr, 0});
    // getopt names a wrong option itself, after the program's name.
    std::vector<char*> args(argv, argv + argc);
    std::string program = "qvt";
    // With opterr set, getopt prints its own messages prefixed by argv[0], so the copy's first
    // entry is replaced to make that prefix "qvt" whatever path started the program. program must
    // outlive the parse, because args points into its buffer.
    args[0] = program.data();
    args.push_back(nullptr);
    Args a;
    // getopt keeps its state in globals. Resetting optind to 1 makes a second Parse in the same
    // process start from the beginning.
    opterr = 1;
    optind = 1;
    for (;;) {
        int index = -1;
        const int c = getopt_long(argc, args.data(), shorts.c_str(), longs.data(), &index);
        if (c == -1) break;
        // getopt has already printed what was wrong (an unknown option or a missing value), so the
        // error carries no message of its own.
        if (c == '?' || c == ':') throw UsageError{};
        const OptionSpec* spec = nullptr;
        // This lookup relies on longs having been built from kOptions in the same order.
        if (c == 0 && index >= 0) spec = &kOptions[index];
        for (const OptionSpec& o : kOptions)
            if (!spec && o.letter == c) spec = &o;
        if (!spec) throw UsageError{};
        // A flag is stored as "", so only Has tells it apart from an absent option. A repeated
        // option overwrites the earlier value: "-s 10M -s 20M" keeps 20M.
        a.values[spec->name] = spec->value && optarg ? optarg : "";
    }
    // The operands are read from args, not argv, because of getopt's permutation. "qvt -f split
    // a.bin" and "qvt split a.bin -f" both leave "split", "a.bin" from optind on.
    for (int i = optind; i < argc; ++i) a.positional.push_back(args[static_cast<size_t>(i)]);
    if (a.Has("help") || a.Has("version")) return a;
    if (a.positional.empty()) throw UsageError{"no command given"};
    const std::string command = a.positional.front();
    // The command is removed, so positional holds only its operands.
    a.positional.erase(a.positional.begin());
    for (const CommandSpec& c : kCommands)
        if (command == c.name) a.command = &c;
    if (!a.command) throw UsageError{"unknown command " + command};
    // Every option given must be in the command's list. The message shows the letter too when
    // there is one: "qvt list -f x" gives "option -f/--force does not apply to list".
    for (const auto& [name, value] : a.values)
        if (!Takes(*a.command, name)) {
            const OptionSpec* o = FindOption(name);
            throw UsageError{"option " + (o && o->letter ? std::string("-") + o->letter + "/" : std::string()) +
                             "--" + name + " does not apply to " + command};
        }
    return a;
}

// Any count other than one is a usage error, with the message Name() + " takes one " + what.
std::string OnePositional(const Args& a, const char* what) {
    if (a.positional.size() != 1) throw UsageError{a.Name() + " takes one " + what};
    return a.positional[0];
}

// -s or -n, checked before anything else is done.
TSizeRequest SizeRequest(const Args& a, bool piped) {
    // ParseSizeRequest reports bad text as std::invalid_argument. Converting it to UsageError
    // makes a wrong -s or -n a command-line error that keeps its own message.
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
    // The same conversion applies to a wrong -r value, found while the cut size is worked out from
    // the request, the archiver and the item sizes.
    try {
        return SplitVolumeSize(request, zip, sourceBytes, items, a.Get("recovery"));
    } catch (const std::invalid_argument& e) {
        throw UsageError{e.what()};
    }
}

int ParseLevel(const std::string& text) {
    // Only a single character from '0' to '9' is accepted, so "10", "", "-1" and " 5" are all
    // rejected.
    if (text.size() != 1 || text[0] < '0' || text[0] > '9') throw UsageError{"level must be 0 to 9"};
    // "7" gives '7' - '0' = 7, because the digits are consecutive in the character set.
    return text[0] - '0';
}

// AES-256 unless --encryption says otherwise; it means nothing without a
// password.
TAKEncryptionMethod ParseEncryption(const Args& a, bool password) {
    const std::optional<std::string> e = a.Get("encryption");
    // Without --encryption the default holds whether or not there is a password. Only an explicit
    // --encryption without a password is an error.
    if (!e) return emAES256;
    if (!password) throw UsageError{"option --encryption needs a password (-p, --password-file or -e)"};
    // Names are compared exactly, so "AES256" is rejected.
    if (*e == "aes256") return emAES256;
    if (*e == "aes192") return emAES192;
    if (*e == "aes128") return emAES128;
    if (*e == "zipcrypto") return emTraditional;
    throw UsageError{"encryption must be aes256, aes192, aes128 or zipcrypto"};
}

// --names: qvt's own volume names, or those of the split ZIP.
TSetNaming ParseNaming(const Args& a) {
    // An absent --names means qvt. The text is compared exactly, so "ZIP" is a usage error.
    const std::string names = a.Get("names").value_or("qvt");
    if (names == "qvt") return snQvt;
    if (names == "zip") return snZip;
    throw UsageError{"names must be qvt or zip"};
}

} // namespace cli
