// A split touches nothing but its own new set, and publishes it whole or not
// at all: links at volume names, failed and cancelled re-splits, stale
// volumes, two splits of one name, and a source written to meanwhile.
#include <unistd.h>

#include <string>
#include <vector>

#include "container/DirManager.h"
#include "tests/writing/WritingSupport.h"

using namespace writing_test;

namespace {

// Volume and source sizes below are multiples of this. With 1 MiB volumes, the 5/2 MiB source of
// MakeOldSet yields the three volumes f.qvt, f_001.qvt and f_002.qvt.
constexpr int64_t MiB = 1048576;

// The window's split, with its flush to the disk.
std::unique_ptr<TestArchiver> Splitter(const std::string& archive, int64_t volumeSize) {
    auto a = NewArchiver(archive);
    a->Options().SetFlushBuffers(true);
    SetSplitting(*a, volumeSize);
    return a;
}

// Each call creates the set afresh with fmCreate, so it re-splits over any set already under that
// name. An exception from OpenArchive or AddFiles skips CloseArchive and reaches the caller, which
// some tests catch and inspect.
void SplitInto(const std::string& archive, const std::string& file, int64_t volumeSize) {
    auto a = Splitter(archive, volumeSize);
    a->OpenArchive(fmCreate);
    a->AddFiles(file, 10431, "");
    a->CloseArchive();
}

// The one item of the set, read back through its volumes and checked.
std::string ItemOf(const std::string& archive) {
    auto a = NewArchiver(archive);
    // The set is opened read-only with fmShareDenyNone, so reading it back asks for no exclusive
    // share of the volumes.
    a->OpenArchive(fmOpenRead | fmShareDenyNone);
    // Every set these tests make holds a single item, so only index 0 is extracted.
    EXPECT_EQ(a->DirManager()->CurrentList.GetCount(), 1);
    TMemoryStream content;
    a->ExtractItemToStream(0, content);
    a->CloseArchive();
    // The whole memory stream becomes the string; its signed size is cast to size_t first.
    return std::string(reinterpret_cast<const char*>(content.Memory()), static_cast<size_t>(content.Size()));
}

// Each test gets a fresh TempFolder, so the FolderEntries checks see only f.bin, the set's volumes
// and whatever the test adds itself.
struct SafeSplit : testing::Test {
    TempFolder dir;
    std::string file = dir.File("f.bin");
    std::string archive = dir.File("f.qvt");
    // An older set of three volumes beside its source.
    std::string old = RandomBytes(static_cast<size_t>(5 * MiB / 2), 41);
    void MakeOldSet() {
        WriteFile(file, old);
        SplitInto(archive, file, MiB);
        ASSERT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"f.bin", "f.qvt", "f_001.qvt", "f_002.qvt"}));
    }
    // Both the names and the extracted bytes are checked. Stray new volumes and an altered old
    // volume are each caught.
    void ExpectOldSetWhole() {
        EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"f.bin", "f.qvt", "f_001.qvt", "f_002.qvt"}));
        EXPECT_EQ(ItemOf(archive), old);
    }
};

// The links sit at three volume names: a symlink to an existing file, a dangling symlink, and a
// hard link to the source itself. The split must replace each link rather than write through it.
TEST_F(SafeSplit, LinksAtVolumeNamesAreReplacedNeverWrittenThrough) {
    // 7/2 MiB at 1 MiB per volume needs f_001.qvt to f_003.qvt, so every link lies in the split's
    // way.
    const std::string content = RandomBytes(static_cast<size_t>(7 * MiB / 2), 42);
    WriteFile(file, content);
    std::filesystem::create_directories(dir.File("elsewhere"));
    WriteFile(dir.File("elsewhere/target.txt"), "precious");
    ASSERT_EQ(symlink(dir.File("elsewhere/target.txt").c_str(), dir.File("f_002.qvt").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("elsewhere/missing.txt").c_str(), dir.File("f_001.qvt").c_str()), 0);
    ASSERT_EQ(link(file.c_str(), dir.File("f_003.qvt").c_str()), 0);

    SplitInto(archive, file, MiB);

    EXPECT_EQ(ReadFile(dir.File("elsewhere/target.txt")), "precious");
    EXPECT_FALSE(platform::PathExists(dir.File("elsewhere/missing.txt")));
    EXPECT_EQ(ReadFile(file), content);
    for (const char* volume : {"f_001.qvt", "f_002.qvt", "f_003.qvt"}) {
        EXPECT_FALSE(platform::IsSymlink(dir.File(volume))) << volume;
        EXPECT_FALSE(platform::SameFile(dir.File(volume), file)) << volume;
    }
    EXPECT_EQ(ItemOf(archive), content);
}

