/*
 * Turns the records of several receivers into ready-made page text and a state summary for each.
 * Reader threads put copies into a device's bounded queue and wake the board's thread, which in
 * each cycle swaps the queue out, feeds two staggered windows, renders the older one and publishes
 * the result under the board's lock. Viewers wait in page() for a version newer than the one they
 * hold. Three kinds of lock split the work: one for each queue, one for the wake-up flag, and the
 * board's own for the device list and what was published. Windows and running state have no lock,
 * since only the board's thread touches them.
 */
#include "live_board.h"

#include "run_figures.h"

#include <cmath>
#include <cstring>
#include <variant>

namespace live {

namespace {

using Clock = std::chrono::steady_clock;

// Owns its copy of the sky, so the record can be moved but not copied.
struct Full_Epoch {
    GPS_Full_Fix fix;
    std::unique_ptr<GPS_Sky> sky;  // null when the epoch brought none
};
struct Firmware {
    std::string version;
};
using Record = std::variant<Full_Epoch, GPS_Integrity, GPS_Fix_Record, GSV_Record, Firmware>;

// The time is that of queueing, not of the cycle that takes it, so window turns and the time to
// first fix do not depend on when the board's thread ran.
struct Queued {
    Record record;
    Clock::time_point at;
};

double seconds_of_ns(int64_t ns)
{
    return static_cast<double>(ns) / 1e9;
}

}  // namespace

report::Driver_Counts counts_since(const report::Driver_Counts& now, const report::Driver_Counts& then)
{
    // Counters are unsigned: 5 less 7 gives 0 here instead of wrapping to a huge number.
    auto less = [](uint64_t a, uint64_t b) { return a >= b ? a - b : 0; };
    // Starting from a copy of now keeps whatever is not subtracted below, such as the sentence
    // names and their number.
    report::Driver_Counts d = now;
    d.lines.sentences_parsed = less(now.lines.sentences_parsed, then.lines.sentences_parsed);
    d.lines.lines_rejected = less(now.lines.lines_rejected, then.lines.lines_rejected);
    d.lines.lines_other = less(now.lines.lines_other, then.lines.lines_other);
    d.lines.fixes_published = less(now.lines.fixes_published, then.lines.fixes_published);
    d.lines.fixes_overwritten = less(now.lines.fixes_overwritten, then.lines.fixes_overwritten);
    d.lines.sensor_published = less(now.lines.sensor_published, then.lines.sensor_published);
    d.lines.sensor_overwritten = less(now.lines.sensor_overwritten, then.lines.sensor_overwritten);
    NQX_VDD_Sentence_Counts& s = d.sentences;
    const NQX_VDD_Sentence_Counts& t = then.sentences;
    s.refused_frame = less(s.refused_frame, t.refused_frame);
    s.refused_checksum = less(s.refused_checksum, t.refused_checksum);
    s.refused_fields = less(s.refused_fields, t.refused_fields);
    s.lines_other = less(s.lines_other, t.lines_other);
    s.other_names = less(s.other_names, t.other_names);
    // Names keep their places once taken, but are looked up by name all the same.
    for (uint32_t i = 0; i < s.name_count && i < NQX_VDD_SENTENCE_NAMES; ++i)
        for (uint32_t j = 0; j < t.name_count && j < NQX_VDD_SENTENCE_NAMES; ++j)
            if (std::strncmp(s.names[i].name, t.names[j].name, sizeof s.names[i].name) == 0) {
                // A name that then did not have finds no match and keeps its full count, as all of
                // it came since.
                s.names[i].count = less(s.names[i].count, t.names[j].count);
                break;
            }
    d.overwritten = less(now.overwritten, then.overwritten);
    d.frames_ubx = less(now.frames_ubx, then.frames_ubx);
    d.frames_rtcm3 = less(now.frames_rtcm3, then.frames_rtcm3);
    return d;
}

// One receiver's queue, windows and state. Reader threads enter through the sink methods, which
// touch only the queue and its drop counter; take() comes first on the board's thread, then
// page_text() and state(), which rely on what it left.
class Board::Device final : public Report_Sink {
public:
    Device(std::string name, bool unit_profile, Status status, size_t queue_limit, std::function<void()> wake)
        : name_(std::move(name)), unit_profile_(unit_profile), status_(std::move(status)), queue_limit_(queue_limit),
          wake_(std::move(wake))
    {
    }

