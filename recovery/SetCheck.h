#pragma once
// A set's own checks, which a repair trusts over any recovery file: its
// directory read whole, and every item read and checked (size, CRC-32, AES
// authentication code), as `qvt test` does; and the names of its volumes,
// from its naming and the volume count of its end record.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recovery/Recovery.h"

class TArkiva;

namespace recovery {

// What the directory says of an item: a rebuilt set must say the same.
struct TItemFacts {
    std::string Name;
    uint16_t Method = 0;
    uint16_t Flags = 0;
    uint32_t Modified = 0; // MS-DOS date and time
    uint32_t Crc = 0;
    int64_t Packed = 0;
    int64_t Size = 0;
    int64_t Offset = 0;
    uint32_t Disk = 0;
    uint32_t Attributes = 0;
    bool operator==(const TItemFacts&) const = default;
};

struct TSetCheck {
    std::string Archive;               // the set's last volume, as opening found it
    bool Opened = false;               // a directory was read (perhaps rebuilt)
    std::string Damage;                // what rebuilding the directory found; empty when it was read whole
    std::vector<TItemFacts> Items;     // the directory's items
    std::vector<std::string> Failures; // each item or volume that fails, and why
    int Unverified = 0;                // encrypted items that no password given opens

    bool Sound() const { return Opened && Damage.empty() && Failures.empty() && Unverified == 0; }
    bool Fails() const { return !Opened || !Damage.empty() || !Failures.empty(); }
    // The first thing that fails, for messages.
    std::string Problem() const;
};

// Opens the set of `archive` read-only and tests every item, asking nothing
// (an encrypted item that `password` does not open is counted Unverified).
// Throws ERecoveryCancelled when `progress` answers false.
TSetCheck CheckSet(const std::string& archive, const std::string* password, const TProgress& progress);

// The last volume of the set that `name` is a numbered volume of, as
// opening finds it; `name` itself when it is none (or the set cannot be
// opened).
std::string LastVolumeOfSet(const std::string& name);

// The names of a set's volumes: the numbered ones its two namings give
// (NAME_001.qvt, or NAME.z01), and the last one, `archive` itself.
class TSetNaming {
public:
    explicit TSetNaming(const std::string& archive);
    ~TSetNaming();
    TSetNaming(const TSetNaming&) = delete;
    TSetNaming& operator=(const TSetNaming&) = delete;
    // The number of the set's last volume by its end record; -1 when it
    // cannot be read.
    int64_t LastVolumeByEndRecord() const;
    // Volume `number` (0-based, before the last) under each naming.
    std::string Numbered(int64_t number, bool advanced) const;
    // The 0-based number of the numbered volume that `bare` (a name without
    // folder) names under either naming, letter case aside; -1 when it names
    // none. The last volume's own name is no numbered one.
    int64_t NumberOf(const std::string& bare) const;

private:
    std::string archive_;
    // Archivers set up for each naming, which give the names.
    std::unique_ptr<TArkiva> advanced_, other_;
};

} // namespace recovery
