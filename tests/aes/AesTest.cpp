// AES items in the WinZip AE-x format: the cipher against Python's own
// PBKDF2 and HMAC, our sets against 7-Zip, 7-Zip's and bsdtar's archives
// against us, wrong passwords and changed bytes, and the qvt command.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "archiver/Arkiva.h"
#include "container/AesExtra.h"
#include "container/ZipRecords.h"
#include "platform/FileSystem.h"
#include "primitives/AKAes.h"
#include "tests/reading/ReadingSupport.h"
#include "tests/writing/WritingSupport.h"

namespace {

using writing_test::ArchiveRecords;
using writing_test::ReadLocalHeader;
using writing_test::ReadRecords;
using writing_test::TextBytes;

const std::string kQvt = QVT_CLI_PATH;
constexpr int32_t kAllFiles = 10431;

std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The files of a set: an empty one, a short text, a file of several
// blocks that does not compress, and text that does.
std::vector<std::pair<std::string, std::string>> SampleFiles() {
    return {{"empty", ""},
            {"a.txt", "hello, world\n"},
            {"big.bin", RandomBytes(2'600'000, 7)},
            {"text.log", TextBytes(3'000'000, 9)}};
}

void WriteFiles(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, data] : files) WriteFile(folder + name, data);
}

void ExpectFiles(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(platform::FileExists(folder + name));
        EXPECT_TRUE(ReadFile(folder + name) == data) << "content differs";
    }
}

struct TWriteSettings {
    TAKEncryptionMethod Method = emAES256;
    int CompressionMode = 0;
    int64_t VolumeSize = 0;  // 0: one file
    TZip64Mode Zip64 = zmAuto;
    std::string Password = "s3cret";
};

// Archives every file of the folder; returns the volumes in order, the
// last one under the archive's name.
std::vector<std::string> WriteArchive(const std::string& source, const std::string& archive, const TWriteSettings& s) {
    std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
    TArkiva a;
    a.SetFileName(archive);
    a.Options().SetStorePath(spNoPath);
    a.Options().SetFlushBuffers(false);
    a.SetCompressionMode(s.CompressionMode);
    a.SetZip64Mode(s.Zip64);
    a.SetPassword(s.Password);
    a.SetEncryptionMethod(s.Method);
    if (s.VolumeSize > 0) {
        a.SetSpanningMode(smSplitting);
        a.SpanningOptions().SetAdvancedNaming(true);
        a.SpanningOptions().SetVolumeSize(vsCustom);
        a.SpanningOptions().SetCustomVolumeSize(s.VolumeSize);
    }
    a.OpenArchive(fmCreate);
    a.SetBaseDir(source);
    a.AddFiles(source + "*.*", kAllFiles, "");
    a.CloseArchive();
    std::vector<std::string> volumes;
    const std::string stem = archive.substr(0, archive.size() - 4);
    for (int i = 1; s.VolumeSize > 0; ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%03d.qvt", i);
        if (!platform::FileExists(stem + suffix)) break;
        volumes.push_back(stem + suffix);
    }
    volumes.push_back(archive);
    return volumes;
}

// Hard links of the volumes under the names 7-Zip gives a split ZIP (x.z01,
// ..., x.zip) in folder; returns the last one.
std::string SevenZipNames(const std::vector<std::string>& volumes, const std::string& folder) {
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < volumes.size(); ++i) {
        std::string ext = "zip";
        if (i + 1 < volumes.size()) ext = (i + 1 < 10 ? "z0" : "z") + std::to_string(i + 1);
        std::filesystem::create_hard_link(volumes[i], folder + "x." + ext);
    }
    return folder + "x.zip";
}

// Extracts everything with the password; OnPassword answers from the
// queue (an empty queue skips the item). Returns the archiver's events.
struct TExtraction {
    TEventLog Log;
    int Asked = 0;
    bool LastSkipped = false;
    std::string PasswordAfter;
};

