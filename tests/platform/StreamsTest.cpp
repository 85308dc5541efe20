// File and memory streams: share-mode locking, creation, sizes beyond 4 GiB,
// moving bytes from one stream into another.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "platform/Streams.h"
#include "tests/common/TestSupport.h"

namespace {

// Reports whether a stream can be opened with the given mode; only EFOpenError counts as a
// refusal, so any other exception escapes and fails the test. The stream is destroyed before
// returning, so a successful probe leaves no lock behind.
bool Opens(const std::string& name, uint16_t mode)
{
    try {
        TFileStream s(name, mode);
        return true;
    } catch (const EFOpenError&) {
        return false;
    }
}

TEST(FileStreamSharing, SecondOpenObeysTheFirstOnesShareMode)
{
    TempFolder tmp;
    const std::string f = tmp.File("a.bin");
    WriteFile(f, "data");
    const uint16_t rwDenyWrite = fmOpenReadWrite | fmShareDenyWrite;   // 34
    const uint16_t readDenyNone = fmOpenRead | fmShareDenyNone;        // 64
    const uint16_t rwDenyNone = fmOpenReadWrite | fmShareDenyNone;     // 66
    // Each row opens the file with the first mode and keeps it open while probing the second. The
    // second open fails whenever one side denies writers and the other opens for writing, or when
    // the first side is exclusive; read-only openers deny nothing.
    struct Case { uint16_t first, second; bool secondOpens; } cases[] = {
        {rwDenyWrite, rwDenyWrite, false},
        {rwDenyNone, rwDenyWrite, false},   // a writer has it: deny-write fails
        {rwDenyWrite, rwDenyNone, false},   // writers are denied
        {fmOpenWrite | fmShareDenyNone, rwDenyWrite, false},
        {fmOpenRead | fmShareExclusive, fmOpenWrite | fmShareDenyNone, false},
        {readDenyNone, readDenyNone, true},
        {readDenyNone, rwDenyWrite, true},  // readers deny nothing
        {rwDenyWrite, readDenyNone, true},  // automatic mode's read-only fallback
        {rwDenyNone, rwDenyNone, true},
        {fmOpenRead | fmShareCompat, readDenyNone, true},
    };
    for (const auto& c : cases) {
        // The modes print as plain numbers, so a failing row is found by matching its flag sums.
        SCOPED_TRACE(::testing::Message() << "first " << c.first << " second " << c.second);
        // The first stream lives only for one iteration, so no row sees a lock left over from an
        // earlier one.
        TFileStream first(f, c.first);
        EXPECT_EQ(Opens(f, c.second), c.secondOpens);
    }
    // All locks are gone with their streams.
    EXPECT_TRUE(Opens(f, rwDenyWrite));
}

TEST(FileStreamSharing, RefusedOpenNamesFileAndReason)
{
    TempFolder tmp;
    const std::string f = tmp.File("busy.bin");
    WriteFile(f, "x");
    TFileStream first(f, fmOpenReadWrite | fmShareDenyWrite);
    try {
        TFileStream second(f, fmOpenReadWrite | fmShareDenyWrite);
        FAIL() << "second open succeeded";
    } catch (const EFOpenError& e) {
        // rfind with start position 0 can only match at the very beginning, so a result of 0 means
        // the message starts with the quoted path; the system reason after it is left unchecked.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + f + "\". ", 0), 0u) << e.what();
    }
}

TEST(FileStreamSharing, WriterInAnotherProcessDeniesDenyWriteOpen)
{
    TempFolder tmp;
    const std::string f = tmp.File("shared.bin");
    WriteFile(f, "data");
    // The ready pipe tells the parent that the child holds its writer; the release pipe keeps the
    // child holding it until the parent has probed.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Child branch: exit codes 1, 2 and 3 separate a failed open, a failed signal and a failed
    // wait. _exit ends the process without running the parent's atexit handlers or flushing its
    // copied stdio buffers a second time.
    if (pid == 0) {
        int rc = 0;
        try {
            TFileStream writer(f, fmOpenReadWrite | fmShareDenyNone);
            char c = 'r';
            if (write(ready[1], &c, 1) != 1) rc = 2;
            if (read(release[0], &c, 1) != 1) rc = 3;
        } catch (...) {
            rc = 1;
        }
        _exit(rc);
    }
    char c;
    // Blocks until the child has written its byte, so both probes run while the other process has
    // the file open read-write.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_FALSE(Opens(f, fmOpenReadWrite | fmShareDenyWrite));
    EXPECT_TRUE(Opens(f, fmOpenRead | fmShareDenyNone));
    ASSERT_EQ(write(release[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A zero exit status means the child opened, signalled, waited and closed without error.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Once the child has exited, its lock is gone and a deny-write open succeeds again.
    EXPECT_TRUE(Opens(f, fmOpenReadWrite | fmShareDenyWrite));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(FileStreamCreate, TruncatesAndRefusesASecondCreator)
{
    TempFolder tmp;
    const std::string f = tmp.File("c.bin");
    WriteFile(f, "old content");
    {
        // fmCreate on an existing file truncates it, so the size starts at 0 despite the old
        // content.
        TFileStream s(f, fmCreate);
        EXPECT_EQ(s.Size(), 0);
        s.WriteBuffer("new", 3);
        // A second create must neither succeed nor truncate the first one's file.
        EXPECT_THROW(TFileStream(f, fmCreate), EFCreateError);
        // Size still being 3 shows the refused second create did not truncate the first stream's
        // file.
        EXPECT_EQ(s.Size(), 3);
        s.SetPosition(0);
        char buf[3];
        s.ReadBuffer(buf, 3); // created read-write
        EXPECT_EQ(std::string(buf, 3), "new");
    }
    // Only the three new bytes remain, so nothing of the longer old content survives past them.
    EXPECT_EQ(ReadFile(f), "new");
}

TEST(FileStreamCreate, ErrorsNameTheFileAndTheSystemReason)
{
    TempFolder tmp;
    // The folder "none" does not exist, so both create and open fail with ENOENT, which lets the
    // whole message be compared exactly.
    const std::string missing = tmp.File("none/x.bin");
    try {
        TFileStream s(missing, fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + missing + "\". " + std::strerror(ENOENT));
    }
    try {
        TFileStream s(missing, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". " + std::strerror(ENOENT));
    }
    // A folder is not a file, even for reading.
    EXPECT_THROW(TFileStream(tmp.Path(), fmOpenRead | fmShareDenyNone), EFOpenError);
    EXPECT_THROW(TFileStream(tmp.Path(), fmCreate), EFCreateError);
}

TEST(FileStreamSize, SetSizeTruncatesAndKeepsOrClampsThePosition)
{
    TempFolder tmp;
    const std::string f = tmp.File("s.bin");
    TFileStream s(f, fmCreate);
    const std::string bytes = RandomBytes(1000, 7);
    s.WriteBuffer(bytes.data(), 1000);
    s.SetPosition(100);
    // After writing 1000 bytes and moving to 100, shrinking to 500 keeps position 100 because it
    // is still inside the stream.
    s.SetSize(500);
    EXPECT_EQ(s.Size(), 500);
    EXPECT_EQ(s.Position(), 100);
    s.SetPosition(400);
    // Position 400 lies beyond the new size of 200, so it is clamped to 200.
    s.SetSize(200);
    EXPECT_EQ(s.Position(), 200);
    s.SetSize(300); // extends with zeros
    // The file holds the first 200 random bytes, followed by the 100 zero bytes added when the
    // size grew from 200 to 300.
    EXPECT_EQ(ReadFile(f), bytes.substr(0, 200) + std::string(100, '\0'));
    EXPECT_THROW(s.SetSize(-1), EInOutError);
    EXPECT_THROW(s.Seek(-1, SeekOrigin::Begin), EInOutError);
    TFileStream r(f, fmOpenRead);
    // r opens the same file read-only while s still has it; SetSize on r must throw because r
    // cannot write.
    EXPECT_THROW(r.SetSize(0), EInOutError); // not open for writing
}

TEST(FileStreamSize, PositionsBeyondFourGiB)
{
    TempFolder tmp;
    const std::string f = tmp.File("big.bin");
    // 5 << 30 is 5368709120, which is past the range of any 32-bit offset.
    const int64_t fiveGiB = int64_t(5) << 30;
    {
        TFileStream s(f, fmCreate);
        EXPECT_EQ(s.Seek(fiveGiB, SeekOrigin::Begin), fiveGiB);
        s.WriteBuffer("tail", 4);
        EXPECT_EQ(s.Size(), fiveGiB + 4);
        EXPECT_EQ(s.Position(), fiveGiB + 4);
        EXPECT_TRUE(s.Flush());
    }
    TFileStream r(f, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(r.Size(), fiveGiB + 4);
    // Seeking 4 back from the end returns the absolute position 5368709120.
    EXPECT_EQ(r.Seek(-4, SeekOrigin::End), fiveGiB);
    char buf[8];
    EXPECT_EQ(r.Read(buf, 8), 4); // short at the end, no error
    EXPECT_EQ(std::string(buf, 4), "tail");
    EXPECT_EQ(r.Read(buf, 8), 0);
    r.SetPosition(fiveGiB - 2);
    // Six bytes remain at 5 GiB minus 2, so asking for 8 throws in ReadBuffer, where Read would
    // have returned a short count.
    EXPECT_THROW(r.ReadBuffer(buf, 8), EReadError);
}

TEST(MemoryStream, SeekBeyondEndWriteSetSizeAndCopies)
{
    TMemoryStream m;
    m.Seek(10, SeekOrigin::Begin);
    EXPECT_EQ(m.Size(), 0);
    // Writing at position 10 of an empty stream fills bytes 0 to 9 with zeros, giving a size of
    // 12.
    m.WriteBuffer("ab", 2);
    EXPECT_EQ(m.Size(), 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 12), std::string(10, '\0') + "ab");
    // 13 back from the end of 12 bytes would be position -1, so the seek throws.
    EXPECT_THROW(m.Seek(-13, SeekOrigin::End), EInOutError);
    // Shrinking to 11 clamps the position from 12 to 11, the new end.
    m.SetSize(11);
    EXPECT_EQ(m.Position(), 11);
    char c;
    EXPECT_EQ(m.Read(&c, 1), 0);
    EXPECT_THROW(m.ReadBuffer(&c, 1), EReadError);

    // CopyFrom with count 0 takes the whole source from its start.
    TMemoryStream src;
    const std::string data = RandomBytes(3 << 20, 11); // crosses the copy buffer size
    src.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    TMemoryStream dst;
    // src's position is at its end after the write, yet count 0 still copies all 3 MiB from offset
    // 0.
    EXPECT_EQ(dst.CopyFrom(src, 0), static_cast<int64_t>(data.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.Memory()), data.size()), data);
    src.SetPosition(src.Size() - 5);
    // Five bytes remain, so a copy of 6 throws rather than copying short.
    EXPECT_THROW(dst.CopyFrom(src, 6), EReadError);

    // Load / save through a file.
    TempFolder tmp;
    {
        TFileStream f(tmp.File("m.bin"), fmCreate);
        // The block closes the file before it is reopened for reading below.
        dst.SaveToStream(f);
    }
    TMemoryStream back;
    // The junk bytes must be discarded by LoadFromStream: the size afterwards equals the data
    // size, and the position is back at 0.
    back.WriteBuffer("junk", 4);
    TFileStream f(tmp.File("m.bin"), fmOpenRead);
    back.LoadFromStream(f);
    EXPECT_EQ(back.Size(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(back.Position(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), data.size()), data);
}

// Copies exactly Size bytes from the stream's buffer into a string.
std::string MemoryContent(TMemoryStream& m) { return std::string(reinterpret_cast<const char*>(m.Memory()), m.Size()); }

// Every pairing of file and memory streams moves exactly the bytes asked for,
// from odd positions into odd positions (a ZIP item's data never lines up
// with pages), in runs longer than any internal step; a source that ends
// early gives a short count and leaves both positions after what it moved.
TEST(StreamTransfer, MovesExactlyTheBytesAskedForBetweenAnyStreams)
{
    // 3 MiB plus 4099 bytes gives 3149827 bytes, an odd length.
    const std::string data = RandomBytes((3 << 20) + 4099, 12);
    const std::string head = "0123456789";
    for (const bool fileSource : {true, false}) {
        for (const bool fileTarget : {true, false}) {
            SCOPED_TRACE(std::string(fileSource ? "file" : "memory") + " to " + (fileTarget ? "file" : "memory"));
            TempFolder tmp;
            WriteFile(tmp.File("src.bin"), data);
            std::unique_ptr<TStream> source;
            if (fileSource) {
                source = std::make_unique<TFileStream>(tmp.File("src.bin"), fmOpenRead);
            } else {
                auto m = std::make_unique<TMemoryStream>();
                m->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
                source = std::move(m);
            }
            std::unique_ptr<TStream> target;
            if (fileTarget)
                target = std::make_unique<TFileStream>(tmp.File("dst.bin"), fmCreate);
            else
                target = std::make_unique<TMemoryStream>();
            // The 10-byte head puts the transfer's target position at 10, not at 0.
            target->WriteBuffer(head.data(), static_cast<int64_t>(head.size()));

            const int64_t from = 57;
            // 2 MiB plus 333 is 2097485 bytes, so the source ends at 57 + 2097485 = 2097542.
            const int64_t part = (2 << 20) + 333;
            source->SetPosition(from);
            EXPECT_EQ(target->TransferFrom(*source, part), part);
            EXPECT_EQ(source->Position(), from + part);
            // Asking for more than is left moves the rest.
            const int64_t rest = static_cast<int64_t>(data.size()) - from - part;
            EXPECT_EQ(target->TransferFrom(*source, rest + 1000), rest);
            EXPECT_EQ(target->TransferFrom(*source, 10), 0);
            // 10 + 3149827 - 57 = 3149780, the head plus everything from offset 57 on.
            EXPECT_EQ(target->Position(), static_cast<int64_t>(head.size() + data.size()) - from);

            const std::string expected = head + data.substr(from);
            if (fileTarget) {
                // Destroying the target closes the file before it is read back.
                target.reset();
                EXPECT_EQ(ReadFile(tmp.File("dst.bin")), expected);
            } else {
                // The cast holds because fileTarget false always builds a TMemoryStream.
                EXPECT_EQ(MemoryContent(static_cast<TMemoryStream&>(*target)), expected);
            }
        }
    }
}

// Into a full file system the count comes up short by what did not fit; the
// source stands right after what was moved, so nothing is lost or repeated.
TEST(StreamTransfer, FullDiskGivesAShortCountAndKeepsTheSourceInStep)
{
    const TmpfsDrive drive(1 << 20);
    // A drive that cannot be set up skips the test instead of failing it.
    if (!drive.Refused().empty()) GTEST_SKIP() << drive.Refused();
    TempFolder tmp;

    const std::string data = RandomBytes(3 << 20, 13);
    WriteFile(tmp.File("src.bin"), data);
    // Spliced, and by the kernel's file copy.
    for (const bool kernelCopy : {false, true}) {
        SCOPED_TRACE(kernelCopy ? "kernel copy" : "spliced");
        int64_t moved = 0;
        {
            TFileStream source(tmp.File("src.bin"), fmOpenRead);
            // Starting at 1 keeps the source offset off any boundary.
            source.SetPosition(1);
            TFileStream target(drive.File("dst.bin"), fmCreate);
            const int64_t count = static_cast<int64_t>(data.size()) - 1;
            moved = kernelCopy ? target.CopyRangeFrom(source, count) : target.TransferFrom(source, count);
            EXPECT_GT(moved, 0);
            // The drive has 1 MiB, so no more than 1048576 bytes can have landed.
            EXPECT_LE(moved, 1 << 20);
            // The source having advanced exactly by the moved count shows that no byte was read
            // without being written.
            EXPECT_EQ(source.Position(), 1 + moved);
            EXPECT_EQ(target.Position(), moved);
            EXPECT_EQ(target.LastError(), ENOSPC);
        }
        // The file holds exactly source bytes 1 through moved, with nothing repeated or lost.
        EXPECT_EQ(ReadFile(drive.File("dst.bin")), data.substr(1, static_cast<size_t>(moved)));
    }
}

// The kernel's file copy between two files, at odd positions, goes on where
// the kernel cannot copy: from a file of another file system, from a pipe.
TEST(StreamTransfer, KernelCopyAndWhereTheKernelCannot)
{
    // 2 MiB plus 777 is 2097929 bytes.
    const std::string data = RandomBytes((2 << 20) + 777, 14);
    const std::string head = "head";
    TempFolder tmp;
    TempFolder shm("/dev/shm/");
    WriteFile(tmp.File("src.bin"), data);
    WriteFile(shm.File("src.bin"), data);
    ASSERT_EQ(::mkfifo(tmp.File("fifo").c_str(), 0600), 0);
    struct Case {
        const char* What;
        std::string Source;
        int64_t From;
    };
    for (const Case& c : {Case{"one file system", tmp.File("src.bin"), 41}, Case{"another", shm.File("src.bin"), 41},
                          Case{"a pipe", tmp.File("fifo"), 0}}) {
        SCOPED_TRACE(c.What);
        // A pipe gets its bytes from a writer beside, there before the
        // reader opens it (else the reader may meet its end first).
        std::thread writer;
        // From 0 marks the pipe case. Opening the FIFO read-write makes the open return without
        // waiting for a reader, so the writer exists before the stream opens.
        const int fifo = c.From == 0 ? ::open(c.Source.c_str(), O_RDWR | O_CLOEXEC) : -1;
        if (fifo >= 0) {
            writer = std::thread([&] {
                // The loop resends what a partial write left over and stops on an error or a zero
                // write. Closing the descriptor afterwards lets the reader see the end once the
                // data is drained.
                for (size_t done = 0; done < data.size();) {
                    const ssize_t n = ::write(fifo, data.data() + done, data.size() - done);
                    if (n <= 0) break;
                    done += static_cast<size_t>(n);
                }
                ::close(fifo);
            });
        }
        {
            TFileStream source(c.Source, fmOpenRead);
            TFileStream target(tmp.File("dst.bin"), fmCreate);
            target.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
            // A pipe cannot seek, so it is read from where it stands.
            if (c.From != 0) source.SetPosition(c.From);
            const int64_t count = static_cast<int64_t>(data.size()) - c.From;
            // Asking for 10 more than exists must give the exact count, with no error at the end
            // of the data.
            EXPECT_EQ(target.CopyRangeFrom(source, count + 10), count);
            EXPECT_EQ(target.Position(), static_cast<int64_t>(head.size()) + count);
        }
        // The writer is joined only after both streams are closed.
        if (writer.joinable()) writer.join();
        // Unlike EXPECT_EQ, a mismatch here does not print both multi-megabyte strings.
        EXPECT_TRUE(ReadFile(tmp.File("dst.bin")) == head + data.substr(static_cast<size_t>(c.From)));
    }
}

} // namespace
