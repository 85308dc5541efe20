// The split road: one file cut into volumes side by side, as the window does
// it; checked by 7-Zip on copies named the way it expects, and by the
// records and sizes of the volumes themselves.

#include <string>
#include <vector>

#include "container/DirManager.h"
#include "tests/writing/WritingSupport.h"

using namespace writing_test;

namespace {

constexpr int64_t MiB = 1048576;

struct SplitFixture {
    TempFolder dir;
    std::string src = dir.File("src/");
    std::string out = dir.File("out/");
    SplitFixture() {
        std::filesystem::create_directories(src);
        std::filesystem::create_directories(out);
    }
    std::string Archive() const { return out + "x.qvt"; }
};

// The window's split at library level: create, one file by its full name, close.
void Split(TestArchiver& a, const std::string& file, int64_t volumeSize, TAKSpanningMode mode = smSplitting) {
    SetSplitting(a, volumeSize, mode);
    a.OpenArchive(fmCreate);
    a.AddFiles(file, 10431, "");
    a.CloseArchive();
}

TEST(Split, WorkedExampleGivesThreeVolumes) {
    SplitFixture f;
    const std::string file = f.src + "big.dat";
    WriteFile(file, RandomBytes(static_cast<size_t>(5 * MiB / 2), 3));
    auto a = NewArchiver(f.Archive());
    SetSplitting(*a, MiB);
    a->OpenArchive(fmCreate);
    a->AddFiles(file, 10431, "");
    EXPECT_EQ(a->OpenMode(), fmOpenReadWrite | fmShareDenyWrite);
    a->CloseArchive();

    EXPECT_EQ(FolderEntries(f.out), (std::vector<std::string>{"x.qvt", "x_001.qvt", "x_002.qvt"}));
    EXPECT_EQ(FileSizeOf(f.out + "x_001.qvt"), MiB);
    EXPECT_EQ(FileSizeOf(f.out + "x_002.qvt"), MiB);
    // The rest of the data, then one entry and the end record; both headers
    // carry the time blocks.
    EXPECT_EQ(FileSizeOf(f.Archive()), 5 * MiB / 2 + (30 + 7 + kTimeBlocksLength) - 2 * MiB +
                                           (46 + 7 + kTimeBlocksLength) + 22);

    const ArchiveRecords r = ReadRecords(f.Archive());
    EXPECT_EQ(+r.End.ThisDisk, 2);
    EXPECT_EQ(+r.End.StartDisk, 2);
    EXPECT_EQ(+r.End.TotalEntries, 1);
    EXPECT_EQ(+r.End.DirectoryOffset, FileSizeOf(f.Archive()) - (46 + 7 + kTimeBlocksLength) - 22);
    ASSERT_EQ(r.Entries.size(), 1u);
    EXPECT_EQ(r.Entries[0].Name, "big.dat");
    EXPECT_EQ(+r.Entries[0].Header.DiskNumberStart, 0);
    EXPECT_EQ(+r.Entries[0].Header.LocalHeaderOffset, 0u);
    EXPECT_EQ(+r.Entries[0].Header.Method, 0);
    EXPECT_EQ(+r.Entries[0].Header.CompressedSize, 5 * MiB / 2);
    const TLocalFileHeader l = ReadLocalHeader(f.out + "x_001.qvt", 0);
    EXPECT_EQ(+l.Signature, SigLocalHeader);
    EXPECT_EQ(+l.Crc32, +r.Entries[0].Header.Crc32);
    EXPECT_EQ(+l.CompressedSize, 5 * MiB / 2);

    std::string out;
    EXPECT_TRUE(SevenZipTestsSet({f.out + "x_001.qvt", f.out + "x_002.qvt", f.Archive()}, f.dir.File("7z"), &out))
        << out;
}

TEST(Split, FileThatFitsOneVolumeLeavesOnlyTheArchive) {
    SplitFixture f;
    const std::string file = f.src + "small.dat";
    WriteFile(file, RandomBytes(100000, 5));
    auto a = NewArchiver(f.Archive());
    Split(*a, file, MiB);
    EXPECT_EQ(FolderEntries(f.out), std::vector<std::string>{"x.qvt"});
    std::string out;
    EXPECT_TRUE(UnzipTests(f.Archive(), "", &out)) << out;
    EXPECT_TRUE(PythonMatches(f.Archive(), {{"small.dat", file}}, "", &out)) << out;
}

TEST(Split, HeaderThatDoesNotFitStartsTheNextVolume) {
    SplitFixture f;
    const int64_t volume = 65536;
    const std::string first = f.src + "a.dat";
    const std::string second = f.src + "b.dat";
    // Ten bytes stay free in the first volume: too few for b.dat's header.
    WriteFile(first, RandomBytes(static_cast<size_t>(volume - (30 + 5 + kTimeBlocksLength) - 10), 8));
    WriteFile(second, RandomBytes(1000, 9));
    auto a = NewArchiver(f.Archive());
    SetSplitting(*a, volume);
    a->OpenArchive(fmCreate);
    AddInOrder(*a, {first, second});
    a->CloseArchive();

    EXPECT_EQ(FolderEntries(f.out), (std::vector<std::string>{"x.qvt", "x_001.qvt"}));
    EXPECT_EQ(FileSizeOf(f.out + "x_001.qvt"), volume - 10);
    const ArchiveRecords r = ReadRecords(f.Archive());
    ASSERT_EQ(r.Entries.size(), 2u);
    EXPECT_EQ(r.Entries[1].Name, "b.dat");
    EXPECT_EQ(+r.Entries[1].Header.DiskNumberStart, 1);
    EXPECT_EQ(+r.Entries[1].Header.LocalHeaderOffset, 0u);
    EXPECT_EQ(ReadLocalHeader(f.Archive(), 0).Signature, SigLocalHeader);
    std::string out;
    EXPECT_TRUE(SevenZipTestsSet({f.out + "x_001.qvt", f.Archive()}, f.dir.File("7z"), &out)) << out;
}

// The bound a split sizes its volumes by (-n, room for recovery files) holds
// the volumes written whatever the compression and cipher, their number too
// where the directory entry moves on to a volume of its own; for stored
// data it is close: an item's records, not its data, make the difference.
TEST(Split, NewSetBytesBoundsTheVolumesWritten) {
    struct Case {
        const char* name;
        int level;
        std::string password;
        TAKEncryptionMethod cipher;
    } cases[] = {
        {"stored", 0, "", emTraditional},
        {"deflated, incompressible", 6, "", emTraditional},
        {"AES-256", 0, "pw", emAES256},
        {"ZipCrypto, deflated", 1, "pw", emTraditional},
    };
    // 261906: the data ends 150 bytes before the fourth volume does, too
    // few for the entry with the end records behind it.
    for (const size_t size : {size_t{300000}, size_t{261906}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(size);
            SplitFixture f;
            const std::string file = f.src + "some data.bin";
            WriteFile(file, RandomBytes(size, 12));
            auto a = NewArchiver(f.Archive(), c.level);
            a->SetPassword(c.password);
            a->SetEncryptionMethod(c.cipher);
            const int64_t bound = a->NewSetBytes({{static_cast<int64_t>(size), 13}});
            Split(*a, file, 65536);
            const std::vector<std::string> volumes = FolderEntries(f.out);
            int64_t written = 0;
            for (const std::string& v : volumes) written += FileSizeOf(f.out + v);
            EXPECT_LE(written, bound);
            EXPECT_LE(static_cast<int64_t>(volumes.size()), (bound + 65535) / 65536);
            if (c.level == 0 && c.password.empty()) {
                EXPECT_LT(bound - written, 1024);
            }
        }
    }
}

// Splitting writes each item straight into the volumes; spanning still
// goes through a temporary copy of the item. The volumes must not differ.
TEST(Split, VolumesEqualThoseOfTheTemporaryFileRoad) {
    for (int mode : {0, 6}) {
        SCOPED_TRACE(mode);
        SplitFixture f;
        const std::string file = f.src + "data.txt";
        WriteFile(file, mode == 0 ? RandomBytes(static_cast<size_t>(5 * MiB / 2), 4) : TextBytes(3000000, 4));
        // Both roads record the source's access time: set where reading
        // leaves it (later than the modification, not a day old).
        ASSERT_EQ(RunCommand("touch -a -d '+1 hour' " + ShellQuote(file)), 0);
        const std::string spanned = f.dir.File("spanned/");
        const std::string temp = f.dir.File("temp/");
        std::filesystem::create_directories(spanned);
        std::filesystem::create_directories(temp);

        auto s = NewArchiver(f.Archive(), mode);
        Split(*s, file, 300000);
        auto t = NewArchiver(spanned + "x.qvt", mode);
        t->SetTempDir(temp);
        t->OnRequestBlankVolume = [](TAKBaseArchiver*, int32_t, std::string&, bool& cancel) { cancel = false; };
        Split(*t, file, 300000, smSpanning);

        const std::vector<std::string> names = FolderEntries(f.out);
        ASSERT_EQ(names, FolderEntries(spanned));
        ASSERT_GE(names.size(), mode == 0 ? 9u : 2u);
        for (const std::string& n : names) EXPECT_EQ(ReadFile(f.out + n), ReadFile(spanned + n)) << n;
        EXPECT_TRUE(FolderEntries(temp).empty());
    }
}

// The naming and marker of PKZIP's, WinZip's and Info-ZIP's split ZIPs:
// x.z01, x.z02, ..., x.zip, the first volume beginning with the split
// marker, and a set that came out as one volume with the marker that says
// so. 7-Zip tests the set under its own names without a word of warning;
// Info-ZIP and Python read the one-volume set; so do we.
TEST(Split, PeerNamingWithTheSplitMarker) {
    const struct {
        const char* Label;
        size_t Size;
        std::vector<std::string> Volumes;
        uint32_t Marker;
    } cases[] = {
        {"three volumes", static_cast<size_t>(5 * MiB / 2), {"x.z01", "x.z02", "x.zip"}, SigSplitMarker},
        {"one volume", 100000, {"x.zip"}, SigOneVolumeSplitMarker},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        SplitFixture f;
        const std::string file = f.src + "data.bin";
        WriteFile(file, RandomBytes(c.Size, 21));
        auto a = NewArchiver(f.out + "x.zip");
        a->SpanningOptions().SetMatchExtensionCase(true);
        a->SpanningOptions().SetSplitMarker(true);
        SetSplitting(*a, MiB);
        a->SpanningOptions().SetAdvancedNaming(false);
        a->OpenArchive(fmCreate);
        a->AddFiles(file, 10431, "");
        a->CloseArchive();

        EXPECT_EQ(FolderEntries(f.out), (std::vector<std::string>(c.Volumes.begin(), c.Volumes.end())));
        const std::string first = f.out + c.Volumes.front();
        EXPECT_EQ(ReadRecord<uint32_t>(reinterpret_cast<const uint8_t*>(ReadRange(first, 0, 4).data())), c.Marker);
        const ArchiveRecords r = ReadRecords(f.out + "x.zip");
        ASSERT_EQ(r.Entries.size(), 1u);
        EXPECT_EQ(+r.Entries[0].Header.LocalHeaderOffset, 4u);
        EXPECT_EQ(+ReadLocalHeader(first, 4).Signature, SigLocalHeader);

        std::string out;
        EXPECT_EQ(RunCommand("7zz t " + ShellQuote(f.out + "x.zip"), &out), 0) << out;
        EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        if (c.Volumes.size() == 1) {
            EXPECT_TRUE(UnzipTests(f.out + "x.zip", "", &out)) << out;
            EXPECT_TRUE(PythonMatches(f.out + "x.zip", {{"data.bin", file}}, "", &out)) << out;
        }
        TArkiva reader;
        reader.SetFileName(f.out + "x.zip");
        reader.OpenArchive(fmOpenRead | fmShareDenyNone);
        TMemoryStream back;
        reader.ExtractItemToStream(0, back);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), static_cast<size_t>(back.Size())),
                  ReadFile(file));
    }
}

