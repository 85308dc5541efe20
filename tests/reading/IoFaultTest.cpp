// Failures of the system while a set is split or merged: a read or a write
// that the system refuses ends the operation with the archiver's code, the
// system's reason and the file, never with the code of a damaged archive.
// The failures are real system-call failures: this file puts its own read,
// write, pread, splice and copy_file_range in front of the C library's, which fail on request
// for the files below one folder and otherwise pass every call on.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "archiver/Arkiva.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "tests/reading/ReadingSupport.h"

namespace {

// What fails: reads or writes of the files whose path begins with Prefix,
// at file offsets from From on, with Error.
struct TFault {
    std::atomic<bool> Armed{false};
    char Prefix[PATH_MAX] = {};
    bool Reads = false;
    int64_t From = 0;
    int Error = EIO;
};
TFault gFault;

bool Faulty(int fd, bool write, int64_t offset, size_t count) {
    if (!gFault.Armed.load(std::memory_order_acquire) || gFault.Reads == write || count == 0) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    if (std::strncmp(path, gFault.Prefix, std::strlen(gFault.Prefix)) != 0) return false;
    if (offset < 0) offset = ::lseek(fd, 0, SEEK_CUR);
    return offset < 0 || offset + static_cast<int64_t>(count) > gFault.From;
}

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Arms the fault for the life of the object.
struct TFaultScope {
    TFaultScope(const std::string& prefix, bool reads, int64_t from, int error = EIO) {
        std::snprintf(gFault.Prefix, sizeof gFault.Prefix, "%s", prefix.c_str());
        gFault.Reads = reads;
        gFault.From = from;
        gFault.Error = error;
        gFault.Armed.store(true, std::memory_order_release);
    }
    ~TFaultScope() { gFault.Armed.store(false, std::memory_order_release); }
};

} // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
    if (Faulty(fd, false, -1, count)) {
        errno = gFault.Error;
        return -1;
    }
    return real(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
    if (Faulty(fd, true, -1, count)) {
        errno = gFault.Error;
        return -1;
    }
    return real(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = Real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (Faulty(fd, false, offset, count)) {
        errno = gFault.Error;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static const auto real = Real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    if (Faulty(fd, false, offset, count)) {
        errno = gFault.Error;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

ssize_t splice(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count, unsigned int flags) {
    static const auto real = Real<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("splice");
    if (Faulty(in, false, inOffset ? *inOffset : -1, count) || Faulty(out, true, outOffset ? *outOffset : -1, count)) {
        errno = gFault.Error;
        return -1;
    }
    return real(in, inOffset, out, outOffset, count, flags);
}

ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count, unsigned int flags) {
    static const auto real =
        Real<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("copy_file_range");
    if (Faulty(in, false, inOffset ? *inOffset : -1, count) || Faulty(out, true, outOffset ? *outOffset : -1, count)) {
        errno = gFault.Error;
        return -1;
    }
    return real(in, inOffset, out, outOffset, count, flags);
}

} // extern "C"

namespace {

constexpr int64_t kVolume = 256 * 1024;

// The window's split of one file (stored, or deflated at level 1), into
// volumes of kVolume bytes: set/x_001.qvt, ..., set/x.qvt.
void Split(const std::string& file, const std::string& archive, bool deflate) {
    TArkiva a;
    a.SetSpanningMode(smSplitting);
    a.SpanningOptions().SetAdvancedNaming(true);
    a.SpanningOptions().SetVolumeSize(vsCustom);
    a.Options().SetStorePath(spNoPath);
    a.SetCompressionLevel(deflate ? clFastest : clNone);
    a.SetFileName(archive);
    a.OnProcessFileFailure = [](TAKBaseArchiver*, const std::string&, TAKProcessOperation, int32_t, int32_t,
                                const std::string&, TAKAction& action) { action = fxaAbort; };
    a.OpenArchive(fmCreate);
    a.SpanningOptions().SetCustomVolumeSize(kVolume);
    a.SetBaseDir(platform::ExtractFilePath(file));
    try {
        a.AddFiles(file, 10431, "");
    } catch (...) {
        a.CloseArchive();
        throw;
    }
    a.CloseArchive();
}

// What ended an operation: the code and the message of the archiver's error.
struct TOutcome {
    int32_t Native = 0;
    std::string Message;
};

template <typename Run>
TOutcome OutcomeOf(Run run) {
    TOutcome o;
    try {
        run();
    } catch (const EAKException& e) {
        o.Native = e.NativeError();
        o.Message = e.Message();
    }
    return o;
}

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct TMergeFault {
    const char* Label;
    bool Deflate;
    bool Reads; // else writes of the output fail
};

// A merge whose volume cannot be read, or whose output cannot be written,
// is refused with code 45 naming the volume or code 46 naming the output,
// each with the system's reason; the item is named in the error that ends
// the merge; nothing is left in the target folder.
TEST(IoFault, MergeReadAndWriteFailuresSayWhatAndWhere) {
    const std::string data = RandomBytes(900'000, 61);
    for (const TMergeFault& c : {TMergeFault{"stored, read", false, true}, TMergeFault{"deflated, read", true, true},
                                 TMergeFault{"stored, write", false, false},
                                 TMergeFault{"deflated, write", true, false}}) {
        SCOPED_TRACE(c.Label);
        TempFolder tmp;
        Shell("mkdir -p " + ShellQuote(tmp.File("src")) + " " + ShellQuote(tmp.File("set")) + " " +
              ShellQuote(tmp.File("out")));
        WriteFile(tmp.File("src/film.bin"), data);
        Split(tmp.File("src/film.bin"), tmp.File("set/x.qvt"), c.Deflate);
        ASSERT_TRUE(platform::FileExists(tmp.File("set/x_003.qvt")));

        TArkiva ark;
        TEventLog log;
        log.FailureAnswer = fxaAbort;
        log.Attach(ark);
        TOutcome outcome;
        {
            // Reads fail in the second volume; writes once 300,000 bytes are out.
            const TFaultScope fault(c.Reads ? tmp.File("set/x_002.qvt") : tmp.File("out/"), c.Reads,
                                    c.Reads ? 1000 : 300'000);
            outcome = OutcomeOf([&] { ExtractAll(ark, tmp.File("set/x.qvt"), tmp.File("out/")); });
        }
        ASSERT_EQ(log.Natives().size(), 1u);
        const std::string cause = c.Reads ? " - Input/output error (x_002.qvt) - "
                                          : " - Input/output error (" + tmp.File("out/film.bin") + ") - ";
        EXPECT_EQ(log.Failures[0].Native, c.Reads ? 45 : 46);
        EXPECT_TRUE(Contains(log.Failures[0].Message, cause)) << log.Failures[0].Message;
        EXPECT_EQ(outcome.Native, c.Reads ? 45 : 46);
        EXPECT_TRUE(Contains(outcome.Message, cause)) << outcome.Message;
        EXPECT_TRUE(Contains(outcome.Message, "film.bin")) << outcome.Message;
        EXPECT_TRUE(ListTree(tmp.File("out/")).empty());
    }
}

// A source that cannot be read while it is split: code 34 (its text says
// how much was read) with the system's reason and the source, never "Write to
// stream error" alone; a volume that cannot be written: code 46 with the
// reason and the volume's own name (not the temporary it is written under).
// Nothing of the set is left either way.
TEST(IoFault, SplitReadAndWriteFailuresSayWhatAndWhere) {
    const std::string data = RandomBytes(900'000, 62);
    for (bool deflate : {false, true}) {
        for (bool reads : {true, false}) {
            SCOPED_TRACE(std::string(deflate ? "deflated" : "stored") + (reads ? ", read" : ", write"));
            TempFolder tmp;
            Shell("mkdir -p " + ShellQuote(tmp.File("src")) + " " + ShellQuote(tmp.File("set")));
            const std::string source = tmp.File("src/film.bin");
            WriteFile(source, data);
            TOutcome outcome;
            {
                // The source fails after 400,000 bytes; the set's folder once
                // a volume holds 100,000.
                const TFaultScope fault(reads ? source : tmp.File("set/"), reads, reads ? 400'000 : 100'000);
                outcome = OutcomeOf([&] { Split(source, tmp.File("set/x.qvt"), deflate); });
            }
            if (reads) {
                EXPECT_EQ(outcome.Native, 34);
                EXPECT_TRUE(Contains(outcome.Message, " - Input/output error (" + source + ") - ")) << outcome.Message;
            } else {
                EXPECT_EQ(outcome.Native, 46);
                EXPECT_TRUE(Contains(outcome.Message, "Write to stream error - Input/output error (x_001.qvt) - "))
                    << outcome.Message;
            }
            EXPECT_TRUE(ListTree(tmp.File("set/")).empty());
            EXPECT_EQ(ReadFile(source), data);
        }
    }
}

// A merge onto a drive that fills up: code 46 naming the output file with
// the system's reason, never code 8 (that would call a good archive
// corrupt); nothing of the item is left on the drive.
TEST(IoFault, MergeOntoAFullDrive) {
    const std::string data = RandomBytes(3 << 20, 63);
    for (bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        const TmpfsDrive drive(2 << 20);
        if (!drive.Refused().empty()) GTEST_SKIP() << drive.Refused();
        TempFolder tmp;
        Shell("mkdir -p " + ShellQuote(tmp.File("src")) + " " + ShellQuote(tmp.File("set")));
        WriteFile(tmp.File("src/film.bin"), data);
        Split(tmp.File("src/film.bin"), tmp.File("set/x.qvt"), deflate);

        TArkiva ark;
        TEventLog log;
        log.Attach(ark);
        ExtractAll(ark, tmp.File("set/x.qvt"), drive.Path());
        ASSERT_EQ(log.Natives(), std::vector<int32_t>{46});
        EXPECT_TRUE(Contains(log.Failures[0].Message,
                             "Write to stream error - No space left on device (" + drive.File("film.bin") + ") - "))
            << log.Failures[0].Message;
        EXPECT_TRUE(ListTree(drive.Path()).empty());
    }
}

} // namespace