    // The readers' side: copies queued, nothing else.
    void epoch(const GPS_Full_Fix& fix, const GPS_Sky* sky) override
    {
        // The copy is made before put() takes the queue's lock, so the lock is held only for the
        // move.
        Full_Epoch e{fix, nullptr};
        if (sky != nullptr)
            e.sky = std::make_unique<GPS_Sky>(*sky);
        put(std::move(e));
    }
    void integrity(const GPS_Integrity& state) override { put(state); }
    void fix(const GPS_Fix_Record& r) override { put(r); }
    void satellites(const GSV_Record& v) override { put(v); }
    void firmware(const std::string& version) override { put(Firmware{version}); }
    // Sensor and antenna reports are not shown, so they take no room in the queue and cause no
    // cycle.
    void sensor(const Sensor_Record&) override {}
    void antenna(int32_t) override {}

    // The board's side, on its thread only: true when something new came.
    bool take(const Settings& settings, Clock::time_point now)
    {
        // Swapping with an empty vector holds the lock for a moment only; the readers fill a fresh
        // queue while this batch is worked through.
        std::vector<Queued> taken;
        {
            Annotated_Lock hold(queue_lock_);
            taken.swap(queue_);
        }
        Device_Status status = status_ ? status_() : Device_Status{};
        status_now_ = status;
        // The first window counts from the driver's start, as a report does.
        if (windows_[0].log == nullptr) {
            begin(windows_[0], now, report::Driver_Counts{});
            // Must follow begin(), which clears the flag.
            windows_[0].from_start = true;
        }
        bool epochs = false;
        for (Queued& q : taken) {
            if (std::holds_alternative<Full_Epoch>(q.record) || std::holds_alternative<GPS_Fix_Record>(q.record)) {
                // Windows turn before the record is fed, so the epoch that finds a window full
                // becomes the first of the new one. Only epochs turn them: a silent receiver keeps
                // its last window on the page.
                turn_windows(settings, q.at, status.counts);
                epochs = true;
            }
            for (Window& w : windows_)
                if (w.log != nullptr)
                    feed(w, q);
            // Comes after the feeding, because note() reads the epoch back from the newest
            // window's log.
            note(q);
        }
        // Integrity, satellite and firmware records alone make no new page; they show with the
        // next epoch, nudge or change of presence.
        bool changed = epochs || nudged.exchange(false) || status.present != present_;
        present_ = status.present;
        return changed;
    }

