// qvt list: the set's volumes with their sizes, then its items, as a table
// or as JSON.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "archiver/SharedSettings.h"
#include "cli/CliArchiver.h"
#include "cli/Commands.h"
#include "cli/Escape.h"
#include "container/AesExtra.h"
#include "container/DirManager.h"
#include "container/ItemMetadata.h"
#include "container/ZipRecords.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "volumes/VolumeFiles.h"

namespace cli {
namespace {

// The method's name as 7-Zip shows it, within the column's seven places;
// a number without such a name as "#" and the number.
std::string MethodName(uint16_t method) {
    const char* name = MethodNames(method).Short;
    return name ? name : "#" + std::to_string(method);
}

// The volumes of the open set, first to last, by their bare names.
std::vector<std::string> VolumeNames(CliArchiver& zip) {
    std::vector<std::string> names;
    const int64_t last = zip.DirManager() ? zip.DirManager()->LastVolume() : 0;
    for (int64_t n = 0; n < last && n < 99999; ++n) {
        std::string name = zip.FileName();
        zip.GetVolumeFileName(name, static_cast<int32_t>(n), false);
        // As the folder spells it: x.z01 for x.Z01.
        names.push_back(platform::ExtractFileName(ResolveExistingVolumeName(name)));
    }
    names.push_back(platform::ExtractFileName(zip.FileName()));
    return names;
}

// A JSON string: the bytes as they are where they are UTF-8, control
// characters as \uXXXX, and a byte that is not part of UTF-8 as the
// character of its value (\u0080 to \u00ff).
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    char buf[8];
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : static_cast<size_t>(platform::Utf8SequenceLength(s, i));
        if (len == 0) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.append(s, i, len);
        }
        i += len;
    }
    return out + "\"";
}

// How an item is encrypted, as list shows it.
const char* EncryptionName(const TDirItem& item) {
    TAKAesInfo aes;
    if (item.Header.Method == AesMethod) return FindAesInfo(item.ExtraBlocks, aes) ? AesStrengthName(aes.Strength) : "AES";
    return (item.Header.Flags & FlagEncrypted) == 0 ? "-" : "ZipCrypto";
}

// The compression method behind any cipher: an AES item's is in its block.
uint16_t RealMethod(const TDirItem& item) {
    TAKAesInfo aes;
    if (item.Header.Method == AesMethod && FindAesInfo(item.ExtraBlocks, aes)) return aes.Method;
    return item.Header.Method;
}

// The permission bits an item records (a Unix maker's high attribute
// half), or -1.
int ItemMode(const TDirItem& item) {
    uint32_t mode = 0;
    if (!ItemUnixMode(item.Header.VersionMadeBy, item.Header.ExternalAttributes, mode)) return -1;
    return static_cast<int>(mode & 07777);
}

// The permissions an item gives its file, as ls shows them: the Unix mode
// of an item made on Unix; else what the DOS attributes allow (a folder, a
// read-only file).
std::string PermissionText(const TDirItem& item) {
    const uint32_t attributes = item.Header.ExternalAttributes;
    const bool folder = (attributes & faDirectory) != 0 || (!item.StoredName.empty() && item.StoredName.back() == '/');
    uint32_t mode = 0;
    if (!ItemUnixMode(item.Header.VersionMadeBy, attributes, mode))
        mode = (folder ? 040777u : 0100666u) & ((attributes & faReadOnly) != 0 ? ~0222u : ~0u);
    std::string text = "?rwxrwxrwx";
    switch (mode & 0170000) {
    case 0040000: text[0] = 'd'; break;
    case 0120000: text[0] = 'l'; break;
    case 0100000: text[0] = '-'; break;
    case 0: text[0] = folder ? 'd' : '-'; break;
    default: break;
    }
    for (int bit = 0; bit < 9; ++bit)
        if ((mode & (0400u >> bit)) == 0) text[1 + bit] = '-';
    const auto special = [&](uint32_t flag, size_t at, char set, char unset) {
        if ((mode & flag) != 0) text[at] = text[at] == '-' ? unset : set;
    };
    special(04000, 3, 's', 'S');
    special(02000, 6, 's', 'S');
    special(01000, 9, 't', 'T');
    return text;
}

// The modification time to the second, in local time, as fmt formats a
// struct tm: from the item's exact times when it holds them, else its DOS
// stamp.
std::string ModifiedText(const TDirItem& item, const char* fmt) {
    TItemTimes exact;
    struct tm lt {};
    bool known = false;
    if (ItemExactTimes(item, exact)) {
        constexpr int64_t kNs = 1'000'000'000;
        const time_t seconds = static_cast<time_t>(exact.ModifiedNs / kNs - (exact.ModifiedNs % kNs < 0 ? 1 : 0));
        known = localtime_r(&seconds, &lt) != nullptr;
    }
    if (!known) {
        const unsigned d = item.Header.LastModDate, t = item.Header.LastModTime;
        lt = {};
        lt.tm_year = static_cast<int>(1980 + (d >> 9)) - 1900;
        lt.tm_mon = static_cast<int>((d >> 5) & 15) - 1;
        lt.tm_mday = static_cast<int>(d & 31);
        lt.tm_hour = static_cast<int>(t >> 11);
        lt.tm_min = static_cast<int>((t >> 5) & 63);
        lt.tm_sec = static_cast<int>((t & 31) * 2);
    }
    char text[64];
    if (std::strftime(text, sizeof text, fmt, &lt) == 0) return "?";
    return text;
}

} // namespace

