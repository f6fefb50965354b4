/*
 * Turns the command line into one Options value. Small helpers each attach a group of options to a
 * CLI11 (sub)command, with callbacks that check the text and write into the Options that parse()
 * owns, so commands that share a helper share its fields too. parse() declares the command tree,
 * runs it, and only then fills the defaults that depend on which command was chosen. Its two
 * public wrappers differ in how an error ends: one lets it end the program, the other hands it
 * back as text.
 */
#include "options.h"

#include "host_run.h"
#include "nqx_vdd.h"
#include "platforms.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The macro expands to a braced list. Both the --baud check and its error text read this one
// array, so the speeds accepted and the speeds named cannot drift apart.
constexpr int32_t SERIAL_SPEEDS[] = NQX_VDD_SERIAL_SPEEDS;

// "4800 9600 …", from the slowest.
std::string speeds_text()
{
    // Sorts a copy: the array is constant, and nothing here relies on the order the macro lists
    // the speeds in.
    std::vector<int32_t> sorted(std::begin(SERIAL_SPEEDS), std::end(SERIAL_SPEEDS));
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (int32_t speed : sorted) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(speed);
    }
    return text;
}

// Takes a finite number of 0 or more that fills the whole text: "20", "0.18" and "1e3" pass; "",
// "5x", "-1", "inf" and "nan" do not. On failure value keeps what it held. Callers add their own
// upper bound and, where they need it, a test for a whole number.
bool parse_number(const std::string& text, double* value)
{
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a value left by an earlier call
    // would make a good number look bad.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno != 0 || v < 0 || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// Each value checked as it is read: the message is the whole error.
CLI::Option* interval_option(CLI::App* app, Options& o)
{
    return app
        ->add_option_function<std::string>(
            "--interval",
            [&o](const std::string& text) {
                double n = 0;
                // Comparing with floor refuses fractions such as 20.5. The bound is tested before
                // the cast below, so the value surely fits an int. A ValidationError is a
                // ParseError, so the throw ends in the catch of parse().
                if (!parse_number(text, &n) || n > 3600000 || n != std::floor(n))
                    throw CLI::ValidationError("--interval takes milliseconds between two lines, 0 to 3600000");
                o.interval = static_cast<int>(n);
            },
            "milliseconds between two lines of the log (default 20; 100 when serving); 0 plays as fast as the "
            "driver parses, and fixes the reader could not take in time are counted as overwritten")
        ->type_name("MS");
}

// Unlike the interval, fractions are fine here (0.5 is half a second) but 0 is not. The option is
// returned so that a caller can tighten it: report live chains required() to it, while live and
// time leave it optional.
CLI::Option* seconds_option(CLI::App* app, Options& o, const std::string& what)
{
    return app
        ->add_option_function<std::string>(
            "--seconds",
            [&o](const std::string& text) {
                double n = 0;
                if (!parse_number(text, &n) || n <= 0 || n > 1e7)
                    throw CLI::ValidationError("--seconds takes a number of seconds above 0");
                o.seconds = n;
            },
            what)
        ->type_name("N");
}

// --baud: a speed the port takes, or auto (0).
void baud_option(CLI::App* app, Options& o, const std::string& what)
{
    app->add_option_function<std::string>(
           "--baud",
           [&o](const std::string& text) {
               double n = 0;
               // The word is tested before the number, since parse_number would refuse it. A
               // number must be whole and equal to an entry of SERIAL_SPEEDS; one that merely lies
               // between two of them falls through to the error.
               if (text == "auto")
                   o.baud = 0;
               else if (parse_number(text, &n) && n == std::floor(n) &&
                        std::find(std::begin(SERIAL_SPEEDS), std::end(SERIAL_SPEEDS), static_cast<int32_t>(n)) !=
                            std::end(SERIAL_SPEEDS))
                   o.baud = static_cast<int>(n);
               else
                   throw CLI::ValidationError("--baud takes auto or one of " + speeds_text());
           },
           what)
        ->type_name("N|auto");
}

void port_options(CLI::App* app, Options& o)
{
    // The text is stored as typed. Whether it is a device, a pattern or a network address is not
    // checked here, though the help ties some forms to certain commands, because live, capture,
    // serve live, time and report live all share this one option.
    app->add_option("--port", o.port,
                    "the serial port (default: $NQX_SMI_COM1 or /dev/ttyS0); for serve live, a path ending in * "
                    "('/dev/gps*') serves whichever receiver of those is plugged in; for serve live, live and capture, "
                    "udp://[HOST]:PORT, tcp://HOST:PORT, tcp-listen://[HOST]:PORT or gpsd://HOST[:PORT][/DEVICE] "
                    "read NMEA from the network")
        ->type_name("DEVICE");
    baud_option(app, o, "the serial speed (default 9600; 19200 with --unit); auto finds it on the line");
}

// The run written for other programs too, from the same records as the page.
void export_options(CLI::App* app, Options& o)
{
    // These are independent of each other: each names its own file, and a run may ask for all
    // three. report and report live both attach them, to the same fields.
    app->add_option("--gpx", o.gpx, "also write the track as GPX 1.1 (a segment per recorded stretch)")
        ->type_name("FILE");
    app->add_option("--kml", o.kml, "also write the track as KML 2.2, with each point's time")->type_name("FILE");
    app->add_option("--csv", o.csv, "also write one CSV row per epoch with every field the driver gave")
        ->type_name("FILE");
}

void unit_option(CLI::App* app, Options& o)
{
    app->add_flag("--unit", o.unit,
                  "read sentences as the unit's own receiver does, in UTC+8; without it they are read as NMEA 0183 "
                  "defines them (any talker, every constellation) and times are UTC");
}

void output_options(CLI::App* app, Options& o, bool watch)
{
    // Kept in a variable so that --watch can exclude it: CLI11 then refuses a command line with
    // both, as one screen redrawn and a stream of JSON lines cannot share the output. A caller
    // that passes watch as false, as board does, gets no --watch at all.
    CLI::Option* json = app->add_flag("--json", o.json,
                                      "gpsd-style JSON objects, one a line: TPV, SKY, GST, and the driver's own "
                                      "ANTENNA, FIRMWARE and SENSOR");
    if (watch)
        app->add_flag("--watch", o.watch, "one screen, redrawn as records arrive")->excludes(json);
}

// What the integrity rules judge motion by; with output, the state shown too.
void integrity_options(CLI::App* app, Options& o, bool output)
{
    // Built from platforms() once, for the help and the error text alike, so a platform added to
    // that table shows up in both without a change here.
    std::string names;
    for (const Platform& p : platforms()) {
        if (!names.empty())
            names += ", ";
        names += p.name;
    }
    app->add_option_function<std::string>(
           "--platform",
           [&o, names](const std::string& text) {
               // The callback runs inside app.parse(), long after integrity_options() has
               // returned. That is why it holds names by value; o may be held by reference because
               // it belongs to parse(), which is still running.
               if (platform_named(text) == nullptr)
                   throw CLI::ValidationError("--platform is one of " + names);
               o.platform = text;
           },
           "the vehicle the receiver rides, whose speed, climb, acceleration and altitude the integrity rules "
           "judge by: " + names + " (default aircraft)")
        ->type_name("KIND");
    // The server commands pass false: they take the platform the rules judge by, but have no
    // per-epoch output of their own that --integrity would add to.
    if (output)
        app->add_flag("--integrity", o.integrity,
                      "the integrity state too: with --json an INTEGRITY object each epoch, else a line when its "
                      "level (ok, degraded, jammed, spoofed) changes");
}

void listen_option(CLI::App* app, Options& o)
{
    app->add_option_function<std::string>(
           "--listen",
           [&o](const std::string& text) {
               // Split at the last colon, so that the colons of an IPv6 address stay in the
               // address: "[::1]:2947" gives port "2947". Text without a colon gives an empty port
               // and is refused below.
               size_t colon = text.rfind(':');
               std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
               // The order of these tests matters: stoi is reached with one to five digits only,
               // so it can neither throw nor overflow. "70000" passes the first three and fails
               // the last. The address part before the colon is not looked at.
               if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
                   std::stoi(port) > 65535)
                   throw CLI::ValidationError("--listen takes ADDRESS:PORT with a port from 0 to 65535, not '" +
                                              text + "'");
               o.listen = text;
           },
           "where gpsd clients connect (default 127.0.0.1:2947)")
        ->type_name("ADDRESS:PORT");
}

