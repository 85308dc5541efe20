/*
 * Runs the qvt command under a shell with standard output and standard error redirected into two
 * files of a temporary folder, then returns both texts along with the exit status.
 */
#include "tests/cli/CliSupport.h"

#include "tests/common/TestSupport.h"

// Files are used instead of a pipe so the two streams are never interleaved. Both are read back
// before the return, while the TempFolder holding them is still in scope.
QvtOutput QvtApart(const std::string& args) {
    TempFolder capture;
    QvtOutput r;
    r.status = RunCommand(ShellQuote(QVT_CLI_PATH) + " " + args + " </dev/null >" + ShellQuote(capture.File("out")) +
                          " 2>" + ShellQuote(capture.File("err")));
    r.out = ReadFile(capture.File("out"));
    r.err = ReadFile(capture.File("err"));
    return r;
}
