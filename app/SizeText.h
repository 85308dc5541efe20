#pragma once
// Sizes as the window reads and writes them: the volume size the user types
// or picks, and the figures of a running job. Free of Qt.
//
// A typed size is a number (a fraction allowed, "4.7") and its unit, read as
// `qvt split -s` reads it (ParseVolumeSize): KB, MB, GB, TB are powers of
// 1,000, as drives and upload limits count; KiB, MiB, GiB, TiB and K, M, G, T
// powers of 1,024; B bytes. Here a number alone is MiB, as the window's size
// always was, blanks may stand before the unit, and a volume is at most
// 4 TiB. A fraction of a byte is dropped, so a volume never exceeds the
// limit typed. The named sizes of kNamedVolumeSizes are taken by their
// labels.
#include <cstdint>
#include <string>

// The smallest and the largest volume the window makes.
inline constexpr int64_t kWindowMinVolumeSize = 64LL << 10;
inline constexpr int64_t kWindowMaxVolumeSize = 4LL << 40;

struct TSizeText {
    int64_t Bytes = 0;    // valid when Problem is empty
    std::string Problem;  // what is wrong with the text, for the user
};

// The volume size a text names (a preset's label or a typed size).
TSizeText ParseVolumeSizeText(const std::string& text);

// A job's figures: "512 bytes", "64.0 KiB", "1.2 GiB" (one decimal).
std::string FigureBytes(int64_t bytes);
// Done of total in the total's unit: "1.2 of 3.0 GiB".
std::string FigureOf(int64_t done, int64_t total);
// A volume size as exactly as it reads well: "1 MiB", "750 MB", "4.7 GB",
// else the bytes ("4,294,967,295 bytes").
std::string ExactSize(int64_t bytes);
// Seconds still to go: "45 s", "3 min", "1 h 5 min".
std::string TimeLeft(double seconds);
