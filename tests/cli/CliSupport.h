#pragma once
// Running the qvt command from the command's tests.
#include <string>

struct QvtOutput {
    int status;
    std::string out, err;
};

// Runs qvt with the arguments (quoted as they should be), standard input
// from /dev/null, keeping standard output and standard error apart.
QvtOutput QvtApart(const std::string& args);
