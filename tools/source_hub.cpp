/*
 * Turns the text of a source into running readers, one Source_Worker for a device path, and keeps
 * a pattern's readers in step with what the pattern matches. A plain place gets its reader as soon
 * as add accepts it; a pattern gets a Device_Watch whose descriptor joins epoll_, and the
 * service's loop then calls changed, which has follow end and start readers. start_reader looks at
 * best_ and views_ as it runs, so both must be set before the first source is added. Server
 * devices and view entries outlast their readers, so a receiver that comes back finds its own
 * again.
 */
#include "source_hub.h"

#include "host_run.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

// Splits on spaces and tabs, with quotes as in a shell but no backslash escapes: a 'b c'd gives
// the two words "a" and "b cd". False means a quote was left open; words then still holds what was
// read.
bool source_words(const std::string& given, std::vector<std::string>* words)
{
    words->clear();
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (char ch : given) {
        if (quote != 0) {
            // Inside quotes only the same kind of quote closes, so the other kind is an ordinary
            // character.
            if (ch == quote)
                quote = 0;
            else
                word += ch;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
            // Set by the quote itself, so that '' counts as an empty word instead of vanishing.
            in_word = true;
        } else if (ch == ' ' || ch == '\t') {
            if (in_word)
                words->push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += ch;
            in_word = true;
        }
    }
    if (in_word)
        words->push_back(word);
    return quote == 0;
}

Source_Hub::Source_Hub(Gpsd_Server& server) : server_(server)
{
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
}

Source_Hub::~Source_Hub()
{
    stop();
    if (epoll_ >= 0)
        close(epoll_);
}

bool Source_Hub::add(const std::string& given, std::string* why)
{
    std::vector<std::string> words;
    if (!source_words(given, &words)) {
        *why = "'" + given + "' has a quote that is not closed";
        return false;
    }
    if (words.empty() || words[0].empty() || words[0][0] == '-') {
        *why = "'" + given + "' names no place first (a port, a pattern or udp://, tcp://, tcp-listen://, gpsd://)";
        return false;
    }
    // Both forms are refused, "--port X" and "--port=X". The "=" is part of the prefix compared,
    // so a longer option that merely begins alike is not caught.
    for (const std::string& w : words)
        for (const char* own : {"--listen", "--report-gap", "--source", "--port", "--control"})
            if (w == own || w.rfind(std::string(own) + "=", 0) == 0) {
                *why = "'" + given + "': " + own + " is the service's own, not a source's";
                return false;
            }
    // Places are compared as written. The opposite case, a new pattern that matches a port already
    // read, is no error: follow passes over that port.
    for (const auto& s : sources_) {
        if (s->where == words[0]) {
            *why = "two sources name " + words[0] + ": each place is one source";
            return false;
        }
        // A port a pattern serves already is that one receiver.
        if (s->readers.count(words[0]) != 0) {
            *why = words[0] + " is served already, as a device of " + s->where;
            return false;
        }
    }
    // Read as the source's own process will read them: a mistake is said now.
    std::vector<std::string> check = {"nqx-vdd", "serve", "live", "--port"};
    check.insert(check.end(), words.begin(), words.end());
    // argv points into the strings of check, so check must not change until parse_options returns.
    std::vector<char*> argv;
    for (std::string& w : check)
        argv.push_back(w.data());
    Options own;
    std::string error;
    if (!parse_options(static_cast<int>(argv.size()), argv.data(), &own, &error)) {
        *why = "'" + given + "': " + error;
        return false;
    }
    // Nothing was touched up to here, so a refused request leaves the hub as it was.
    auto s = std::make_unique<Source>();
    s->where = words[0];
    s->options.assign(words.begin() + 1, words.end());
    s->receiver_commands = own.receiver_commands;
    if (!s->where.empty() && s->where.back() == '*') {
        s->watch = std::make_unique<Device_Watch>(s->where);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = s->watch->descriptor();
        epoll_ctl(epoll_, EPOLL_CTL_ADD, s->watch->descriptor(), &e);
        // Starts a reader for each device there now; with none there the source is still kept and
        // waits. s is not yet in sources_, and moving the pointer in later leaves the Source at
        // the same address.
        follow(*s);
    } else {
        start_reader(*s, s->where);
    }
    sources_.push_back(std::move(s));
    return true;
}

