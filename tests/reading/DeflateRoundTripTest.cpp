// Deflated items at every compression mode, at the sizes where the blocks
// deflated apart meet: empty, one byte, one block short of a byte, exactly
// one block, one block and a byte, sizes ending on a block's sync flush. The
// peers (Info-ZIP unzip, 7-Zip, Python's zipfile) and our own reader must
// all get the bytes back; encrypted items too.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archiver/Arkiva.h"
#include "tests/reading/ReadingSupport.h"
#include "tests/writing/WritingSupport.h"

namespace {

struct TDeflateCase {
    int Mode;
    std::string Password;
};

class DeflateRoundTrip : public ::testing::TestWithParam<TDeflateCase> {};

TEST_P(DeflateRoundTrip, PeersAndOurReaderGetTheBytesBack) {
    const TDeflateCase& c = GetParam();
    const int64_t block = TAKBaseArchiver::GetBlockSize(c.Mode);
    TempFolder tmp;
    const std::string src = tmp.File("src/");
    Shell("mkdir -p " + ShellQuote(src));

    struct TFile {
        std::string Name;
        std::string Content;
    };
    std::vector<TFile> files;
    auto text = [&](int64_t size) { return writing_test::TextBytes(static_cast<size_t>(size), 31); };
    // The cipher only follows the deflate stream: fewer sizes will do, and
    // Python decrypts slowly.
    const std::vector<int64_t> sizes = c.Password.empty()
                                           ? std::vector<int64_t>{0, 1, block - 1, block, block + 1, 2 * block,
                                                                  2 * block + 1}
                                           : std::vector<int64_t>{0, 1, block, block + 1};
    for (int64_t size : sizes) files.push_back({"text_" + std::to_string(size) + ".txt", text(size)});
    // Incompressible blocks become stored blocks inside the deflate stream;
    // a text after random bytes reaches back across the block edge.
    if (c.Password.empty()) {
        files.push_back({"random.bin", RandomBytes(static_cast<size_t>(block + 1), 32)});
        files.push_back({"mixed.bin", RandomBytes(static_cast<size_t>(block - 100), 33) + text(block)});
    }

    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> members;
    for (const TFile& f : files) {
        paths.push_back(src + f.Name);
        WriteFile(paths.back(), f.Content);
        members.emplace_back(f.Name, paths.back());
    }

    const std::string archive = tmp.File("out.zip");
    {
        auto a = writing_test::NewArchiver(archive, c.Mode);
        a->SetPassword(c.Password);
        a->OpenArchive(fmCreate);
        writing_test::AddInOrder(*a, paths);
        a->CloseArchive();
    }
    const writing_test::ArchiveRecords records = writing_test::ReadRecords(archive);
    ASSERT_EQ(records.Entries.size(), files.size());
    for (const auto& e : records.Entries) EXPECT_EQ(+e.Header.Method, e.Header.UncompressedSize == 0 ? 0 : 8) << e.Name;

    std::string out;
    EXPECT_TRUE(writing_test::UnzipTests(archive, c.Password, &out)) << out;
    EXPECT_TRUE(writing_test::PythonMatches(archive, members, c.Password, &out)) << out;
    if (HaveTool("7zz")) {
        const std::string pw = c.Password.empty() ? "" : " -p" + ShellQuote(c.Password);
        EXPECT_EQ(RunCommand("7zz t" + pw + " " + ShellQuote(archive), &out), 0) << out;
    }

    const std::string dest = tmp.File("back/");
    TArkiva reader;
    reader.SetPassword(c.Password);
    TEventLog log;
    log.Attach(reader);
    ExtractAll(reader, archive, dest);
    EXPECT_TRUE(log.Failures.empty()) << log.Failures.front().Message;
    for (const TFile& f : files) EXPECT_TRUE(ReadFile(dest + f.Name) == f.Content) << f.Name << " differs";
}

INSTANTIATE_TEST_SUITE_P(Modes, DeflateRoundTrip,
                         ::testing::Values(TDeflateCase{1, ""}, TDeflateCase{2, ""}, TDeflateCase{3, ""},
                                           TDeflateCase{4, ""}, TDeflateCase{5, ""}, TDeflateCase{6, ""},
                                           TDeflateCase{7, ""}, TDeflateCase{8, ""}, TDeflateCase{9, ""},
                                           TDeflateCase{1, "se cret"}, TDeflateCase{6, "se cret"}),
                         [](const ::testing::TestParamInfo<TDeflateCase>& info) {
                             return "mode" + std::to_string(info.param.Mode) +
                                    (info.param.Password.empty() ? "" : "_encrypted");
                         });

} // namespace
