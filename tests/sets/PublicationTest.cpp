// The publication step and the set's lock, through the library.
#include <gtest/gtest.h>

#include <filesystem>

#include "archiver/Arkiva.h"
#include "archiver/SharedSettings.h"
#include "platform/FileSystem.h"
#include "tests/sets/SetTestSupport.h"
#include "volumes/SetPublication.h"
#include "volumes/VolumeStaging.h"

using namespace sets_test;

namespace {

namespace fs = std::filesystem;

} // namespace

// A record that cannot be read is no licence to guess: the set is left as
// it stands and every command on it says why.
TEST(Publication, AnUnreadableRecordStopsEveryCommandOnTheSet) {
    TempFolder t;
    WriteFile(t.File("f.bin"), RandomBytes(200000, 41));
    ASSERT_EQ(Qvt(t.Path(), "split f.bin -s 64K -q").status, 0);
    const std::string record = TSetPublication::RecordName(t.File("f.qvt"));
    WriteFile(record, "arkiva publication 1\nnew 1 2 x\n");
    for (const char* args : {"test f.qvt", "list f.qvt", "split f.bin -s 64K -f -q", "protect f.qvt"}) {
        SCOPED_TRACE(args);
        const TRun r = Qvt(t.Path(), args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("cannot be read; the set's files were left as they are"), std::string::npos) << r.out;
    }
    EXPECT_EQ(FolderEntries(t.Path()), (std::vector<std::string>{".f.qvt.arkiva-journal", "f.bin", "f.qvt",
                                                                 "f_001.qvt", "f_002.qvt", "f_003.qvt"}));
}

// Within one process the set's lock is held once for a whole command: the
// staging of a repair or of recovery files under it takes no second lock,
// while a second split of the name still finds the set in use.
TEST(Publication, TheSetLockIsOnePerCommand) {
    TempFolder t;
    const std::string archive = t.File("g.qvt");
    {
        TSetLock lock(archive);
        EXPECT_TRUE(TSetLock::HeldHere(archive));
        { TVolumeSetStaging nested(archive, false); }
        TSetLock again(archive);
        // Another process is refused, and told who has the set.
        const TRun other = Qvt(t.Path(), "protect g.qvt");
        EXPECT_EQ(other.status, 1);
        EXPECT_NE(other.out.find("being used by another process"), std::string::npos) << other.out;
    }
    EXPECT_FALSE(TSetLock::HeldHere(archive));
    EXPECT_TRUE(FolderEntries(t.Path()).empty());
    // Without one, two stagings of the name exclude each other.
    TVolumeSetStaging first(archive, false);
    EXPECT_THROW(TVolumeSetStaging second(archive, false), ELockBusy);
}
