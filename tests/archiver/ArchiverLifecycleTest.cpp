// Opening, closing, update brackets and the state checks of the archiver.
#include <gtest/gtest.h>

#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "tests/common/TestSupport.h"

namespace {

// Expects code and exact message of the archiver error that body raises.
template <class F>
void ExpectCode(F body, int code, const std::string& message) {
    // Only EAKException is caught here, so any other exception escapes to the test framework and
    // fails the test there rather than in this check.
    try {
        body();
        // ADD_FAILURE records the missing error without returning, so the caller's later checks
        // still run.
        ADD_FAILURE() << "no error, expected code " << code;
    } catch (const EAKException& e) {
        // The message is compared whole: the name given by SetName, the text, and the five-digit
        // native code at the end must all match.
        EXPECT_EQ(e.NativeError(), code);
        EXPECT_EQ(std::string(e.what()), message);
    }
}

} // namespace

// Both opens carry the same blank-name text; only the native code differs, 9 for the default mode
// and 10 for mode 34.
TEST(ArchiverLifecycle, BlankNamesAndMissingFiles) {
    TempFolder tmp;
    TArkiva a;
    a.SetName("zip");
    ExpectCode([&] { a.OpenArchive(); }, 9, "zip: File name is blank. Specify appropriate file name - Native error: 00009");
    ExpectCode([&] { a.OpenArchive(34); }, 10,
               "zip: File name is blank. Specify appropriate file name - Native error: 00010");
    // A path ending in a separator has no file part, so it is treated as a blank name.
    a.SetFileName(tmp.Path() + "sub/");
    ExpectCode([&] { a.OpenArchive(); }, 9, "zip: File name is blank. Specify appropriate file name - Native error: 00009");
    const std::string missing = tmp.File("missing.zip");
    a.SetFileName(missing);
    // Mode 34 on a missing file raises 12, and the next check proves it did not create the file on
    // the way.
    ExpectCode([&] { a.OpenArchive(34); }, 12, "zip: File \"" + missing + "\" not found - Native error: 00012");
    EXPECT_FALSE(platform::PathExists(missing));
    EXPECT_FALSE(a.Active());

    // An in-memory archive can only be created.
    WriteFile(tmp.File("there.zip"), "x");
    a.SetFileName(tmp.File("there.zip"));
    a.SetInMemory(true);
    // Opening an in-memory archive with mode 64 is refused with code 28 even though the named file
    // exists on disk.
    ExpectCode([&] { a.OpenArchive(64); }, 28, "zip: In-memory archive can be created only - Native error: 00028");
}

TEST(ArchiverLifecycle, StateChecks) {
    TArkiva a;
    a.SetName("zip");
    // A closed archive raises 13 from CheckActive, and AddFiles and ExtractFiles raise the same
    // code before touching their masks.
    ExpectCode([&] { a.CheckActive(); }, 13, "zip: Archive is not open - Native error: 00013");
    ExpectCode([&] { a.AddFiles("*.*", 10431, ""); }, 13, "zip: Archive is not open - Native error: 00013");
    ExpectCode([&] { a.ExtractFiles("*.*", 10431, ""); }, 13, "zip: Archive is not open - Native error: 00013");
    // In memory, OpenArchive succeeds with no file name set.
    a.SetInMemory(true);
    a.OpenArchive();
    EXPECT_TRUE(a.Active());
    a.BeginUpdate();
    // With a bracket open, extraction is refused with code 26 until the bracket is ended or
    // cancelled.
    ExpectCode([&] { a.ExtractFiles("*.*", 10431, ""); }, 26,
               "zip: Cannot proceed when update is not ended. Preceding EndUpdate call is required. - Native error: 00026");
    a.CancelUpdate();
    EXPECT_EQ(a.UpdateCount(), 0);
    // The spanning mode cannot change while an archive is open.
    try {
        a.SetSpanningMode(smSplitting);
        FAIL();
    } catch (const EAKException&) {
        FAIL() << "not an archiver error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot set spanning mode on open archive");
    }
    // The refused setter leaves the mode as it was.
    EXPECT_EQ(a.SpanningMode(), smNone);
    a.CloseArchive();
    // Once the archive is closed, the same setter is accepted.
    a.SetSpanningMode(smSplitting);
    EXPECT_EQ(a.SpanningMode(), smSplitting);
}

