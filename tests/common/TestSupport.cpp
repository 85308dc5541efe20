/*
 * Helpers shared by the tests: temporary folders deleted with everything in them, a size-limited
 * tmpfs mounted on such a folder when running as root, whole-file reads and writes that throw on
 * failure, shell lines run with their exit status and merged output, repeatable pseudo-random
 * bytes, shell quoting, sorted folder listings and a check for a tool on the PATH.
 */
#include "tests/common/TestSupport.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// TMPDIR if set and non-empty, else /tmp, always ending in '/': TMPDIR=/var/tmp gives /var/tmp/.
std::string TempBase()
{
    const char* t = std::getenv("TMPDIR");
    std::string base = (t && *t) ? t : "/tmp";
    if (base.back() != '/') base += '/';
    return base;
}

} // namespace

TempFolder::TempFolder() : TempFolder(TempBase()) {}

TempFolder::TempFolder(const std::string& base)
{
    std::string templ = base + (base.empty() || base.back() == '/' ? "" : "/") + "qvt-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot create a temporary folder: " + std::string(std::strerror(errno)));
    // The trailing '/' lets callers append a name straight onto the path.
    path_ = std::string(buf.data()) + "/";
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // remove_all cannot delete entries inside a folder its owner may not write or enter, so owner
    // rights go back on the top folder first, letting the walk descend. Errors collect in ec and
    // are ignored, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    // Tests may leave read-only files or folders behind; give write back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::none, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    ec.clear();
    std::filesystem::remove_all(path_, ec);
}

TmpfsDrive::TmpfsDrive(int64_t bytes)
{
    // When refused_ is set, nothing is mounted, and the destructor then skips the unmount.
    if (geteuid() != 0) {
        refused_ = "mounting a tmpfs needs root";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", folder_.Path().c_str(), "tmpfs", 0, options.c_str()) != 0)
        refused_ = "cannot mount a tmpfs here: " + std::string(std::strerror(errno));
}

TmpfsDrive::~TmpfsDrive()
{
    // Detached, so that a file a test still holds open cannot keep it.
    if (refused_.empty()) umount2(folder_.Path().c_str(), MNT_DETACH);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked again after close, because a write error may only show when the buffer is flushed.
    f.close();
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int RunCommand(const std::string& cmd, std::string* output)
{
    // The subshell makes the redirection cover the whole line. With output, standard error joins
    // standard output; without it, both are discarded.
    std::string full = "( " + cmd + (output ? " ) 2>&1" : " ) >/dev/null 2>&1");
    FILE* p = popen(full.c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (output) *output = std::move(out);
    // Returns -1 if popen fails or the shell ends by a signal, else its exit status.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string RandomBytes(size_t n, uint32_t seed)
{
    // xorshift32; a zero state would stay zero.
    uint32_t x = seed ? seed : 0x9E3779B9u;
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // The same seed always gives the same bytes; each byte is the top 8 bits of the new state.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Sorted, so tests can compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

bool HaveTool(const std::string& name)
{
    return RunCommand("command -v " + ShellQuote(name)) == 0;
}
