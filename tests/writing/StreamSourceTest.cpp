// Items whose source is a stream of unknown length (a pipe): stored,
// deflated and encrypted, in one file and in split sets; read back by the
// archiver and by the peers, and the records as the peers expect them.
#include <string>
#include <vector>

#include <cerrno>
#include <cstring>

#include "container/DirManager.h"
#include "tests/writing/WritingSupport.h"

using namespace writing_test;

namespace {

// A stream that tells its length only by ending, read in pieces as a pipe is.
class TUnsizedStream : public TStream {
public:
    explicit TUnsizedStream(std::string data) : data_(std::move(data)) {}
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - pos_);
        std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        if (origin == SeekOrigin::Current && offset == 0) return pos_;
        throw EInOutError("no seeking in a pipe");
    }
    int64_t Size() override { return -1; }
    void SetSize(int64_t) override { throw EInOutError("no size for a pipe"); }

private:
    std::string data_;
    int64_t pos_ = 0;
};

struct Case {
    const char* Label;
    int Mode;
    std::string Password;
    size_t Size;
    int64_t Volume; // 0: one file
    TAKEncryptionMethod Encryption = emTraditional;
    bool Sized = false; // a stream that tells its size
};

class StreamSource : public ::testing::TestWithParam<Case> {};

TEST_P(StreamSource, PeersAndTheArchiverReadIt) {
    const Case& c = GetParam();
    TempFolder dir;
    const std::string content = c.Mode ? TextBytes(c.Size, 3) : RandomBytes(c.Size, 4);
    const std::string archive = dir.File(c.Volume ? "set.qvt" : "out.zip");
    {
        auto a = NewArchiver(archive, c.Mode);
        if (c.Volume) SetSplitting(*a, c.Volume);
        a->SetPassword(c.Password);
        a->SetEncryptionMethod(c.Encryption);
        a->OpenArchive(fmCreate);
        TUnsizedStream unsized(content);
        TMemoryStream sized;
        sized.Write(content.data(), static_cast<int64_t>(content.size()));
        sized.SetPosition(0);
        a->AddStream(c.Sized ? static_cast<TStream&>(sized) : unsized, "piped/data.tar", "standard input");
        ASSERT_EQ(a->DirManager()->CurrentList.GetCount(), 1);
        // The stream is the caller's: no item keeps it.
        EXPECT_EQ(a->DirManager()->CurrentList.ItemAt(0).SourceStream, nullptr);
        a->CloseArchive();
    }
    WriteFile(dir.File("expected"), content);
    std::string out;
    std::vector<std::string> volumes;
    for (int n = 1; platform::FileExists(dir.File("set_00" + std::to_string(n) + ".qvt")); ++n)
        volumes.push_back(dir.File("set_00" + std::to_string(n) + ".qvt"));
    volumes.push_back(archive);
    if (c.Volume) {
        EXPECT_GT(volumes.size(), 1u);
        if (HaveTool("7zz")) {
            const std::string pw = c.Password.empty() ? "" : " -p" + ShellQuote(c.Password);
            EXPECT_TRUE(SevenZipTestsSet(volumes, dir.File("peer"), &out) ||
                        RunCommand("7zz t" + pw + " " + ShellQuote(dir.File("peer/x.zip")), &out) == 0)
                << out;
        }
    } else if (c.Encryption != emTraditional) {
        // Of the peers, 7-Zip reads AES.
        EXPECT_EQ(RunCommand("7zz t -p" + ShellQuote(c.Password) + " " + ShellQuote(archive), &out), 0) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    } else {
        EXPECT_TRUE(UnzipTests(archive, c.Password, &out)) << out;
        EXPECT_TRUE(PythonMatches(archive, {{"piped/data.tar", dir.File("expected")}}, c.Password, &out)) << out;
    }

    // Records: sizes in the directory as any item's, no ZIP64 below 4 GiB;
    // a traditionally encrypted item has a data descriptor (its check byte
    // is the time's), an AES item and a plain one none, in both headers.
    const ArchiveRecords r = ReadRecords(archive);
    ASSERT_EQ(r.Entries.size(), 1u);
    const TCentralHeaderImage& h = r.Entries[0].Header;
    const bool traditional = !c.Password.empty() && c.Encryption == emTraditional;
    EXPECT_EQ(+h.UncompressedSize, c.Size);
    EXPECT_EQ((h.Flags & FlagDataDescriptor) != 0, traditional);
    EXPECT_EQ((h.Flags & FlagEncrypted) != 0, !c.Password.empty());
    EXPECT_EQ(+ReadLocalHeader(volumes.front(), h.LocalHeaderOffset).Flags, +h.Flags);
    if (c.Encryption != emTraditional && HaveTool("bsdtar")) {
        // A reader of the bytes as they come, which trusts flag bit 3: the
        // volumes one after the other give the whole item.
        std::string cat = "cat";
        for (const std::string& v : volumes) cat += " " + ShellQuote(v);
        EXPECT_EQ(RunCommand(cat + " | bsdtar -xOf - --passphrase " + ShellQuote(c.Password) + " | cmp - " +
                                 ShellQuote(dir.File("expected")),
                             &out),
                  0)
            << out;
    }
    // No ZIP64 block: the only blocks are the times the item was made at,
    // and an AES item's own.
    const std::vector<uint8_t>& extra = r.Entries[0].Extra;
    for (size_t at = 0; at + 4 <= extra.size(); at += 4 + static_cast<size_t>(extra[at + 2] | extra[at + 3] << 8)) {
        const uint16_t id = static_cast<uint16_t>(extra[at] | extra[at + 1] << 8);
        EXPECT_TRUE(id == 0x5455 || id == 0x000a || (id == 0x9901 && c.Encryption != emTraditional)) << id;
    }
    if (!c.Volume) {
        const TLocalFileHeader l = ReadLocalHeader(archive, h.LocalHeaderOffset);
        EXPECT_EQ(+l.Crc32, +h.Crc32);
        EXPECT_EQ(+l.CompressedSize, +h.CompressedSize);
        EXPECT_EQ(+l.UncompressedSize, +h.UncompressedSize);
    }

    TArkiva reader;
    reader.SetFileName(archive);
    reader.SetPassword(c.Password);
    reader.OpenArchive(fmOpenRead | fmShareDenyNone);
    TMemoryStream back;
    reader.ExtractItemToStream(0, back);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), static_cast<size_t>(back.Size())), content);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamSource,
                         ::testing::Values(Case{"stored", 0, "", 3000000, 0}, Case{"deflated", 6, "", 2500000, 0},
                                           Case{"encrypted", 0, "pw", 300000, 0},
                                           Case{"encrypted_deflated", 9, "pw", 1700000, 0},
                                           Case{"empty", 6, "", 0, 0},
                                           Case{"exact_block", 0, "", 1 << 20, 0},
                                           Case{"split_stored", 0, "", 400000, 65536},
                                           Case{"split_deflated_encrypted", 1, "pw", 900000, 65536},
                                           Case{"aes_stored", 0, "pw", 300000, 0, emAES256},
                                           Case{"split_aes_deflated", 6, "pw", 900000, 65536, emAES256},
                                           Case{"sized_encrypted_stored", 0, "pw", 300000, 0, emTraditional, true}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.Label); });

