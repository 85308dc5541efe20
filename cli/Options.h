#pragma once
// qvt's command line: the options and the commands, each one line of a table
// (Options.cpp) from which the parser, the check that an option applies to
// its command and the help text all come; and the readers of the options'
// values, which turn a wrong one into a usage error.
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archiver/Arkiva.h"
#include "archiver/SplitSources.h"
#include "cli/SplitSize.h"

namespace cli {

enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitInterrupted = 130 };

// A wrong command line: said with the synopsis, exit status 2. Empty when
// getopt has named the fault already.
struct UsageError {
    std::string message;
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

// The command line parsed and checked against the tables; throws
// UsageError.
Args Parse(int argc, char** argv);
void PrintSynopsis(std::FILE* to);
void PrintHelp();

// The one operand of a command that takes one.
std::string OnePositional(const Args& a, const char* what);
// -s or -n, checked before anything else is done.
TSizeRequest SizeRequest(const Args& a, bool piped);
// The size the volumes are cut at: the request's, or less where recovery
// files must fit it too.
int64_t VolumeSize(const Args& a, const TSizeRequest& request, const TAKBaseArchiver& zip, int64_t sourceBytes,
                   const std::vector<TAKNewItemSize>& items);

// -l: 0 to 9.
int ParseLevel(const std::string& text);

// AES-256 unless --encryption says otherwise; it means nothing without a
// password.
TAKEncryptionMethod ParseEncryption(const Args& a, bool password);

// --names: qvt's own volume names, or those of the split ZIP.
TSetNaming ParseNaming(const Args& a);

} // namespace cli
