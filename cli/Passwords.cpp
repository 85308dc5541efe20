/*
 * Finds a command's password from -p, then the first line of --password-file, then QVT_PASSWORD,
 * then, for a split given -e, two prompts on the terminal, stopping at the first source that
 * yields one. AskTerminal prompts on /dev/tty with echo off and gives up once the shared
 * g_interrupted flag is set. ResolvePassword turns such an interruption into nullopt rather than
 * an error.
 */
#include "cli/Passwords.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "cli/Signals.h"

namespace cli {
namespace {

// Reads one line from the terminal without echo; nullopt when there is no
// terminal to ask or the answer was cut off (Ctrl-D, Ctrl-C).
std::optional<std::string> AskTerminal(const char* prompt) {
    // The terminal itself: standard input may be the data being split.
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    // Without a controlling terminal there is no one to ask.
    if (fd < 0) return std::nullopt;
    termios old{};
    // tcgetattr fails when the device is no terminal; echo is then left alone and the line is
    // still read.
    const bool haveTerm = tcgetattr(fd, &old) == 0;
    if (haveTerm) {
        termios quiet = old;
        // Turning ECHO off hides the typed password, while ECHONL still echoes the Enter, so the
        // next output starts on a new line.
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH also discards input typed before the prompt, so that input cannot become part
        // of the password.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)!write(fd, prompt, std::strlen(prompt));
    std::string line;
    bool ended = false;
    // Reads one byte at a time so nothing past the newline is consumed. A read broken by a signal
    // (EINTR) returns to the interrupted check before trying again.
    for (char ch; !g_interrupted;) {
        const ssize_t n = read(fd, &ch, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of input (Ctrl-D on an empty line) or a read error ends the answer unfinished.
        if (n <= 0) break;
        if (ch == '\n') {
            ended = true;
            break;
        }
        line.push_back(ch);
    }
    if (haveTerm) tcsetattr(fd, TCSANOW, &old);
    // With no Enter typed, ECHONL echoed nothing, so a newline is written here instead.
    if (!ended) (void)!write(fd, "\n", 1);
    close(fd);
    if (!ended) return std::nullopt;
    return line;
}

} // namespace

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
            // Strips the "\r" that a file saved with CRLF line ends would otherwise add to the
            // password.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) throw UsageError{*file + ": the first line holds no password"};
            password = line;
        }
    }
    // A split ignores QVT_PASSWORD unless -e was given, so the variable alone never encrypts a
    // split. Other commands take it whenever -p and the file gave none.
    if (!password && (!splitting || asked))
        if (const char* env = std::getenv("QVT_PASSWORD")) password = env;
    if (!password && asked) {
        const auto first = AskTerminal("Password: ");
        if (g_interrupted) return std::nullopt;
        if (!first) throw UsageError{"-e needs a password: give --password-file or QVT_PASSWORD, or run on a terminal"};
        const auto again = AskTerminal("Password again: ");
        if (g_interrupted) return std::nullopt;
        // A cut-off second answer counts as a mismatch.
        if (!again || *again != *first) throw std::runtime_error("the passwords differ; nothing was split");
        password = first;
    }
    // An empty password would quietly mean no encryption at all.
    if (password && password->empty()) throw UsageError{"empty password"};
    return password;
}

} // namespace cli
