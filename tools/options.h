// nqx-vdd's commands and their options, parsed by CLI11: each command (and
// serve's and report's sources) takes only its own, and has a --help of its own.
#ifndef OPTIONS_H
#define OPTIONS_H

#include <string>
#include <vector>

struct Options {
    std::string command;  // replay, live, capture, serve, report, board
    std::string source;   // serve and report: replay or live
    std::string file;
    std::vector<std::string> more_files;  // replay, serve replay: the logs after the first
    std::string port;
    std::string out;
    std::string capture;  // report live, serve live: the received lines kept here too
    // report: the run also written as a GPX or KML track, or as CSV rows.
    std::string gpx, kml, csv;
    std::string compare;  // report: a second log, drawn beside the first
    std::string listen = "127.0.0.1:2947";
    int report_gap_ms = 20;  // serve: between the reports of one epoch
    int interval = -1;  // not given: 20, or 100 when serving
    bool loop = false;
    bool json = false;
    bool watch = false;
    bool integrity = false;    // replay, live: the integrity state printed too
    std::string platform;      // the vehicle the integrity rules judge motion by; empty: the driver's default
    bool unit = false;
    bool now = false;
    int baud = -1;       // not given: 9600, the unit's 19200 with --unit; 0: found on the line
    double seconds = 0;  // 0: not given
    // The time service.
    int shm_unit = -1;         // NTP shared memory unit; -1: none
    std::string chrony;        // chronyd's SOCK refclock; empty: none
    std::string pps;           // a kernel PPS device, or dcd, cts, ri of the port
    bool delay_set = false;    // --time-offset SECONDS given (else learned)
    double delay_seconds = 0;
    double time_settle_seconds = 0;  // 0: the driver's default
    double time_bound_seconds = 0;   // 0: the driver's default
    // RTK corrections from an NTRIP caster to the receiver.
    std::string ntrip;              // ntrip://[user:password@]host[:port]/MOUNT; empty: none
    std::string ntrip_credentials;  // a file holding user:password
    int ntrip_gga = 10;             // seconds between positions sent upstream; 0: never
    // Configuring the receiver (the receiver command; serve's settings at start).
    std::vector<std::string> settings;  // NAME=VALUE words
    std::string server;                 // receiver --server: through a running serve
    std::string family;                 // ubx9, ubx8, mtk; empty: as the receiver says
    std::string receiver_port;          // uart1, uart2, usb; empty: usb for ttyACM, else uart1
    std::string settings_file;          // a file of named sets
    std::string settings_set;           // the set of it
    bool save = false, force = false, dry_run = false;
    int patience_ms = 1500;             // for each answer of the receiver
    bool receiver_commands = false;     // serve: clients may write to the receiver (?DEVICE hexdata)
    bool network_time = false;          // serve: a network source may feed a clock
    int give_up_seconds = 0;            // serve live: end when nothing parsed this long after opening; 0: never
    // serve live: the sources of a service that serves several, each
    // "WHERE [OPTION...]" (its place and its own options of serve live).
    std::vector<std::string> sources;
    std::string sources_file;  // serve live: more sources, a line each; empty: none
    std::string control;  // serve live: gpsd's control socket, to add and remove sources
    std::string best;     // serve live: the name of a device that follows the best source
    // serve: the live page and metrics, MQTT.
    std::string http;                // PORT, ADDRESS:PORT; empty: none
    int http_window_s = 3600;        // the page shows between half and all of it
    std::string mqtt;                // mqtt[s]://[USER@]HOST[:PORT][/PREFIX]; empty: none
    std::string mqtt_password_file;
};

// Exits with 0 after --help or --version, with 2 and a message on stderr on
// anything it cannot take.
Options parse_options(int argc, char** argv);
// The same, for words that are not this program's command line (a source's):
// false with the reason, and nothing ends.
bool parse_options(int argc, char** argv, Options* o, std::string* error);

#endif