TEST_F(SafeSplit, AFailedOrCancelledResplitLeavesTheOldSetWhole) {
    MakeOldSet();
    const std::string content = RandomBytes(static_cast<size_t>(4 * MiB), 43);
    struct Case {
        const char* name;
        TAKAction answer;           // to the item's failure
        bool cancelAtSecondBlock;   // the owner cancels while data is written
        bool sourceGone;            // the file disappeared before the add
    } cases[] = {
        {"failure aborted", fxaAbort, false, false},
        {"failure ignored", fxaIgnore, false, false},
        {"cancelled", fxaAbort, true, false},
        {"nothing found", fxaAbort, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string next = dir.File("next/f.bin");
        std::filesystem::create_directories(dir.File("next"));
        if (!c.sourceGone) WriteFile(next, content);
        auto a = Splitter(archive, MiB);
        int blocks = 0;
        a->OnOverallProgress = [&](TAKBaseArchiver*, double, TAKProcessOperation, TAKProgressPhase phase, bool& cancel) {
            // blocks counts process events over the whole split, so a cancel at the second comes
            // after data has started to be written.
            if (phase == ppProcess && ++blocks == 2 && c.cancelAtSecondBlock) cancel = true;
        };
        // A failure of the item's own: its source vanishes once its first
        // volume is written.
        a->OnFileProgress = [&](TAKBaseArchiver*, const std::string&, double, TAKProcessOperation, TAKProgressPhase phase,
                                bool&) {
            if (phase == ppStart && !c.cancelAtSecondBlock) std::filesystem::remove(next);
        };
        a->OnProcessFileFailure = [&](TAKBaseArchiver*, const std::string&, TAKProcessOperation, int32_t, int32_t,
                                      const std::string&, TAKAction& action) { action = c.answer; };
        a->OpenArchive(fmCreate);
        try {
            a->AddFiles(next, 10431, "");
        } catch (const EAKException& e) {
            // Only an aborted failure may throw. An ignored one ends without an exception, and the
            // old set must survive either way.
            EXPECT_EQ(c.answer, fxaAbort) << e.what();
        }
        a->CloseArchive();
        // The folder is removed so that the next case starts without a leftover source.
        std::filesystem::remove_all(dir.File("next"));
        ExpectOldSetWhole();
    }
}

TEST_F(SafeSplit, AFullDriveLeavesTheOldSetWhole) {
    // The 4 MiB drive holds the two volumes of a 3/2 MiB set but cannot also hold a new 3 MiB set
    // beside them. The re-split therefore runs out of room while the old set is still in place.
    const TmpfsDrive drive(4 * MiB);
    if (!drive.Refused().empty()) GTEST_SKIP() << drive.Refused();
    const std::string small = RandomBytes(static_cast<size_t>(3 * MiB / 2), 44);
    WriteFile(file, small);
    SplitInto(drive.File("f.qvt"), file, MiB);
    WriteFile(file, RandomBytes(static_cast<size_t>(3 * MiB), 45));

    auto a = Splitter(drive.File("f.qvt"), MiB);
    // The exception may come from the open or from the add; both are inside the one check.
    EXPECT_THROW(
        {
            a->OpenArchive(fmCreate);
            a->AddFiles(file, 10431, "");
        },
        EAKException);
    a->CloseArchive();
    // Only the first set's two volumes remain, with no partial new volumes.
    EXPECT_EQ(FolderEntries(drive.Path()), (std::vector<std::string>{"f.qvt", "f_001.qvt"}));
    EXPECT_EQ(ItemOf(drive.File("f.qvt")), small);
}

TEST_F(SafeSplit, WhatCannotBeReplacedIsFoundBeforeAnythingIs) {
    // Loose volumes under the set's names, and a folder where its last
    // volume would go: the split fails with nothing renamed over.
    WriteFile(dir.File("f_001.qvt"), "one");
    WriteFile(dir.File("f_002.qvt"), "two");
    std::filesystem::create_directories(dir.File("f.qvt"));
    WriteFile(file, RandomBytes(static_cast<size_t>(5 * MiB / 2), 50));
    try {
        SplitInto(archive, file, MiB);
        ADD_FAILURE() << "a folder was replaced";
    } catch (const std::exception& e) {
        // The message must name the archive and carry the system's text for the folder in the way.
        EXPECT_NE(std::string(e.what()).find(archive), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
    }
    // The loose volumes keep their contents, so the folder was found before anything was renamed
    // over them.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"f.bin", "f.qvt", "f_001.qvt", "f_002.qvt"}));
    EXPECT_EQ(ReadFile(dir.File("f_001.qvt")), "one");
    EXPECT_EQ(ReadFile(dir.File("f_002.qvt")), "two");
}

TEST_F(SafeSplit, AResplitWithFewerVolumesRemovesOnlyTheOldSetsOwn) {
    WriteFile(file, RandomBytes(static_cast<size_t>(9 * MiB / 2), 46));
    SplitInto(archive, file, MiB);
    // At 9/2 MiB and 1 MiB per volume the set runs from f.qvt to f_004.qvt.
    ASSERT_EQ(FolderEntries(dir.Path()).size(), 6u); // the file and five volumes
    // Not of that set: beyond its count, or another set's.
    WriteFile(dir.File("f_009.qvt"), "mine");
    WriteFile(dir.File("g_002.qvt"), "mine too");

    const std::string content = RandomBytes(static_cast<size_t>(3 * MiB / 2), 47);
    WriteFile(file, content);
    SplitInto(archive, file, MiB);
    // The 3/2 MiB re-split needs two volumes, so f_002.qvt to f_004.qvt of the old set are
    // removed.
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<std::string>{"f.bin", "f.qvt", "f_001.qvt", "f_009.qvt", "g_002.qvt"}));
    EXPECT_EQ(ItemOf(archive), content);

    // Down to a single file.
    WriteFile(file, "small");
    SplitInto(archive, file, MiB);
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"f.bin", "f.qvt", "f_009.qvt", "g_002.qvt"}));
    EXPECT_EQ(ItemOf(archive), "small");
    // The file split may itself be one of the old set's volumes: it stays.
    WriteFile(file, RandomBytes(static_cast<size_t>(9 * MiB / 2), 48));
    SplitInto(archive, file, MiB);
    const std::string volume = ReadFile(dir.File("f_004.qvt"));
    // f_004.qvt is the short last volume of the 9/2 MiB split. Split again at 2 MiB it fits in
    // f.qvt alone, yet it stays on disk because it is the source.
    SplitInto(archive, dir.File("f_004.qvt"), 2 * MiB);
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<std::string>{"f.bin", "f.qvt", "f_004.qvt", "f_009.qvt", "g_002.qvt"}));
    EXPECT_EQ(ReadFile(dir.File("f_004.qvt")), volume);
    EXPECT_EQ(ItemOf(archive), volume);
}