TExtraction Extract(const std::string& archive, const std::string& destination, const std::string& password,
                    std::vector<std::string> answers = {}, bool keepCorrupted = false) {
    TExtraction r;
    TArkiva a;
    a.SetExtractCorruptedFiles(keepCorrupted);
    a.SetPassword(password);
    r.Log.Attach(a);
    a.OnPassword = [&](TAKBaseArchiver*, const std::string&, std::string& newPassword, bool& skip) {
        ++r.Asked;
        skip = answers.empty();
        if (!skip) {
            newPassword = answers.front();
            answers.erase(answers.begin());
        }
    };
    std::filesystem::create_directories(destination);
    ExtractAll(a, archive, destination);
    r.PasswordAfter = a.Password();
    r.LastSkipped = a.SkipCurrentFile;
    return r;
}

// The 0x9901 block among a central entry's extra bytes.
bool AesInfoOf(const writing_test::CentralEntry& e, TAKAesInfo& info) {
    return FindAesInfo(e.Extra.data(), e.Extra.size(), info);
}

} // namespace

// ---------------------------------------------------------------------------
// The cipher.

TEST(AesCipher, KeysAndCodeAgreeWithPythonAndPiecesDoNotMatter) {
    const std::string password = "pässwörd";  // bytes as given: UTF-8
    const std::string plain = RandomBytes(1'000'003, 5);
    for (uint8_t strength : {1, 2, 3}) {
        SCOPED_TRACE(static_cast<int>(strength));
        uint8_t salt[16];
        for (int i = 0; i < 16; ++i) salt[i] = static_cast<uint8_t>(0xA0 + i);
        TAKAesCipher reference(strength);
        uint8_t verifier[2];
        reference.Init(password, salt, verifier);
        std::string cipher = plain;
        reference.Encrypt(reinterpret_cast<uint8_t*>(cipher.data()), static_cast<int64_t>(cipher.size()));
        uint8_t mac[AesMacLength];
        reference.Final(mac);
        EXPECT_NE(cipher.substr(0, 64), plain.substr(0, 64));

        // Python's hashlib derives the verifier and the HMAC key on its own.
        TempFolder tmp;
        WriteFile(tmp.File("cipher"), cipher);
        const std::string script =
            "import hashlib, hmac, sys\n"
            "pw, salt, n, path = sys.argv[1].encode(), bytes.fromhex(sys.argv[2]), int(sys.argv[3]), sys.argv[4]\n"
            "k = hashlib.pbkdf2_hmac('sha1', pw, salt, 1000, 2 * n + 2)\n"
            "code = hmac.new(k[n:2 * n], open(path, 'rb').read(), hashlib.sha1).digest()[:10]\n"
            "print(k[2 * n:].hex() + code.hex())\n";
        WriteFile(tmp.File("kat.py"), script);
        const int keyLength = 8 + 8 * strength;
        std::string out;
        ASSERT_EQ(RunCommand("python3 " + ShellQuote(tmp.File("kat.py")) + " " + ShellQuote(password) + " " +
                                 Hex(salt, static_cast<size_t>(4 + 4 * strength)) + " " +
                                 std::to_string(keyLength) + " " + ShellQuote(tmp.File("cipher")),
                             &out),
                  0)
            << out;
        EXPECT_EQ(out, Hex(verifier, 2) + Hex(mac, AesMacLength) + "\n");

        // The key stream and the code run on across pieces of any size,
        // short ones done at once and long ones on the worker alike.
        for (int64_t piece : {1, 15, 16, 17, 4095, 65536, 65537, 300001}) {
            SCOPED_TRACE(piece);
            TAKAesCipher c(strength);
            uint8_t v[2];
            c.Init(password, salt, v);
            std::string data = plain;
            for (int64_t at = 0; at < static_cast<int64_t>(data.size()); at += piece)
                c.Encrypt(reinterpret_cast<uint8_t*>(data.data()) + at,
                          std::min<int64_t>(piece, static_cast<int64_t>(data.size()) - at));
            uint8_t m[AesMacLength];
            c.Final(m);
            EXPECT_TRUE(data == cipher);
            EXPECT_EQ(Hex(m, AesMacLength), Hex(mac, AesMacLength));

            ASSERT_TRUE(c.CheckPassword(password, salt, verifier));
            const int64_t other = piece * 3 + 1;  // decrypting cuts the data elsewhere
            for (int64_t at = 0; at < static_cast<int64_t>(data.size()); at += other)
                c.Decrypt(reinterpret_cast<uint8_t*>(data.data()) + at,
                          std::min<int64_t>(other, static_cast<int64_t>(data.size()) - at));
            c.Final(m);
            EXPECT_TRUE(data == plain);
            EXPECT_EQ(Hex(m, AesMacLength), Hex(mac, AesMacLength));
        }
        TAKAesCipher wrong(strength);
        EXPECT_FALSE(wrong.CheckPassword("passwörd", salt, verifier));
    }
}

