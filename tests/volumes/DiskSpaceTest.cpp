// Free space for real: volumes on a small tmpfs.
#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "platform/System.h"
#include "tests/volumes/VolumeTestSupport.h"

namespace {

constexpr int64_t DriveSize = 1048576;

class SmallDrive : public testing::Test {
protected:
    void SetUp() override
    {
        if (!small.Refused().empty()) GTEST_SKIP() << small.Refused();
        drive = small.Path();
        ASSERT_EQ(platform::DiskFreeBytes(drive), DriveSize);
        a.SetFileName(drive + "x.qvt");
        a.SetSpanningMode(smSplitting);
    }
    void TearDown() override { a.CloseArchive(); }
    // Leaves exactly `free` bytes free on the drive.
    void Fill(int64_t free)
    {
        WriteFile(drive + "filler", std::string(static_cast<size_t>(DriveSize - free), 'f'));
        ASSERT_EQ(platform::DiskFreeBytes(drive), free);
    }

    TempFolder t;
    TmpfsDrive small{DriveSize};
    std::string drive;
    ProbeArchiver a;
};

} // namespace

TEST_F(SmallDrive, AVolumeNeedsRoomForWhatItWillHold)
{
    // A volume limit beyond the drive: a small file still fits, as the last
    // volume needs only what is left to write.
    a.SpanningOptions().SetVolumeSize(vsCustom);
    a.SpanningOptions().SetCustomVolumeSize(700 * 1048576);
    WriteFile(t.File("small.bin"), RandomBytes(100000, 22));
    a.OpenArchive(fmCreate);
    a.AddFiles(t.File("small.bin"), 10431, "");
    a.CloseArchive();
    EXPECT_EQ(FolderEntries(drive), std::vector<std::string>{"x.qvt"});
    platform::DeleteFile(drive + "x.qvt");

    // While more follows, a volume needs its whole limit: 1.2 MB in volumes
    // of 512 KiB on a drive of 1 MiB take two full volumes, and the third
    // finds too little room for the rest; nothing is left behind.
    int asked = 0;
    a.OnDiskFull = [&](TAKBaseArchiver*, int32_t volume, const std::string&, bool& cancel) {
        asked = volume;
        cancel = true;
    };
    a.SpanningOptions().SetCustomVolumeSize(524288);
    WriteFile(t.File("big.bin"), RandomBytes(1200000, 23));
    a.OpenArchive(fmCreate);
    EXPECT_EQ(NativeErrorOf([&] { a.AddFiles(t.File("big.bin"), 10431, ""); }), 45);
    a.CloseArchive();
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(FolderEntries(drive).empty());
}

TEST_F(SmallDrive, SixtyFourKilobytesOrLessAreNeverEnough)
{
    // No fixed limit: a volume takes what the drive has, if that is more
    // than 65,536 bytes.
    Fill(65536 + 4096);
    a.OpenArchive(fmCreate);
    a.CloseArchive();
    platform::DeleteFile(drive + "x_001.qvt");
    platform::DeleteFile(drive + "x.qvt");

    Fill(65536);
    int asked = 0;
    a.OnDiskFull = [&](TAKBaseArchiver*, int32_t volume, const std::string& name, bool& cancel) {
        ++asked;
        EXPECT_EQ(volume, 1);
        EXPECT_EQ(name, drive + "x_001.qvt");
        cancel = true;
    };
    EXPECT_EQ(NativeErrorOf([&] { a.OpenArchive(fmCreate); }), 45);
    EXPECT_EQ(asked, 1);
}

TEST_F(SmallDrive, ADriveThatRunsOutOfRoomEndsTheVolumeAndTheNextGoesElsewhere)
{
    // Volumes take what the drive has; when it is full, the blank-volume
    // handler puts the next volume on another drive.
    const std::string elsewhere = t.File("x_002.qvt");
    a.OnRequestBlankVolume = [&](TAKBaseArchiver*, int32_t volume, std::string& name, bool&) {
        if (volume == 2) name = elsewhere;
    };
    a.OpenArchive(fmCreate);
    const std::string data = RandomBytes(1500000, 21);
    a.WriteAllToVolumes(data.data(), static_cast<int64_t>(data.size()), a.DirManager()->Stream, a.VolumeInfo(), -1,
                        nullptr);
    EXPECT_EQ(ReadFile(a.OnDisk(drive + "x_001.qvt")), data.substr(0, DriveSize));
    EXPECT_EQ(ReadFile(a.OnDisk(elsewhere)), data.substr(DriveSize));
    EXPECT_EQ(a.VolumeFileName(), a.OnDisk(elsewhere));

    // Without the handler the full drive refuses the next volume.
    a.CloseArchive();
    platform::DeleteFile(drive + "x_001.qvt");
    a.OnRequestBlankVolume = nullptr;
    a.OpenArchive(fmCreate);
    EXPECT_EQ(NativeErrorOf([&] {
                  a.WriteAllToVolumes(data.data(), static_cast<int64_t>(data.size()), a.DirManager()->Stream,
                                      a.VolumeInfo(), -1, nullptr);
              }),
              45);
    EXPECT_EQ(platform::FileSize(a.OnDisk(drive + "x_001.qvt")), DriveSize);
    EXPECT_EQ(a.ArchiveStream(), nullptr);
}
