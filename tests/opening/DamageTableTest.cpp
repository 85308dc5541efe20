// What opening makes of archives that are not what they claim: a volume
// picked instead of the last, a download cut short, a garbled directory,
// values no file can hold, entries that share their data, a stub in front
// of a ZIP64 archive. One table, each case made at run time, with what the
// open gives (code and message) and what reading each item then gives.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"
#include "tests/common/TestSupport.h"
#include "tests/opening/ZipBuilder.h"

namespace {

// A local header with the values given, then name and data.
std::string LocalItem(const std::string& name, const std::string& data, uint16_t flags, uint32_t compressed,
                      uint32_t uncompressed, uint32_t crc) {
    TLocalFileHeader l{};
    l.Signature = SigLocalHeader;
    l.VersionNeeded = 20;
    l.Flags = flags;
    l.Crc32 = crc;
    l.CompressedSize = compressed;
    l.UncompressedSize = uncompressed;
    l.FileNameLength = static_cast<uint16_t>(name.size());
    return std::string(reinterpret_cast<const char*>(&l), sizeof l) + name + data;
}

uint32_t Crc(const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// One item with a ZIP64 block in its directory entry that holds value for
// the field at fieldOffset (20 compressed, 24 uncompressed, 42 offset).
std::string WithZip64Value(size_t fieldOffset, uint64_t value) {
    ZipSet z;
    z.AddItem("big.bin", "hello world");
    std::string block("\x01\x00\x08\x00", 4);
    for (int i = 0; i < 8; ++i) block += static_cast<char>((value >> (8 * i)) & 0xFF);
    z.ItemAt(0).CentralExtra = block;
    z.AddDirectory(0);
    z.End(0);
    std::string bytes = z.Volume(0);
    const size_t entry = bytes.find(std::string("PK\x01\x02", 4));
    Put32(bytes, entry + fieldOffset, Zip64Marker32);
    return bytes;
}

std::string Python() { return platform::FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

struct Outcome {
    int Code = 0;         // of the open
    std::string Message;  // of the open
    bool Rebuilt = false;
    std::vector<std::string> Names;
    std::vector<int> ItemCodes;  // reading each item: 0 or the archiver's code
    std::string FileName;        // the archive's name after the open
};

Outcome OpenAndRead(const std::string& path) {
    Outcome o;
    TArkiva a;
    a.SetName("zip");
    a.SetFileName(path);
    try {
        a.OpenArchive(fmOpenRead | fmShareDenyNone);
    } catch (const EAKException& e) {
        o.Code = e.NativeError();
        o.Message = e.what();
        return o;
    }
    o.FileName = a.FileName();
    o.Rebuilt = a.DirManager()->Rebuilt;
    for (int32_t i = 0; i < a.DirManager()->CurrentList.GetCount(); ++i) {
        o.Names.push_back(a.DirManager()->CurrentList.ItemAt(i).StoredName);
        TMemoryStream out;
        int code = 0;
        try {
            a.ExtractItemToStream(i, out);
        } catch (const EAKException& e) {
            code = e.NativeError();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "item " << i << ": " << e.what();
            code = -1;
        }
        o.ItemCodes.push_back(code);
    }
    return o;
}

struct Case {
    const char* What;
    // Writes the files into the folder (with a trailing "/") and returns
    // the name to open; empty to skip the case (a peer missing).
    std::function<std::string(const std::string&)> Make;
    int Code;
    const char* Fragment;          // of the open's message
    bool Rebuilt;
    std::vector<int> ItemCodes;    // with Code 0
    const char* OpensAs = nullptr; // the file the set is read through
};

// A three-volume set of ours, written as x_001.qvt, x_002.qvt, x.qvt (or
// under Info-ZIP's names x.z01, x.z02, x.zip).
void WriteThreeVolumes(const std::string& d, bool infoZipNames, bool withLast = true) {
    ZipSet z;
    z.AddItem("a.txt", "the first item", 0);
    z.AddItem("b.txt", "the second item", 1);
    z.AddDirectory(2);
    z.End(2);
    WriteFile(d + (infoZipNames ? "x.z01" : "x_001.qvt"), z.Volume(0));
    WriteFile(d + (infoZipNames ? "x.z02" : "x_002.qvt"), z.Volume(1));
    if (withLast) WriteFile(d + (infoZipNames ? "x.zip" : "x.qvt"), z.Volume(2));
}

} // namespace

TEST(OpeningDamage, Table) {
    const std::string two = RandomBytes(5000, 11);
    const std::string plain = ZipSet::Simple({{"one.txt", "first item data"}, {"two.bin", two}});
    const size_t secondData = 30 + 7 + 15 + 30 + 7;  // where two.bin's data begin

    const std::vector<Case> cases = {
        {"the first volume of a set opens the set",
         [](const std::string& d) { WriteThreeVolumes(d, false); return d + "x_001.qvt"; }, 0, "", false, {0, 0},
         "x.qvt"},
        {"a middle volume under Info-ZIP's names opens the set",
         [](const std::string& d) { WriteThreeVolumes(d, true); return d + "x.z02"; }, 0, "", false, {0, 0},
         "x.zip"},
        {"the first volume without its last",
         [](const std::string& d) { WriteThreeVolumes(d, false, false); return d + "x_001.qvt"; }, 45,
         "Cannot open archive file. Opening aborted or invalid file - x_001.qvt is volume 1 of a split set; its "
         "last volume x.qvt is missing - Native error: 00045",
         false, {}},
        {"a download cut short whose name is like a volume's, alone",
         [&](const std::string& d) {
             WriteFile(d + "scan_001.zip", plain.substr(0, secondData + 1000));
             return d + "scan_001.zip";
         },
         0, "", true, {0, 8}},
        {"a name like a volume's on an archive of its own",
         [&](const std::string& d) { WriteFile(d + "photos_2024.zip", plain); return d + "photos_2024.zip"; }, 0,
         "", false, {0, 0}},
        {"a download cut short in the second item",
         [&](const std::string& d) { WriteFile(d + "cut.zip", plain.substr(0, secondData + 1000)); return d + "cut.zip"; },
         0, "", true, {0, 8}},
        {"a download cut short in the first item",
         [&](const std::string& d) { WriteFile(d + "cut.zip", plain.substr(0, 40)); return d + "cut.zip"; }, 35,
         "Invalid archive file. - no item is whole", false, {}},
        {"an item whose data descriptor was cut off",
         [](const std::string& d) {
             const std::string data = "streamed data";
             WriteFile(d + "dd.zip", LocalItem("whole.txt", "abc", 0, 3, 3, Crc("abc")) +
                                         LocalItem("streamed.txt", data, FlagDataDescriptor, 0, 0, 0));
             return d + "dd.zip";
         },
         0, "", true, {0, 8}},
        {"an item cut off right after its header, sizes unknown",
         [](const std::string& d) {
             WriteFile(d + "dd.zip", LocalItem("whole.txt", "abc", 0, 3, 3, Crc("abc")) +
                                         LocalItem("empty.txt", "", FlagDataDescriptor, 0, 0, 0));
             return d + "dd.zip";
         },
         0, "", true, {0, 8}},
        {"a garbled directory: the items are found by their headers",
         [&](const std::string& d) {
             std::string bytes = plain;
             const size_t dir = bytes.find(std::string("PK\x01\x02", 4));
             const std::string noise = RandomBytes(EndAt(bytes) - dir, 12);
             bytes.replace(dir, noise.size(), noise);
             WriteFile(d + "garbled.zip", bytes);
             return d + "garbled.zip";
         },
         0, "", true, {0, 0}},
        // Entries of zero bytes would read as nameless, empty items: their
        // signature is wrong, and that alone is damage.
        {"a zeroed directory: the items are found by their headers",
         [&](const std::string& d) {
             std::string bytes = plain;
             const size_t dir = bytes.find(std::string("PK\x01\x02", 4));
             bytes.replace(dir, EndAt(bytes) - dir, std::string(EndAt(bytes) - dir, '\0'));
             WriteFile(d + "zeroed.zip", bytes);
             return d + "zeroed.zip";
         },
         0, "", true, {0, 0}},
        {"one entry whose signature is wrong",
         [&](const std::string& d) {
             std::string bytes = plain;
             Put32(bytes, bytes.rfind(std::string("PK\x01\x02", 4)), 0x02014B51);
             WriteFile(d + "sig.zip", bytes);
             return d + "sig.zip";
         },
         0, "", true, {0, 0}},
        {"a set whose directory entry has a wrong signature is never rebuilt",
         [](const std::string& d) {
             WriteThreeVolumes(d, false);
             std::string last = ReadFile(d + "x.qvt");
             Put32(last, last.find(std::string("PK\x01\x02", 4)), 0);
             WriteFile(d + "x.qvt", last);
             return d + "x.qvt";
         },
         44, "Cannot open archive file. Opening aborted or invalid file", false, {}},
        {"an encrypted directory over headers with masked values",
         [](const std::string& d) {
             // Headers that give no sizes, data behind them, a directory
             // that cannot be read: nothing to show, and no empty folders.
             std::string bytes = LocalItem("1", RandomBytes(300, 13), FlagEncrypted, 0, 0, 0) +
                                 LocalItem("2", RandomBytes(200, 14), FlagEncrypted, 0, 0, 0);
             const std::string directory = RandomBytes(120, 15);
             TEndRecord e = MakeEndRecord(0, 0, 2, static_cast<int64_t>(directory.size()),
                                          static_cast<int64_t>(bytes.size()), 0);
             bytes += directory + std::string(reinterpret_cast<const char*>(&e), sizeof e);
             WriteFile(d + "encrypted.zip", bytes);
             return d + "encrypted.zip";
         },
         35, "Invalid archive file. - no item is whole", false, {}},
        {"a ZIP64 uncompressed size of 2^63",
         [](const std::string& d) { WriteFile(d + "u.zip", WithZip64Value(24, uint64_t{1} << 63)); return d + "u.zip"; },
         0, "", true, {0}},
        {"a ZIP64 compressed size of 2^63",
         [](const std::string& d) { WriteFile(d + "c.zip", WithZip64Value(20, uint64_t{1} << 63)); return d + "c.zip"; },
         0, "", true, {0}},
        {"a ZIP64 compressed size larger than the file",
         [](const std::string& d) { WriteFile(d + "c.zip", WithZip64Value(20, uint64_t{1} << 62)); return d + "c.zip"; },
         0, "", true, {0}},
        {"a ZIP64 offset of 2^63",
         [](const std::string& d) { WriteFile(d + "o.zip", WithZip64Value(42, uint64_t{1} << 63)); return d + "o.zip"; },
         0, "", true, {0}},
        {"three entries sharing one data block, one of its own",
         [](const std::string& d) {
             ZipSet z;
             const std::string block(4000, 'z');
             for (const char* name : {"a", "b", "c"}) z.AddItem(name, block);
             z.AddItem("own", "its own data");
             z.ItemAt(1).Offset = z.ItemAt(0).Offset;
             z.ItemAt(2).Offset = z.ItemAt(0).Offset;
             z.AddDirectory(0);
             z.End(0);
             WriteFile(d + "bomb.zip", z.Volume(0));
             return d + "bomb.zip";
         },
         0, "", false, {8, 8, 8, 0}},
        {"a quoted overlap behind a directory that must be rebuilt",
         [](const std::string& d) {
             // The data of "a" hold the whole of "b", header and all: the
             // rebuild finds both, and both read the same bytes.
             const std::string inner = LocalItem("b", std::string(4000, 'z'), 0, 4000, 4000,
                                                 Crc(std::string(4000, 'z')));
             const auto size = static_cast<uint32_t>(inner.size());
             WriteFile(d + "quoted.zip", LocalItem("a", inner, 0, size, size, Crc(inner)));
             return d + "quoted.zip";
         },
         0, "", true, {8, 8}},
        // An archive stored in another whose end was cut off: the inner
        // archive's end record is the last one left, but what it leads to
        // is the content of an item, not this file's archive. Rebuilt (and
        // so reported damaged), the headers found inside the stored item
        // share its bytes.
        {"an archive inside an item of another cut short",
         [](const std::string& d) {
             const std::string inner = ZipSet::Simple({{"in1.txt", "inner one"}, {"in2.txt", "inner two"}});
             const std::string outer = ZipSet::Simple({{"inner.zip", inner}, {"after.txt", "outer after"}});
             const size_t after = 30 + 9 + inner.size();
             WriteFile(d + "cut.zip", outer.substr(0, after + 10));
             return d + "cut.zip";
         },
         0, "", true, {8, 8, 8}},
        // Two archives one after the other: the second is read, its offsets
        // moved past the first, as Python and Info-ZIP read it.
        {"two archives one after the other",
         [](const std::string& d) {
             WriteFile(d + "two.zip", ZipSet::Simple({{"first.txt", "of the first"}}) +
                                          ZipSet::Simple({{"a.txt", "second a"}, {"b.txt", "second b"}}));
             return d + "two.zip";
         },
         0, "", false, {0, 0}},
        // Python (depending on its version) and Info-ZIP's -fz put the ZIP64
        // markers in the local headers where the directory has the sizes.
        {"a stub in front of a ZIP64 archive from Python",
         [](const std::string& d) {
             WriteFile(d + "mk.py",
                       "import sys, zipfile\n"
                       "zipfile.ZIP_FILECOUNT_LIMIT = 1  # the ZIP64 end records whatever the count\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    with z.open('forced.bin', 'w', force_zip64=True) as f: f.write(b'a' * 1000)\n"
                       "    z.writestr('b.txt', 'hello', zipfile.ZIP_DEFLATED)\n"
                       "    z.writestr('c.txt', 'world')\n");
             std::string out;
             if (RunCommand(Python() + " " + ShellQuote(d + "mk.py") + " " + ShellQuote(d + "z.zip"), &out) != 0)
                 return std::string();
             WriteFile(d + "stub.zip", RandomBytes(5000, 16) + ReadFile(d + "z.zip"));
             // The oracle reads it too.
             EXPECT_EQ(RunCommand(Python() + " -c " +
                                      ShellQuote("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                                 "assert z.testzip() is None; print(len(z.infolist()))") +
                                      " " + ShellQuote(d + "stub.zip"),
                                  &out),
                       0)
                 << out;
             return d + "stub.zip";
         },
         0, "", false, {0, 0, 0}},
        {"a stub in front of a ZIP64 archive from Info-ZIP",
         [](const std::string& d) {
             if (!HaveTool("zip")) return std::string();
             WriteFile(d + "h.txt", "hello");
             WriteFile(d + "r.bin", RandomBytes(5000, 17));
             std::string out;
             if (RunCommand("cd " + ShellQuote(d) + " && zip -q -fz z.zip h.txt r.bin", &out) != 0)
                 return std::string();
             WriteFile(d + "stub.zip", RandomBytes(3333, 18) + ReadFile(d + "z.zip"));
             return d + "stub.zip";
         },
         0, "", false, {0, 0}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TempFolder tmp;
        const std::string path = c.Make(tmp.Path());
        if (path.empty()) continue;
        const Outcome o = OpenAndRead(path);
        EXPECT_EQ(o.Code, c.Code) << o.Message;
        if (c.Code != 0) {
            EXPECT_NE(o.Message.find(c.Fragment), std::string::npos) << o.Message;
            continue;
        }
        EXPECT_EQ(o.Rebuilt, c.Rebuilt);
        EXPECT_EQ(o.ItemCodes, c.ItemCodes) << ::testing::PrintToString(o.Names);
        if (c.OpensAs) {
            EXPECT_EQ(o.FileName, tmp.Path() + c.OpensAs);
        }
    }
}

// A volume before the last that is missing, on a fixed disk: named, with
// no disk asked for, when the open reaches it and when reading an item does.
TEST(OpeningDamage, MissingVolumeOfASplitSetIsNamed) {
    TempFolder tmp;
    const std::string d = tmp.Path();
    ZipSet z;
    z.AddItem("a.txt", "on the first volume", 0);
    z.AddItem("b.txt", "on the second volume", 1);
    z.AddDirectory(2);
    z.End(2);
    WriteFile(d + "f_001.qvt", z.Volume(0));
    WriteFile(d + "f.qvt", z.Volume(2));
    ScriptedDialogsScope dialogs;
    // Volume 2 is the one before the last: once the set was taken for a
    // spanned one and the first disk was asked for.
    TArkiva a;
    a.SetName("zip");
    a.SetFileName(d + "f.qvt");
    a.OpenArchive(fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(a.SpanningMode(), smSplitting);
    ASSERT_EQ(a.DirManager()->CurrentList.GetCount(), 2);
    TMemoryStream first;
    a.ExtractItemToStream(0, first);
    EXPECT_EQ(first.Size(), 19);
    TMemoryStream second;
    try {
        a.ExtractItemToStream(1, second);
        ADD_FAILURE() << "read an item of a missing volume";
    } catch (const EAKException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "zip: Cannot open archive file. Opening aborted or invalid file - Volume 2 of the set, f_002.qvt, "
                  "is missing - Native error: 00045");
    }
    EXPECT_TRUE(dialogs.dialogs->Log.empty());
}