TEST(AesCipher, ExtraBlockIsReadOnlyWhenItCanBeTaken) {
    struct Case {
        const char* name;
        std::string data;
        bool ok;
    } cases[] = {
        {"AE-2, AES-256, deflate", std::string("\x02\x00" "AE" "\x03\x08\x00", 7), true},
        {"AE-1, AES-128, stored", std::string("\x01\x00" "AE" "\x01\x00\x00", 7), true},
        {"vendor version 3", std::string("\x03\x00" "AE" "\x03\x08\x00", 7), false},
        {"another vendor", std::string("\x02\x00" "AF" "\x03\x08\x00", 7), false},
        {"strength 0", std::string("\x02\x00" "AE" "\x00\x08\x00", 7), false},
        {"strength 4", std::string("\x02\x00" "AE" "\x04\x08\x00", 7), false},
        {"cut short", std::string("\x02\x00" "AE" "\x03\x08", 6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Behind another block in a raw extra field, as local headers have it.
        std::string field = std::string("\x55\x54\x05\x00\x01\x02\x03\x04\x05", 9) + Le16(AesExtraID) +
                            Le16(static_cast<uint16_t>(c.data.size())) + c.data;
        TAKAesInfo info;
        EXPECT_EQ(FindAesInfo(reinterpret_cast<const uint8_t*>(field.data()), field.size(), info), c.ok);
        if (c.ok) {
            const std::vector<uint8_t> rebuilt = BuildAesBlock(info);
            EXPECT_EQ(std::string(rebuilt.begin() + 4, rebuilt.end()), c.data);
        }
    }
}

// ---------------------------------------------------------------------------
// Our sets, read by 7-Zip.

TEST(AesSets, SevenZipOpensOurSets) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7-Zip is not installed";
    struct Case {
        const char* name;
        TWriteSettings settings;
        uint8_t strength;
    } cases[] = {
        {"stored, 64K volumes", {emAES256, 0, 65536, zmAuto}, 3},
        {"deflated, 64K volumes", {emAES256, 6, 65536, zmAuto}, 3},
        {"AES-128, ZIP64 form, 1M volumes", {emAES128, 0, 1 << 20, zmAlways}, 1},
        {"AES-192, deflated, one file", {emAES192, 6, 0, zmAuto}, 2},
    };
    const auto files = SampleFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        WriteFiles(tmp.File("src/"), files);
        const auto volumes = WriteArchive(tmp.File("src/"), tmp.File("set/x.qvt"), c.settings);
        if (c.settings.VolumeSize == 65536) {
            EXPECT_GT(volumes.size(), 10u);
        }

        // Every file item: method 99, AE-2 with the real method, no CRC,
        // encrypted, the version AE-x needs; the local header says the same.
        const ArchiveRecords r = ReadRecords(volumes.back());
        ASSERT_EQ(r.Entries.size(), files.size());
        for (const auto& e : r.Entries) {
            SCOPED_TRACE(e.Name);
            TAKAesInfo info;
            ASSERT_TRUE(AesInfoOf(e, info));
            EXPECT_EQ(+e.Header.Method, AesMethod);
            EXPECT_EQ(info.VendorVersion, 2);
            EXPECT_EQ(info.Strength, c.strength);
            const bool compresses = c.settings.CompressionMode != 0 && e.Name != "empty";
            EXPECT_EQ(info.Method, compresses ? 8 : 0);
            EXPECT_EQ(+e.Header.Crc32, 0u);
            EXPECT_EQ(e.Header.Flags & FlagEncrypted, FlagEncrypted);
            EXPECT_EQ(e.Header.VersionNeeded & 0xFF, AesVersionNeeded);
            const std::string& volume = volumes.at(e.Header.DiskNumberStart);
            // In ZIP64 form the offset is the third value of the ZIP64 block,
            // which comes first.
            const int64_t at = e.Header.LocalHeaderOffset != Zip64Marker32
                                   ? static_cast<int64_t>(e.Header.LocalHeaderOffset)
                                   : static_cast<int64_t>(ReadRecord<uint64_t>(e.Extra.data() + 4 + 16));
            const TLocalFileHeader l = ReadLocalHeader(volume, at);
            EXPECT_EQ(+l.Method, AesMethod);
            const std::string extra = writing_test::ReadRange(volume, at + 30 + l.FileNameLength, l.ExtraFieldLength);
            TAKAesInfo local;
            ASSERT_TRUE(FindAesInfo(reinterpret_cast<const uint8_t*>(extra.data()), extra.size(), local));
            EXPECT_EQ(local.Method, info.Method);
        }

        const std::string zip = SevenZipNames(volumes, tmp.File("7z/"));
        std::string out;
        EXPECT_EQ(RunCommand("7zz t -ps3cret " + ShellQuote(zip), &out), 0) << out;
        EXPECT_EQ(RunCommand("7zz x -y -ps3cret -o" + ShellQuote(tmp.File("out7")) + " " + ShellQuote(zip), &out), 0)
            << out;
        ExpectFiles(tmp.File("out7/"), files);
        EXPECT_NE(RunCommand("7zz t -pwrong " + ShellQuote(zip), &out), 0) << out;

        // And we read back what we wrote.
        const TExtraction x = Extract(volumes.back(), tmp.File("out/"), "s3cret");
        EXPECT_TRUE(x.Log.Failures.empty()) << x.Log.Failures.front().Message;
        ExpectFiles(tmp.File("out/"), files);
    }
}