namespace {

// What feeds one thing only: a clock (a shared-memory unit, chrony's
// socket, a PPS device) or a caster's account.
constexpr const char* ONE_READERS_OPTIONS[] = {"--shm", "--chrony", "--pps", "--time-offset", "--time-settle",
                                               "--time-bound", "--network-time", "--ntrip", "--ntrip-credentials",
                                               "--ntrip-gga"};

// A pattern's device that has sent nothing parsed this long is left alone.
constexpr int PATTERN_GIVE_UP_SECONDS = 30;

// words without those options (and their values).
std::vector<std::string> without_one_readers_options(const std::vector<std::string>& words, bool* any)
{
    std::vector<std::string> kept;
    *any = false;
    // For example {"--shm", "2", "--unit"} keeps only "--unit": the name is dropped and ++i steps
    // over its value. "--shm=2" goes as a single word.
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        bool dropped = false;
        for (const char* name : ONE_READERS_OPTIONS) {
            if (w == name) {
                dropped = true;
                // A flag takes no value.
                if (std::string(name) != "--network-time")
                    ++i;
            } else if (w.rfind(std::string(name) + "=", 0) == 0) {
                dropped = true;
            }
        }
        *any |= dropped;
        if (!dropped)
            kept.push_back(w);
    }
    return kept;
}

}  // namespace

// The path as real_path gives it is the source's place, for the duplicate check and for remove
// alike. The options go to the reader unchecked, so the caller must build them right.
bool Source_Hub::add_replay(const std::string& file, const std::vector<std::string>& options, std::string* why)
{
    const std::string path = real_path(file);
    for (const auto& s : sources_)
        if (s->where == path) {
            *why = "two sources name " + path + ": each log is one source";
            return false;
        }
    auto s = std::make_unique<Source>();
    s->where = path;
    s->options = options;
    s->replay = true;
    start_reader(*s, path);
    sources_.push_back(std::move(s));
    return true;
}

// Builds the command line of one reader process, connects its reports to the server, the best view
// and the live views, and starts it. The callers check first that the path has no reader in this
// source.
void Source_Hub::start_reader(Source& s, const std::string& path)
{
    // A device that went and came back keeps its entry in the server, since end_reader only marks
    // it absent.
    long id = server_.device_of(path);
    if (id < 0) {
        gpsd::Device d;
        d.path = path;
        d.activated = gpsd::iso_now();
        d.present = false;  // until its reader says it is there
        id = static_cast<long>(server_.add_device(d));
    }
    Source_Worker::Settings settings;
    settings.name = path;
    settings.args = s.replay ? std::vector<std::string>{"serve", "replay", path}
                             : std::vector<std::string>{"serve", "live", "--port", path};
    // A pattern's second device feeds no clock and opens no caster the first
    // feeds: two receivers in one shared-memory unit would take turns.
    std::vector<std::string> options = s.options;
    // With /dev/ttyUSB* --shm 2, the first device started gets --shm 2 and is noted in one_reader;
    // a second one is started without it. A plain place starts one reader, which keeps every
    // option.
    if (!s.one_reader.empty()) {
        bool any = false;
        options = without_one_readers_options(s.options, &any);
        if (any)
            std::fprintf(stderr, "nqx-vdd: %s is served without %s's time and corrections, which %s has\n",
                         path.c_str(), s.where.c_str(), s.one_reader.c_str());
    } else {
        s.one_reader = path;
    }
    settings.args.insert(settings.args.end(), options.begin(), options.end());
    // A device that came of a pattern may be no receiver (a modem, a
    // console): read, and left alone when nothing a receiver sends comes.
    if (s.watch && std::find_if(options.begin(), options.end(), [](const std::string& w) {
                       return w.rfind("--give-up", 0) == 0;
                   }) == options.end()) {
        // Only a default: a --give-up among the source's own options, with its value apart or
        // after "=", stands instead.
        settings.args.push_back("--give-up");
        settings.args.push_back(std::to_string(PATTERN_GIVE_UP_SECONDS));
    }
    settings.receiver_commands = s.receiver_commands;
    // The callback keeps a bare pointer, so the Best_View must outlive the readers.
    if (best_ != nullptr)
        settings.epoch_seen = [best = best_](const std::string& device, const Epoch_Lines& lines) {
            best->epoch(device, lines);
        };
    if (views_ != nullptr) {
        // Made once for a path and used again by later readers, so add_device is not called twice
        // for the same device. The callbacks hold the bare address of the Shown, which stays put
        // because the map owns it through a pointer.
        std::unique_ptr<Shown>& shown = shown_[path];
        if (!shown) {
            shown = std::make_unique<Shown>();
            bool unit = std::find(options.begin(), options.end(), "--unit") != options.end();
            Shown* at = shown.get();
            shown->records = &views_->add_device(path, unit, [at] {
                live::Device_Status d;
                Annotated_Lock hold(at->lock);
                d.counts = at->status.counts;
                d.time = at->status.time;
                d.time_known = at->status.time_known != 0;
                // Absent until a reader has reported a first status, whatever the untouched status
                // holds.
                d.present = at->told && at->status.present != 0;
                return d;
            });
        }
        settings.records = shown->records;
        Shown* at = shown.get();
        settings.status_seen = [at, views = views_](const hub::Source_Status& s) {
            {
                // Held only for the copy and let go before nudge, because the views' callback
                // takes the same lock to read the status.
                Annotated_Lock hold(at->lock);
                at->status = s;
                at->told = true;
            }
            views->nudge();
        };
    }
    auto reader = std::make_unique<Source_Worker>(settings, server_.device(static_cast<size_t>(id)));
    reader->start();
    s.readers[path] = std::move(reader);
}

