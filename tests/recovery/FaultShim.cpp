// A signal at an exact point of a program, for the tests that stop qvt
// there. Loaded with LD_PRELOAD, it counts the calls of the one system
// function named by QVT_FAULT_CALL (rename, write to a file, fsync, symlink,
// unlink) and sends the process the signal QVT_FAULT_SIGNAL (its number) at
// the QVT_FAULT_AT-th of them, before the call itself is made, after
// creating the file QVT_FAULT_MARK (so that the test knows it was reached).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> g_calls{0};

void Count(const char* function) {
    const char* call = std::getenv("QVT_FAULT_CALL");
    if (call == nullptr || std::strcmp(call, function) != 0) return;
    const char* at = std::getenv("QVT_FAULT_AT");
    if (++g_calls != (at ? std::atol(at) : 1)) return;
    if (const char* mark = std::getenv("QVT_FAULT_MARK")) close(open(mark, O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    const char* signal = std::getenv("QVT_FAULT_SIGNAL");
    kill(getpid(), signal ? std::atoi(signal) : SIGKILL);
}

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int rename(const char* from, const char* to) {
    Count("rename");
    return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

ssize_t write(int fd, const void* data, size_t count) {
    // Files only: not what goes to a terminal or a pipe.
    if (fd > 2) Count("write");
    return Next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, count);
}

int fsync(int fd) {
    Count("fsync");
    return Next<int (*)(int)>("fsync")(fd);
}

int symlink(const char* target, const char* name) {
    Count("symlink");
    return Next<int (*)(const char*, const char*)>("symlink")(target, name);
}

int unlink(const char* name) {
    Count("unlink");
    return Next<int (*)(const char*)>("unlink")(name);
}

} // extern "C"