// Where a server's clients are served, and how an epoch's reports are spaced.
void server_options(CLI::App* app, Options& o)
{
    // parse() calls this for serve and for both of its sources, so the same option names exist at
    // two levels and write to the same fields. An option added here is taken in all three places.
    listen_option(app, o);
    integrity_options(app, o, false);
    // Range can hold only the fixed bounds, 0 to 1000. The limit of an eighth of the receiver's
    // cycle depends on the receiver, which is not known while options are read.
    app->add_option("--report-gap", o.report_gap_ms,
                    "milliseconds between the reports of one epoch (TPV, SKY, GST), so that a client reading one "
                    "report a wake-up, as xgps does, shows each epoch whole; at most an eighth of the receiver's "
                    "cycle; 0 sends them together (default 20)")
        ->check(CLI::Range(0, 1000))
        ->type_name("MS");
    app->add_option("--http", o.http,
                    "serve a web page of each receiver that follows it as epochs come, and its metrics for "
                    "Prometheus (/metrics), on PORT (loopback only), ADDRESS:PORT or [ADDRESS]:PORT")
        ->type_name("ADDR");
    // The upper bound is seven days in seconds, 7 * 86400 = 604800.
    app->add_option("--http-window", o.http_window_s,
                    "the latest stretch the page shows: between half of S and S seconds (default 3600)")
        ->check(CLI::Range(10, 7 * 86400))
        ->type_name("S");
    app->add_option("--mqtt", o.mqtt,
                    "publish each receiver's state to an MQTT broker once a second, with Home Assistant's "
                    "discovery: mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://... (default prefix nqx-vdd)")
        ->type_name("URL");
    app->add_option("--mqtt-password-file", o.mqtt_password_file, "read the MQTT user's password from FILE")
        ->type_name("FILE");
}