    // The page of the older window, and the state now (the board's thread).
    std::string page_text() const
    {
        // Needs an earlier take(), which begins the first window; until then there is no log to
        // read.
        const Window& w = shown();
        report::Figures figures = report::compute(w.log->epochs());
        // The time to first fix is the service's, not the window's: a window
        // begun during fixes would say 0 s. The window begun with the service
        // may say longer by the receiver's own times: epochs the line's buffer
        // held before the port was read arrive together with the first fix.
        if (!(w.from_start && figures.ttff_s > first_fix_s_))
            figures.ttff_s = first_fix_s_;
        figures.ttff_from_first_line = false;
        report::Page_Source source{name_, unit_profile_ ? "unit" : "standard", w.log->firmware_version()};
        // Drawn afresh each second: no finer view for a zoom the next update would undo.
        nlohmann::ordered_json data =
            report::page_data(*w.log, figures, counts_since(status_now_.counts, w.counts_at_start), source, false);
        // No indentation keeps the text on one line, as the event stream's single data line needs.
        // Invalid UTF-8 is replaced, where the default handler would throw.
        return data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    Device_State state() const
    {
        Device_State s = state_;
        s.present = present_;
        s.counts = status_now_.counts;
        s.time_known = status_now_.time_known;
        if (status_now_.time_known) {
            const NQX_VDD_Time_State& t = status_now_.time;
            s.time_offset_s = seconds_of_ns(t.delay_ns);
            // Without a measured delay a jitter of 0 would read as a perfect one, so it stays
            // unknown.
            s.time_jitter_s = t.delays_measured > 0 ? seconds_of_ns(t.jitter_ns) : report::UNKNOWN;
            s.time_samples = t.samples;
            s.time_held = t.held;
        }
        s.records_dropped = dropped_.load();
        return s;
    }
    const std::string& name() const { return name_; }

    // Set by nudge() on other threads and taken here without the board's lock, hence atomic.
    std::atomic<bool> nudged{false};
    // What the board made of it last (under the board's lock).
    std::shared_ptr<const std::string> page;
    // Grows by one with each page; 0 means none was made yet, so a viewer that asks for newer than
    // 0 gets the first.
    uint64_t version = 0;
    Device_State made_state;

private:
    struct Window {
        std::unique_ptr<report::Run_Log> log;
        Clock::time_point started;
        size_t epochs = 0;
        report::Driver_Counts counts_at_start;
        bool from_start = false;  // begun with the service
    };

    template <class R>
    void put(R&& record)
    {
        bool first;
        {
            Annotated_Lock hold(queue_lock_);
            // When full, the new record is dropped and counted, and the reader goes on without
            // waiting.
            if (queue_.size() >= queue_limit_) {
                dropped_.fetch_add(1);
                return;
            }
            // Only the record that finds the queue empty wakes the board. Later ones go with the
            // same swap, after which the queue is empty and the next record wakes it again.
            first = queue_.empty();
            // The clock is read under the lock, so times in the queue never run backwards.
            queue_.push_back({Record(std::forward<R>(record)), Clock::now()});
        }
        // One wake-up a cycle, not one a record.
        if (first)
            wake_();
    }

    void begin(Window& w, Clock::time_point at, const report::Driver_Counts& counts)
    {
        w.log = std::make_unique<report::Run_Log>(unit_profile_ ? 480 : 0);
        w.started = at;
        w.epochs = 0;
        w.from_start = false;
        w.counts_at_start = counts;
        // A fresh log knows no firmware, and the receiver may not repeat it, so the last version
        // heard is handed on.
        if (!firmware_.empty())
            w.log->firmware(firmware_);
    }
    // A window that spans a whole one begins again; the second begins half
    // a window after the first.
    void turn_windows(const Settings& settings, Clock::time_point at, const report::Driver_Counts& counts)
    {
        // With window_epochs 4, the second window begins at epoch 3, when the first holds 2. At
        // epoch 5 the first holds 4 and begins again, and at epoch 7 the second does. From then on
        // they stay half a window apart.
        auto spans = [&](const Window& w, double share) {
            if (settings.window_epochs > 0)
                return static_cast<double>(w.epochs) >= share * static_cast<double>(settings.window_epochs);
            // Multiplying by the share gives a duration in floating point, which is cast back to
            // the clock's own ticks for the comparison.
            return at - w.started >= std::chrono::duration_cast<Clock::duration>(settings.window * share);
        };
        for (Window& w : windows_)
            if (w.log != nullptr && spans(w, 1.0))
                begin(w, at, counts);
        if (windows_[1].log == nullptr && spans(windows_[0], 0.5))
            begin(windows_[1], at, counts);
    }
    const Window& shown() const
    {
        if (windows_[1].log == nullptr)
            return windows_[0];
        // The earlier start wins. When both starts fall on the same tick, the window with more
        // epochs is the older; a full tie goes to the first.
        return windows_[1].started < windows_[0].started ||
                       (windows_[1].started == windows_[0].started && windows_[1].epochs > windows_[0].epochs)
                   ? windows_[1]
                   : windows_[0];
    }
    void feed(Window& w, const Queued& q)
    {
        report::Run_Log& log = *w.log;
        if (const Full_Epoch* e = std::get_if<Full_Epoch>(&q.record)) {
            log.epoch(e->fix, e->sky.get());
            // Counted for both kinds of epoch record. The count decides turns when windows are
            // measured in epochs, and breaks ties in shown().
            ++w.epochs;
        } else if (const GPS_Integrity* i = std::get_if<GPS_Integrity>(&q.record)) {
            log.integrity(*i);
        } else if (const GPS_Fix_Record* r = std::get_if<GPS_Fix_Record>(&q.record)) {
            log.fix(*r);
            ++w.epochs;
        } else if (const GSV_Record* v = std::get_if<GSV_Record>(&q.record)) {
            log.satellites(*v);
        } else if (const Firmware* f = std::get_if<Firmware>(&q.record)) {
            log.firmware(f->version);
        }
    }
    // The state now, from the newest records.
    void note(const Queued& q)
    {
        if (const Firmware* f = std::get_if<Firmware>(&q.record))
            firmware_ = f->version;
        // The time to first fix runs from the first record of any kind, by arrival, not from the
        // first epoch.
        if (!started_) {
            started_ = true;
            first_at_ = q.at;
        }
        if (const GPS_Integrity* i = std::get_if<GPS_Integrity>(&q.record)) {
            state_.integrity = i->level;
            return;
        }
        const Full_Epoch* e = std::get_if<Full_Epoch>(&q.record);
        const GPS_Fix_Record* r = std::get_if<GPS_Fix_Record>(&q.record);
        if (e == nullptr && r == nullptr)
            return;
        // The newest window's last epoch is this one, in the report's terms.
        const Window& newest = windows_[1].log != nullptr && windows_[1].started > windows_[0].started ? windows_[1]
                                                                                                        : windows_[0];
        // Counted before the check below, so an epoch still waiting in the log counts too.
        ++state_.epochs;
        // The unit's record waits in the log for the view that follows it.
        if (newest.log->epochs().empty())
            return;
        const report::Epoch& x = newest.log->epochs().back();
        state_.name = name_;
        state_.time_ms = x.time_ms;
        state_.fix = x.fix;
        state_.latitude = x.latitude;
        state_.longitude = x.longitude;
        state_.altitude = x.altitude;
        state_.speed = x.speed;
        state_.hdop = x.hdop;
        state_.pdop = x.pdop;
        state_.error_horizontal = x.error_horizontal;
        state_.error_vertical = x.error_vertical;
        state_.correction_age = x.correction_age;
        state_.seen = x.seen;
        state_.used = x.used;
        // The unit's fix type is a character: '3' becomes 3, and anything outside '1' to '3'
        // becomes 0, unknown.
        state_.mode = e != nullptr ? e->fix.mode : r->fix_type >= '1' && r->fix_type <= '3' ? r->fix_type - '0' : 0;
        // Taken once: the value is NaN only until the first epoch with a fix.
        if (x.fix != report::Fix_Class::none && std::isnan(first_fix_s_))
            first_fix_s_ = std::chrono::duration<double>(q.at - first_at_).count();
        // An epoch without a sky leaves the figures of the last one standing.
        if (e != nullptr && e->sky != nullptr) {
            // C/N0 of the satellites heard.
            double sum = 0, lo = report::UNKNOWN, hi = report::UNKNOWN;
            unsigned n = 0;
            // Bounded by the array's capacity as well, so a larger count cannot read past its end.
            for (uint16_t k = 0; k < e->sky->count && k < GPS_SKY_CAPACITY; ++k) {
                double c = e->sky->satellites[k].snr;
                // A satellite without a signal strength is not heard. Strengths 40, 0 and 30 give
                // 2 heard, mean 35, lowest 30, highest 40.
                if (c <= 0)
                    continue;
                sum += c;
                // The first value replaces the NaN outright, since std::min would keep a NaN given
                // first.
                lo = n == 0 ? c : std::min(lo, c);
                hi = n == 0 ? c : std::max(hi, c);
                ++n;
            }
            state_.heard = n;
            state_.cn0_mean = n > 0 ? sum / n : report::UNKNOWN;
            state_.cn0_min = lo;
            state_.cn0_max = hi;
        }
    }

    const std::string name_;
    const bool unit_profile_;
    const Status status_;
    const size_t queue_limit_;
    const std::function<void()> wake_;
    Annotated_Mutex queue_lock_;
    std::vector<Queued> queue_ NQX_GUARDED_BY(queue_lock_);
    std::atomic<uint64_t> dropped_{0};
    // The board's thread's own.
    Window windows_[2];
    Device_State state_;
    Device_Status status_now_;
    // Starts false, so the first take() of a present device counts as a change and makes a page
    // even without epochs.
    bool present_ = false;
    std::string firmware_;
    bool started_ = false;
    Clock::time_point first_at_;
    double first_fix_s_ = report::UNKNOWN;
};

Board::Board(Settings settings) : settings_(settings) {}

Board::~Board()
{
    stop();
}

Report_Sink& Board::add_device(const std::string& name, bool unit_profile, Status status)
{
    Annotated_Lock hold(lock_);
    // Devices are held by pointer and never removed, so the sink returned stays valid when the
    // vector grows.
    devices_.push_back(
        std::make_unique<Device>(name, unit_profile, std::move(status), settings_.queue_limit, [this] { wake_up(); }));
    return *devices_.back();
}

void Board::start()
{
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "nqx-live");
        run();
    });
}

