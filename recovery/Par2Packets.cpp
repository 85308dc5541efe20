// PAR 2.0 packets: layout, building, and a reader that trusts only what
// passes each packet's MD5.
#include "recovery/Par2Packets.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "platform/Exception.h"
#include "platform/Streams.h"

namespace recovery {

// Builds the byte layout of PAR 2.0 packets and reads such packets back out of PAR files into
// recovery sets keyed by set ID. Every packet is a 64-byte header followed by a body whose length
// is a multiple of 4. The header holds the magic, the little-endian total length, the MD5 of
// everything from byte 32 on, the set ID and a 16-byte type. TMd5 wraps an OpenSSL digest context
// and serves both building and reading. ScanPar2File walks a file packet by packet and resyncs on
// the magic after damage. It hands each MD5-checked packet to TakePacket, but only records where
// recovery slices lie, leaving their MD5 to be checked when a repair uses them.
const char kTypeMain[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'M', 'a', 'i', 'n', '\0', '\0', '\0', '\0'};
const char kTypeFileDesc[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'};
const char kTypeIfsc[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'I', 'F', 'S', 'C', '\0', '\0', '\0', '\0'};
const char kTypeRecvSlice[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'R', 'e', 'c', 'v', 'S', 'l', 'i', 'c'};
const char kTypeCreator[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'C', 'r', 'e', 'a', 't', 'o', 'r', '\0'};

namespace {

// Every packet starts with these 8 bytes; findMagic tests the first byte alone before comparing
// all of them.
constexpr char kMagic[8] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
// Packets other than recovery slices are read whole; one larger than this
// (an IFSC packet of 32768 slices is 640 KiB) is no packet of ours to trust.
constexpr int64_t kMaxReadPacket = int64_t(16) << 20;

// Appends the low `bytes` bytes of v, least significant first: PutLE(s, 0x0102, 4) adds 02 01 00
// 00.
void PutLE(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The inverse of PutLE: p[0] is the least significant byte, so the bytes 02 01 read as 0x0102.
uint64_t GetLE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void PutDigest(std::string& out, const TDigest& d) {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
}

TDigest GetDigest(const uint8_t* p) {
    TDigest d;
    std::memcpy(d.data(), p, d.size());
    return d;
}

// The scanner rejects packet lengths not divisible by 4, so text bodies are zero-padded: a 5-byte
// name gains 3 zero bytes.
void PadTo4(std::string& s) {
    while (s.size() % 4) s.push_back('\0');
}

// TMd5 keeps its context as void*; this casts it back for the OpenSSL calls.
EVP_MD_CTX* Ctx(void* p) {
    return static_cast<EVP_MD_CTX*>(p);
}

} // namespace

TMd5::TMd5() : ctx_(EVP_MD_CTX_new()) {
    // A failed allocation or MD5 init throws, so a constructed TMd5 always holds an initialised
    // context.
    if (!ctx_ || !EVP_DigestInit_ex(Ctx(ctx_), EVP_md5(), nullptr)) throw EInOutError("MD5 is not available");
}

TMd5::~TMd5() {
    EVP_MD_CTX_free(Ctx(ctx_));
}

// Copies the running state, so one stream of bytes can be finished twice: once as it stands and
// once after more data, as the slice MD5 with zero padding is made in Recovery.cpp.
TMd5::TMd5(const TMd5& other) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || !EVP_MD_CTX_copy_ex(Ctx(ctx_), Ctx(other.ctx_))) throw EInOutError("MD5 is not available");
}

void TMd5::Update(const void* data, size_t size) {
    if (size) EVP_DigestUpdate(Ctx(ctx_), data, size);
}

void TMd5::UpdateZeros(uint64_t count) {
    // Zeros come from one 64 KiB static block: 100000 zeros go in as 65536, then 34464.
    static const uint8_t zeros[65536] = {};
    while (count) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof zeros));
        Update(zeros, n);
        count -= n;
    }
}

