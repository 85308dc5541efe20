// Whole roads through the archiver: a split made by the commit and read back
// by our reader and by other tools; sets made by other tools read by ours.
#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "tests/volumes/VolumeTestSupport.h"

namespace {

// Passed unchanged to both AddFiles and ExtractFiles, so adding and extracting use the same
// attribute argument.
constexpr int32_t WindowAttributes = 10431;

// Opens the set by its file name and extracts everything into `folder`, as
// the merge command does.
void Merge(const std::string& fileName, const std::string& folder)
{
    platform::ForceDirectories(folder);
    TArkiva reader;
    reader.SetFileName(fileName);
    reader.SetBaseDir(folder);
    // Opened with no mode, for reading; the tests hand it either the last volume or the first
    // (big_001.qvt, big.z01) and expect every volume's data back.
    reader.OpenArchive();
    reader.ExtractFiles("*.*", WindowAttributes, "");
    reader.CloseArchive();
}

// Splitting with numbered names and a custom volume size that each test sets; with no stored path
// and no compression, volume sizes map straight onto input bytes.
void SetUpLikeTheWindow(TArkiva& a)
{
    a.SetSpanningMode(smSplitting);
    a.SpanningOptions().SetAdvancedNaming(true);
    a.SpanningOptions().SetVolumeSize(vsCustom);
    a.Options().SetStorePath(spNoPath);
    a.SetCompressionLevel(clNone);
}

} // namespace

TEST(EndToEnd, SplitIntoVolumesAndMergeBack)
{
    TempFolder t;
    const std::string data = RandomBytes(2621440, 51); // 2.5 MiB
    WriteFile(t.File("big.bin"), data);

    TArkiva a;
    SetUpLikeTheWindow(a);
    a.SetFileName(t.File("big.qvt"));
    a.OpenArchive(fmCreate);
    a.SpanningOptions().SetCustomVolumeSize(1 << 20);
    a.SetBaseDir(t.Path());
    a.AddFiles(t.File("big.bin"), WindowAttributes, "");
    a.CloseArchive();

    // 2.5 MiB stored in 1 MiB volumes: big_001 and big_002 take 1 MiB each, the remaining 0.5 MiB
    // and the directory go to big.qvt, so there is no big_003.
    EXPECT_EQ(platform::FileSize(t.File("big_001.qvt")), 1 << 20);
    EXPECT_EQ(platform::FileSize(t.File("big_002.qvt")), 1 << 20);
    EXPECT_FALSE(platform::FileExists(t.File("big_003.qvt")));
    const std::string last = ReadFile(t.File("big.qvt"));
    // ThisDisk counts from zero, so the third volume is 2; the unary plus hands EXPECT_EQ a plain
    // integer instead of a reference to the record's field.
    EXPECT_EQ(+EndRecordOf(last).ThisDisk, 2);

    Merge(t.File("big.qvt"), t.File("merged/"));
    EXPECT_EQ(ReadFile(t.File("merged/big.bin")), data);

    // 7-Zip reads the same volumes under its own names.
    const std::string peer = t.File("peer/");
    platform::ForceDirectories(peer);
    // Only the names change: the numbered volumes become .z01 and .z02 and the last becomes .zip,
    // with the bytes copied as they are.
    WriteFile(peer + "big.z01", ReadFile(t.File("big_001.qvt")));
    WriteFile(peer + "big.z02", ReadFile(t.File("big_002.qvt")));
    WriteFile(peer + "big.zip", last);
    std::string out;
    ASSERT_EQ(RunCommand("7zz x -y -bd -o" + ShellQuote(t.File("by7z")) + " " + ShellQuote(peer + "big.zip"), &out), 0)
        << out;
    EXPECT_EQ(ReadFile(t.File("by7z/big.bin")), data);
}

