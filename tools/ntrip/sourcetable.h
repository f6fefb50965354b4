// A caster's source table read for people: its STR lines as mount points, each
// field printable and bounded, whatever the caster sent.
#ifndef NTRIP_SOURCETABLE_H
#define NTRIP_SOURCETABLE_H

#include <string>
#include <vector>

struct Mount_Point {
    std::string name, format, systems, country, latitude, longitude;
    bool needs_position = false;     // it wants the receiver's GGA (VRS)
    bool needs_credentials = false;  // Basic or Digest authentication
};

// A line longer than this is no STR line (they are well under 1 KB).
constexpr size_t SOURCETABLE_LINE_MAX = 4096;
// Each field shown is cut to this many characters.
constexpr size_t SOURCETABLE_FIELD_MAX = 40;

// Every STR line of table, in order. Bytes outside printable ASCII (a
// terminal's escapes among them) are shown as '?'.
std::vector<Mount_Point> mount_points(const std::string& table);

#endif
