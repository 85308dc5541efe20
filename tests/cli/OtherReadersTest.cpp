// Archives as other tools leave them, read the way other readers read them:
// bytes after the end, end records that say a little less than the truth,
// bytes in front, padded extra fields.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/ZipRecords.h"
#include "platform/FileSystem.h"
#include "tests/cli/CliSupport.h"
#include "tests/common/TestSupport.h"

namespace {

const std::string kQvt = QVT_CLI_PATH;

std::string Q(const std::string& s) { return ShellQuote(s); }

uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(k)]);
    return v;
}
void Set16(std::string& b, size_t at, uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Set32(std::string& b, size_t at, uint32_t v) {
    Set16(b, at, v & 0xFFFF);
    Set16(b, at + 2, v >> 16);
}
size_t EndRecordAt(const std::string& b) { return b.rfind(std::string("PK\x05\x06", 4)); }

// For each shape N (shapeN.zip, with qvt's JSON listing in shapeN.json):
// whether Python's listing of the archive as written (names, sizes, CRCs)
// is qvt's, and whether Python reads the shape too. One line each.
const char* kCompare = R"(
import sys, json, zipfile
folder, count = sys.argv[1], int(sys.argv[2])
want = [(i.filename, i.file_size, '%08x' % i.CRC) for i in zipfile.ZipFile(folder + 'base.zip').infolist()]
for n in range(count):
    got = [(i['name'], i['size'], i['crc32']) for i in json.load(open(folder + 'shape%d.json' % n))['items']]
    try:
        z = zipfile.ZipFile(folder + 'shape%d.zip' % n)
        python = z.testzip() is None and len(z.infolist()) == len(want)
    except Exception:
        python = False
    print('same' if got == want else 'differs %s' % got, 'python' if python else 'no-python')
)";

} // namespace

// Each shape is read whole, as Python lists the archive it was made from;
// test exits 0, saying once how many bytes after the end were ignored.
// Python reads the shapes marked so as well (the others are read by Go's or
// Info-ZIP's reader, or only by ours: the directory is where one of the two
// values says it is).
TEST(OtherReaders, ShapesOfTheDirectoryOtherReadersOpen) {
    TempFolder tmp;
    const std::string base = tmp.File("base.zip");
    ASSERT_EQ(RunCommand("python3 -c 'import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                         "    z.writestr(\"a.txt\", \"stored item\\n\" * 20)\n"
                         "    z.writestr(\"dir/\", \"\")\n"
                         "    z.writestr(\"dir/b.txt\", \"deflated item\\n\" * 50, zipfile.ZIP_DEFLATED)\n"
                         "' " + Q(base)),
              0);
    const std::string plain = ReadFile(base);
    // An archive written to a pipe: its sizes follow each item's data.
    const std::string piped = tmp.File("piped.zip");
    ASSERT_EQ(RunCommand("python3 -c 'import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.stdout.buffer, \"w\") as z:\n"
                         "    z.writestr(\"p.txt\", \"written to a pipe\\n\" * 9, zipfile.ZIP_DEFLATED)\n"
                         "' | cat >" + Q(piped)),
              0);
    const size_t end = EndRecordAt(plain);
    const uint32_t dirSize = Get32(plain, end + 12);
    const uint32_t dirOffset = Get32(plain, end + 16);

    struct Case {
        const char* What;
        std::function<std::string()> Make;
        const char* Note;  // on standard error, after "qvt: NAME: "
        bool Python;       // Python reads the changed file too
    };
    // A central entry's extra field padded with three bytes that make no
    // block: the field's length and every later offset grow with it.
    auto padded = [&] {
        std::string b = plain;
        const size_t entry = b.find(std::string("PK\x01\x02", 4));
        const uint32_t nameLength = static_cast<unsigned char>(b[entry + 28]);
        const uint32_t extraLength = static_cast<unsigned char>(b[entry + 30]);
        b.insert(entry + 46 + nameLength + extraLength, std::string("\0\0\0", 3));
        Set16(b, entry + 30, extraLength + 3);
        const size_t e = EndRecordAt(b);
        Set32(b, e + 12, dirSize + 3);
        return b;
    };
    const std::vector<Case> cases = {
        {"one byte appended", [&] { return plain + std::string(1, '\0'); },
         "1 byte after the end of the archive was ignored", true},
        {"100 bytes appended", [&] { return plain + RandomBytes(100, 5); },
         "100 bytes after the end of the archive were ignored", true},
        {"a comment length that runs past the end of the file",
         [&] {
             std::string b = plain;
             Set16(b, end + 20, 50);
             return b;
         },
         nullptr, true},
        {"a second end record after the real one", [&] { return plain + plain.substr(end, 22); }, nullptr, false},
        {"a script in front", [&] { return "#!/bin/sh\necho this is no archive\nexit 0\n" + plain; }, nullptr, true},
        {"a whole archive in front, written to a pipe", [&] { return ReadFile(piped) + plain; }, nullptr, true},
        {"a wrong directory size",
         [&] {
             std::string b = plain;
             Set32(b, end + 12, dirSize + 7);
             return b;
         },
         nullptr, false},
        {"a wrong directory offset",
         [&] {
             std::string b = plain;
             Set32(b, end + 16, dirOffset - 9);
             return b;
         },
         nullptr, false},
        {"an extra field padded with bytes that make no block", padded, nullptr, true},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].What);
        const std::string path = tmp.File("shape" + std::to_string(n) + ".zip");
        WriteFile(path, cases[n].Make());
        const QvtOutput test = QvtApart("test " + Q(path));
        EXPECT_EQ(test.status, 0) << test.out << test.err;
        EXPECT_NE(test.out.find("3 items tested, 0 failed"), std::string::npos) << test.out;
        EXPECT_EQ(test.err, cases[n].Note ? "qvt: " + path + ": " + cases[n].Note + "\n" : "");
        EXPECT_EQ(RunCommand(Q(kQvt) + " list --json " + Q(path) + " >" + Q(tmp.File("shape" + std::to_string(n) + ".json")) +
                             " 2>/dev/null"),
                  0);
    }
    std::string verdicts;
    ASSERT_EQ(RunCommand("python3 -c " + Q(kCompare) + " " + Q(tmp.Path()) + " " + std::to_string(cases.size()), &verdicts), 0)
        << verdicts;
    size_t at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const size_t eol = verdicts.find('\n', at);
        ASSERT_NE(eol, std::string::npos) << verdicts;
        EXPECT_EQ(verdicts.substr(at, eol - at), c.Python ? "same python" : "same no-python");
        at = eol + 1;
    }
}

