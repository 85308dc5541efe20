/*
 * Reads the volume size typed or picked in the window and writes the sizes, figures and times the
 * window shows. ParseVolumeSizeText tries the preset labels first, then compacts the text for
 * ParseVolumeSize and checks the window's maximum. The figure functions share one choice of unit,
 * and ExactSize looks for a whole binary unit or a decimal one to two places.
 */
#include "app/SizeText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "volumes/VolumeSizeText.h"
#include "volumes/VolumeSizes.h"

namespace {

std::string Trimmed(const std::string& s)
{
    size_t from = 0, to = s.size();
    while (from < to && std::isspace(static_cast<unsigned char>(s[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(s[to - 1]))) --to;
    return s.substr(from, to - from);
}

} // namespace

TSizeText ParseVolumeSizeText(const std::string& given)
{
    const std::string text = Trimmed(given);
    for (const TNamedVolumeSize& named : kNamedVolumeSizes)
        if (text == named.Label) return {named.Bytes, {}};
    if (text.empty()) return {0, "no size given: type a number and its unit, such as 750 MB or 4 GiB"};
    // Units as GNU split reads them, with blanks allowed before the unit;
    // a number alone is MiB, as the window's size always was.
    std::string compact;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    // Digits and points alone get MiB, so "750" becomes "750M".
    const bool bare = compact.find_first_not_of("0123456789.") == std::string::npos;
    if (bare) compact += 'M';
    int64_t bytes = 0;
    try {
        bytes = ParseVolumeSize(compact);
    } catch (const std::invalid_argument& e) {
        // Told as the user typed it.
        std::string problem = e.what();
        // The parser's message names the compacted text; it is swapped for what the user typed, so
        // "4 XB" is not shown as "4XB".
        const size_t at = problem.find(compact);
        if (at != std::string::npos) problem.replace(at, compact.size(), text);
        return {0, problem};
    }
    // Only the maximum is checked here, and the message tells the limit as "4 TiB".
    if (bytes > kWindowMaxVolumeSize) return {0, text + " is more than the largest volume, " + ExactSize(kWindowMaxVolumeSize)};
    return {bytes, {}};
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
    // Both numbers take the total's unit, so 512 MiB done of 3 GiB reads "0.5 of 3.0 GiB".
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
        // A binary unit counts only when it divides the bytes exactly, so 1,572,864 bytes are
        // 1,536 KiB, not MiB.
        if (bytes < unit || bytes % unit != 0) continue;
        binaryNumber = bytes / unit;
        binary = GroupedNumber(binaryNumber) + " " + binaryUnits[k - 1];
    }
    static const char* const decimalUnits[] = {"kB", "MB", "GB", "TB"};
    int64_t unit = 1000000000000LL;
    for (int k = 4; k >= 1 && decimal.empty(); --k, unit /= 1000) {
        // A decimal unit counts when the bytes are a whole number of its hundredths: 4,700,000,000
        // bytes give 4 and 70 hundredths, so "4.7 GB", with the trailing 0 dropped.
        if (bytes < unit || bytes % (unit / 100) != 0) continue;
        decimalNumber = bytes / unit;
        decimal = GroupedNumber(decimalNumber);
        const int64_t hundredths = bytes % unit / (unit / 100);
        if (hundredths != 0) {
            decimal += '.';
            decimal += static_cast<char>('0' + hundredths / 10);
            if (hundredths % 10 != 0) decimal += static_cast<char>('0' + hundredths % 10);
        }
        decimal += std::string(" ") + decimalUnits[k - 1];
    }
    // The whole parts are compared and a tie goes to binary: 1,024,000,000 bytes are 1,000,000 KiB
    // or 1,024 MB, and "1,024 MB" is shown.
    if (!binary.empty() && (decimal.empty() || binaryNumber <= decimalNumber)) return binary;
    if (!decimal.empty()) return decimal;
    return GroupedNumber(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string TimeLeft(double seconds)
{
    // Less than a second reads "1 s", and minutes round to the nearest: 89 s give 1 min, 90 s give
    // 2 min, and 3,599 s give 60 min, which reads "1 h 0 min".
    const long s = std::lround(std::max(seconds, 1.0));
    if (s < 60) return std::to_string(s) + " s";
    const long minutes = (s + 30) / 60;
    if (minutes < 60) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}
