#pragma once
// Volume sizes written as text, the way GNU split, dd and truncate read
// them, and the named sizes people split for.
#include <cstdint>
#include <string>

// The bytes `text` names: a number, a fraction allowed, with an optional
// unit in any letter case: K, M, G, T, P, E (also KiB, MiB, ...) are powers
// of 1,024; KB, MB, GB, TB, PB, EB powers of 1,000; B or no unit is bytes.
// Or a name of kNamedVolumeSizes ("fat32", "cd", ...). Throws
// std::invalid_argument with what to tell the user: a text that names no
// size, or a size below kMinCustomVolumeSize (with what was likely meant).
int64_t ParseVolumeSize(const std::string& text);

// The names of kNamedVolumeSizes, joined with ", ".
std::string NamedVolumeSizeList();

// "4,294,967,295".
std::string GroupedNumber(int64_t n);