// ---------------------------------------------------------------------------
// Peers' archives, read by us.

TEST(AesSets, WeReadPeerArchives) {
    struct Case {
        const char* name;
        const char* tool;
        std::string command;  // run in the source folder, writing ../peer.zip
        const char* password;
    } cases[] = {
        {"7-Zip AES-256 stored", "7zz", "7zz a -tzip -mx0 -mem=AES256 -ps3cret ../peer.zip .", "s3cret"},
        {"7-Zip AES-256 deflated", "7zz", "7zz a -tzip -mem=AES256 -ps3cret ../peer.zip .", "s3cret"},
        {"7-Zip AES-128 deflated", "7zz", "7zz a -tzip -mem=AES128 -ps3cret ../peer.zip .", "s3cret"},
        // AE-1 with a data descriptor behind every item.
        {"bsdtar AES-256", "bsdtar",
         "bsdtar -a -cf ../peer.zip --options zip:encryption=aes256 --passphrase s3cret *", "s3cret"},
        // The password's bytes as given (7-Zip refuses other than ASCII ones for ZIP).
        {"bsdtar AES-128, UTF-8 password", "bsdtar",
         "bsdtar -a -cf ../peer.zip --options zip:encryption=aes128 --passphrase 'pässwörd' *", "pässwörd"},
    };
    const auto files = SampleFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!HaveTool(c.tool)) {
            ADD_FAILURE() << c.tool << " is not installed";
            continue;
        }
        TempFolder tmp;
        WriteFiles(tmp.File("src/"), files);
        Shell("cd " + ShellQuote(tmp.File("src")) + " && " + c.command + " >/dev/null");
        const std::string zip = tmp.File("peer.zip");
        ASSERT_GE(FindBytes(zip, "\x01\x99"), 0) << "no AES item written";
        const TExtraction x = Extract(zip, tmp.File("out/"), c.password);
        EXPECT_TRUE(x.Log.Failures.empty()) << x.Log.Failures.front().Message;
        EXPECT_EQ(x.Asked, 0);
        ExpectFiles(tmp.File("out/"), files);
    }
}