void Board::stop()
{
    {
        // Set under the lock, so run() cannot check the flag, miss the notice and then sleep.
        Annotated_Lock hold(wake_lock_);
        stopping_.store(true);
    }
    wake_.notify_all();
    {
        // Taken and released for the same reason: a viewer in page() has either yet to check the
        // flag or is already waiting when the notice goes out.
        Annotated_Lock hold(lock_);
    }
    changed_.notify_all();
    // The check lets the destructor call stop() again after an explicit one, or without any
    // start().
    if (thread_.joinable())
        thread_.join();
}

void Board::run()
{
    Clock::time_point last{};
    for (;;) {
        {
            Annotated_Lock hold(wake_lock_);
            // The flag, not the notice, carries the wake-up, so one sent before the thread sleeps,
            // or before start(), is not lost.
            while (!stopping_.load() && !pending_)
                annotated_wait(wake_, wake_lock_);
            // At most one cycle an interval: what comes meanwhile waits for it.
            while (!stopping_.load() && Clock::now() < last + settings_.interval)
                annotated_wait_until(wake_, wake_lock_, last + settings_.interval);
            // Cleared only after the interval has passed. With 1000 ms and a cycle at 0, wake-ups
            // at 200 and 700 share the cycle at 1000. One that comes after the clearing sets the
            // flag again, so its record is not left behind.
            pending_ = false;
        }
        if (stopping_.load())
            return;
        last = Clock::now();
        cycle();
    }
}

