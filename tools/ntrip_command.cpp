// nqx-vdd ntrip --sourcetable: what a caster offers, one mount point a line.
#include "commands.h"
#include "ntrip/ntrip_client.h"
#include "ntrip/sourcetable.h"

#include <cstdio>

int ntrip_command(const Options& o)
{
    Ntrip_Source source;
    std::string why;
    // The order sets who wins: the address fills source first, then the credentials file, and the
    // environment adds just what both left out. The file is not opened when the address is already
    // refused.
    if (!parse_ntrip_url(o.ntrip, &source, &why) ||
        (!o.ntrip_credentials.empty() && !read_ntrip_credentials(o.ntrip_credentials, &source, &why)))
        fail(why, 2);
    credentials_from_environment(&source);
    std::string table;
    if (!fetch_sourcetable(source, &table, &why))
        fail(why);
    std::printf("%-20s %-14s %-14s %-8s %9s %10s  %s\n", "mount point", "format", "systems", "country", "latitude",
                "longitude", "needs");
    int streams = 0;
    for (const Mount_Point& m : mount_points(table)) {
        // The separator depends on what is there already: both needs give "position (GGA),
        // credentials", one alone has no comma.
        std::string needs = m.needs_position ? "position (GGA)" : "";
        if (m.needs_credentials)
            needs += std::string(needs.empty() ? "" : ", ") + "credentials";
        std::printf("%-20s %-14s %-14s %-8s %9s %10s  %s\n", m.name.c_str(), m.format.c_str(), m.systems.c_str(),
                    m.country.c_str(), m.latitude.c_str(), m.longitude.c_str(), needs.c_str());
        ++streams;
    }
    // The count goes to stderr, so that stdout holds nothing but the table and can be piped.
    std::fprintf(stderr, "nqx-vdd: %d mount points at %s:%s\n", streams, source.host.c_str(), source.port.c_str());
    return 0;
}