// RTK corrections: the caster, its credentials kept off the command line,
// and how often the receiver's position goes upstream.
void ntrip_options(CLI::App* app, Options& o)
{
    // Kept as text, unparsed: a malformed address is not refused here. It shares its field with
    // --sourcetable of the ntrip command, as --ntrip-credentials shares its own, which does no
    // harm since one run has one command.
    app->add_option("--ntrip", o.ntrip,
                    "write an NTRIP caster's RTCM3 corrections to the receiver: ntrip://[user:password@]host[:port]"
                    "/MOUNT (credentials are better given by --ntrip-credentials or NQX_VDD_NTRIP_USER and "
                    "NQX_VDD_NTRIP_PASSWORD)")
        ->type_name("URL");
    app->add_option("--ntrip-credentials", o.ntrip_credentials, "read the caster's user:password from FILE")
        ->type_name("FILE");
    app->add_option("--ntrip-gga", o.ntrip_gga,
                    "seconds between the receiver's positions sent to the caster, as VRS mount points need "
                    "(default 10; 0: never)")
        ->type_name("S")
        ->check(CLI::Range(0, 3600));
}

// The time service: where samples go, the PPS, the receiver's delay.
void time_options(CLI::App* app, Options& o, bool sinks)
{
    // With sinks false the time command gets the options that describe the PPS and the delay, but
    // none that feed a clock: it measures and does not serve.
    if (sinks) {
        app->add_option_function<std::string>(
               "--shm",
               [&o](const std::string& text) {
                   double n = 0;
                   // Units are whole numbers, so "2.5" is refused as well as "256". Negative ones
                   // already fail in parse_number.
                   if (!parse_number(text, &n) || n != std::floor(n) || n > 255)
                       throw CLI::ValidationError("--shm takes an NTP shared-memory unit, 0 to 255");
                   o.shm_unit = static_cast<int>(n);
               },
               "feed ntpd's or chrony's SHM refclock: each epoch's time in unit N, PPS (when read) in unit N+1; "
               "units 0 and 1 are root's")
            ->type_name("N");
        app->add_option("--chrony", o.chrony,
                        "feed chrony's SOCK refclock at this path: each epoch's time, and each PPS edge as a pulse")
            ->type_name("SOCKET");
    }
    app->add_option_function<std::string>(
           "--pps",
           [&o](const std::string& text) {
               // Without a colon rfind gives npos, substr takes the whole text, and the equal
               // sizes leave edge empty: "dcd" is source "dcd", no edge. "/dev/pps0:clear" splits
               // into "/dev/pps0" and "clear".
               std::string source = text.substr(0, text.rfind(':'));
               std::string edge = source.size() < text.size() ? text.substr(source.size() + 1) : "";
               bool line = source == "dcd" || source == "cts" || source == "ri" || source == "kernel-dcd";
               // rfind with position 0 looks at the start of the text alone, so it is a prefix
               // test. A source that is none of the four line names must be a path under /dev/;
               // whether it exists is not asked here.
               if ((!line && source.rfind("/dev/", 0) != 0) || (edge != "" && edge != "assert" && edge != "clear"))
                   throw CLI::ValidationError(
                       "--pps takes a PPS device (/dev/pps0), dcd, cts, ri or kernel-dcd, with :assert or :clear "
                       "to name the edge that begins the second");
               // Stored whole, edge suffix included, so whoever opens the PPS has to split it
               // again.
               o.pps = text;
           },
           "read PPS: a kernel PPS device, the serial port's own DCD, CTS or RI line, or kernel-dcd: the "
           "kernel's PPS line discipline attached to the port (as ldattach PPS does; pps_ldisc), its DCD "
           "stamped by the kernel; the edge that begins the second is found from the pulse's width (under "
           "400 ms either way up), or named with :assert or :clear")
        ->type_name("/dev/ppsN|dcd|cts|ri|kernel-dcd[:assert|:clear]");
    app->add_option_function<std::string>(
           "--time-offset",
           [&o](const std::string& text) {
               double n = 0;
               if (text == "auto") {
                   // Automatic mode is this flag alone; delay_seconds keeps its value, so it must
                   // not be read unless delay_set is true.
                   o.delay_set = false;
                   return;
               }
               // parse_number refuses a minus sign, so it is taken off first and put back at the
               // end: "-0.5" is read as 0.5 and stored as -0.5. The limits differ by sign: 1.5 is
               // accepted, "-1.5" is not. A second minus, as in "--1", still fails in
               // parse_number.
               bool negative = !text.empty() && text[0] == '-';
               if (!parse_number(negative ? text.substr(1) : text, &n) || n > 2 || (negative && n > 1))
                   throw CLI::ValidationError("--time-offset takes auto or seconds from -1 to 2");
               o.delay_set = true;
               o.delay_seconds = negative ? -n : n;
           },
           "how long after the second it names the receiver's first byte arrives (0.18: 180 ms); auto "
           "(the default) learns it after PPS edges, or against the local clock while the kernel says it is "
           "synchronised")
        ->type_name("SECONDS|auto");
    // Hides the function of the same name within this scope. The outer lambda may capture by
    // reference as it is called right here, but the inner one runs later, during app.parse(), so
    // it copies the pointer, the name and the bound. The pointer leads into o, which outlives the
    // parsing.
    auto seconds_option = [&](const char* name, double* to, double most, const char* help) {
        app->add_option_function<std::string>(
               name,
               [to, name, most](const std::string& text) {
                   double n = 0;
                   // The cast to long is for the message: to_string of the double would print
                   // 86400.000000, where 86400 is wanted.
                   if (!parse_number(text, &n) || n <= 0 || n > most)
                       throw CLI::ValidationError(std::string(name) + " takes seconds, more than 0 and at most " +
                                                  std::to_string(static_cast<long>(most)));
                   *to = n;
               },
               help)
            ->type_name("SECONDS");
    };
    seconds_option("--time-settle", &o.time_settle_seconds, 86400,
                   "after the receiver's time jumps, how long the new time must hold before it feeds a clock "
                   "(default 300)");
    seconds_option("--time-bound", &o.time_bound_seconds, 3600,
                   "how far the receiver may disagree with a local clock that something else keeps synchronised "
                   "before its samples are held (default 1)");
}

}  // namespace

