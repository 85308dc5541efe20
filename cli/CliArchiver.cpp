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
    // Bytes after the archive (block padding, a byte appended) harm nothing
    // it holds: said once, and no failure.
    const std::string trailing = zip.DirManager() ? zip.DirManager()->TrailingNote() : std::string();
    if (!trailing.empty()) Say(archive + ": " + trailing);
    return damage.empty() ? damage : archive + ": " + damage;
}

} // namespace cli