// bsdtar pads its ZIP output to blocks of 10,240 bytes: the archive is read
// through its directory, so the mode that lives only there comes back.
TEST(OtherReaders, BsdtarPaddingIsNoDamage) {
    if (!HaveTool("bsdtar")) GTEST_SKIP() << "bsdtar missing";
    TempFolder tmp;
    ASSERT_EQ(RunCommand("mkdir " + Q(tmp.File("in"))), 0);
    WriteFile(tmp.File("in/tool"), "#!/bin/sh\necho hello\n");
    ASSERT_EQ(::chmod(tmp.File("in/tool").c_str(), 0750), 0);
    ASSERT_EQ(RunCommand("cd " + Q(tmp.File("in")) + " && bsdtar --format zip -cf - tool > ../x.zip"), 0);
    const std::string bytes = ReadFile(tmp.File("x.zip"));
    ASSERT_EQ(bytes.size(), 10240u);
    const size_t padding = bytes.size() - EndRecordAt(bytes) - 22;
    ASSERT_GT(padding, 9000u);
    std::string count = std::to_string(padding);
    count.insert(count.size() - 3, ",");

    const QvtOutput merge = QvtApart("merge " + Q(tmp.File("x.zip")) + " -d " + Q(tmp.File("out")));
    EXPECT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(merge.err, "qvt: " + tmp.File("x.zip") + ": " + count + " bytes after the end of the archive were ignored\n");
    EXPECT_EQ(ReadFile(tmp.File("out/tool")), "#!/bin/sh\necho hello\n");
    struct stat st {};
    ASSERT_EQ(::stat(tmp.File("out/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u & ~0022u);
}

// Bytes appended to the last volume of a set of ours: the set stays
// readable, and merges bit for bit.
TEST(OtherReaders, BytesAfterTheLastVolume) {
    TempFolder tmp;
    const std::string data = RandomBytes(300'000, 8);
    WriteFile(tmp.File("big.bin"), data);
    ASSERT_EQ(QvtApart("split " + Q(tmp.File("big.bin")) + " -s 64K").status, 0);
    ASSERT_TRUE(FolderEntries(tmp.Path()).size() > 3);
    ASSERT_EQ(RunCommand("printf JUNK >> " + Q(tmp.File("big.qvt"))), 0);
    const std::string note = "qvt: " + tmp.File("big.qvt") + ": 4 bytes after the end of the archive were ignored\n";
    const QvtOutput test = QvtApart("test " + Q(tmp.File("big.qvt")));
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_EQ(test.err, note);
    const QvtOutput merge = QvtApart("merge " + Q(tmp.File("big.qvt")) + " -d " + Q(tmp.File("out")));
    EXPECT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(merge.err, note);
    EXPECT_TRUE(ReadFile(tmp.File("out/big.bin")) == data);
}

// A set whose directory begins on an earlier volume: the end record that
// ends the last volume is the set's, though a name in the directory holds
// bytes that look like an end record of a one-volume archive (as 7-Zip
// reads it). Info-ZIP splits 1,500 items with long names into volumes of
// 64 KiB; the first name on the last volume gets the false record.
TEST(OtherReaders, TheSetsOwnEndRecordWinsOverOneInsideItsDirectory) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
    TempFolder tmp;
    ASSERT_EQ(RunCommand("mkdir " + Q(tmp.File("in")) + " && cd " + Q(tmp.File("in")) +
                         " && for i in $(seq 1000 2499); do printf x > n" + std::string(56, 'n') +
                         "$i; done && zip -q -X -s 64k ../set.zip *"),
              0);
    std::string last = ReadFile(tmp.File("set.zip"));
    const size_t entry = last.find(std::string("PK\x01\x02", 4), 1000);
    ASSERT_NE(entry, std::string::npos);
    // Signature, disks 0 and 0, 1 entry of 1, a directory of 46 bytes at 0,
    // no comment: over the name's first 22 bytes.
    std::string fake = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    fake[8] = fake[10] = 1;
    fake[12] = 46;
    last.replace(entry + 46, fake.size(), fake);
    WriteFile(tmp.File("set.zip"), last);
    const QvtOutput test = QvtApart("test -q " + Q(tmp.File("set.zip")));
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_NE(test.out.find("1500 items tested, 0 failed"), std::string::npos) << test.out << test.err;
}

// Items in the methods 7-Zip writes on request and Python writes, as they
// write them: plain, behind 7-Zip's AES in a split set (Info-ZIP cuts the
// archive into volumes, copying the items as they are), and behind the
// traditional cipher. Each merges bit for bit; list names the method.
TEST(OtherReaders, PeerItemsInOtherMethodsMergeBitForBit) {
    if (!HaveTool("7zz") || !HaveTool("zip")) GTEST_SKIP() << "7zz or zip missing";
    TempFolder tmp;
    // Repeats near and 50 KB back (Deflate64's far distances), text, noise.
    std::string data;
    const std::string block = RandomBytes(20'000, 9);
    for (int k = 0; data.size() < 300'000; ++k) {
        data += "line " + std::to_string(k) + " of the data to be packed\n";
        if (k % 900 == 0) data += block + RandomBytes(30'000, static_cast<uint32_t>(k));
    }
    WriteFile(tmp.File("data.bin"), data);
    struct Maker {
        std::string What, Command, Listed, Password;
        bool Split = false;
    };
    std::vector<Maker> makers;
    for (const std::string m : {"Deflate64", "BZip2", "LZMA", "XZ"}) {
        const std::string listed = m == "Deflate64" ? "Defl64" : m;
        // The fastest level beside Deflate64, whose far distances want the default.
        const std::string level = m == "Deflate64" ? "" : " -mx=1";
        makers.push_back({"7-Zip " + m, "7zz a -tzip -mm=" + m + level + " a.zip data.bin", listed, ""});
        makers.push_back({"7-Zip " + m + " behind AES-256, split", "7zz a -tzip -mm=" + m + level + " -mem=AES256 -pS3 a.zip data.bin",
                          listed, "S3", true});
        makers.push_back({"7-Zip " + m + " behind ZipCrypto", "7zz a -tzip -mm=" + m + level + " -mem=ZipCrypto -pS3 a.zip data.bin",
                          listed, "S3"});
    }
    makers.push_back({"7-Zip LZMA with its end marker", "7zz a -tzip -mm=LZMA:eos a.zip data.bin", "LZMA", ""});
    for (const std::string m : {"BZIP2", "LZMA"})
        makers.push_back({"Python " + m,
                          "python3 -c 'import zipfile; zipfile.ZipFile(\"a.zip\", \"w\", zipfile.ZIP_" + m +
                              ").write(\"data.bin\")'",
                          m == "BZIP2" ? "BZip2" : "LZMA", ""});
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.What);
        ASSERT_EQ(RunCommand("cd " + Q(tmp.Path()) + " && rm -rf a.zip s.z* out && " + m.Command + " >/dev/null"), 0);
        std::string archive = tmp.File("a.zip");
        if (m.Split) {
            ASSERT_EQ(RunCommand("cd " + Q(tmp.Path()) + " && zip -q a.zip --out s.zip -s 64k"), 0);
            ASSERT_TRUE(platform::FileExists(tmp.File("s.z02"))) << "the item is not cut between volumes";
            archive = tmp.File("s.zip");
        }
        const std::string password = m.Password.empty() ? "" : " -p " + m.Password;
        const QvtOutput merge = QvtApart("merge " + Q(archive) + " -d " + Q(tmp.File("out")) + password);
        EXPECT_EQ(merge.status, 0) << merge.err;
        EXPECT_TRUE(ReadFile(tmp.File("out/data.bin")) == data);
        const QvtOutput list = QvtApart("list " + Q(archive));
        EXPECT_NE(list.out.find(" " + m.Listed + " "), std::string::npos) << list.out;
    }
}

// Names that are bytes, not UTF-8, and a backslash that is part of a Unix
// file's name come back as they were: through our own split (list shows the
// bytes escaped), and from Info-ZIP's archive, which stores them as they are
// with its host Unix. 7-Zip reads our set the same way.
TEST(OtherReaders, NamesAreTheirBytes) {
    TempFolder tmp;
    const std::vector<std::string> names = {"a\\b.txt", "bad\xFF\xFE.txt", "caf\xE9.txt"};
    ASSERT_EQ(RunCommand("mkdir " + Q(tmp.File("in"))), 0);
    for (size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string set = tmp.File("set" + std::to_string(k) + ".qvt");
        WriteFile(tmp.File("in/" + names[k]), "file " + std::to_string(k));
        ASSERT_EQ(QvtApart("split " + Q(tmp.File("in/" + names[k])) + " -o " + Q(set)).status, 0);
        const std::string out = tmp.File("out" + std::to_string(k));
        ASSERT_EQ(QvtApart("merge " + Q(set) + " -d " + Q(out)).status, 0);
        EXPECT_EQ(FolderEntries(out), std::vector<std::string>{names[k]});
        if (HaveTool("7zz")) {
            ASSERT_EQ(RunCommand("7zz x -bd -o" + Q(out + "-7z") + " " + Q(set) + " >/dev/null"), 0);
            EXPECT_EQ(FolderEntries(out + "-7z"), std::vector<std::string>{names[k]});
        }
    }
    const QvtOutput list = QvtApart("list " + Q(tmp.File("set2.qvt")));
    EXPECT_NE(list.out.find(" caf\\xe9.txt\n"), std::string::npos) << list.out;
    const QvtOutput json = QvtApart("list --json " + Q(tmp.File("set0.qvt")));
    EXPECT_NE(json.out.find("\"name\": \"a\\\\b.txt\""), std::string::npos) << json.out;

    if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
    ASSERT_EQ(RunCommand("cd " + Q(tmp.File("in")) + " && zip -q -X ../info.zip *"), 0);
    ASSERT_EQ(QvtApart("merge " + Q(tmp.File("info.zip")) + " -d " + Q(tmp.File("info"))).status, 0);
    EXPECT_EQ(FolderEntries(tmp.File("info")), names);
}

// Folders come back with their times, set once their files are written:
// from Info-ZIP's archive (to the second) and 7-Zip's (to 100 ns).
TEST(OtherReaders, FolderTimesComeBack) {
    if (!HaveTool("zip") || !HaveTool("7zz")) GTEST_SKIP() << "zip or 7zz missing";
    TempFolder tmp;
    ASSERT_EQ(RunCommand("mkdir -p " + Q(tmp.File("in/top/inner"))), 0);
    WriteFile(tmp.File("in/top/inner/f.txt"), "in the inner folder");
    WriteFile(tmp.File("in/top/g.txt"), "in the top folder");
    ASSERT_EQ(RunCommand("touch -d '2019-05-06 07:08:09.123456789' " + Q(tmp.File("in/top/inner")) +
                         " && touch -d '2018-01-02 03:04:05.5' " + Q(tmp.File("in/top"))),
              0);
    ASSERT_EQ(RunCommand("cd " + Q(tmp.File("in")) + " && zip -q -r ../info.zip top && 7zz a -tzip ../seven.zip top >/dev/null"),
              0);
    struct stat inner {}, top {};
    ASSERT_EQ(::stat(tmp.File("in/top/inner").c_str(), &inner), 0);
    ASSERT_EQ(::stat(tmp.File("in/top").c_str(), &top), 0);
    for (const char* archive : {"info.zip", "seven.zip"}) {
        SCOPED_TRACE(archive);
        const std::string out = tmp.File(std::string("out-") + archive);
        ASSERT_EQ(QvtApart("merge " + Q(tmp.File(archive)) + " -d " + Q(out)).status, 0);
        EXPECT_EQ(ReadFile(out + "/top/inner/f.txt"), "in the inner folder");
        const bool exact = std::string(archive) == "seven.zip";
        for (const auto& [folder, want] : {std::pair{"/top/inner", inner}, std::pair{"/top", top}}) {
            struct stat got {};
            ASSERT_EQ(::stat((out + folder).c_str(), &got), 0);
            EXPECT_EQ(got.st_mtim.tv_sec, want.st_mtim.tv_sec) << folder;
            if (exact) {
                EXPECT_EQ(got.st_mtim.tv_nsec, want.st_mtim.tv_nsec / 100 * 100) << folder;
            }
        }
    }
}