// path must not refer to the key inside s.readers: the erase destroys that key and path is used
// after it. That is why follow and remove pass copies.
void Source_Hub::end_reader(Source& s, const std::string& path)
{
    auto at = s.readers.find(path);
    if (at == s.readers.end())
        return;
    // The reader is stopped and destroyed before the device is marked absent, so no late report of
    // its can mark it present again.
    at->second->stop();
    s.readers.erase(at);
    // The next device to come takes them.
    if (s.one_reader == path)
        s.one_reader.clear();
    long id = server_.device_of(path);
    if (id >= 0)
        server_.device(static_cast<size_t>(id)).set_present(false);
}

void Source_Hub::follow(Source& s)
{
    std::vector<std::string> there = s.watch->matches();
    // A link of the pattern may name a device another source reads (its
    // /dev/ttyUSB0 beside /dev/gps0): it is the one receiver, read once.
    std::vector<std::string> gone;
    // Gathered first, since end_reader erases from the map this loop walks.
    for (const auto& [path, reader] : s.readers)
        if (std::find(there.begin(), there.end(), path) == there.end())
            gone.push_back(path);
    // Departures come before arrivals: if ttyUSB0 is replaced by ttyUSB1 in one pass, one_reader
    // is already free and ttyUSB1 gets the clock and caster options.
    for (const std::string& path : gone) {
        std::fprintf(stderr, "nqx-vdd: %s went: its reader ends\n", path.c_str());
        end_reader(s, path);
    }
    for (const std::string& path : there) {
        if (s.readers.count(path) != 0)
            continue;
        // A path passed over here is not remembered; it is tried again at the next follow, and
        // served once the other source has let it go.
        bool elsewhere = std::any_of(sources_.begin(), sources_.end(), [&](const auto& other) {
            return other.get() != &s && other->readers.count(path) != 0;
        });
        if (elsewhere)
            continue;
        std::fprintf(stderr, "nqx-vdd: %s came: served\n", path.c_str());
        start_reader(s, path);
    }
}

void Source_Hub::changed()
{
    epoll_event events[16];
    // Does not wait, and which descriptors were ready does not matter: every pattern is looked at
    // below, also those that can raise no event.
    epoll_wait(epoll_, events, 16, 0);
    for (auto& s : sources_) {
        if (!s->watch)
            continue;
        // Drained before follow asks for the matches, so a change that lands in between wakes the
        // loop again instead of being lost.
        s->watch->drain();
        follow(*s);
    }
}

// where must be the place as the source was added. One device of a pattern cannot be removed by
// its own path, only the whole pattern.
bool Source_Hub::remove(const std::string& where, std::string* why)
{
    auto at = std::find_if(sources_.begin(), sources_.end(), [&](const auto& s) { return s->where == where; });
    if (at == sources_.end()) {
        *why = "no source is " + where;
        return false;
    }
    std::vector<std::string> paths;
    for (const auto& [path, reader] : (*at)->readers)
        paths.push_back(path);
    for (const std::string& path : paths)
        end_reader(**at, path);
    // Taken out of epoll_ while the watch still exists; the erase below destroys it.
    if ((*at)->watch)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, (*at)->watch->descriptor(), nullptr);
    sources_.erase(at);
    return true;
}

// True when some pattern's watch has no descriptor to wake the loop. serve_sources then wakes
// every 1000 ms and calls changed regardless.
bool Source_Hub::unwatched() const
{
    return std::any_of(sources_.begin(), sources_.end(), [](const auto& s) { return s->watch && s->watch->fd() < 0; });
}

// A pattern is one place, however many devices it serves, even none.
std::vector<std::string> Source_Hub::places() const
{
    std::vector<std::string> all;
    for (const auto& s : sources_)
        all.push_back(s->where);
    return all;
}

// The readers stay in their maps. serve_sources calls this and the destructor calls it again, so a
// worker's stop has to bear a second call.
void Source_Hub::stop()
{
    for (auto& s : sources_)
        for (auto& [path, reader] : s->readers)
            reader->stop();
}