TDigest TMd5::Final() {
    TDigest d{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(Ctx(ctx_), d.data(), &n);
    return d;
}

TDigest Md5Of(const void* data, size_t size) {
    TMd5 md5;
    md5.Update(data, size);
    return md5.Final();
}

// Compares from byte 15 down, so byte 15 is the most significant and IDs order as 128-bit
// little-endian numbers; equal IDs give false, as a strict ordering needs.
bool IdLess(const TDigest& a, const TDigest& b) {
    for (int i = 15; i >= 0; --i)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

// Hashes the first-16k MD5, the length as 8 little-endian bytes and the name bytes with no
// terminator, so two files alike in all three share one ID.
TDigest FileIdOf(const TDigest& md5First16k, uint64_t length, const std::string& name) {
    std::string data;
    PutDigest(data, md5First16k);
    PutLE(data, length, 8);
    data += name;
    return Md5Of(data.data(), data.size());
}

// The header is built with zeros where its MD5 goes; the MD5 is then taken over bytes 32 to the
// end (set ID, type, body) and copied into bytes 16-31. The body is appended as given, so the body
// builders pad it themselves.
std::string MakePacket(const TDigest& setId, const char* type, const std::string& body) {
    std::string p(kMagic, sizeof kMagic);
    PutLE(p, kHeaderSize + body.size(), 8);
    p.append(16, '\0');
    PutDigest(p, setId);
    p.append(type, 16);
    p += body;
    const TDigest md5 = Md5Of(p.data() + 32, p.size() - 32);
    std::memcpy(p.data() + 16, md5.data(), md5.size());
    return p;
}

// Slice size (8 bytes), file count (4 bytes), then the 16-byte IDs in the order given; its MD5
// becomes the set ID, and CreateRecoveryFiles passes the IDs already sorted with IdLess.
std::string MainBody(uint64_t sliceSize, const std::vector<TDigest>& sortedIds) {
    std::string b;
    PutLE(b, sliceSize, 8);
    PutLE(b, sortedIds.size(), 4);
    for (const TDigest& id : sortedIds) PutDigest(b, id);
    return b;
}

std::string FileDescBody(const TFileEntry& file) {
    std::string b;
    PutDigest(b, file.Id);
    PutDigest(b, file.Md5);
    PutDigest(b, file.Md5First16k);
    PutLE(b, file.Length, 8);
    b += file.Name;
    PadTo4(b);
    return b;
}

// The ID, then 20 bytes per slice (MD5 and 4-byte CRC): 3 slices give 16 + 60 = 76 bytes, which
// passes the reader's (size - 16) % 20 test.
std::string IfscBody(const TFileEntry& file) {
    std::string b;
    PutDigest(b, file.Id);
    for (const TSliceCheck& s : file.Slices) {
        PutDigest(b, s.Md5);
        PutLE(b, s.Crc, 4);
    }
    return b;
}

std::string CreatorBody(const std::string& text) {
    std::string b = text;
    PadTo4(b);
    return b;
}

// The length covers header, exponent and slice, 64 + 4 + 1000 for a 1000-byte slice, but only the
// first 68 bytes are returned; CreateRecoveryFiles streams the slice after them and patches bytes
// 16-31 once the MD5 is known.
std::string RecvSliceHead(const TDigest& setId, uint32_t exponent, uint64_t sliceSize) {
    std::string p(kMagic, sizeof kMagic);
    PutLE(p, kHeaderSize + 4 + sliceSize, 8);
    p.append(16, '\0');
    PutDigest(p, setId);
    p.append(kTypeRecvSlice, 16);
    PutLE(p, exponent, 4);
    return p;
}

namespace {

// Takes one packet that passed its MD5 check.
void TakePacket(const std::string& path, const uint8_t* packet, int64_t length,
                std::map<TDigest, TRecoverySet>& sets) {
    const TDigest setId = GetDigest(packet + 32);
    const uint8_t* type = packet + 48;
    const uint8_t* body = packet + kHeaderSize;
    const int64_t size = length - static_cast<int64_t>(kHeaderSize);
    // A set is created or found only when a packet is about to be stored, and each PAR file is
    // recorded once per set.
    auto set = [&]() -> TRecoverySet& {
        TRecoverySet& s = sets[setId];
        s.Id = setId;
        if (std::find(s.SourceFiles.begin(), s.SourceFiles.end(), path) == s.SourceFiles.end())
            s.SourceFiles.push_back(path);
        return s;
    };
    if (std::memcmp(type, kTypeMain, 16) == 0) {
        if (size < 12) return;
        const uint64_t count = GetLE(body + 8, 4);
        // The set's ID is the MD5 of this body: a packet of another set
        // that bears this set's ID is no Main packet of it.
        if (count > (static_cast<uint64_t>(size) - 12) / 16 || Md5Of(body, size) != setId) return;
        // HasMain becomes true only here, after both checks; a later copy of the same Main packet,
        // from another PAR file, is ignored.
        TRecoverySet& s = set();
        if (s.HasMain) return;
        s.HasMain = true;
        s.SliceSize = GetLE(body, 8);
        // count was bounded by the body size above, so every ID read lies inside the body.
        for (uint64_t i = 0; i < count; ++i) s.FileIds.push_back(GetDigest(body + 12 + 16 * i));
    } else if (std::memcmp(type, kTypeFileDesc, 16) == 0) {
        if (size < 56) return;
        TFileEntry e;
        e.Id = GetDigest(body);
        e.Md5 = GetDigest(body + 16);
        e.Md5First16k = GetDigest(body + 32);
        e.Length = GetLE(body + 48, 8);
        e.Name.assign(reinterpret_cast<const char*>(body + 56), static_cast<size_t>(size - 56));
        while (!e.Name.empty() && e.Name.back() == '\0') e.Name.pop_back();
        e.Described = true;
        TFileEntry& f = set().Files[e.Id];
        // The first FileDesc wins; an IFSC packet read earlier may already have filled Slices,
        // which are carried over into the new entry.
        if (f.Described) return;
        e.Slices = std::move(f.Slices);
        f = std::move(e);
    } else if (std::memcmp(type, kTypeIfsc, 16) == 0) {
        if (size < 16 || (size - 16) % 20) return;
        TFileEntry& f = set().Files[GetDigest(body)];
        f.Id = GetDigest(body);
        // The first IFSC with at least one entry wins; one with no entries leaves room for a later
        // copy.
        if (!f.Slices.empty()) return;
        for (int64_t at = 16; at < size; at += 20)
            f.Slices.push_back({GetDigest(body + at), static_cast<uint32_t>(GetLE(body + at + 16, 4))});
    }
    // Creator and unknown packets carry nothing a repair needs.
}

bool IsMagic(const uint8_t* p) {
    return std::memcmp(p, kMagic, sizeof kMagic) == 0;
}

} // namespace

void ScanPar2File(const std::string& path, std::map<TDigest, TRecoverySet>& sets, const std::function<void()>& check) {
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    const int64_t size = file.Size();
    auto readAt = [&](int64_t at, void* buffer, int64_t count) {
        file.Seek(at, SeekOrigin::Begin);
        int64_t done = 0;
        while (done < count) {
            const int64_t n = file.Read(static_cast<uint8_t*>(buffer) + done, count - done);
            if (n <= 0) break;
            done += n;
        }
        return done == count;
    };
    // The next packet start at or after `from`; size when there is none.
    std::vector<uint8_t> window(1 << 20);
    // Searches a 1 MiB window at a time; consecutive windows overlap by 7 bytes so a magic split
    // between them is still found: from 0, the second window starts at 1048576 - 7 = 1048569.
    auto findMagic = [&](int64_t from) {
        while (from + static_cast<int64_t>(sizeof kMagic) <= size) {
            if (check) check();
            const int64_t n = std::min<int64_t>(static_cast<int64_t>(window.size()), size - from);
            if (!readAt(from, window.data(), n)) return size;
            for (int64_t i = 0; i + static_cast<int64_t>(sizeof kMagic) <= n; ++i)
                if (window[i] == 'P' && IsMagic(&window[i])) return from + i;
            if (n < static_cast<int64_t>(window.size())) break;
            from += n - static_cast<int64_t>(sizeof kMagic) + 1;
        }
        return size;
    };

    std::vector<uint8_t> packet;
    int64_t pos = 0;
    // Room for the header plus the 4-byte exponent of a recovery slice.
    uint8_t head[kHeaderSize + 4];
    for (uint32_t packets = 0; pos + static_cast<int64_t>(kHeaderSize) <= size; ++packets) {
        if (check && packets % 256 == 0) check();
        const bool ok = readAt(pos, head, kHeaderSize) && IsMagic(head);
        const uint64_t length = ok ? GetLE(head + 8, 8) : 0;
        // The length must cover the header, be a multiple of 4 and end within the file; anything
        // else is treated as damage.
        const bool fits = ok && length >= kHeaderSize && length % 4 == 0 &&
                          length <= static_cast<uint64_t>(size - pos);
        // Recovery slices are not read here: only their position, exponent and header MD5 are
        // kept.
        if (fits && std::memcmp(head + 48, kTypeRecvSlice, 16) == 0 && length >= kHeaderSize + 4) {
            // A slice is checked when used; here its length is believed only
            // when a packet (or the end) follows it, else a damaged length
            // would hide the packets behind it.
            const int64_t next = pos + static_cast<int64_t>(length);
            uint8_t after[sizeof kMagic];
            if (next == size || (next + static_cast<int64_t>(sizeof kMagic) <= size &&
                                 readAt(next, after, sizeof after) && IsMagic(after))) {
                readAt(pos + kHeaderSize, head + kHeaderSize, 4);
                TRecoverySet& s = sets[GetDigest(head + 32)];
                s.Id = GetDigest(head + 32);
                if (std::find(s.SourceFiles.begin(), s.SourceFiles.end(), path) == s.SourceFiles.end())
                    s.SourceFiles.push_back(path);
                s.Slices.push_back({path, pos, static_cast<int64_t>(length),
                                    static_cast<uint32_t>(GetLE(head + kHeaderSize, 4)), GetDigest(head + 16)});
                pos = next;
                continue;
            }
        } else if (fits && static_cast<int64_t>(length) <= kMaxReadPacket) {
            packet.resize(length);
            if (readAt(pos, packet.data(), static_cast<int64_t>(length)) &&
                Md5Of(packet.data() + 32, length - 32) == GetDigest(head + 16)) {
                TakePacket(path, packet.data(), static_cast<int64_t>(length), sets);
                pos += static_cast<int64_t>(length);
                continue;
            }
        }
        // After a bad header, a failed MD5 or a length not believed, the search resumes one byte
        // on, so a false magic inside data skips only that byte.
        pos = findMagic(pos + 1);
    }
}

} // namespace recovery