// The whole listing, as text or as JSON.
int List(const Args& a) {
    const std::string archive = OnePositional(a, "ARCHIVE");
    const bool json = a.Has("json");
    CliArchiver zip;
    ApplyWindowSettings(zip);
    zip.SetFileName(archive);
    zip.OpenArchive(fmOpenRead | fmShareDenyNone);
    const std::string damage = CheckDirectory(zip, archive);
    const std::vector<std::string> volumes = VolumeNames(zip);
    // Each volume's size on disk (-1: missing), and the set's.
    std::vector<int64_t> volumeSizes;
    int64_t setSize = 0;
    size_t missingVolumes = 0;
    for (const std::string& v : volumes) {
        volumeSizes.push_back(platform::FileSize(platform::ExtractFilePath(zip.FileName()) + v));
        if (volumeSizes.back() < 0) ++missingVolumes;
        else setSize += volumeSizes.back();
    }
    std::string out;
    char line[512];
    if (json) {
        out = "{\n  \"archive\": " + JsonString(archive) + ",\n  \"volumes\": [";
        for (size_t i = 0; i < volumes.size(); ++i) out += (i ? ", " : "") + JsonString(volumes[i]);
        out += "],\n  \"volume_sizes\": [";
        for (size_t i = 0; i < volumes.size(); ++i)
            out.append(i ? ", " : "").append(volumeSizes[i] < 0 ? "null" : std::to_string(volumeSizes[i]));
        out.append("],\n  \"set_size\": ").append(std::to_string(setSize));
        out += ",\n  \"damage\": " + (damage.empty() ? std::string("null") : JsonString(damage)) +
               ",\n  \"items\": [";
    } else {
        // The volumes as a table of their own, its size column under the items'.
        std::snprintf(line, sizeof line, "%-10s %12s %s\n", "", "Size", "Volume");
        out = line;
        for (size_t i = 0; i < volumes.size(); ++i) {
            std::snprintf(line, sizeof line, "%-10s %12s ", "",
                          volumeSizes[i] < 0 ? "missing" : std::to_string(volumeSizes[i]).c_str());
            out += line + EscapeForTerminal(volumes[i]) + "\n";
        }
        std::snprintf(line, sizeof line, "%-10s %12" PRId64 " %zu volume%s", "", setSize, volumes.size(),
                      volumes.size() == 1 ? "" : "s");
        out += line;
        if (missingVolumes) out.append(", ").append(std::to_string(missingVolumes)).append(" missing");
        std::snprintf(line, sizeof line, "\n\n%-10s %12s %12s %-7s %-19s %-8s %-9s %s\n", "Mode", "Size", "Packed",
                      "Method", "Modified", "CRC-32", "Encrypted", "Name");
        out += line;
    }
    int64_t size = 0, packed = 0, count = 0;
    TAKArchiveItem rec;
    for (bool found = zip.FindFirst("*.*", rec, "", 10431); found; found = zip.FindNext(rec)) {
        const TDirItem& item = zip.DirManager()->CurrentList.ItemAt(rec.SearchRec.ItemIndex);
        if (json) {
            const int mode = ItemMode(item);
            char modeText[16] = "null";
            if (mode >= 0) std::snprintf(modeText, sizeof modeText, "\"%04o\"", static_cast<unsigned>(mode));
            std::snprintf(line, sizeof line,
                          "%s\n    {\"name\": %%s, \"size\": %" PRId64 ", \"packed\": %" PRId64
                          ", \"method\": \"%s\", \"crc32\": \"%08" PRIx32
                          "\", \"modified\": \"%s\", \"mode\": %s, \"attributes\": %" PRIu32
                          ", \"encryption\": %s}",
                          count ? "," : "", rec.UncompressedSize, rec.CompressedSize, MethodName(RealMethod(item)).c_str(),
                          rec.Crc32, ModifiedText(item, "%Y-%m-%dT%H:%M:%S").c_str(), modeText, item.Header.ExternalAttributes & 0xFFFF,
                          rec.Encrypted ? ("\"" + std::string(EncryptionName(item)) + "\"").c_str() : "null");
            const std::string entry = line;
            const size_t at = entry.find("%s");
            out += entry.substr(0, at) + JsonString(item.StoredName) + entry.substr(at + 2);
        } else {
            std::snprintf(line, sizeof line, "%s %12" PRId64 " %12" PRId64 " %-7s %s %08" PRIx32 " %-9s ",
                          PermissionText(item).c_str(), rec.UncompressedSize, rec.CompressedSize,
                          MethodName(RealMethod(item)).c_str(), ModifiedText(item, "%Y-%m-%d %H:%M:%S").c_str(), rec.Crc32,
                          EncryptionName(item));
            out += line + EscapeForTerminal(item.StoredName) + "\n";
        }
        size += rec.UncompressedSize;
        packed += rec.CompressedSize;
        ++count;
    }
    if (json) {
        std::snprintf(line, sizeof line, "%s],\n  \"size\": %" PRId64 ",\n  \"packed\": %" PRId64 "\n}\n",
                      count ? "\n  " : "", size, packed);
    } else {
        std::snprintf(line, sizeof line, "%-10s %12" PRId64 " %12" PRId64 " %" PRId64 " item%s\n", "", size, packed,
                      count, count == 1 ? "" : "s");
    }
    out += line;
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    zip.CloseArchive();
    // What could be read is listed; that it may not be all is said.
    if (!damage.empty()) Say("warning: " + damage);
    return ExitOk;
}

} // namespace cli
