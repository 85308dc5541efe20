/* A fault injector for tests, loaded into a program with LD_PRELOAD: it
 * fails one chosen system call, or delivers a signal at it, so that every
 * point where a command changes files can be hit exactly.
 *
 *   QVT_FAULT=CALL:N:ACTION[:TEXT]
 *     CALL    rename, link, symlink, unlink, fsync, write, create (an open
 *             that may create a file), several of them joined by ",", or
 *             any
 *     N       the N-th such call (1-based) whose path holds TEXT, if given
 *             (for write and fsync: the path of the file written)
 *     ACTION  an errno name (EIO, EPERM, ENOSPC, EACCES, EROFS, EMFILE): the
 *             call fails with it and does nothing; or KILL, INT, TERM, STOP:
 *             the signal is raised just before the call (after INT, TERM or
 *             a SIGCONT the call goes ahead)
 *   QVT_FAULT_LOG=FILE
 *     appends one line "CALL PATH" per call counted (N 0 counts without
 *     acting), so that a test can learn how many points a command has
 *
 * Only writes and fsyncs of regular files count. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>

static char g_calls[128];
static long g_target = -1;
static char g_action[32];
static char g_text[512];
static int g_log = -1;
static atomic_long g_count;
static pthread_once_t g_once = PTHREAD_ONCE_INIT;

static void ReadSpec(void)
{
    const char* spec = getenv("QVT_FAULT");
    if (spec) {
        char copy[700];
        snprintf(copy, sizeof copy, "%s", spec);
        char* save = NULL;
        const char* calls = strtok_r(copy, ":", &save);
        const char* n = strtok_r(NULL, ":", &save);
        const char* action = strtok_r(NULL, ":", &save);
        const char* text = strtok_r(NULL, "", &save);
        if (calls && n && action) {
            snprintf(g_calls, sizeof g_calls, ",%s,", calls);
            g_target = atol(n);
            snprintf(g_action, sizeof g_action, "%s", action);
            snprintf(g_text, sizeof g_text, "%s", text ? text : "");
        }
    }
    const char* log = getenv("QVT_FAULT_LOG");
    if (log && g_target >= 0)
        g_log = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

/* Whether calls of this kind are counted at all. */
static int Counted(const char* call)
{
    pthread_once(&g_once, ReadSpec);
    if (g_target < 0) return 0;
    if (strcmp(g_calls, ",any,") == 0) return 1;
    char key[40];
    snprintf(key, sizeof key, ",%s,", call);
    return strstr(g_calls, key) != NULL;
}

static int ErrnoOf(const char* name)
{
    static const struct {
        const char* name;
        int value;
    } known[] = {{"EIO", EIO},       {"EPERM", EPERM},   {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
                 {"EROFS", EROFS},   {"EMFILE", EMFILE}, {"EDQUOT", EDQUOT}, {"EXDEV", EXDEV}};
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
        if (strcmp(known[i].name, name) == 0) return known[i].value;
    return 0;
}

static int SignalOf(const char* name)
{
    if (strcmp(name, "KILL") == 0) return SIGKILL;
    if (strcmp(name, "INT") == 0) return SIGINT;
    if (strcmp(name, "TERM") == 0) return SIGTERM;
    if (strcmp(name, "STOP") == 0) return SIGSTOP;
    return 0;
}

/* Counts the call; returns the errno to fail it with, or 0 to go ahead. */
static int Hit(const char* call, const char* path)
{
    if (!Counted(call)) return 0;
    if (!path) path = "";
    if (g_text[0] && !strstr(path, g_text)) return 0;
    if (g_log >= 0) {
        char line[1200];
        const int n = snprintf(line, sizeof line, "%s %s\n", call, path);
        if (n > 0) syscall(SYS_write, g_log, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
    }
    if (atomic_fetch_add(&g_count, 1) + 1 != g_target) return 0;
    const int sig = SignalOf(g_action);
    if (sig) {
        kill(getpid(), sig);
        return 0;
    }
    return ErrnoOf(g_action);
}

/* The path of a regular file open at fd; NULL for anything else. */
static const char* RegularPath(int fd, char* buffer, size_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return NULL;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, buffer, size - 1);
    if (n < 0) return NULL;
    buffer[n] = 0;
    return buffer;
}

#define NEXT(type, name) ((type)dlsym(RTLD_NEXT, name))

int rename(const char* from, const char* to)
{
    const int error = Hit("rename", to);
    if (error) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(const char*, const char*), "rename")(from, to);
}

int link(const char* from, const char* to)
{
    const int error = Hit("link", from);
    if (error) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(const char*, const char*), "link")(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    const int error = Hit("link", to);
    if (error) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(int, const char*, int, const char*, int), "linkat")(fromDir, from, toDir, to, flags);
}

int symlink(const char* target, const char* name)
{
    const int error = Hit("symlink", name);
    if (error) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(const char*, const char*), "symlink")(target, name);
}

int unlink(const char* name)
{
    const int error = Hit("unlink", name);
    if (error) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(const char*), "unlink")(name);
}

int fsync(int fd)
{
    char path[1024];
    const char* p = Counted("fsync") ? RegularPath(fd, path, sizeof path) : NULL;
    const int error = p ? Hit("fsync", p) : 0;
    if (error) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(int), "fsync")(fd);
}

ssize_t write(int fd, const void* data, size_t count)
{
    char path[1024];
    const char* p = Counted("write") ? RegularPath(fd, path, sizeof path) : NULL;
    const int error = p ? Hit("write", p) : 0;
    if (error) {
        errno = error;
        return -1;
    }
    return NEXT(ssize_t (*)(int, const void*, size_t), "write")(fd, data, count);
}

/* An open that may create a file counts as "create". */
static int OpenThrough(const char* symbol, const char* name, int flags, mode_t mode)
{
    const int error = (flags & O_CREAT) ? Hit("create", name) : 0;
    if (error) {
        errno = error;
        return -1;
    }
    return NEXT(int (*)(const char*, int, ...), symbol)(name, flags, mode);
}

#define MODE_ARGUMENT(flags, mode)                   \
    do {                                             \
        if ((flags) & (O_CREAT | O_TMPFILE)) {       \
            va_list args;                            \
            va_start(args, flags);                   \
            (mode) = (mode_t)va_arg(args, int);      \
            va_end(args);                            \
        }                                            \
    } while (0)

int open(const char* name, int flags, ...)
{
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return OpenThrough("open", name, flags, mode);
}

int open64(const char* name, int flags, ...)
{
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return OpenThrough("open64", name, flags, mode);
}
