// Items in the methods other archivers write beside deflate: bzip2, LZMA
// (with and without its end marker), XZ, Zstandard and Deflate64. The
// streams are made here: by each method's own library, and Deflate64 by a
// small writer below (no library writes it), whose output 7-Zip decodes as
// the oracle. Each item comes back whole; a damaged or cut stream fails that
// item alone with code 8 and leaves no file; a bomb stops at its declared
// size.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <functional>

#include "container/ZipRecords.h"
#include "platform/FileSystem.h"
#include "tests/reading/ReadingSupport.h"

namespace {

// Text with repeats near and far, and stretches of noise: every kind of
// symbol the coders have.
std::string Sample(size_t size, uint32_t seed) {
    const std::string noise = RandomBytes(size, seed);
    std::string s;
    for (size_t k = 0; s.size() < size; ++k) {
        if (k % 7 == 3)
            s += noise.substr(s.size() % (size / 2), 300);
        else
            s += "line " + std::to_string(k * 7919 % 100003) + " of the sample, with words that repeat\n";
    }
    s.resize(size);
    return s;
}

std::string Bzip2(const std::string& data) {
    std::string out(data.size() + data.size() / 50 + 1024, '\0');
    auto length = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                       static_cast<unsigned>(data.size()), 1, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

// ZIP's LZMA form: the SDK version that wrote it (2 bytes), the size of the
// properties (5, 2 bytes), the properties, then the raw LZMA stream. Only
// LZMA1EXT can leave out the end marker.
std::string ZipLzma(const std::string& data, bool endMarker) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    options.ext_size_low = static_cast<uint32_t>(data.size());
    options.ext_size_high = 0;
    lzma_filter filters[2] = {{endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    std::string out(data.size() + data.size() / 2 + 1024, '\0');
    size_t at = 9;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                     reinterpret_cast<uint8_t*>(out.data()), &at, out.size()),
              LZMA_OK);
    out.resize(at);
    const std::string header("\x09\x14\x05\x00", 4);
    out.replace(0, 4, header);
    filters[0].id = LZMA_FILTER_LZMA1;
    EXPECT_EQ(lzma_properties_encode(&filters[0], reinterpret_cast<uint8_t*>(out.data()) + 4), LZMA_OK);
    return out;
}

std::string Xz(const std::string& data) {
    std::string out(data.size() + data.size() / 2 + 1024, '\0');
    size_t at = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                      data.size(), reinterpret_cast<uint8_t*>(out.data()), &at, out.size()),
              LZMA_OK);
    out.resize(at);
    return out;
}