TEST(ArchiverLifecycle, AutomaticModeCreatesAnEmptyArchive) {
    TempFolder tmp;
    const std::string name = tmp.File("new.zip");
    {
        TArkiva a;
        a.SetFileName(name);
        a.OpenArchive();
        EXPECT_TRUE(a.Active());
        // Right after creating the file in automatic mode, the archive reports mode 65535.
        EXPECT_EQ(a.OpenMode(), 65535);
        a.CloseArchive();
        EXPECT_FALSE(a.Active());
        // Closing releases both the stream and the directory manager, so a second close finds
        // nothing to do.
        EXPECT_EQ(a.ArchiveStream(), nullptr);
        EXPECT_EQ(a.DirManager(), nullptr);
        a.CloseArchive(); // closing twice is harmless
    }
    const std::string bytes = ReadFile(name);
    // 22 bytes is the ZIP end-of-central-directory record with no comment: its 4-byte signature
    // followed by 18 zero bytes for counts, size and offset.
    ASSERT_EQ(bytes.size(), 22u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x05\x06", 4));
    EXPECT_EQ(bytes.substr(4), std::string(18, '\0'));
    // The Python cross-check runs only where python3 is available.
    if (HaveTool("python3")) {
        std::string out;
        EXPECT_EQ(RunCommand("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); print(len(z.namelist()))\" '" +
                                 name + "'",
                             &out),
                  0)
            << out;
        EXPECT_EQ(out, "0\n");
    }
    // Reopening in automatic mode finds it writable and empty.
    TArkiva b;
    b.SetFileName(name);
    b.OpenArchive();
    EXPECT_EQ(b.OpenMode(), 34);
    EXPECT_EQ(b.DirManager()->CurrentList.GetCount(), 0);
    // An empty bracket commits nothing new, so the file stays byte-for-byte as it was created.
    b.BeginUpdate();
    b.EndUpdate();
    b.CloseArchive();
    EXPECT_EQ(ReadFile(name), bytes);
}

TEST(ArchiverLifecycle, LockedByAnotherWriterOpensReadOnly) {
    TempFolder tmp;
    const std::string name = tmp.File("locked.zip");
    {
        TArkiva a;
        a.SetFileName(name);
        a.OpenArchive(65535);
        a.CloseArchive();
    }
    // This stream holds the file with write access denied to others, so the automatic open below
    // gets mode 64 instead of a writable one.
    TFileStream writer(name, fmOpenReadWrite | fmShareDenyWrite);
    TArkiva a;
    a.SetName("zip");
    a.SetFileName(name);
    a.OpenArchive();
    EXPECT_EQ(a.OpenMode(), 64);
    // The failed BeginUpdate must not leave the bracket count raised.
    ExpectCode([&] { a.BeginUpdate(); }, 32, "zip: File is open in read-only mode - Native error: 00032");
    EXPECT_EQ(a.UpdateCount(), 0);
    // The source "x" does not exist, yet the error is 32, so the read-only check runs before the
    // source is looked at.
    ExpectCode([&] { a.AddFiles(tmp.File("x"), 10431, ""); }, 32, "zip: File is open in read-only mode - Native error: 00032");
}

TEST(ArchiverLifecycle, NestedBrackets) {
    TArkiva a;
    a.SetInMemory(true);
    // With no bracket open, EndUpdate neither opens the archive nor changes the count.
    a.EndUpdate(); // without a bracket: nothing
    EXPECT_FALSE(a.Active());
    // BeginUpdate on a closed archive opens it first.
    a.BeginUpdate(); // opens a closed archive
    EXPECT_TRUE(a.Active());
    a.BeginUpdate();
    EXPECT_EQ(a.UpdateCount(), 2);
    EXPECT_TRUE(a.InUpdate());
    a.EndUpdate();
    EXPECT_EQ(a.UpdateCount(), 1);
    // Ending the inner bracket commits nothing; only the outermost EndUpdate writes, and an empty
    // archive gives the 22-byte record.
    EXPECT_EQ(a.ArchiveStream()->Size(), 0); // nothing committed yet
    a.EndUpdate();
    EXPECT_EQ(a.UpdateCount(), 0);
    EXPECT_EQ(a.ArchiveStream()->Size(), 22); // the commit wrote the empty directory
}

TEST(ArchiverLifecycle, CancelUpdateForgetsUncommittedItems) {
    TArkiva a;
    a.SetInMemory(true);
    a.BeginUpdate();
    TAKDirArray& list = a.DirManager()->CurrentList;
    // The item is put straight into the list and marked Pending, bypassing AddFiles, so the check
    // below shows that CancelUpdate drops any pending entry.
    list.SetCount(1);
    list.RenameItem(0, "never-written.txt");
    list.ItemAt(0).Pending = true;
    a.CancelUpdate();
    EXPECT_EQ(a.DirManager()->CurrentList.GetCount(), 0);
    a.CloseArchive();
}

TEST(ArchiverLifecycle, InMemorySwitchToFile) {
    TempFolder tmp;
    TArkiva a;
    a.SetName("zip");
    a.SetInMemory(true);
    a.OpenArchive();
    // Leaving memory with no file name raises 29 with the blank-name text, and the archive stays
    // in memory.
    ExpectCode([&] { a.SetInMemory(false); }, 29, "zip: File name is blank. Specify appropriate file name - Native error: 00029");
    EXPECT_TRUE(a.InMemory());
    a.BeginUpdate();
    a.EndUpdate(); // 22 bytes in memory
    const std::string name = tmp.File("from-memory.zip");
    // With a name set, the switch keeps the archive open with mode 34, and the 22 committed bytes
    // end up in the file.
    a.SetFileName(name);
    a.SetInMemory(false);
    EXPECT_FALSE(a.InMemory());
    EXPECT_TRUE(a.Active());
    EXPECT_EQ(a.OpenMode(), 34);
    a.CloseArchive();
    EXPECT_EQ(ReadFile(name).size(), 22u);
}

// A new in-memory archive that has received nothing (with or without a
// bracket open) becomes a file holding an empty archive, which opens writable.
TEST(ArchiverLifecycle, StillEmptyInMemorySwitchToFile) {
    TempFolder tmp;
    WriteFile(tmp.File("pending.txt"), "never committed");
    for (const bool bracket : {false, true}) {
        SCOPED_TRACE(bracket ? "with a bracket open" : "without a bracket");
        const std::string name = tmp.File(bracket ? "pending.zip" : "empty.zip");
        TArkiva a;
        a.SetInMemory(true);
        a.OpenArchive();
        if (bracket) {
            a.BeginUpdate();
            // The added file stays pending inside the bracket; the checks after the switch show
            // the switch drops it and leaves the bracket count at 0.
            a.AddFiles(tmp.File("pending.txt"), 10431, "");
            ASSERT_EQ(a.DirManager()->CurrentList.GetCount(), 1);
        }
        a.SetFileName(name);
        ASSERT_NO_THROW(a.SetInMemory(false));
        EXPECT_TRUE(a.Active());
        EXPECT_EQ(a.OpenMode(), 34);
        EXPECT_EQ(a.DirManager()->CurrentList.GetCount(), 0);
        EXPECT_EQ(a.UpdateCount(), 0);
        a.CloseArchive();
        const std::string bytes = ReadFile(name);
        ASSERT_EQ(bytes.size(), 22u);
        EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x05\x06", 4));
        std::string out;
        EXPECT_EQ(RunCommand("python3 -c \"import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
                                 ShellQuote(name),
                             &out),
                  0)
            << out;
        EXPECT_EQ(out, "0\n");
    }
}

// Opening again in automatic mode what the component holds: its own lock
// must not make the archive read-only.
TEST(ArchiverLifecycle, ReopeningTheHeldArchiveStaysWritable) {
    TempFolder tmp;
    const std::string name = tmp.File("held.zip");
    WriteFile(tmp.File("one.txt"), "one");
    WriteFile(tmp.File("two.txt"), "two");
    TArkiva a;
    a.SetName("zip");
    a.Options().SetStorePath(spNoPath);
    a.SetFileName(name);
    // While nothing has been added, the component still holds the file it created.
    a.OpenArchive(); // created: held while nothing is in it yet
    EXPECT_EQ(a.OpenMode(), 65535);
    // Reopening the file it holds itself gives 34, not the 64 seen when another stream holds the
    // lock.
    a.OpenArchive();
    EXPECT_EQ(a.OpenMode(), 34);
    a.AddFiles(tmp.File("one.txt"), 10431, "");
    a.OpenArchive();
    EXPECT_EQ(a.OpenMode(), 34);
    // The second add after another reopen must succeed; unzip then lists both items in the order
    // they were added.
    EXPECT_NO_THROW(a.AddFiles(tmp.File("two.txt"), 10431, ""));
    a.CloseArchive();
    std::string out;
    EXPECT_EQ(RunCommand("unzip -Z1 " + ShellQuote(name), &out), 0) << out;
    EXPECT_EQ(out, "one.txt\ntwo.txt\n");
}

// A descendant that overrides dispatchers and closes in its own destructor,
// as Arkiva.h asks: the commit of a bracket still open when it goes reaches
// its overrides, and the closes of the bases after it commit nothing again.
class CountingArchiver : public TArkiva {
public:
    // Only a reference is kept, so the caller's vector must outlive the archiver.
    explicit CountingArchiver(std::vector<std::string>& seen) : seen_(seen) {}
    // Closing here runs the commit while the derived object still exists; once a base destructor
    // runs, virtual calls no longer reach this class's override.
    ~CountingArchiver() override { CloseArchive(); }
    void DoOnFileProgress(const std::string& FileName, double Progress, TAKProcessOperation Operation,
                          TAKProgressPhase Phase, bool& Cancel) override {
        // Each entry records the phase number and the bare file name.
        seen_.push_back(std::to_string(static_cast<int>(Phase)) + " " + platform::ExtractFileName(FileName));
        TArkiva::DoOnFileProgress(FileName, Progress, Operation, Phase, Cancel);
    }

private:
    std::vector<std::string>& seen_;
};

TEST(ArchiverLifecycle, DestructorCommitReachesTheOverrides) {
    TempFolder tmp;
    const std::string name = tmp.File("late.zip");
    WriteFile(tmp.File("late.txt"), "committed by the destructor");
    std::vector<std::string> seen;
    {
        CountingArchiver a(seen);
        a.Options().SetStorePath(spNoPath);
        a.SetFileName(name);
        a.BeginUpdate();
        a.AddFiles(tmp.File("late.txt"), 10431, "");
        // Adding inside the bracket reports no progress; progress comes only when the bracket is
        // committed.
        EXPECT_TRUE(seen.empty());
    }
    // Each phase is seen exactly once, so the base classes' closes after this destructor commit
    // nothing a second time.
    EXPECT_EQ(seen, (std::vector<std::string>{"0 late.txt", "1 late.txt", "2 late.txt"}));
    std::string out;
    EXPECT_EQ(RunCommand("unzip -p " + ShellQuote(name), &out), 0) << out;
    EXPECT_EQ(out, "committed by the destructor");
}

TEST(ArchiverLifecycle, AfterOpenAndSetActive) {
    TArkiva a;
    a.SetInMemory(true);
    int opened = 0;
    a.AfterOpen = [&](TAKBaseArchiver* s) {
        EXPECT_EQ(s, &a);
        ++opened;
    };
    a.SetActive(true);
    // A second SetActive(true) on an open archive does not open it again, so AfterOpen still
    // counts one call.
    a.SetActive(true);
    EXPECT_EQ(opened, 1);
    a.SetActive(false);
    EXPECT_FALSE(a.Active());
}

TEST(ArchiverLifecycle, MultiVolumeSetsAndModification) {
    TempFolder tmp;
    const std::string src = tmp.File("data.bin");
    WriteFile(src, RandomBytes(200000, 11));
    const std::string name = tmp.File("set.qvt");
    {
        TArkiva a;
        a.SetSpanningMode(smSplitting);
        // With 65536-byte volumes, the check on set_001.qvt below expects the 200000 bytes to have
        // spilled into numbered volumes.
        a.SpanningOptions().SetVolumeSize(vsCustom);
        a.SpanningOptions().SetCustomVolumeSize(65536);
        a.Options().SetStorePath(spNoPath);
        a.SetFileName(name);
        a.OpenArchive(65535);
        a.AddFiles(src, 10431, "");
        // A freshly created multi-volume set counts as opened read-write.
        EXPECT_EQ(a.OpenMode(), 34);
        a.CloseArchive();
    }
    ASSERT_TRUE(platform::FileExists(tmp.File("set_001.qvt")));
    TArkiva b;
    b.SetName("zip");
    b.SetFileName(name);
    b.OpenArchive();
    // The spanning mode is taken from the set on open, even though b never set it.
    EXPECT_EQ(b.SpanningMode(), smSplitting);
    ASSERT_EQ(b.DirManager()->CurrentList.GetCount(), 1);
    WriteFile(tmp.File("more.txt"), "more");
    // Outside a bracket, any add to a multi-volume set raises 52.
    ExpectCode([&] { b.AddFiles(tmp.File("more.txt"), 10431, ""); }, 52,
               "zip: Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods to add "
               "files several times - Native error: 00052");
    // Inside an explicit bracket the check lets the add through.
    b.BeginUpdate();
    EXPECT_NO_THROW(b.AddFiles(tmp.File("more.txt"), 10431, ""));
    EXPECT_EQ(b.DirManager()->CurrentList.GetCount(), 2);
    // Cancelling drops the item added inside the bracket, leaving only the original one.
    b.CancelUpdate();
    EXPECT_EQ(b.DirManager()->CurrentList.GetCount(), 1);
}