// An AE-1 item is checked by its CRC too; an AE-2 item's CRC field means
// nothing, so a value there changes nothing.
TEST(AesSets, CrcCountsForAe1Only) {
    if (!HaveTool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    TempFolder tmp;
    const std::string data = TextBytes(200'000, 3);
    WriteFiles(tmp.File("src/"), {{"t.txt", data}});
    Shell("cd " + ShellQuote(tmp.File("src")) +
          " && bsdtar -a -cf ../ae1.zip --options zip:encryption=aes256 --passphrase s3cret t.txt");
    const std::vector<std::string> ours = WriteArchive(tmp.File("src/"), tmp.File("ae2.qvt"), {});
    for (const std::string& zip : {tmp.File("ae1.zip"), ours.back()}) {
        SCOPED_TRACE(zip);
        const ArchiveRecords r = ReadRecords(zip);
        ASSERT_EQ(r.Entries.size(), 1u);
        TAKAesInfo info;
        ASSERT_TRUE(AesInfoOf(r.Entries[0], info));
        // The central CRC field, one bit changed.
        const int64_t crcAt = r.End.DirectoryOffset + 16;
        FlipByte(zip, crcAt, 0x10);
        const std::string out = tmp.File(info.VendorVersion == 1 ? "out1/" : "out2/");
        const TExtraction x = Extract(zip, out, "s3cret");
        if (info.VendorVersion == 1) {
            EXPECT_EQ(x.Log.Natives(), std::vector<int32_t>{8});
            EXPECT_FALSE(platform::FileExists(out + "t.txt"));
        } else {
            EXPECT_TRUE(x.Log.Failures.empty()) << x.Log.Failures.front().Message;
            EXPECT_TRUE(ReadFile(out + "t.txt") == data);
        }
    }
}

// ---------------------------------------------------------------------------
// Passwords and damage.

TEST(AesPasswords, WrongPasswordIsAskedAgainOrSkippedAndNothingIsWritten) {
    TempFolder tmp;
    const auto files = SampleFiles();
    WriteFiles(tmp.File("src/"), files);
    const auto volumes = WriteArchive(tmp.File("src/"), tmp.File("set/x.qvt"), {emAES256, 6, 1 << 20, zmAuto});

    // Wrong, then the right one through OnPassword: asked once, for the
    // first item; the password stays for the others.
    const TExtraction right = Extract(volumes.back(), tmp.File("right/"), "wrong", {"s3cret"});
    EXPECT_TRUE(right.Log.Failures.empty()) << right.Log.Failures.front().Message;
    EXPECT_EQ(right.Asked, 1);
    EXPECT_EQ(right.PasswordAfter, "s3cret");
    ExpectFiles(tmp.File("right/"), files);

    // Wrong twice, then skipped: no file, no failure, nothing left behind.
    const TExtraction skipped = Extract(volumes.back(), tmp.File("skipped/"), "wrong", {"also wrong"});
    EXPECT_TRUE(skipped.Log.Failures.empty());
    EXPECT_EQ(skipped.Asked, static_cast<int>(files.size()) + 1);
    EXPECT_TRUE(FolderEntries(tmp.File("skipped/")).empty());
}

TEST(AesPasswords, ChangedDataFailTheAuthenticationCode) {
    TempFolder tmp;
    const std::string data = RandomBytes(3'000'000, 4);
    WriteFiles(tmp.File("src/"), {{"d.bin", data}});
    struct Case {
        const char* name;
        int64_t offset;  // into the item's data, from its first byte after the salt and verifier
    } cases[] = {{"first byte", 0}, {"middle", 1'500'000}, {"last byte", 2'999'999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto volumes = WriteArchive(tmp.File("src/"), tmp.File(std::string(c.name) + ".zip"), {});
        const std::string zip = volumes.back();
        const TLocalFileHeader l = ReadLocalHeader(zip, 0);
        FlipByte(zip, 30 + l.FileNameLength + l.ExtraFieldLength + 16 + 2 + c.offset);
        // Kept corrupted files or not: what fails its code may be noise.
        const std::string out = tmp.File(std::string("out ") + c.name + "/");
        const TExtraction x = Extract(zip, out, "s3cret", {}, true);
        ASSERT_EQ(x.Log.Natives(), std::vector<int32_t>{8});
        EXPECT_NE(x.Log.Failures[0].Message.find("authentication code"), std::string::npos)
            << x.Log.Failures[0].Message;
        EXPECT_EQ(x.Asked, 0);
        EXPECT_TRUE(FolderEntries(out).empty());
    }
}

// ---------------------------------------------------------------------------
// Writing: the traditional cipher stays the component's default, and an
// item written anew carries only its own cipher's marks.

TEST(AesWriting, TraditionalIsTheDefaultAndReplacingAnItemDropsItsAesBlock) {
    EXPECT_EQ(TArkiva().EncryptionMethod(), emTraditional);
    EXPECT_EQ(TAKBaseArchiver().EncryptionMethod(), emTraditional);

    TempFolder tmp;
    const std::string data = TextBytes(100'000, 8);
    WriteFiles(tmp.File("src/"), {{"t.txt", data}});
    const std::string zip = tmp.File("a.zip");
    WriteArchive(tmp.File("src/"), zip, {emAES256, 6, 0, zmAuto});
    TAKAesInfo info;
    ASSERT_TRUE(AesInfoOf(ReadRecords(zip).Entries.at(0), info));

    // The same file again, into the same archive, with the default cipher.
    TArkiva a;
    a.SetFileName(zip);
    a.Options().SetStorePath(spNoPath);
    a.Options().SetFlushBuffers(false);
    a.SetCompressionMode(6);
    a.SetPassword("s3cret");
    a.OpenArchive(fmOpenReadWrite | fmShareDenyWrite);
    a.SetBaseDir(tmp.File("src/"));
    a.AddFiles(tmp.File("src/t.txt"), kAllFiles, "");
    a.CloseArchive();

    const ArchiveRecords r = ReadRecords(zip);
    ASSERT_EQ(r.Entries.size(), 1u);
    EXPECT_EQ(+r.Entries[0].Header.Method, 8);
    EXPECT_FALSE(AesInfoOf(r.Entries[0], info));
    std::string out;
    EXPECT_TRUE(writing_test::UnzipTests(zip, "s3cret", &out)) << out;
}

// ---------------------------------------------------------------------------
// The qvt command.

TEST(AesCli, SplitEncryptsWithAes256UnlessAskedOtherwise) {
    TempFolder tmp;
    const std::string data = RandomBytes(300'000, 2);
    WriteFile(tmp.File("f.bin"), data);
    struct Case {
        const char* options;
        int status;
        const char* listed;  // the cipher column; empty when the split is refused
    } cases[] = {
        {"-p s3cret", 0, " AES-256 "},
        {"-p s3cret --encryption aes128", 0, " AES-128 "},
        {"-p s3cret --encryption zipcrypto", 0, " ZipCrypto "},
        {"-p s3cret --encryption rot13", 2, ""},
        {"--encryption aes256", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string archive = tmp.File("f.qvt");
        std::string out;
        ASSERT_EQ(RunCommand(ShellQuote(kQvt) + " split " + ShellQuote(tmp.File("f.bin")) + " -f -q -s 64K " +
                                 c.options + " </dev/null",
                             &out),
                  c.status)
            << out;
        if (c.status != 0) {
            EXPECT_NE(out.find("Try 'qvt --help'"), std::string::npos) << out;
            continue;
        }
        ASSERT_EQ(RunCommand(ShellQuote(kQvt) + " list " + ShellQuote(archive), &out), 0) << out;
        // The item's line shows its real method and its cipher.
        const size_t line = out.find(" f.bin");
        ASSERT_NE(line, std::string::npos) << out;
        const std::string item = out.substr(out.rfind('\n', line) + 1, line - out.rfind('\n', line));
        EXPECT_NE(item.find(" Stored "), std::string::npos) << out;
        EXPECT_NE(item.find(c.listed), std::string::npos) << out;
        std::filesystem::remove_all(tmp.File("out"));
        ASSERT_EQ(RunCommand(ShellQuote(kQvt) + " merge -q -p s3cret -d " + ShellQuote(tmp.File("out")) + " " +
                                 ShellQuote(archive) + " </dev/null",
                             &out),
                  0)
            << out;
        EXPECT_TRUE(ReadFile(tmp.File("out/f.bin")) == data);
    }

    // A wrong password: nothing written, and said so.
    std::filesystem::remove_all(tmp.File("out"));
    std::string out;
    ASSERT_EQ(RunCommand(ShellQuote(kQvt) + " split " + ShellQuote(tmp.File("f.bin")) + " -f -q -p s3cret </dev/null",
                         &out),
              0)
        << out;
    EXPECT_EQ(RunCommand(ShellQuote(kQvt) + " merge -q -p wrong -d " + ShellQuote(tmp.File("out")) + " " +
                             ShellQuote(tmp.File("f.qvt")) + " </dev/null",
                         &out),
              1);
    EXPECT_NE(out.find("\"f.bin\" was not extracted: no valid password"), std::string::npos) << out;
    EXPECT_FALSE(platform::DirectoryExists(tmp.File("out")));
}
