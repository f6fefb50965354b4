/*
 * Turns a caster's raw table text into Mount_Point records: mount_points() walks it line by line,
 * splits the STR lines at their semicolons and passes each field it reads through shown(), which
 * cuts and cleans it.
 */
#include "ntrip/sourcetable.h"

#include <algorithm>

namespace {

std::string shown(const std::string& line, size_t from, size_t to)
{
    std::string out = line.substr(from, std::min(to - from, SOURCETABLE_FIELD_MAX));
    for (char& c : out)
        if (c < 0x20 || c > 0x7e)
            c = '?';
    return out;
}

}  // namespace

std::vector<Mount_Point> mount_points(const std::string& table)
{
    std::vector<Mount_Point> out;
    for (size_t at = 0; at < table.size();) {
        size_t end = table.find('\n', at);
        if (end == std::string::npos)
            end = table.size();
        size_t length = end - at;
        if (length > 0 && table[end - 1] == '\r')
            --length;
        // A line over the limit is skipped whole, not cut. The comparison needs no length test
        // first: a line shorter than four bytes cannot hold the prefix.
        if (length <= SOURCETABLE_LINE_MAX && table.compare(at, 4, "STR;") == 0) {
            // Where each field of the line begins.
            std::string line = table.substr(at, length);
            std::vector<size_t> starts{0};
            for (size_t i = 0; i < line.size(); ++i)
                if (line[i] == ';')
                    starts.push_back(i + 1);
            auto field = [&](size_t k) {
                // A field stops before the next semicolon, the last at the line's end: "STR;AB;x"
                // has starts 0, 4 and 7, so field(1) is bytes 4 and 5.
                size_t from = starts[k], to = k + 1 < starts.size() ? starts[k + 1] - 1 : line.size();
                return shown(line, from, to);
            };
            // field(11) is the highest read unguarded.
            if (starts.size() >= 12) {
                Mount_Point m;
                m.name = field(1);
                m.format = field(3);
                m.systems = field(6);
                m.country = field(8);
                m.latitude = field(9);
                m.longitude = field(10);
                m.needs_position = field(11) == "1";
                m.needs_credentials = starts.size() > 15 && (field(15) == "B" || field(15) == "D");
                out.push_back(std::move(m));
            }
        }
        at = end + 1;
    }
    return out;
}
