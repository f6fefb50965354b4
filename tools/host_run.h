// Running the driver module for one command: loading it with the settings
// the command needs, its readers, the replayed file, the port, the end.
#ifndef HOST_RUN_H
#define HOST_RUN_H

#include "host_module.h"
#include "options.h"
#include "report_page.h"
#include "report_sink.h"

#include <termios.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>


// Ctrl-C and SIGTERM: every command's loop ends on it.
extern std::atomic<bool> stop_requested;
// Sets stop_requested and wakes wait_for_stop_request; safe in a signal handler.
void request_stop();
// Returns when a stop is asked, or after timeout_ms (-1: never): true when
// one is asked. A loop with nothing to look at sleeps here without waking.
bool wait_for_stop_request(int timeout_ms, int also_fd = -1);
// Records handed to the sink so far.
extern std::atomic<long> records_read;
// Set before work stops: a failed read then ends its reader.
extern std::atomic<bool> finishing;
// The threads that read the driver; finish joins them.
extern std::vector<std::thread> readers;

[[noreturn]] void fail(const std::string& message, int code = 1);

// The bundled sample: installed beside the program, or in the source tree.
std::string default_sample();
std::string real_path(const std::string& path);
// The replay as the player tells it: the share of the file played, and
// whether it was played to its end (its last epoch handed out).
struct Replay_Progress {
    double played = 0;
    bool ended = false;
};
Replay_Progress replay_progress(const Host_Exports& m);
std::string seconds_text(double seconds);

// Loads the module and has it report antenna and firmware to the sink.
void load_or_fail(Host_Module& module, const Options& o, bool replaying, Report_Sink& reports);
// Which way the fixes reach the sink.
enum class Fix_Reading {
    RECORDS,     // the unit's 40-byte records and its view, on a reader thread
    FULL_FIXES,  // full fixes with their epoch's sky, on a reader thread
    // Full fixes with their sky handed over on the driver's own thread as
    // each epoch is assembled: no thread woken an epoch. For a sink that
    // returns at once, while the port is read (not a paced replay).
    FULL_FIXES_HANDED_OVER,
};
// The fixes as reading says, and the sensor records on a reader thread of
// their own, to the sink.
void start_readers(const Host_Exports& m, Fix_Reading reading);
// Stops work, joins the readers (they end once a read fails after the stop)
// and unloads the module; returns code.
int finish(Host_Module& module, int code);

NQX_VDD_Counters counters(const Host_Exports& m);
NQX_VDD_Full_Counters full_counters(const Host_Exports& m);
// What the driver counted, as the report and the live page tell it; full:
// the standard profile's queues.
report::Driver_Counts driver_counts(const Host_Exports& m, bool full);

struct Replay_File {
    long long bytes = 0;
    long lines = 0;
};
// The file to replay, checked, and its size, for the progress line.
Replay_File replay_file_or_fail(const std::string& file);
// What the readers of a live receiver missed, when they missed anything.
void report_overwritten(const Host_Exports& m);
// What a replay says of a file with no sentence in it.
void no_sentence_message(const Host_Exports& m, const std::string& file);
// Tells what the driver made of a replay; 1 when the file held no sentence.
int replay_outcome(const Host_Exports& m, const std::string& file, bool full);
// The port to read, checked to be a serial device this process may use; with
// may_be_absent, a port not there yet is taken too (it is waited for).
std::string port_or_fail(const Options& o, bool may_be_absent = false);

// Single keys from a terminal, unechoed, while it lives; sleeps when stdin is no terminal.
class Keyboard {
public:
    Keyboard();
    ~Keyboard();
    // A key pressed within timeout_ms, or 0.
    char key(int timeout_ms);

private:
    termios saved_{};
    bool active_ = false;
};

#endif
