// One source of a service that serves several: a process of its own (this
// program's serve for that one source, hub_link.h on its side), whose reports
// the hub hands to its device of the gpsd server. A source that floods,
// hangs, crashes or vanishes costs only its own process; one that ends is
// started again, later each time it ends at once.
#ifndef SOURCE_WORKER_H
#define SOURCE_WORKER_H

#include "device_reports.h"
#include "hub_messages.h"
#include "report_sink.h"
#include "receiver_writer.h"
#include "stoppable_thread.h"

#include "annotated_mutex.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class Source_Worker {
public:
    struct Settings {
        std::string name;                // how the source is named in lines on stderr
        std::vector<std::string> args;   // the source's serve command, after the program
        bool receiver_commands = false;  // its clients may write to its receiver
        // Each epoch with a TPV as it arrives, on the reader's thread, before
        // it is served.
        std::function<void(const std::string& device, const Epoch_Lines& lines)> epoch_seen;
        // The driver's records of the source, for the hub's live views, and
        // its status beside them; null: not asked of the source.
        Report_Sink* records = nullptr;
        std::function<void(const hub::Source_Status&)> status_seen;
        // Between two starts of a source that ended at once: from the first,
        // doubling up to the last.
        std::chrono::milliseconds first_restart{1000};
        std::chrono::milliseconds last_restart{30000};
    };
    Source_Worker(Settings settings, Device_Reports& out);
    ~Source_Worker();
    Source_Worker(const Source_Worker&) = delete;
    Source_Worker& operator=(const Source_Worker&) = delete;

    // Starts the process, and keeps it running until stop().
    void start();
    // Ends the process (SIGTERM; SIGKILL after patience) and waits for it.
    void stop(std::chrono::milliseconds patience = std::chrono::milliseconds(5000));

private:
    bool spawn() NQX_EXCLUDES(lock_);
    void run();
    // Hands one message of the source to the device.
    void relay(const char* message, size_t size);
    // Writes the source's stderr lines, each named after it.
    void relay_lines(std::string& pending, const char* bytes, size_t size);
    void tell(const std::string& message) NQX_EXCLUDES(lock_);
    // The watches of the hub's clients, told again to a source started anew.
    void tell_watches() NQX_EXCLUDES(lock_);

    const Settings settings_;
    Device_Reports& out_;
    std::unique_ptr<Receiver_Writer> writer_;
    Stoppable_Thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> sentences_{false}, timing_{false}, integrity_{false};
    Annotated_Mutex lock_;
    pid_t pid_ NQX_GUARDED_BY(lock_) = -1;
    int link_ NQX_GUARDED_BY(lock_) = -1;  // the hub's end of the pair
    int errors_ = -1;  // the source's stderr, read by run()
};

#endif