namespace {

// Every command's options; an error (and a call for help) goes to error, or,
// without one, ends the program.
Options parse(int argc, char** argv, std::string* error)
{
    // Declared before app and in the same frame on purpose: the options registered below keep
    // references into it, so it has to stay put until app.parse() is done.
    Options o;
    CLI::App app{"Loads the NQX VDD driver module as a navigation application does and shows what it delivers, "
                 "serves it to gpsd clients, or reports on a run.",
                 "nqx-vdd"};
    app.set_version_flag("--version", std::string("nqx-vdd ") + NQX_VDD_VERSION);
    // At least one command and at most one. The loop that sets o.command after parsing relies on
    // this to find a single match.
    app.require_subcommand(1, 1);

    CLI::App* replay = app.add_subcommand("replay", "play a recorded NMEA log through the driver (default: the bundled sample)");
    // Positional words are taken in the order declared: the first goes to FILE, those after it to
    // MORE. Swapping the two declarations would change which log is played first.
    replay->add_option("FILE", o.file, "the log");
    replay->add_option("MORE", o.more_files, "more logs, each played in turn after it");
    interval_option(replay, o);
    replay->add_flag("--loop", o.loop, "play the log again at its end");
    unit_option(replay, o);
    output_options(replay, o, true);
    integrity_options(replay, o, true);

    CLI::App* live = app.add_subcommand("live", "read a GPS receiver on a serial port");
    port_options(live, o);
    seconds_option(live, o, "how long to run (above 0); without it, until q or Ctrl-C");
    unit_option(live, o);
    output_options(live, o, true);
    integrity_options(live, o, true);

    CLI::App* capture = app.add_subcommand("capture", "write what the receiver sends to a file");
    capture->add_option("--out", o.out, "the file")->required()->type_name("FILE");
    port_options(capture, o);
    seconds_option(capture, o, "how long to capture (default 10)");

    CLI::App* serve = app.add_subcommand(
        "serve", "serve the driver's fixes and satellites to gpsd clients (gpspipe, cgps, Python's gps module); "
                 "started by systemd's socket activation, it serves on the sockets handed over");
    server_options(serve, o);
    // A bare "serve" is valid too. It then counts as replay, because the source is decided after
    // parsing by asking whether live was named.
    serve->require_subcommand(0, 1);
    CLI::App* serve_replay = serve->add_subcommand(
        "replay", "the source is a log (the default: the bundled sample, 100 ms a line, looping); it waits for the "
                  "first client that watches");
    serve_replay->add_option("FILE", o.file, "the log");
    serve_replay->add_option("MORE", o.more_files,
                             "more logs, all played at once, each a device of its own (each read by a process of "
                             "its own, as serve live's sources are)");
    interval_option(serve_replay, o);
    serve_replay->add_flag("--loop", o.loop, "play the log again at its end");
    serve_replay->add_flag("--now", o.now, "play at once, not when the first client watches");
    unit_option(serve_replay, o);
    CLI::App* serve_live = serve->add_subcommand("live", "the source is a receiver on a serial port");
    port_options(serve_live, o);
    unit_option(serve_live, o);
    // Where clients connect is said before the source or after it.
    server_options(serve_replay, o);
    // Everything in the time and ntrip groups is attached to live only: a replayed log has no
    // receiver to correct and its times are past, so "serve replay --shm 0" is refused as an
    // unknown option.
    server_options(serve_live, o);
    time_options(serve_live, o, true);
    ntrip_options(serve_live, o);
    // The file and set fields are the ones the receiver command fills by --from and --set, so both
    // commands describe a settings file in the same way.
    serve_live->add_option("--receiver-settings", o.settings_file,
                           "at start, and whenever the receiver comes back, take it to a set of FILE (as nqx-vdd "
                           "receiver --from does, in its RAM; nothing written for what it holds already); the "
                           "service reads at the set's speed")
        ->type_name("FILE");
    serve_live->add_option("--receiver-set", o.settings_set, "the set of --receiver-settings' FILE (default: its only one)")
        ->type_name("NAME");
    serve_live->add_flag("--receiver-commands", o.receiver_commands,
                         "let clients write to the receiver (gpsd's ?DEVICE with hexdata, as nqx-vdd receiver "
                         "--server does); without it the service never writes to the receiver but corrections");

    serve_live->add_flag("--network-time", o.network_time,
                         "let a network source (udp://, tcp://, tcp-listen://, gpsd://) feed --shm or --chrony: its sentences "
                         "arrive late by the network's varying delays, so without it they never feed a clock");
    serve_live->add_option("--capture", o.capture,
                           "write every line and frame the receiver sends to FILE, as capture does, for as long as "
                           "the service runs (each source its own)")
        ->type_name("FILE");
    serve_live->add_option("--give-up", o.give_up_seconds,
                           "end (exit 3) when nothing a receiver sends has come in S seconds since the port was "
                           "opened: a pattern's device that is no receiver is left alone (default: never)")
        ->check(CLI::Range(1, 3600))
        ->type_name("S");
    serve_live->add_option("--source", o.sources,
                           "serve this source too, with its own options of serve live: 'WHERE [OPTION...]', WHERE a "
                           "serial port, a pattern ('/dev/gps*'), udp://[HOST]:PORT, tcp://HOST:PORT, "
                           "tcp-listen://[HOST]:PORT or gpsd://HOST[:PORT][/DEVICE] ('/dev/ttyACM0 --baud 115200 "
                           "--shm 2'); once for each source, "
                           "each read by a process of its own")
        ->type_name("'WHERE [OPTION...]'");
    serve_live->add_option("--sources-file", o.sources_file,
                           "serve the sources FILE lists too, a line each as --source takes it ('#' begins a comment; "
                           "empty: none)")
        ->type_name("FILE");
    serve_live->add_option("--control", o.control,
                           "with --source: take requests to add and remove sources on this local socket, as gpsd's "
                           "control socket does (GPSD_SOCKET=PATH gpsdctl add WHERE; a line +WHERE [OPTION...] or "
                           "-WHERE); only this user may use it")
        ->type_name("SOCKET");
    serve_live->add_option("--best", o.best,
                           "with --source: serve one more device, NAME, that follows the receiver with the best fix "
                           "(3D before 2D, RTK before DGPS before a plain fix, then the smaller error) and another "
                           "when that one loses its fix or falls silent; each switch told in DEVICE's subtype")
        ->type_name("NAME");
    CLI::App* ntrip = app.add_subcommand("ntrip", "ask an NTRIP caster what it offers");
    // Required, since this command has nothing else to do. A mount point in the address is not
    // refused here.
    ntrip->add_option("--sourcetable", o.ntrip, "the caster: ntrip://[user:password@]host[:port]; its mount points "
                                               "are listed")
        ->type_name("URL")
        ->required();
    ntrip->add_option("--ntrip-credentials", o.ntrip_credentials, "read user:password from FILE")->type_name("FILE");

    CLI::App* time_cmd = app.add_subcommand(
        "time", "measure a receiver's time against the local clock: each epoch's first byte after the second it "
                "names, their mean and jitter, and the delay the time service applies");
    // Brings --port and --baud as live has them. The call with false two lines down is what keeps
    // --shm and --chrony out of this command.
    port_options(time_cmd, o);
    seconds_option(time_cmd, o, "how long to run (above 0); without it, until q or Ctrl-C");
    time_options(time_cmd, o, false);

    CLI::App* report = app.add_subcommand(
        "report", "write one HTML page of a log (default: the bundled sample): summary, track, sky, signals and "
                  "their course over time, from the driver's records; the page needs no network");
    report->add_option("FILE", o.file, "the log");
    // A positional like FILE, so it can be given only after it: one word is the log to report on,
    // two are that log and the one to compare.
    report->add_option("OTHER", o.compare,
                       "a second log to compare with the first (another receiver beside it, say): their tracks, "
                       "spreads and signals drawn together");
    report->add_option("-o,--out", o.out, "the page (default: the log's name with .html, in the current folder)")
        ->type_name("PAGE.html");
    unit_option(report, o);
    export_options(report, o);
    // Optional, as for serve: without live the report is made from a log.
    report->require_subcommand(0, 1);
    CLI::App* report_live = report->add_subcommand("live", "records a receiver on a serial port, then reports");
    // Required here, though optional for live: a report is written after the recording ends, so
    // the recording needs a length.
    seconds_option(report_live, o, "how long to record")->required();
    // Declared again because options of report are not those of its subcommand: this lets -o
    // follow "live". It writes the same field as report's own.
    report_live->add_option("-o,--out", o.out, "the page (default: nqx-vdd-live.html)")->type_name("PAGE.html");
    port_options(report_live, o);
    report_live->add_option("--capture", o.capture, "keep the lines received in FILE too")->type_name("FILE");
    unit_option(report_live, o);
    export_options(report_live, o);

    CLI::App* receiver = app.add_subcommand(
        "receiver", "identify a receiver and show its settings, or change them (NAME=VALUE: rate=5 systems=gps,galileo "
                    "model=automotive nmea=GGA,RMC,GSA,GSV ubx.NAV-PVT=1 nmea-output=on speed=115200 "
                    "nmea-version=4.11 talker=GN pps=1Hz,100ms,rising time-mode=survey,300s,2m): each change to the "
                    "receiver's RAM, acknowledged and read back, or put back");
    receiver->add_option("SETTING", o.settings, "NAME=VALUE; none: show what the receiver holds");
    // Not port_options(), whose help speaks of patterns and network sources. The pointer is kept
    // so that --server can exclude it: the receiver is reached either directly or through a
    // running service.
    CLI::Option* receiver_port = receiver->add_option("--port", o.port, "the receiver's serial port")->type_name("DEVICE");
    baud_option(receiver, o, "the speed the receiver talks at now (default auto: found by asking at each)");
    receiver->add_option("--server", o.server,
                         "reach the receiver through a running nqx-vdd serve at HOST:PORT (started with "
                         "--receiver-commands), without taking the port from it")
        ->type_name("HOST:PORT")
        ->excludes(receiver_port);
    receiver->add_option("--family", o.family, "the receiver's family, when it does not say: ubx9 (u-blox 9 and later), "
                                               "ubx8 (u-blox 8 and older), mtk (MediaTek PMTK)")
        ->check(CLI::IsMember({"ubx9", "ubx8", "mtk"}));
    receiver->add_option("--receiver-port", o.receiver_port,
                         "the u-blox port this line reaches: uart1, uart2 or usb (default: usb for /dev/ttyACM*, else uart1)")
        ->check(CLI::IsMember({"uart1", "uart2", "usb"}));
    receiver->add_option("--from", o.settings_file, "take the settings from FILE's set (see --set)")->type_name("FILE");
    receiver->add_option("--set", o.settings_set, "the set of --from's FILE (default: its only one)")->type_name("NAME");
    receiver->add_flag("--save", o.save, "keep the changes past a power cycle (battery-backed RAM and flash)");
    receiver->add_flag("--force", o.force, "write a change even when it would stop the driver reading the receiver");
    receiver->add_flag("--dry-run", o.dry_run, "ask the receiver what it holds, print each change's bytes, write none");
    receiver->add_option("--patience", o.patience_ms, "how long to wait for each answer, in ms (default 1500)")
        ->check(CLI::Range(50, 60000))
        ->type_name("MS");

    CLI::App* board = app.add_subcommand("board", "run a simulated navigation board driver on "
                                                  "$NQX_DEVICE_DIR/NIF1 (default folder /run/nqx)");
    // Optional here. output_options() gets false, so board has --json but no --watch.
    seconds_option(board, o, "how long to run (above 0)");
    output_options(board, o, false);

    app.footer("Keys in a terminal: space pauses and continues a replay, q quits. Each command's --help tells more.");
    // A new top-level command must be added to this list as well: the check below refuses a first
    // word that is not in it, and o.command is set from it. The nested live and replay do not
    // belong here.
    const std::vector<CLI::App*> commands = {replay, live, capture, serve, report, board, time_cmd, ntrip, receiver};
    // Done before CLI11 sees the line, so that the message names the mistyped word. A first word
    // with a dash is an option such as --version and is left to the parser, as is an empty command
    // line, which fails there for want of a command.
    if (argc > 1 && argv[1][0] != '-' &&
        std::none_of(commands.begin(), commands.end(), [&](CLI::App* c) { return c->get_name() == argv[1]; })) {
        std::string why = std::string("unknown command '") + argv[1] + "' (nqx-vdd --help lists them)";
        if (error != nullptr) {
            *error = why;
            // The caller must look at the error before using this: nothing has been parsed yet, so
            // it holds defaults alone.
            return o;
        }
        fail(why, 2);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (error != nullptr) {
            // CLI11 throws for help and version requests too. A caller that wants errors as text
            // must not have its process print help or exit, so such a request becomes an error
            // like the rest.
            const std::string kind = e.get_name();
            *error = kind == "CallForHelp" || kind == "CallForAllHelp" || kind == "CallForVersion" ? "--help or --version asked"
                                                                                                  : e.what();
            return o;
        }
        // app.exit() prints the help or version text and returns the status to end with, 0 for
        // these. They must be sorted out before fail() below, or asking for help would be reported
        // as a mistake.
        if (e.get_name() == "CallForHelp" || e.get_name() == "CallForAllHelp" || e.get_name() == "CallForVersion")
            std::exit(app.exit(e));
        // The help of the command the error is in.
        std::string command = "nqx-vdd";
        // Goes down the chain of commands that were parsed; get_subcommands() without arguments
        // lists those, not all that exist. Each level allows one at most, so the last is the one.
        // An error in "serve live" thus points to "nqx-vdd serve live --help".
        for (const CLI::App* at = &app; at != nullptr;) {
            const CLI::App* deeper = nullptr;
            for (const CLI::App* sub : at->get_subcommands())
                deeper = sub;
            if (deeper != nullptr)
                command += " " + deeper->get_name();
            at = deeper;
        }
        fail(std::string(e.what()) + " (" + command + " --help tells more)", 2);
    }

    for (CLI::App* command : commands)
        if (command->parsed())
            o.command = command->get_name();
    // Only these two commands have a choice of source; for others the field stays as Options sets
    // it. It has to be settled here, ahead of the defaults below that test it.
    if (o.command == "serve" || o.command == "report")
        o.source = (o.command == "serve" ? serve_live : report_live)->parsed() ? "live" : "replay";
    // parse_number refuses negatives, so a value below 0 can only mean that --interval was not
    // given. 0 could not serve as that mark, as it asks for playing at full speed.
    if (o.interval < 0)
        o.interval = o.command == "serve" ? 100 : 20;
    // Applies to a bare "serve" too, which was made a replay above. With a FILE the log is played
    // again only when --loop asks for it.
    if (o.command == "serve" && o.source == "replay" && o.file.empty())
        o.loop = true;  // the bundled sample is short: it plays again and again
    // Report gets the sample's path here. For replay and serve the field stays empty, which is how
    // the test above tells that no log was named.
    if (o.command == "report" && o.source == "replay" && o.file.empty())
        o.file = default_sample();
    return o;
}

}  // namespace

// For the program's own command line: on a bad one, or on a request for help or the version, this
// does not return.
Options parse_options(int argc, char** argv)
{
    return parse(argc, argv, nullptr);
}

// For a command line read inside a running program: errors come back as text and the process goes
// on. Both pointers must be valid. On false, o has been overwritten all the same and may be partly
// filled, so it should not be used.
bool parse_options(int argc, char** argv, Options* o, std::string* error)
{
    // parse() writes the text only when something went wrong, and success is judged by its being
    // empty. An old message left in it would turn a good parse into a failure.
    error->clear();
    *o = parse(argc, argv, error);
    return error->empty();
}
