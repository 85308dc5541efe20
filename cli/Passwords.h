#pragma once
// Where qvt's password comes from: -p, --password-file, QVT_PASSWORD, or
// the terminal, asked without echo.
#include <optional>
#include <string>

#include "cli/Options.h"

namespace cli {

// The password of the command line, the file or the environment, in that
// order; a split takes the environment's only with -e, and asks the terminal
// (twice) when -e finds none. nullopt: no password (merge and test then ask,
// through the archiver, for an encrypted item). Throws UsageError or
// std::runtime_error with what is wrong.
std::optional<std::string> ResolvePassword(const Args& a);

} // namespace cli
