#pragma once
// Names from an archive may hold anything but "/" and NUL: printed raw, a
// newline would break a listing and an escape sequence would drive the
// terminal. Shown here in C style instead; the names on disk stay as they are.
#include <string>

// Control characters as C escapes (\n, \t, \x1b, ...), a backslash as "\\",
// a C1 control character as \u0080..\u009f and a byte that is no part of
// valid UTF-8 as \xNN; every other character as it is.
std::string EscapeForTerminal(const std::string& text);
