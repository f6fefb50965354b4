// The sources of a service that serves several, and their readers: a source
// on one place (a port, a network source) has one; a pattern ('/dev/gps*')
// has one for each device of it that is there, started as it comes and
// ended as it goes. Sources are added and removed while clients are served.
#ifndef SOURCE_HUB_H
#define SOURCE_HUB_H

#include "best_view.h"
#include "device_watch.h"
#include "gpsd_server.h"
#include "views.h"
#include "source_worker.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class Source_Hub {
public:
    explicit Source_Hub(Gpsd_Server& server);
    ~Source_Hub();
    Source_Hub(const Source_Hub&) = delete;
    Source_Hub& operator=(const Source_Hub&) = delete;

    // A source: "WHERE [OPTION...]", its place and its own options of serve
    // live. False with the reason when it cannot be one (its options, a
    // place already served); nothing changes then.
    bool add(const std::string& given, std::string* why);
    // A log played as a source (serve replay's options: --interval, --loop).
    bool add_replay(const std::string& file, const std::vector<std::string>& options, std::string* why);
    // Ends a source (a pattern's: each of its devices); false when none is WHERE.
    bool remove(const std::string& where, std::string* why);
    // The places of the sources, as given.
    std::vector<std::string> places() const;

    // Readable when a pattern's folder changed: then changed() starts and
    // ends their readers.
    int fd() const { return epoll_; }
    void changed();
    // A pattern whose folder is not there yet, which cannot be watched:
    // changed() is to be called now and then (each second).
    bool unwatched() const;
    // Ends every reader.
    void stop();
    // Each reader started from now on hands its epochs to best too.
    void follow_best(Best_View* best) { best_ = best; }
    // Each reader started from now on is shown by views too (each device
    // added to them once, the first time it is read).
    void show_on(live::Views* views) { views_ = views; }

private:
    struct Source {
        std::string where;
        std::vector<std::string> options;  // after the place
        bool receiver_commands = false;
        bool replay = false;  // a log, not a place
        std::unique_ptr<Device_Watch> watch;  // a pattern's
        // Its readers by device path: one, or a pattern's each.
        std::map<std::string, std::unique_ptr<Source_Worker>> readers;
        // The reader given the options that feed one thing only (a clock, a
        // caster's account): the first started while none has them.
        std::string one_reader;
    };
    // Starts the reader of path (a device, or the source's place).
    void start_reader(Source& s, const std::string& path);
    void end_reader(Source& s, const std::string& path);
    // Starts a pattern's readers for the devices that came, ends those of the ones gone.
    void follow(Source& s);

    Gpsd_Server& server_;
    std::vector<std::unique_ptr<Source>> sources_;
    int epoll_ = -1;
    Best_View* best_ = nullptr;
    live::Views* views_ = nullptr;
    // Each device shown: where its records go, and its source's latest status.
    struct Shown {
        Report_Sink* records = nullptr;
        Annotated_Mutex lock;
        hub::Source_Status status NQX_GUARDED_BY(lock){};
        bool told NQX_GUARDED_BY(lock) = false;
    };
    std::map<std::string, std::unique_ptr<Shown>> shown_;
};

// A source's words: its place, then its options; quotes ('...', "...") keep
// spaces in one word. Nothing else is expanded. False when a quote is not closed.
bool source_words(const std::string& given, std::vector<std::string>* words);

#endif