void Board::wake_up()
{
    {
        Annotated_Lock hold(wake_lock_);
        pending_ = true;
    }
    wake_.notify_all();
}

void Board::nudge()
{
    {
        Annotated_Lock hold(lock_);
        // The flags are set before the wake-up, so the cycle it causes finds them.
        for (auto& d : devices_)
            d->nudged.store(true);
    }
    wake_up();
}

void Board::cycle()
{
    // The list is copied so that devices can be added during a cycle; the pointers stay good
    // because none is ever removed.
    std::vector<Device*> devices;
    {
        Annotated_Lock hold(lock_);
        for (auto& d : devices_)
            devices.push_back(d.get());
    }
    bool any = false;
    Clock::time_point now = Clock::now();
    for (Device* d : devices) {
        // Made without the lock: the pages being read stay readable meanwhile.
        if (!d->take(settings_, now))
            continue;
        auto page = std::make_shared<const std::string>(d->page_text());
        Device_State state = d->state();
        Annotated_Lock hold(lock_);
        // Page, version and state change under one hold of the lock, so readers see them match. A
        // viewer still sending the old page keeps it alive through its own pointer.
        d->page = std::move(page);
        ++d->version;
        d->made_state = std::move(state);
        any = true;
    }
    if (!any)
        return;
    std::function<void()> told;
    {
        Annotated_Lock hold(lock_);
        // Copied out and called without the lock, so the callback may itself call states() or
        // on_update().
        told = update_told_;
    }
    changed_.notify_all();
    if (told)
        told();
}

size_t Board::device_count() const
{
    Annotated_Lock hold(lock_);
    return devices_.size();
}

std::vector<std::string> Board::device_names() const
{
    Annotated_Lock hold(lock_);
    std::vector<std::string> names;
    for (const auto& d : devices_)
        names.push_back(d->name());
    return names;
}

std::shared_ptr<const std::string> Board::page(size_t k, uint64_t after, std::chrono::milliseconds wait,
                                               uint64_t* version) const
{
    // Fixed once, so notices about other devices do not prolong the wait.
    auto deadline = Clock::now() + wait;
    Annotated_Lock hold(lock_);
    for (;;) {
        // An unknown k is not refused: it waits like a device without a page, and is served if one
        // is added in time.
        if (k < devices_.size() && devices_[k]->version > after && devices_[k]->page) {
            *version = devices_[k]->version;
            return devices_[k]->page;
        }
        // On null, version is left untouched, and the caller asks again with the same after.
        if (stopping_.load() || annotated_wait_until(changed_, lock_, deadline) == std::cv_status::timeout)
            return nullptr;
    }
}

std::vector<Device_State> Board::states() const
{
    Annotated_Lock hold(lock_);
    std::vector<Device_State> states;
    for (const auto& d : devices_) {
        states.push_back(d->made_state);
        // The made state has no name until a first epoch was noted, so it is filled in here.
        states.back().name = d->name();
    }
    return states;
}

void Board::on_update(std::function<void()> told)
{
    Annotated_Lock hold(lock_);
    // Replaces any earlier callback; an empty one turns the notices off.
    update_told_ = std::move(told);
}

}  // namespace live
