// The sizes of recovery files, predicted before a set exists: against the
// files really written, and the volume size a split takes from them.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/FileSystem.h"
#include "recovery/Recovery.h"
#include "recovery/RecoverySizes.h"
#include "tests/common/TestSupport.h"

namespace {

using recovery::TVolumeFit;

// The names a split gives the volumes of `base`.qvt.
recovery::TVolumeNaming Naming(const std::string& base) {
    return {[base](int64_t index) {
                char number[32];
                std::snprintf(number, sizeof number, "_%03lld.qvt", static_cast<long long>(index + 1));
                return base + number;
            },
            base + ".qvt"};
}

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

} // namespace

// Names of every length modulo 4 (the FileDesc packet pads them), a largest
// volume whose length is no multiple of 4 (the slice is), one volume alone.
TEST(RecoverySizes, PredictedSizesAreThoseOfTheFilesWritten) {
    struct Case {
        std::string base;
        std::vector<size_t> sizes;
    } cases[] = {
        {"a", {70001, 70001, 123}},
        {"bb", {9000, 4}},
        {"ccc", {65537, 65537, 65537, 1}},
        {"dddd", {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        TempFolder tmp;
        const std::vector<std::string> names = Naming(c.base).Names(static_cast<int64_t>(c.sizes.size()));
        std::vector<std::string> volumes;
        int64_t largest = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            volumes.push_back(tmp.File(names[i]));
            WriteFile(volumes.back(), RandomBytes(c.sizes[i], static_cast<uint32_t>(i) + 1));
            largest = std::max<int64_t>(largest, static_cast<int64_t>(c.sizes[i]));
        }
        const std::vector<std::string> written =
            recovery::CreateRecoveryFiles(volumes.back(), volumes, 2, false);
        ASSERT_EQ(written.size(), 3u);
        EXPECT_EQ(platform::FileSize(written[0]), recovery::DescriptionBytes(names)); // the index
        for (size_t i = 1; i < written.size(); ++i)
            EXPECT_EQ(platform::FileSize(written[i]), recovery::RecoveryFileBytes(largest, names)) << written[i];
    }
}

// The size found is the largest that fits: the recovery file of the volumes
// it gives fits the limit, and 4 bytes more would not.
TEST(RecoverySizes, TheVolumeSizeIsTheLargestThatFits) {
    struct Case {
        int64_t limit, setBytes, recovery;
    } cases[] = {
        {25000000, 60000202, 2},
        {25000000, 25000000, 1},    // one volume less than the limit gives two
        {1 << 20, 100, 1},          // one volume
        {69632, 300000, 2},
        {300000, 60000000, 50},     // hundreds of volumes: several rounds
        {4294967295, 4831838450, 3},
    };
    const recovery::TVolumeNaming naming = Naming("set");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        SCOPED_TRACE(c.setBytes);
        const TVolumeFit fit = recovery::FitVolumesWithRecovery(c.limit, c.setBytes, 65536, naming,
                                                                [&c](int64_t) { return c.recovery; });
        ASSERT_EQ(fit.State, TVolumeFit::fsFits);
        EXPECT_EQ(fit.VolumeSize % 4, 0);
        const int64_t volumes = CeilDiv(c.setBytes, fit.VolumeSize);
        EXPECT_LE(volumes, fit.Volumes);
        EXPECT_LE(recovery::RecoveryFileBytes(fit.VolumeSize, naming.Names(volumes)), c.limit);
        const int64_t more = fit.VolumeSize + 4;
        EXPECT_GT(recovery::RecoveryFileBytes(more, naming.Names(CeilDiv(c.setBytes, more))), c.limit);
    }
}

// A limit too small for the recovery files, or more files than PAR 2.0
// numbers: the smallest limit that would do is found, and it does.
TEST(RecoverySizes, WhenNothingFitsTheSmallestLimitThatDoes) {
    const recovery::TVolumeNaming naming = Naming("set");
    struct Case {
        int64_t limit, setBytes, recovery;
        TVolumeFit::TState state;
    } cases[] = {
        {65536, 300000, 2, TVolumeFit::fsTooSmall},
        {65536, -1, 2, TVolumeFit::fsTooSmall},           // a stream
        {70000, 60000000, 1, TVolumeFit::fsTooSmall},     // many volumes, each adding its packets
        {1 << 20, int64_t(64) << 30, 2, TVolumeFit::fsTooManySlices},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setBytes);
        const auto count = [&c](int64_t) { return c.recovery; };
        const TVolumeFit fit = recovery::FitVolumesWithRecovery(c.limit, c.setBytes, 65536, naming, count);
        EXPECT_EQ(fit.State, c.state);
        ASSERT_GT(fit.SmallestLimit, c.limit);
        EXPECT_EQ(recovery::FitVolumesWithRecovery(fit.SmallestLimit, c.setBytes, 65536, naming, count).State,
                  TVolumeFit::fsFits);
        EXPECT_NE(recovery::FitVolumesWithRecovery(fit.SmallestLimit - 1, c.setBytes, 65536, naming, count).State,
                  TVolumeFit::fsFits);
    }
    // Recovery files alone past the numbers: no limit helps.
    const TVolumeFit fit = recovery::FitVolumesWithRecovery(1 << 20, 1000, 65536, naming,
                                                            [](int64_t) { return 32768; });
    EXPECT_EQ(fit.State, TVolumeFit::fsTooManySlices);
    EXPECT_EQ(fit.SmallestLimit, 0);
}

// A stream of unknown length: the room kept covers as many volumes as PAR 2.0
// numbers beside the recovery files where that is a small share of the
// limit, else a sixteenth of it.
TEST(RecoverySizes, AStreamKeepsRoomForManyVolumes) {
    const recovery::TVolumeNaming naming = Naming("pipe");
    for (const int64_t limit : {int64_t(25000000), int64_t(4294967295), int64_t(1) << 20}) {
        SCOPED_TRACE(limit);
        const TVolumeFit fit =
            recovery::FitVolumesWithRecovery(limit, -1, 65536, naming, [](int64_t) { return 2; });
        ASSERT_EQ(fit.State, TVolumeFit::fsFits);
        EXPECT_LE(recovery::RecoveryFileBytes(fit.VolumeSize, naming.Names(fit.Volumes)), limit);
        EXPECT_LE(fit.Overhead, limit / 16);
        if (limit > (int64_t(1) << 30)) {
            EXPECT_EQ(fit.Volumes, 32766);
        } else {
            // One volume more would take more than the sixteenth.
            EXPECT_LT(fit.Volumes, 32766);
            EXPECT_GT(recovery::RecoveryFileBytes(0, naming.Names(fit.Volumes + 1)), limit / 16);
        }
    }
}
