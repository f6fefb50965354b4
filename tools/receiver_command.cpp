// receiver: what the receiver is and holds, or the settings asked taken to it.
#include "commands.h"
#include "receiver/receiver_session.h"

#include <cstdio>

// Settings are parsed before a link is opened, so a bad file or word ends in RECEIVER_REFUSED with
// the port untouched. The session then works over that link, whether a server's or a serial
// port's.
int receiver_command(const Options& o)
{
    using namespace receiver;
    Settings wanted;
    std::string error;
    if (!o.settings_file.empty() && !read_settings_file(o.settings_file, o.settings_set, &wanted, &error))
        fail(error, RECEIVER_REFUSED);
    // Words go into the same Settings the file filled, after it.
    for (const std::string& word : o.settings)
        if (!parse_setting(word, &wanted, &error))
            fail(error, RECEIVER_REFUSED);
    std::chrono::milliseconds patience(o.patience_ms);
    std::unique_ptr<Link> link;
    std::string where;
    if (!o.server.empty()) {
        link = open_service_link(o.server, &error);
        where = o.server;
    } else {
        where = port_or_fail(o);
        link = open_serial_link(where, o.baud > 0 ? static_cast<uint32_t>(o.baud) : 9600, &error);
        // Without a baud rate, 9600 is only where the search starts. Its wait is capped at one
        // second: a patience of 5000 ms becomes 1000, one of 300 stays 300. A given rate is used
        // without a search.
        if (link && o.baud <= 0 && !find_receiver_speed(*link, 0, std::min(patience, std::chrono::milliseconds(1000))))
            fail("no receiver answered on " + where + " at any speed (--family and --baud say what it is, when it "
                 "answers no query)", RECEIVER_SILENT);
    }
    if (!link)
        fail(error, RECEIVER_SILENT);
    Session_Options options;
    options.family = o.family;
    options.port = o.receiver_port.empty() ? default_ublox_port(where) : o.receiver_port;
    options.save = o.save;
    options.force = o.force;
    options.dry_run = o.dry_run;
    options.patience = patience;
    // Each write and its answer, with where it went: the log of what was done.
    std::string prefix = "nqx-vdd: receiver " + link->name() + ": ";
    // The second callback holds prefix by reference, so prefix has to be declared before the
    // session and outlive it. Its log goes to stderr, apart from the output on stdout.
    Session session(*link, options, [](const std::string& line) { std::printf("%s\n", line.c_str()); },
                    [&prefix](const std::string& line) { std::fprintf(stderr, "%s%s\n", prefix.c_str(), line.c_str()); });
    if (!session.start())
        return RECEIVER_SILENT;
    if (link->speed() != 0 && o.server.empty())
        std::printf("speed: %u (the port's)\n", link->speed());
    return wanted.empty() ? session.show() : session.apply(wanted);
}
