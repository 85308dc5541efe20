#pragma once
// The road every PAR 2.0 fuzz input (and every kept finding) takes: the
// bytes become x.par2 beside a small split set whose first volume is lost,
// and the set is repaired with it. Before that every packet is signed (it
// gets the recovery set ID of the input's Main packet and its own MD5), so
// that fuzzing reaches past the packet checks into the repair itself.
// Failures the repair reports are the expected outcome of bad input; a
// crash, a sanitizer report, a hang or a write outside the set's volumes is
// a finding.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "primitives/AKCrc.h"
#include "recovery/Par2Packets.h"
#include "recovery/Recovery.h"

namespace fuzzpar2 {

inline void PutLE(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The set: one stored item "d" of 1,300 fixed bytes, split into x_001.qvt
// (its local header and 1,000 bytes) and x.qvt (the other 300, the
// directory and the end record). Built byte by byte, so that it is the same
// in every run and the seeds made for it keep describing it.
inline std::vector<std::pair<std::string, std::string>> SetVolumes() {
    std::string data;
    for (int i = 0; i < 1300; ++i) data.push_back(static_cast<char>((i * 7 + i / 13) & 0xFF));
    uint32_t crc = 0xFFFFFFFF;
    UpdateCRC(data.data(), static_cast<int64_t>(data.size()), crc);
    crc = ~crc;
    std::string first;
    PutLE(first, 0x04034b50, 4);
    PutLE(first, 10, 2);     // version needed
    PutLE(first, 0, 2);      // flags
    PutLE(first, 0, 2);      // stored
    PutLE(first, 0, 2);      // time
    PutLE(first, 0x21, 2);   // 1980-01-01
    PutLE(first, crc, 4);
    PutLE(first, 1300, 4);
    PutLE(first, 1300, 4);
    PutLE(first, 1, 2);      // name length
    PutLE(first, 0, 2);      // extra length
    first += "d" + data.substr(0, 1000);
    std::string last = data.substr(1000);
    const size_t directory = last.size();
    PutLE(last, 0x02014b50, 4);
    PutLE(last, 20, 2);      // made by: MS-DOS
    PutLE(last, 10, 2);
    PutLE(last, 0, 2);
    PutLE(last, 0, 2);
    PutLE(last, 0, 2);
    PutLE(last, 0x21, 2);
    PutLE(last, crc, 4);
    PutLE(last, 1300, 4);
    PutLE(last, 1300, 4);
    PutLE(last, 1, 2);
    PutLE(last, 0, 2);
    PutLE(last, 0, 2);       // comment length
    PutLE(last, 0, 2);       // disk of the local header
    PutLE(last, 0, 2);
    PutLE(last, 0x20, 4);    // archive attribute
    PutLE(last, 0, 4);       // local header offset
    last += "d";
    const size_t size = last.size() - directory;
    PutLE(last, 0x06054b50, 4);
    PutLE(last, 1, 2);       // this disk
    PutLE(last, 1, 2);       // the directory's disk
    PutLE(last, 1, 2);
    PutLE(last, 1, 2);
    PutLE(last, size, 4);
    PutLE(last, directory, 4);
    PutLE(last, 0, 2);
    return {{"x_001.qvt", first}, {"x.qvt", last}};
}

inline void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every packet of the input, found as a reader finds it (magic, then a
// length that fits), gets the recovery set ID of the first Main packet
// among them and its own MD5.
inline std::string Signed(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    static const char kMagic[8] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
    auto lengthAt = [&bytes](size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + 8 + static_cast<size_t>(i)]);
        return v;
    };
    std::vector<std::pair<size_t, size_t>> packets;
    for (size_t at = 0; at + 64 <= bytes.size();) {
        const uint64_t length = bytes.compare(at, 8, kMagic, 8) == 0 ? lengthAt(at) : 0;
        if (length >= 64 && length % 4 == 0 && length <= bytes.size() - at) {
            packets.push_back({at, static_cast<size_t>(length)});
            at += static_cast<size_t>(length);
        } else {
            ++at;
        }
    }
    for (const auto& [at, length] : packets)
        if (bytes.compare(at + 48, 16, recovery::kTypeMain, 16) == 0) {
            const recovery::TDigest id = recovery::Md5Of(bytes.data() + at + 64, length - 64);
            for (const auto& [p, n] : packets) bytes.replace(p + 32, 16, reinterpret_cast<const char*>(id.data()), 16);
            break;
        }
    for (const auto& [at, length] : packets) {
        const recovery::TDigest md5 = recovery::Md5Of(bytes.data() + at + 32, length - 32);
        bytes.replace(at + 16, 16, reinterpret_cast<const char*>(md5.data()), 16);
    }
    return bytes;
}

// The set without its first volume, the input signed as x.par2 beside it,
// and a repair; `folder` (with a trailing "/") is emptied first. False when
// the repair left any file but the set's volumes and the input.
inline bool RunOne(const uint8_t* data, size_t size, const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(entry.path(), ec);
    Write(folder + "x.qvt", SetVolumes().back().second);
    Write(folder + "x.par2", Signed(data, size));
    try {
        recovery::RepairSet(folder + "x.qvt");
    } catch (const std::exception&) {
        // Refused input is fine; crashes, leaks and hangs are not.
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != "x.qvt" && name != "x_001.qvt" && name != "x.par2") return false;
    }
    return true;
}

// Seeds: the set's own recovery files (ours, and par2cmdline's at two slice
// sizes when it is installed), each set of files as one input.
inline void WriteSeeds(const std::string& seeds) {
    const std::string work = seeds + ".work/";
    std::filesystem::create_directories(work);
    for (const auto& [name, bytes] : SetVolumes()) Write(work + name, bytes);
    auto gather = [&](const std::string& seed) {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(work)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 5 && name.substr(name.size() - 5) == ".par2") {
                std::ifstream in(entry.path(), std::ios::binary);
                all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                std::filesystem::remove(entry.path());
            }
        }
        if (!all.empty()) Write(seeds + seed, all);
    };
    recovery::CreateRecoveryFiles(work + "x.qvt", {work + "x_001.qvt", work + "x.qvt"}, 2, false);
    gather("qvt-r2.par2");
    for (const std::string slice : {"1032", "100"}) {
        const std::string command = "cd '" + work + "' && par2 create -q -q -s" + slice + " -c" +
                                    (slice == "100" ? "12" : "2") + " x.par2 x_001.qvt x.qvt >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) gather("par2-s" + slice + ".par2");
    }
    std::filesystem::remove_all(work);
}

} // namespace fuzzpar2