TEST(EndToEnd, OurReaderFollowsADirectoryThatStartsOnTheNextVolume)
{
    TempFolder t;
    TArkiva a;
    a.SetFileName(t.File("x.qvt"));
    a.SetSpanningMode(smSplitting);
    a.SpanningOptions().SetVolumeSize(vsCustom);
    a.SpanningOptions().SetCustomVolumeSize(70000);
    a.OpenArchive(fmCreate);
    const std::string d1 = RandomBytes(100000, 52);
    const std::string d2 = RandomBytes(39900, 53);
    AddStoredItem(a, "a.bin", d1);
    AddStoredItem(a, "b.bin", d2);
    // The two data sizes plus two 30-byte local headers with five-byte names make 139970 bytes, so
    // two volumes of 70000 end with 30 bytes still free on the second.
    ASSERT_EQ(a.ArchiveStream()->Size(), 70000 - 30);
    // Those 30 bytes cannot hold a 46-byte central entry, so the directory lands whole on the
    // third volume: StartDisk 2, counted from zero, at offset 0.
    a.DirManager()->WriteDirectory(nullptr);
    a.CloseArchive();
    const TEndRecord r = EndRecordOf(ReadFile(t.File("x.qvt")));
    ASSERT_EQ(+r.StartDisk, 2);
    ASSERT_EQ(+r.DirectoryOffset, 0u);

    Merge(t.File("x.qvt"), t.File("out/"));
    EXPECT_EQ(ReadFile(t.File("out/a.bin")), d1);
    EXPECT_EQ(ReadFile(t.File("out/b.bin")), d2);
}

TEST(EndToEnd, OurReaderOpensAnInfoZipSplitSetWithLowerCaseNames)
{
    if (!HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    TempFolder t;
    const std::string data = RandomBytes(300000, 54);
    ASSERT_TRUE(platform::ForceDirectories(t.File("src")));
    WriteFile(t.File("src/f.bin"), data);
    std::string out;
    // -q is quiet, -0 stores and -s 100k splits at 102400 bytes, so 300000 bytes give x.z01, x.z02
    // and x.zip, all lower case.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(t.File("src")) + " && zip -q -0 -s 100k ../x.zip f.bin", &out), 0) << out;
    ASSERT_TRUE(platform::FileExists(t.File("x.z01")));
    ASSERT_FALSE(platform::FileExists(t.File("x.Z01")));

    Merge(t.File("x.zip"), t.File("out/"));
    EXPECT_EQ(ReadFile(t.File("out/f.bin")), data);
}

// A set under each naming, of one name in one folder (a user trying both):
// each opens with its own volumes, from its last volume and from its first.
TEST(EndToEnd, SetsOfOneNameUnderBothNamingsKeepTheirOwnVolumes)
{
    TempFolder t;
    const std::string forQvt = RandomBytes(2621440, 55), forZip = RandomBytes(2621440, 56);
    // Both sets are named big in one folder: big_001.qvt, big_002.qvt, big.qvt and big.z01,
    // big.z02, big.zip, each made from its own content of big.bin.
    for (const bool zipNames : {false, true}) {
        WriteFile(t.File("big.bin"), zipNames ? forZip : forQvt);
        TArkiva a;
        SetUpLikeTheWindow(a);
        a.SpanningOptions().SetAdvancedNaming(!zipNames);
        a.SpanningOptions().SetMatchExtensionCase(zipNames);
        a.SetFileName(t.File(zipNames ? "big.zip" : "big.qvt"));
        a.SpanningOptions().SetCustomVolumeSize(1 << 20);
        a.OpenArchive(fmCreate);
        a.AddFiles(t.File("big.bin"), WindowAttributes, "");
        a.CloseArchive();
    }
    ASSERT_TRUE(platform::FileExists(t.File("big.z02")));
    ASSERT_TRUE(platform::FileExists(t.File("big_002.qvt")));
    for (const char* name : {"big.qvt", "big_001.qvt", "big.zip", "big.z01"}) {
        SCOPED_TRACE(name);
        const std::string folder = t.File(std::string("out-") + name + "/");
        Merge(t.File(name), folder);
        // Index 3 is '.' and index 4 is 'z' only for big.zip and big.z01, which must yield the zip
        // set's data; the other two names yield the qvt set's.
        EXPECT_EQ(ReadFile(folder + "big.bin"), name[3] == '.' && name[4] == 'z' ? forZip : forQvt);
    }
}
