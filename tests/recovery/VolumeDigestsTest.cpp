// Volume digests taken in the background while a split goes on: a volume
// changed after it was hashed must never keep its old digest (a wrong MD5 in
// a recovery file makes the recipient's copy "damaged" and its repair wrong).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/Streams.h"
#include "primitives/AKCrc.h"
#include "recovery/Par2Packets.h"
#include "recovery/VolumeDigests.h"
#include "tests/common/TestSupport.h"

namespace {

// Waits until the background has a current digest of `path`.
bool HashedInBackground(const recovery::TVolumeHasher& hasher, const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (hasher.DigestOf(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void ExpectDigestOf(const recovery::TVolumeDigest& digest, const std::string& bytes) {
    EXPECT_EQ(digest.Length, int64_t(bytes.size()));
    EXPECT_EQ(digest.Md5First16k, recovery::Md5Of(bytes.data(), std::min<size_t>(bytes.size(), 16384)));
    recovery::TMd5 md5(digest.Md5);
    EXPECT_EQ(md5.Final(), recovery::Md5Of(bytes.data(), bytes.size()));
    uint32_t crc = 0xFFFFFFFF;
    UpdateCRC(bytes.data(), int64_t(bytes.size()), crc);
    EXPECT_EQ(digest.Crc, crc);
}

} // namespace

// Whatever changes a volume after its digest was taken (its writer's own
// handle, another handle by name as a header patch does, a new size, bytes
// spliced in from another file), the digest handed out at the end is that of
// the bytes as they are then; an unchanged volume keeps the one taken in the
// background.
TEST(VolumeDigests, AChangedVolumeIsHashedAgain) {
    const std::string original = RandomBytes(40000, 7);
    const std::string patch = RandomBytes(30, 8);
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<TFileStream>& writer, const std::string& path, const std::string& folder)>
            change;
        std::function<std::string(const std::string& bytes)> expected;
    } cases[] = {
        {"unchanged", [](std::unique_ptr<TFileStream>&, const std::string&, const std::string&) {},
         [](const std::string& b) { return b; }},
        {"patched through another handle",
         [&](std::unique_ptr<TFileStream>& writer, const std::string& path, const std::string&) {
             writer.reset(); // the writer has moved on to the next volume
             TFileStream volume(path, fmOpenReadWrite | fmShareDenyNone);
             volume.SetPosition(4);
             volume.WriteBuffer(patch.data(), int64_t(patch.size()));
         },
         [&](const std::string& b) { return b.substr(0, 4) + patch + b.substr(4 + patch.size()); }},
        {"written through its writer's handle",
         [&](std::unique_ptr<TFileStream>& writer, const std::string&, const std::string&) {
             writer->SetPosition(30000);
             writer->WriteBuffer(patch.data(), int64_t(patch.size()));
         },
         [&](const std::string& b) { return b.substr(0, 30000) + patch + b.substr(30000 + patch.size()); }},
        {"cut shorter", [](std::unique_ptr<TFileStream>& writer, const std::string&, const std::string&) { writer->SetSize(20000); },
         [](const std::string& b) { return b.substr(0, 20000); }},
        {"bytes transferred in",
         [&](std::unique_ptr<TFileStream>& writer, const std::string&, const std::string& folder) {
             WriteFile(folder + "/other", patch);
             TFileStream other(folder + "/other", fmOpenRead | fmShareDenyNone);
             writer->SetPosition(0);
             ASSERT_EQ(writer->TransferFrom(other, int64_t(patch.size())), int64_t(patch.size()));
         },
         [&](const std::string& b) { return patch + b.substr(patch.size()); }},
        {"bytes copied in by the kernel",
         [&](std::unique_ptr<TFileStream>& writer, const std::string&, const std::string& folder) {
             WriteFile(folder + "/other", patch);
             TFileStream other(folder + "/other", fmOpenRead | fmShareDenyNone);
             writer->SetPosition(100);
             ASSERT_EQ(writer->CopyRangeFrom(other, int64_t(patch.size())), int64_t(patch.size()));
         },
         [&](const std::string& b) { return b.substr(0, 100) + patch + b.substr(100 + patch.size()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const std::string path = tmp.File("volume.tmp");
        std::unique_ptr<TFileStream> writer = TFileStream::CreateNew(path);
        ASSERT_TRUE(writer);
        writer->WriteBuffer(original.data(), int64_t(original.size()));

        recovery::TVolumeHasher hasher;
        hasher.Closed(path);
        ASSERT_TRUE(HashedInBackground(hasher, path));
        c.change(writer, path, tmp.Path());
        hasher.Finish({path}, {});
        const auto digest = hasher.DigestOf(path);
        ASSERT_TRUE(digest);
        ExpectDigestOf(*digest, c.expected(original));
        EXPECT_EQ(ReadFile(path), c.expected(original));
    }
}

// Volumes never announced (empty, short, longer than a read) are hashed by
// Finish; a stop request leaves them without a digest.
TEST(VolumeDigests, FinishHashesWhatIsLeftAndStops) {
    TempFolder tmp;
    const std::string files[][2] = {{"empty", ""}, {"a", RandomBytes(100, 1)}, {"b", RandomBytes(1200000, 2)}};
    {
        recovery::TVolumeHasher hasher;
        std::vector<std::string> paths;
        for (const auto& [name, bytes] : files) {
            WriteFile(tmp.File(name), bytes);
            paths.push_back(tmp.File(name));
        }
        hasher.Finish(paths, {});
        for (const auto& [name, bytes] : files) {
            SCOPED_TRACE(name);
            const auto digest = hasher.DigestOf(tmp.File(name));
            ASSERT_TRUE(digest);
            ExpectDigestOf(*digest, bytes);
        }
    }
    recovery::TVolumeHasher stopped;
    stopped.Finish({tmp.File("b")}, [] { return true; });
    EXPECT_FALSE(stopped.DigestOf(tmp.File("b")));
}