std::string Zstd(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

// A Deflate64 writer for tests: fixed-code blocks of literals and chosen
// matches, and stored blocks. Matches use what deflate does not have:
// length code 285 (3 + 16 extra bits) and distance codes 30 and 31.
class Deflate64Writer {
public:
    // Literal bytes, in fixed-code blocks.
    void Literals(const std::string& bytes) {
        for (unsigned char c : bytes) {
            Symbol(c);
            data_ += static_cast<char>(c);
        }
    }
    // A match of `length` bytes `distance` back (the length in one code).
    void Match(size_t length, size_t distance) {
        if (length >= 259 || length < 11) {
            // Code 285 for the long ones; the plain short codes for 3 to 10.
            if (length <= 10) {
                Symbol(254 + static_cast<unsigned>(length));
            } else {
                Symbol(285);
                Bits(static_cast<uint32_t>(length - 3), 16);
            }
        } else {
            unsigned code = 265;
            while (code < 284 && kLengthBase[code - 265 + 1] <= length) ++code;
            Symbol(code);
            Bits(static_cast<uint32_t>(length - kLengthBase[code - 265]), kLengthExtra[code - 265]);
        }
        unsigned d = 0;
        while (d < 31 && kDistanceBase[d + 1] <= distance) ++d;
        Huffman(d, 5);
        Bits(static_cast<uint32_t>(distance - kDistanceBase[d]), kDistanceExtra[d]);
        for (size_t k = 0; k < length; ++k) data_ += data_[data_.size() - distance];
    }
    // Ends the open fixed-code block (if any) and writes a stored one.
    void Stored(const std::string& bytes) {
        EndBlock();
        Bits(0, 3);  // not final, stored
        Bits(0, (8 - bits_ % 8) % 8);
        Bits(static_cast<uint32_t>(bytes.size()), 16);
        Bits(static_cast<uint32_t>(bytes.size()) ^ 0xFFFF, 16);
        for (unsigned char c : bytes) Bits(c, 8);
        data_ += bytes;
    }
    // The stream, ended by an empty final block.
    std::string Finish() {
        EndBlock();
        Bits(3, 3);  // final, fixed
        Huffman(0, 7);  // end of block
        if (bits_ % 8) Bits(0, 8 - bits_ % 8);
        return out_;
    }
    const std::string& Data() const { return data_; }

private:
    static constexpr size_t kLengthBase[20] = {11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
    static constexpr unsigned kLengthExtra[20] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    static constexpr size_t kDistanceBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,   17,   25,  33,
                                                 49,   65,   97,   129,   193,   257,   385,   513,  769,  1025, 1537,
                                                 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577, 32769, 49153};
    static constexpr unsigned kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

    void Bits(uint32_t value, unsigned n) {
        for (unsigned k = 0; k < n; ++k, ++bits_) {
            if (bits_ % 8 == 0) out_ += '\0';
            if ((value >> k) & 1) out_.back() = static_cast<char>(out_.back() | (1 << (bits_ % 8)));
        }
    }
    // A Huffman code goes most significant bit first.
    void Huffman(uint32_t code, unsigned n) {
        for (unsigned k = n; k-- > 0;) Bits((code >> k) & 1, 1);
    }
    void Symbol(unsigned s) {
        if (!open_) {
            Bits(2, 3);  // not final, fixed
            open_ = true;
        }
        if (s < 144) Huffman(0x30 + s, 8);
        else if (s < 256) Huffman(0x190 + s - 144, 9);
        else if (s < 280) Huffman(s - 256, 7);
        else Huffman(0xC0 + s - 280, 8);
    }
    void EndBlock() {
        if (open_) Huffman(0, 7);
        open_ = false;
    }
    std::string out_;
    std::string data_;
    size_t bits_ = 0;
    bool open_ = false;
};

// A Deflate64 stream (Finish gives it) of every kind of block and code decodes to: far
// distances (codes 30 and 31), matches of 65,538 and of 300 bytes (code
// 285), short ones, stored blocks, and more than a chunk of input.
Deflate64Writer Deflate64Sample(size_t noise) {
    Deflate64Writer w;
    const std::string far = RandomBytes(40'000, 41);
    w.Literals(far);
    w.Stored(RandomBytes(20'000, 42));
    w.Match(40'000, 60'000);         // distance code 31
    w.Literals(RandomBytes(500, 43));
    w.Match(1'000, 33'000);          // distance code 30
    w.Literals("z");
    w.Match(65'538, 1);              // the longest match
    w.Match(300, 65'536);            // code 285 with a short length, the farthest distance
    w.Match(7, 3);
    w.Match(100, 5'000);
    w.Literals(RandomBytes(noise, 44));
    w.Match(65'000, 65'000);
    return w;
}

struct Item {
    std::string Name;
    uint16_t Method = 0;
    uint16_t Flags = 0;
    std::string Plain;  // what the item holds
    std::string Body;   // its data in the archive
    int64_t DeclaredSize = -1;  // the uncompressed size recorded, when not Plain's
};

uint32_t Crc(const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A single-file archive of the items, each with its local header and data,
// then the directory, as made on Unix.
std::string MakeZip(const std::vector<Item>& items) {
    std::string out, central;
    for (const Item& it : items) {
        TLocalFileHeader l{};
        l.Signature = SigLocalHeader;
        l.VersionNeeded = it.Method == 14 || it.Method == 95 ? 63 : it.Method == 12 ? 46 : 20;
        l.Flags = it.Flags;
        l.Method = it.Method;
        l.LastModDate = (44 << 9) | (3 << 5) | 7;
        l.Crc32 = Crc(it.Plain);
        l.CompressedSize = static_cast<uint32_t>(it.Body.size());
        l.UncompressedSize = static_cast<uint32_t>(it.DeclaredSize >= 0 ? it.DeclaredSize : it.Plain.size());
        l.FileNameLength = static_cast<uint16_t>(it.Name.size());
        TCentralHeaderImage h = CentralHeaderFromLocal(l);
        h.VersionMadeBy = static_cast<uint16_t>((3 << 8) | l.VersionNeeded);
        h.ExternalAttributes = 0100644u << 16;
        h.LocalHeaderOffset = static_cast<uint32_t>(out.size());
        out.append(reinterpret_cast<const char*>(&l), sizeof l).append(it.Name).append(it.Body);
        central.append(reinterpret_cast<const char*>(&h), sizeof h).append(it.Name);
    }
    const TEndRecord e = MakeEndRecord(0, 0, static_cast<int64_t>(items.size()), static_cast<int64_t>(central.size()),
                                       static_cast<int64_t>(out.size()), 0);
    return out + central + std::string(reinterpret_cast<const char*>(&e), sizeof e);
}

struct Method {
    const char* Name;
    uint16_t Number;
    uint16_t Flags;
    std::function<std::string(const std::string&)> Encode;
};

std::vector<Method> Methods() {
    return {
        {"bzip2", 12, 0, Bzip2},
        // As parallel compressors write it: streams one after another.
        {"bzip2 in three streams", 12, 0,
         [](const std::string& d) {
             const size_t third = d.size() / 3;
             return Bzip2(d.substr(0, third)) + Bzip2(d.substr(third, third)) + Bzip2(d.substr(2 * third));
         }},
        {"LZMA with its end marker (flag bit 1)", 14, 2, [](const std::string& d) { return ZipLzma(d, true); }},
        {"LZMA without an end marker", 14, 0, [](const std::string& d) { return ZipLzma(d, false); }},
        {"XZ", 95, 0, Xz},
        {"Zstandard", 93, 0, Zstd},
    };
}

const std::string kAfter = "the item after it";

} // namespace

// Each method's item comes back whole: a small one, one whose data take
// several chunks, an empty one; the item after it too.
TEST(OtherMethods, ItemsComeBackWhole) {
    const std::string big = Sample(500'000, 51) + RandomBytes(1'100'000, 52);
    for (const Method& m : Methods()) {
        SCOPED_TRACE(m.Name);
        for (const std::string& plain : {Sample(5'000, 53), big, std::string()}) {
            TempFolder tmp;
            WriteFile(tmp.File("m.zip"), MakeZip({{"item.bin", m.Number, m.Flags, plain, m.Encode(plain)},
                                                  {"after.txt", 0, 0, kAfter, kAfter}}));
            const TEventLog log = ExtractLogged(tmp.File("m.zip"), tmp.File("out/"));
            EXPECT_TRUE(log.Natives().empty()) << (log.Failures.empty() ? "" : log.Failures[0].Message);
            EXPECT_TRUE(ReadFile(tmp.File("out/item.bin")) == plain) << plain.size();
            EXPECT_EQ(ReadFile(tmp.File("out/after.txt")), kAfter);
        }
    }
}

// Deflate64's own codes, in a stream written here: 7-Zip decodes it to the
// bytes the writer meant, and so do we, in one chunk and across several.
TEST(OtherMethods, Deflate64CodesAsSevenZipReadsThem) {
    for (const size_t noise : {size_t{1'000}, size_t{1'300'000}}) {
        SCOPED_TRACE(noise);
        Deflate64Writer w = Deflate64Sample(noise);
        const std::string stream = w.Finish();
        TempFolder tmp;
        WriteFile(tmp.File("d.zip"), MakeZip({{"item.bin", 9, 0, w.Data(), stream}, {"after.txt", 0, 0, kAfter, kAfter}}));
        if (HaveTool("7zz")) {
            std::string out;
            EXPECT_EQ(RunCommand("7zz x -so " + ShellQuote(tmp.File("d.zip")) + " item.bin 2>/dev/null > " +
                                     ShellQuote(tmp.File("7z.bin")),
                                 &out),
                      0)
                << out;
            EXPECT_TRUE(ReadFile(tmp.File("7z.bin")) == w.Data());
        }
        const TEventLog log = ExtractLogged(tmp.File("d.zip"), tmp.File("out/"));
        EXPECT_TRUE(log.Natives().empty()) << (log.Failures.empty() ? "" : log.Failures[0].Message);
        EXPECT_TRUE(ReadFile(tmp.File("out/item.bin")) == w.Data());
        EXPECT_EQ(ReadFile(tmp.File("out/after.txt")), kAfter);
    }
}

// A stream with bytes changed in its middle, and one cut short: the item
// fails with code 8 and leaves no file; the item after it comes out.
TEST(OtherMethods, DamagedStreamsFailTheirItemAlone) {
    std::vector<Method> methods = Methods();
    methods.push_back({"Deflate64", 9, 0, [](const std::string&) { return Deflate64Sample(200'000).Finish(); }});
    const std::string plain = Sample(400'000, 61);
    for (const Method& m : methods) {
        const std::string original = m.Number == 9 ? Deflate64Sample(200'000).Data() : plain;
        const std::string body = m.Encode(original);
        struct Damage {
            const char* What;
            std::string Body;
        };
        std::string changed = body;
        changed.replace(body.size() / 2, 64, RandomBytes(64, 62));
        const Damage damages[] = {{"bytes changed in the middle", changed},
                                  {"cut short", body.substr(0, body.size() * 2 / 3)},
                                  {"its header only", body.substr(0, std::min<size_t>(body.size(), 9))}};
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(m.Name) + ": " + d.What);
            TempFolder tmp;
            WriteFile(tmp.File("m.zip"), MakeZip({{"item.bin", m.Number, m.Flags, original, d.Body},
                                                  {"after.txt", 0, 0, kAfter, kAfter}}));
            const TEventLog log = ExtractLogged(tmp.File("m.zip"), tmp.File("out/"));
            EXPECT_EQ(log.Natives(), std::vector<int32_t>{8});
            EXPECT_EQ(ListTree(tmp.File("out/")), std::vector<std::string>{"after.txt"});
            ExpectNoTemporaries(tmp.File("out/"));
        }
    }
}

// Megabytes of zeros in a few hundred bytes, declared as 1,000 bytes:
// decoding stops there, the item fails; kept as damaged, it holds exactly
// the 1,000 bytes.
TEST(OtherMethods, BombsStopAtTheDeclaredSize) {
    const std::string zeros(4 << 20, '\0');
    std::vector<Method> methods = Methods();
    Deflate64Writer w;
    w.Literals(std::string(1, '\0'));
    for (int k = 0; k < 64; ++k) w.Match(65'538, 1);
    const std::string deflate64 = w.Finish();
    methods.push_back({"Deflate64", 9, 0, [&](const std::string&) { return deflate64; }});
    for (const Method& m : methods) {
        const std::string body = m.Encode(zeros);
        ASSERT_LT(body.size(), 4000u) << m.Name;
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(std::string(m.Name) + (keep ? ", kept" : ""));
            TempFolder tmp;
            // The CRC is the whole stream's, as a writer that lied about
            // the size alone would leave it.
            Item bomb{"bomb.bin", m.Number, m.Flags, zeros, body, 1000};
            WriteFile(tmp.File("b.zip"), MakeZip({bomb, {"after.txt", 0, 0, kAfter, kAfter}}));
            const TEventLog log = ExtractLogged(tmp.File("b.zip"), tmp.File("out/"), keep);
            EXPECT_EQ(ReadFile(tmp.File("out/after.txt")), kAfter);
            if (keep) {
                EXPECT_EQ(platform::FileSize(tmp.File("out/bomb.bin")), 1000);
            } else {
                EXPECT_EQ(log.Natives(), std::vector<int32_t>{8});
                EXPECT_FALSE(platform::PathExists(tmp.File("out/bomb.bin")));
            }
        }
    }
}
