/*
 * Prints qvt's messages on standard error, escaped for the terminal, and prefixes the directory's
 * damage report with the archive name.
 */
#include "cli/CliArchiver.h"

#include <cstdio>

#include "cli/Escape.h"
#include "container/DirManager.h"

namespace cli {

void Say(const std::string& line) {
    std::fprintf(stderr, "qvt: %s\n", EscapeForTerminal(line).c_str());
}

std::string CheckDirectory(CliArchiver& zip, const std::string& archive) {
    const std::string damage = zip.DirManager() ? zip.DirManager()->Damage() : std::string();
    return damage.empty() ? damage : archive + ": " + damage;
}

} // namespace cli