TEST_F(SafeSplit, OneSplitOfANameAtATime) {
    MakeOldSet();
    const std::string content = RandomBytes(static_cast<size_t>(2 * MiB), 48);
    std::filesystem::create_directories(dir.File("other"));
    WriteFile(dir.File("other/f.bin"), content);
    // first holds the name from OpenArchive until its CloseArchive.
    auto first = Splitter(archive, MiB);
    first->OpenArchive(fmCreate);

    auto second = Splitter(archive, MiB);
    try {
        second->OpenArchive(fmCreate);
        ADD_FAILURE() << "a second split of the same name started";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("being used by another process"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(archive), std::string::npos) << e.what();
    }
    // The refused archiver is still closed, and first finishes its split afterwards.
    second->CloseArchive();

    first->AddFiles(dir.File("other/f.bin"), 10431, "");
    first->CloseArchive();
    EXPECT_EQ(ItemOf(archive), content);
    // Released with the split: the next one goes ahead.
    std::filesystem::remove_all(dir.File("other"));
    // file still holds old, so this split rebuilds exactly the set that ExpectOldSetWhole expects.
    SplitInto(archive, file, MiB);
    ExpectOldSetWhole();
}

TEST_F(SafeSplit, ASourceWrittenToDuringTheSplitIsNotPublished) {
    MakeOldSet();
    const std::string next = dir.File("next.bin");
    WriteFile(next, RandomBytes(static_cast<size_t>(4 * MiB), 49));
    auto a = Splitter(archive, MiB);
    // Every process event rewrites seven bytes at 3 MiB, inside the 4 MiB source, so only the
    // content changes, never the size.
    a->OnOverallProgress = [&](TAKBaseArchiver*, double, TAKProcessOperation, TAKProgressPhase phase, bool&) {
        if (phase != ppProcess) return;
        // Rewritten in place: the same size, other bytes.
        TFileStream s(next, fmOpenReadWrite | fmShareDenyNone);
        s.SetPosition(3 * MiB);
        s.WriteBuffer("changed", 7);
    };
    a->OnProcessFileFailure = [&](TAKBaseArchiver*, const std::string&, TAKProcessOperation, int32_t, int32_t,
                                  const std::string&, TAKAction& action) { action = fxaAbort; };
    a->OpenArchive(fmCreate);
    try {
        a->AddFiles(next, 10431, "");
        ADD_FAILURE() << "the change was not noticed";
    } catch (const EAKException& e) {
        // Native code 61 and its message are what this test expects when the change is seen.
        EXPECT_EQ(e.NativeError(), 61);
        EXPECT_EQ(e.Message(), next + " changed while it was being split - Native error: 00061");
    }
    a->CloseArchive();
    // next.bin remains as a source only; no new volume is published, and the old set still
    // extracts.
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<std::string>{"f.bin", "f.qvt", "f_001.qvt", "f_002.qvt", "next.bin"}));
    EXPECT_EQ(ItemOf(archive), old);
}

} // namespace
