// Volume sizes written as text.
#include "volumes/VolumeSizeText.h"

#include <cctype>
#include <stdexcept>

#include "volumes/VolumeSizes.h"

namespace {

// Goes through unsigned char because std::toupper takes only values an unsigned char holds, and a
// byte above 127 in a plain char would be negative.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Factor is 128-bit so that whole * Factor in ParseVolumeSize cannot wrap: whole stays at most
// INT64_MAX, below 2^63, and the largest Factor, 1024^6, is 2^60.
struct TUnit {
    unsigned __int128 Factor = 1;
    bool Bare = false;    // no unit at all
    bool Decimal = false; // KB, MB, ...: powers of 1,000
    char Letter = 0;      // K, M, ...; 0 for bytes
};

// The unit a suffix names; false for none.
bool FindUnit(const std::string& suffix, TUnit& unit) {
    const std::string u = Upper(suffix);
    // Bare is true only for no suffix at all; an explicit "B" counts as a unit, which changes the
    // message for a size that is too small.
    if (u.empty() || u == "B") {
        unit.Bare = u.empty();
        return true;
    }
    static const std::string kLetters = "KMGTPE";
    const size_t power = kLetters.find(u[0]);
    if (power == std::string::npos) return false;
    const std::string rest = u.substr(1);
    if (rest != "" && rest != "IB" && rest != "B") return false;
    unit.Decimal = rest == "B";
    unit.Letter = u[0];
    // The letter's place in kLetters is the power minus one: "MB" gives 1000 * 1000 = 1,000,000,
    // "MiB" or "M" gives 1,048,576, and "E" gives 1024^6.
    for (size_t i = 0; i <= power; ++i) unit.Factor *= unit.Decimal ? 1000 : 1024;
    return true;
}

std::invalid_argument BadSize(const std::string& text, const std::string& why) {
    return std::invalid_argument(std::string("bad size ").append(text).append(": ").append(why));
}

} // namespace

std::string GroupedNumber(int64_t n) {
    // 0 - unsigned gives the magnitude even for INT64_MIN, whose negation as int64_t would
    // overflow.
    const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const std::string digits = std::to_string(magnitude);
    // Pushed one by one: GCC 12 at -O3 takes an insert for an overlapping copy.
    std::string grouped = n < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before every digit that has a multiple of three digits after it: for
        // "4294967295" (10 digits) that is at i = 1, 4 and 7.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

std::string NamedVolumeSizeList() {
    std::string list;
    for (const TNamedVolumeSize& s : kNamedVolumeSizes) list.append(list.empty() ? "" : ", ").append(s.Name);
    return list;
}

int64_t ParseVolumeSize(const std::string& text) {
    for (const TNamedVolumeSize& s : kNamedVolumeSizes)
        if (Upper(text) == Upper(s.Name)) return s.Bytes;

    size_t i = 0;
    unsigned __int128 whole = 0;
    bool digits = false, tooLarge = false;
    // The whole part is clamped and flagged instead of growing, so a long run of digits cannot
    // overflow; the flag is needed because a clamped whole times a factor of 1 is not above
    // INT64_MAX.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, digits = true) {
        whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
        if (whole > INT64_MAX) {
            tooLarge = true;
            whole = INT64_MAX;
        }
    }
    // The fraction as a numerator over a power of ten, up to nine places.
    unsigned __int128 fraction = 0, scale = 1;
    if (i < text.size() && text[i] == '.') {
        ++i;
        // Digits past the ninth place are read but dropped, so the fraction is truncated, never
        // rounded; digits on either side of the point count, so ".5K" is accepted.
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, digits = true)
            if (scale < 1000000000) {
                fraction = fraction * 10 + static_cast<unsigned>(text[i] - '0');
                scale *= 10;
            }
    }
    const std::string number = text.substr(0, i);
    TUnit unit;
    if (!digits || !FindUnit(text.substr(i), unit))
        throw BadSize(text, "give a number with a unit, such as 64K, 25MB or 1.5G, or one of " +
                                NamedVolumeSizeList());
    // Fractional bytes are cut off: "1.5G" gives 1,073,741,824 + 5 * 1,073,741,824 / 10 =
    // 1,610,612,736.
    const unsigned __int128 bytes = whole * unit.Factor + fraction * unit.Factor / scale;
    if (tooLarge || bytes > INT64_MAX) throw BadSize(text, "too large");
    if (static_cast<int64_t>(bytes) >= kMinCustomVolumeSize) return static_cast<int64_t>(bytes);

    const std::string smallest = "the smallest volume size, 64 KiB";
    if (unit.Bare) {
        // A bare number once meant MiB here.
        const bool meantMiB = whole * 1048576 + fraction * 1048576 / scale >= kMinCustomVolumeSize;
        throw std::invalid_argument(number + (bytes == 1 && fraction == 0 ? " byte" : " bytes") + " is below " +
                                    smallest + (meantMiB ? std::string("; did you mean ").append(number).append("M?") : ""));
    }
    std::string message = text + " is " + GroupedNumber(static_cast<int64_t>(bytes)) + " bytes, below " + smallest;
    // 64KB is 64,000 bytes; 64K is what reaches the smallest size.
    TUnit binary;
    // FindUnit stored the letter upper-cased, so "64kb" leads to the suggestion "64K"; the binary
    // factor comes from the letter alone.
    if (unit.Decimal && FindUnit(std::string(1, unit.Letter), binary) &&
        whole * binary.Factor + fraction * binary.Factor / scale >= kMinCustomVolumeSize)
        message.append("; did you mean ").append(number).append(1, unit.Letter).append("?");
    throw std::invalid_argument(message);
}