// A failure while reading cannot be retried: the data it gave is gone.
TEST(StreamSourceFailure, ARetryIsAnAbortAndTheSetIsNotPublished) {
    class TFailingStream : public TUnsizedStream {
    public:
        TFailingStream() : TUnsizedStream(std::string(3000000, 'x')) {}
        int64_t Read(void* buffer, int64_t count) override {
            if (++reads_ > 1) {
                error_ = EIO;
                return 0;
            }
            return TUnsizedStream::Read(buffer, count);
        }
        int LastError() const override { return error_; }

    private:
        int reads_ = 0;
        int error_ = 0;
    } source;
    TempFolder dir;
    auto a = NewArchiver(dir.File("set.qvt"));
    SetSplitting(*a, 65536);
    int asked = 0;
    a->OnProcessFileFailure = [&](TAKBaseArchiver*, const std::string& name, TAKProcessOperation, int32_t, int32_t,
                                  const std::string& message, TAKAction& action) {
        ++asked;
        EXPECT_EQ(name, "standard input");
        EXPECT_NE(message.find("Input/output error"), std::string::npos) << message;
        action = fxaRetry;
    };
    a->OpenArchive(fmCreate);
    EXPECT_THROW(a->AddStream(source, "data", "standard input"), EAKException);
    a->CloseArchive();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(FolderEntries(dir.Path()).empty());
}

} // namespace
