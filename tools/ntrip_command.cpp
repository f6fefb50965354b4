// nqx-vdd ntrip --sourcetable: what a caster offers, one mount point a line.
#include "commands.h"
#include "ntrip/ntrip_client.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace {

// Keeps empty fields between separators, so positions stay fixed: "STR;;x" gives three fields with
// the second empty. An empty field at the very end is dropped and an empty line gives no fields,
// so callers check the size before indexing.
std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, separator))
        fields.push_back(field);
    return fields;
}

}  // namespace

int ntrip_command(const Options& o)
{
    Ntrip_Source source;
    std::string why;
    if (!parse_ntrip_url(o.ntrip, &source, &why) ||
        (!o.ntrip_credentials.empty() && !read_ntrip_credentials(o.ntrip_credentials, &source, &why)))
        fail(why, 2);
    // Runs after the address and the file are read, because it fills in just what those two left
    // out.
    credentials_from_environment(&source);
    std::string table;
    if (!fetch_sourcetable(source, &table, &why))
        fail(why);
    std::printf("%-20s %-14s %-14s %-8s %9s %10s  %s\n", "mount point", "format", "systems", "country", "latitude",
                "longitude", "needs");
    int streams = 0;
    std::stringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        // getline removes the line feed but leaves the carriage return, which would otherwise
        // cling to the last field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> f = split(line, ';');
        // f[11] is the highest index read without a further check, hence at least 12 fields; f[15]
        // has its own size test below.
        if (f.size() < 12 || f[0] != "STR")
            continue;
        std::string needs = f[11] == "1" ? "position (GGA)" : "";
        if (f.size() > 15 && (f[15] == "B" || f[15] == "D"))
            needs += std::string(needs.empty() ? "" : ", ") + "credentials";
        std::printf("%-20s %-14s %-14s %-8s %9s %10s  %s\n", f[1].c_str(), f[3].c_str(), f[6].c_str(), f[8].c_str(),
                    f[9].c_str(), f[10].c_str(), needs.c_str());
        ++streams;
    }
    // The count goes to stderr, so that stdout holds nothing but the table.
    std::fprintf(stderr, "nqx-vdd: %d mount points at %s:%s\n", streams, source.host.c_str(), source.port.c_str());
    return 0;
}
