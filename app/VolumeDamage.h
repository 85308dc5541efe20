#pragma once
// Which volume of a set holds the damage that made an item fail its check.
// A flipped byte cannot be placed (a CRC-32 does not tell where it broke),
// but a volume that is missing or has the wrong length can, and an item
// that lies in one volume names it. Free of Qt.
#include <string>

class TAKBaseArchiver;

// For the open archive of zip and the item stored as `storedName`, one line
// that names the damaged volume where it can ("movie_002.qvt is damaged
// (1,000,000 bytes where the set's volumes have 1,048,576)"), else the
// volumes the item lies in ("one of movie_001.qvt to movie.qvt is
// damaged"); empty when the archive is no split set or the item is unknown.
std::string DescribeVolumeDamage(TAKBaseArchiver& zip, const std::string& storedName);