TEST(Split, RefusedVolumeLeavesNoVolumeAndReachesTheCaller) {
    SplitFixture f;
    const std::string file = f.src + "big.dat";
    const std::string content = RandomBytes(static_cast<size_t>(5 * MiB / 2), 6);
    WriteFile(file, content);
    // A file of the archive's final name that this split never reached.
    WriteFile(f.Archive(), "an older archive");
    auto a = NewArchiver(f.Archive());
    a->OnRequestBlankVolume = [](TAKBaseArchiver*, int32_t number, std::string&, bool& cancel) {
        cancel = number == 3; // the third volume cannot be had
    };
    SetSplitting(*a, MiB);
    a->OpenArchive(fmCreate);
    try {
        a->AddFiles(file, 10431, "");
        ADD_FAILURE() << "the refused volume was not reported";
    } catch (const EAKException& e) {
        EXPECT_EQ(e.NativeError(), 45);
    }
    EXPECT_EQ(a->DirManager()->CurrentList.GetCount(), 0);
    a->CloseArchive();
    EXPECT_EQ(FolderEntries(f.out), std::vector<std::string>{"x.qvt"});
    EXPECT_EQ(ReadFile(f.Archive()), "an older archive");
    EXPECT_EQ(ReadFile(file), content);
}

TEST(Split, CancelledSplitLeavesNothing) {
    for (TAKProgressPhase phase : {ppStart, ppProcess}) {
        SCOPED_TRACE(phase);
        SplitFixture f;
        const std::string file = f.src + "big.dat";
        WriteFile(file, RandomBytes(static_cast<size_t>(5 * MiB / 2), 6));
        auto a = NewArchiver(f.Archive());
        // At the start of the commit, or before the third block (volume 2).
        a->OnOverallProgress = [&](TAKBaseArchiver*, double progress, TAKProcessOperation, TAKProgressPhase ph,
                                   bool& cancel) { cancel = ph == phase && (ph == ppStart || progress > 50); };
        Split(*a, file, MiB);
        EXPECT_TRUE(FolderEntries(f.out).empty());
    }
}

// A drive that runs out of room part-way: a small tmpfs (needs root).
TEST(Split, FullDiskLeavesNoVolumeAndKeepsTheSource) {
    const TmpfsDrive drive(3 * MiB);
    if (!drive.Refused().empty()) GTEST_SKIP() << drive.Refused();
    SplitFixture f;

    const std::string file = f.src + "big.dat";
    const std::string content = RandomBytes(static_cast<size_t>(5 * MiB), 12);
    WriteFile(file, content);
    auto a = NewArchiver(drive.File("x.qvt"));
    SetSplitting(*a, MiB);
    a->OpenArchive(fmCreate);
    try {
        a->AddFiles(file, 10431, "");
        ADD_FAILURE() << "the full disk was not reported";
    } catch (const EAKException& e) {
        EXPECT_TRUE(e.NativeError() == 45 || e.NativeError() == 46) << e.what();
        // The system's reason and the volume that found no room.
        EXPECT_NE(e.Message().find(" - No space left on device (x_00"), std::string::npos) << e.what();
    }
    a->CloseArchive();
    EXPECT_TRUE(FolderEntries(drive.Path()).empty());
    EXPECT_EQ(ReadFile(file), content);
}

} // namespace
