#include "app/SizeText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "volumes/VolumeSizes.h"

namespace {

std::string Trimmed(const std::string& s)
{
    size_t from = 0, to = s.size();
    while (from < to && std::isspace(static_cast<unsigned char>(s[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(s[to - 1]))) --to;
    return s.substr(from, to - from);
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Bytes per unit; 0 for an unknown unit.
int64_t UnitBytes(const std::string& unit)
{
    struct Unit {
        const char* name;
        int64_t bytes;
    };
    static constexpr Unit units[] = {
        {"", 1LL << 20},  {"b", 1},
        {"kb", 1000LL},   {"mb", 1000000LL},      {"gb", 1000000000LL},      {"tb", 1000000000000LL},
        {"kib", 1LL << 10}, {"mib", 1LL << 20},   {"gib", 1LL << 30},        {"tib", 1LL << 40},
        {"k", 1LL << 10}, {"m", 1LL << 20},       {"g", 1LL << 30},          {"t", 1LL << 40},
    };
    const std::string u = Lower(unit);
    for (const Unit& known : units)
        if (u == known.name) return known.bytes;
    return 0;
}

const char* const kHowToType = "type a number and its unit, such as 750 MB or 4 GiB";

} // namespace

TSizeText ParseVolumeSizeText(const std::string& given)
{
    const std::string text = Trimmed(given);
    for (const TNamedVolumeSize& named : kNamedVolumeSizes)
        if (text == named.Label) return {named.Bytes, {}};
    if (text.empty()) return {0, std::string("no size given: ") + kHowToType};

    // The number: digits, a point and more digits.
    size_t i = 0;
    std::string whole, fraction;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) whole += text[i++];
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) fraction += text[i++];
    }
    if (whole.empty() && fraction.empty()) return {0, "\"" + text + "\" is not a size: " + kHowToType};
    if (i < text.size() && text[i] == ',')
        return {0, "\"" + text + "\" is not a size: write a fraction with a point (4.7 GB), and no separators "
                                 "between thousands"};
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::string unit = text.substr(i);
    const int64_t perUnit = UnitBytes(unit);
    if (perUnit == 0) return {0, "\"" + unit + "\" is not a unit: " + kHowToType};

    // Exact: whole and fraction as one integer over a power of ten. Anything
    // that long is far beyond the largest size anyway.
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (whole.size() > 16 || fraction.size() > 12)
        return {0, text + " is more than the largest volume, " + ExactSize(kWindowMaxVolumeSize)};
    unsigned __int128 number = 0, scale = 1;
    for (char c : whole + fraction) number = number * 10 + static_cast<unsigned>(c - '0');
    for (size_t n = 0; n < fraction.size(); ++n) scale *= 10;
    const unsigned __int128 bytes = number * static_cast<unsigned __int128>(perUnit) / scale;
    if (bytes > static_cast<unsigned __int128>(kWindowMaxVolumeSize))
        return {0, text + " is more than the largest volume, " + ExactSize(kWindowMaxVolumeSize)};
    if (bytes < static_cast<unsigned __int128>(kWindowMinVolumeSize))
        return {0, text + " is less than the smallest volume, " + ExactSize(kWindowMinVolumeSize)};
    return {static_cast<int64_t>(bytes), {}};
}

std::string GroupDigits(int64_t n)
{
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string grouped;
    if (n < 0) grouped += '-';
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

namespace {

const char* const kFigureUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};

// The unit a figure of that many bytes is told in: 0 bytes, 1 KiB, ...
int FigureUnit(int64_t bytes)
{
    int unit = 0;
    while (unit < 4 && bytes >= (1LL << (10 * (unit + 1)))) ++unit;
    return unit;
}

std::string InUnit(int64_t bytes, int unit)
{
    if (unit == 0) return std::to_string(bytes);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / static_cast<double>(1LL << (10 * unit)));
    return text;
}

} // namespace

std::string FigureBytes(int64_t bytes)
{
    if (bytes == 1) return "1 byte";
    const int unit = FigureUnit(bytes);
    return InUnit(bytes, unit) + " " + kFigureUnits[unit];
}

std::string FigureOf(int64_t done, int64_t total)
{
    const int unit = FigureUnit(total);
    return InUnit(done, unit) + " of " + InUnit(total, unit) + " " + kFigureUnits[unit];
}

std::string ExactSize(int64_t bytes)
{
    // The binary and the decimal unit that tell it exactly (the decimal one
    // to two places: "4.7 GB"); of the two, the one with the smaller number.
    std::string binary, decimal;
    int64_t binaryNumber = bytes, decimalNumber = bytes;
    static const char* const binaryUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    for (int k = 4; k >= 1 && binary.empty(); --k) {
        const int64_t unit = 1LL << (10 * k);
        if (bytes < unit || bytes % unit != 0) continue;
        binaryNumber = bytes / unit;
        binary = GroupDigits(binaryNumber) + " " + binaryUnits[k - 1];
    }
    static const char* const decimalUnits[] = {"kB", "MB", "GB", "TB"};
    int64_t unit = 1000000000000LL;
    for (int k = 4; k >= 1 && decimal.empty(); --k, unit /= 1000) {
        if (bytes < unit || bytes % (unit / 100) != 0) continue;
        decimalNumber = bytes / unit;
        decimal = GroupDigits(decimalNumber);
        const int64_t hundredths = bytes % unit / (unit / 100);
        if (hundredths != 0) {
            decimal += '.';
            decimal += static_cast<char>('0' + hundredths / 10);
            if (hundredths % 10 != 0) decimal += static_cast<char>('0' + hundredths % 10);
        }
        decimal += std::string(" ") + decimalUnits[k - 1];
    }
    if (!binary.empty() && (decimal.empty() || binaryNumber <= decimalNumber)) return binary;
    if (!decimal.empty()) return decimal;
    return GroupDigits(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string TimeLeft(double seconds)
{
    const long s = std::lround(std::max(seconds, 1.0));
    if (s < 60) return std::to_string(s) + " s";
    const long minutes = (s + 30) / 60;
    if (minutes < 60) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}
