#include "time_service.h"

#include "civil_time.h"
#include "gps_dates.h"

#include <sys/timex.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int64_t NS_PER_MS = 1'000'000;
constexpr int64_t NS_PER_S = 1'000'000'000;
constexpr int64_t NS_PER_DAY = 86400 * NS_PER_S;
// Drift allowed between the receiver's time and the monotonic clock across a
// gap: far above any oscillator's.
constexpr int64_t STEP_TOLERANCE_PER_NS = 10'000;  // 100 ppm

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

Time_Service::Clock_Status Time_Service::kernel_clock()
{
    timex tx{};
    int state = adjtimex(&tx);
    Clock_Status c;
    c.synchronised = state >= 0 && state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
    c.max_error_ns = static_cast<int64_t>(tx.maxerror) * 1000;  // the kernel keeps microseconds
    return c;
}

Time_Service::Time_Service(Clock_Check clock, int64_t build_utc_s)
{
    Annotated_Lock hold(lock_);
    clock_ = clock;
    build_utc_s_ = build_utc_s != 0 ? build_utc_s : gps_dates::BUILD_UTC_S;
}

bool Time_Service::Timeline::follows(int64_t offset, int64_t monotonic) const
{
    int64_t gap = monotonic - at_monotonic_ns;
    return known && gap > 0 && std::llabs(offset - offset_ns) <= STEP_TOLERANCE_NS + gap / STEP_TOLERANCE_PER_NS;
}

int64_t Time_Service::leap_midnight_near(int64_t utc_ns)
{
    // Leap seconds fall at the end of a UTC month; the announced one wherever
    // the receiver put it.
    int64_t midnight = floor_div(utc_ns + NS_PER_DAY / 2, NS_PER_DAY) * NS_PER_DAY;
    if (std::llabs(utc_ns - midnight) > LEAP_WINDOW_NS)
        return 0;
    if (leap_event_utc_s_ != 0 && leap_event_utc_s_ * NS_PER_S == midnight)
        return midnight;
    return civil_time::civil_from_days(midnight / NS_PER_DAY).day == 1 ? midnight : 0;
}

uint8_t Time_Service::timeline_quality(int64_t utc_ns, int64_t offset, int64_t monotonic)
{
    if (!trusted_.known) {
        // After a start: steps in a row that agree.
        consistent_steps_ = last_.follows(offset, monotonic) ? consistent_steps_ + 1 : 0;
        last_ = {true, offset, monotonic};
        if (consistent_steps_ < TRUSTED_AFTER_STEPS)
            return GPS_TIME_HELD;
        trusted_ = last_;
        return GPS_TIME_GOOD;
    }
    if (trusted_.follows(offset, monotonic)) {
        trusted_ = {true, offset, monotonic};
        pending_ = Timeline();
        return GPS_TIME_GOOD;
    }
    int64_t step = offset - trusted_.offset_ns;
    bool one_second = std::llabs(std::llabs(step) - NS_PER_S) <= STEP_TOLERANCE_NS;
    if (int64_t midnight = one_second ? leap_midnight_near(utc_ns) : 0; midnight != 0) {
        // Inserted: the second before midnight comes twice; only what follows
        // it is on the new timeline. Deleted: midnight comes a second early.
        if (utc_ns < midnight)
            return GPS_TIME_LEAP_SECOND;
        trusted_ = {true, offset, monotonic};
        pending_ = Timeline();
        ++checks_.leaps;
        if (leap_event_utc_s_ * NS_PER_S == midnight) {
            leap_event_utc_s_ = 0;
            leap_change_ = 0;
        }
        return GPS_TIME_GOOD;
    }
    // A jump: fed once the new timeline has held long enough.
    if (pending_.follows(offset, monotonic)) {
        pending_ = {true, offset, monotonic};
        if (monotonic - pending_since_ns_ < settle_ns_)
            return GPS_TIME_JUMPED;
        trusted_ = pending_;
        pending_ = Timeline();
        ++checks_.jumps_taken;
        return GPS_TIME_GOOD;
    }
    pending_ = {true, offset, monotonic};
    pending_since_ns_ = monotonic;
    ++checks_.jumps;
    return GPS_TIME_JUMPED;
}

uint8_t Time_Service::quality_of(const GPS_Full_Fix& fix, int64_t utc_ns, const NQX_OS::Time_Stamp& arrival)
{
    bool fixed = fix.mode >= GPS_MODE_2D && fix.status != GPS_STATUS_NO_FIX && fix.status != GPS_STATUS_MANUAL &&
                 fix.status != GPS_STATUS_SIMULATED;
    if (!fixed)
        return GPS_TIME_NO_FIX;
    if ((fix.known & GPS_FULL_FIX_HAS_DATE) == 0 || utc_ns / NS_PER_S < build_utc_s_)
        return GPS_TIME_NO_DATE;
    if (fix.time_flags & GPS_FULL_FIX_TIME_LEAP_SECOND) {
        // 23:59:60: the receiver itself says a second is inserted here.
        leap_event_utc_s_ = utc_ns / NS_PER_S;
        leap_change_ = 1;
        return GPS_TIME_LEAP_SECOND;
    }
    if (fix.time_flags & GPS_FULL_FIX_TIME_UNRESOLVED)
        return GPS_TIME_UNRESOLVED;
    return timeline_quality(utc_ns, utc_ns - arrival.monotonic_ns, arrival.monotonic_ns);
}

void Time_Service::retire_edge(Edge& edge)
{
    if (edge.at.known() && !edge.used)
        ++pps_refused_;
    edge = Edge();
}

Time_Service::Edge* Time_Service::edge_for(const NQX_OS::Time_Stamp& arrival)
{
    Edge* found = nullptr;
    int candidates = 0;
    for (Edge& e : edges_) {
        if (!e.at.known())
            continue;
        int64_t after = arrival.monotonic_ns - e.at.monotonic_ns;
        if (after > 0 && after < PPS_PAIR_WINDOW_NS) {
            ++candidates;
            found = &e;
        }
    }
    if (candidates == 1 && !found->used)
        return found;
    if (candidates > 1) {
        // Two edges in one second: which began it is unknown; neither is used.
        for (Edge& e : edges_) {
            int64_t after = arrival.monotonic_ns - e.at.monotonic_ns;
            if (e.at.known() && after > 0 && after < PPS_PAIR_WINDOW_NS)
                retire_edge(e);
        }
    }
    return nullptr;
}

void Time_Service::measured(int64_t delay_ns, bool by_pps)
{
    ++delays_measured_;
    // Delays after PPS edges are the better measure: once they come, the
    // local clock's are not mixed in.
    if (window_by_pps_ && !by_pps)
        return;
    if (by_pps && !window_by_pps_) {
        window_count_ = 0;
        window_next_ = 0;
        window_by_pps_ = true;
    }
    window_[window_next_] = delay_ns;
    window_next_ = (window_next_ + 1) % LEARN_WINDOW;
    if (window_count_ < LEARN_WINDOW)
        ++window_count_;
    // Learned after the local clock once, then kept: a clock that came to be
    // synchronised on these very samples would otherwise teach a delay of 0.
    // Edges keep it up to date.
    if (window_count_ < LEARN_WINDOW || (learned_ && !by_pps))
        return;
    int64_t sorted[LEARN_WINDOW];
    std::copy(window_, window_ + LEARN_WINDOW, sorted);
    std::nth_element(sorted, sorted + LEARN_WINDOW / 2, sorted + LEARN_WINDOW);
    learned_ns_ = sorted[LEARN_WINDOW / 2];
    double mean = 0;
    for (int64_t d : window_)
        mean += static_cast<double>(d);
    mean /= LEARN_WINDOW;
    double squares = 0;
    for (int64_t d : window_)
        squares += (static_cast<double>(d) - mean) * (static_cast<double>(d) - mean);
    jitter_ns_ = static_cast<int64_t>(std::sqrt(squares / LEARN_WINDOW));
    learned_ = true;
    learned_by_pps_ = by_pps;
}

int64_t Time_Service::applied_delay(uint16_t* flags)
{
    if (delay_set_) {
        *flags |= GPS_TIME_SAMPLE_DELAY_SET;
        return set_delay_ns_;
    }
    if (learned_) {
        *flags |= GPS_TIME_SAMPLE_DELAY_LEARNED;
        return learned_ns_;
    }
    return 0;
}

void Time_Service::epoch(const GPS_Full_Fix& fix, const NQX_OS::Time_Stamp& arrival, Integrity_Check* integrity)
{
    // A log's epochs have no arrival: no time of theirs can be compared.
    if (!arrival.known() || (fix.known & GPS_FULL_FIX_HAS_TIME) == 0)
        return;
    GPS_Time_Sample s{};
    s.version = GPS_TIME_SAMPLE_VERSION;
    s.size = sizeof s;
    s.fix_status = fix.status;
    s.utc_ns = fix.time_ms * NS_PER_MS;
    s.arrival_realtime_ns = arrival.realtime_ns;
    s.arrival_monotonic_ns = arrival.monotonic_ns;
    if (fix.time_flags & GPS_FULL_FIX_TIME_ROLLOVER_MENDED)
        s.flags |= GPS_TIME_SAMPLE_DATE_MENDED;
    {
        Annotated_Lock hold(lock_);
        Clock_Status clock = clock_ != nullptr ? clock_() : Clock_Status();
        if (leap_seconds_to_event_ >= 0) {
            // Told with this epoch: the event is at the end of a UTC day.
            int64_t at = s.utc_ns + leap_seconds_to_event_ * NS_PER_S;
            leap_event_utc_s_ = floor_div(at + NS_PER_DAY / 2, NS_PER_DAY) * 86400;
            leap_seconds_to_event_ = -1;
        }
        s.quality = quality_of(fix, s.utc_ns, arrival);
        s.delay_ns = applied_delay(&s.flags);
        int64_t clock_offset = arrival.realtime_ns - s.delay_ns - s.utc_ns;
        checks_.clock_offset_ns = clock_offset;
        checks_.clock_max_error_ns = clock.max_error_ns;
        checks_.clock_synchronised = clock.synchronised ? 1 : 0;
        // A clock kept by something else is the better judge of a time that
        // disagrees with it by more than the bound.
        bool timeline_said = s.quality == GPS_TIME_GOOD || s.quality == GPS_TIME_HELD || s.quality == GPS_TIME_JUMPED;
        if (timeline_said && clock.synchronised && clock.max_error_ns <= clock_bound_ns_ &&
            std::llabs(clock_offset) > clock_bound_ns_)
            s.quality = GPS_TIME_CLOCK_DISAGREES;
        // A spoofer's time follows its own timeline smoothly: only the
        // epoch's other signs can hold it.
        if (integrity != nullptr && integrity->spoofed_after(s.quality) && s.quality == GPS_TIME_GOOD)
            s.quality = GPS_TIME_SPOOFED;
        if (s.quality == GPS_TIME_GOOD) {
            Edge* edge = s.utc_ns % NS_PER_S == 0 ? edge_for(arrival) : nullptr;
            if (edge != nullptr) {
                edge->used = true;
                ++pps_paired_;
                s.flags |= GPS_TIME_SAMPLE_HAS_PPS | GPS_TIME_SAMPLE_HAS_MEASURED | GPS_TIME_SAMPLE_MEASURED_PPS;
                s.pps_realtime_ns = edge->at.realtime_ns;
                s.pps_monotonic_ns = edge->at.monotonic_ns;
                s.measured_delay_ns = arrival.monotonic_ns - edge->at.monotonic_ns;
                measured(s.measured_delay_ns, true);
            } else if (clock.synchronised && clock.max_error_ns <= LEARN_MAX_CLOCK_ERROR_NS) {
                int64_t delay = arrival.realtime_ns - s.utc_ns;
                if (delay >= MIN_DELAY_NS && delay <= MAX_DELAY_NS) {
                    s.flags |= GPS_TIME_SAMPLE_HAS_MEASURED;
                    s.measured_delay_ns = delay;
                    measured(delay, false);
                }
            }
            // The delay in force may have been learned just now.
            s.flags &= static_cast<uint16_t>(~(GPS_TIME_SAMPLE_DELAY_SET | GPS_TIME_SAMPLE_DELAY_LEARNED));
            s.delay_ns = applied_delay(&s.flags);
        }
        if (leap_known_) {
            s.flags |= GPS_TIME_SAMPLE_HAS_LEAP;
            s.leap_seconds = leap_seconds_;
        }
        // Announced for the end of this sample's day.
        if (leap_change_ != 0 && leap_event_utc_s_ != 0 && s.utc_ns < leap_event_utc_s_ * NS_PER_S &&
            s.utc_ns >= leap_event_utc_s_ * NS_PER_S - NS_PER_DAY)
            s.flags |= leap_change_ > 0 ? GPS_TIME_SAMPLE_LEAP_INSERT : GPS_TIME_SAMPLE_LEAP_DELETE;
        ++samples_;
        if (s.quality == GPS_TIME_SPOOFED)
            ++checks_.held_spoofed;
        else
            ++checks_.held[s.quality < 8 ? s.quality : 7];
        if (s.flags & GPS_TIME_SAMPLE_DATE_MENDED)
            ++checks_.dates_mended;
        if (s.quality != GPS_TIME_GOOD)
            ++held_;
        s.held = held_ > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(held_);
    }
    samples.publish(s);
}

void Time_Service::pps_edge(const NQX_OS::Time_Stamp& edge)
{
    Annotated_Lock hold(lock_);
    ++pps_edges_;
    retire_edge(edges_[next_edge_]);
    edges_[next_edge_].at = edge;
    next_edge_ = (next_edge_ + 1) % EDGES_HELD;
}

void Time_Service::receiver_leap(bool known, int32_t gps_minus_utc, bool event_known, int change,
                                 int64_t seconds_to_event)
{
    Annotated_Lock hold(lock_);
    if (known) {
        leap_known_ = true;
        leap_seconds_ = gps_minus_utc;
    }
    if (!event_known)
        return;
    if (change != 0 && seconds_to_event > 0) {
        leap_change_ = change > 0 ? 1 : -1;
        leap_seconds_to_event_ = seconds_to_event;
    } else {
        // Nothing scheduled, or the event has passed.
        leap_change_ = 0;
        leap_event_utc_s_ = 0;
        leap_seconds_to_event_ = -1;
    }
}

void Time_Service::set_delay(int64_t delay_ns)
{
    Annotated_Lock hold(lock_);
    delay_set_ = true;
    set_delay_ns_ = delay_ns;
}

void Time_Service::learn_delay()
{
    Annotated_Lock hold(lock_);
    delay_set_ = false;
}

void Time_Service::set_rules(const NQX_VDD_Time_Rules* rules)
{
    Annotated_Lock hold(lock_);
    settle_ns_ = rules != nullptr && rules->settle_ns > 0 ? rules->settle_ns : NQX_VDD_TIME_SETTLE_NS_DEFAULT;
    clock_bound_ns_ =
        rules != nullptr && rules->clock_bound_ns > 0 ? rules->clock_bound_ns : NQX_VDD_TIME_CLOCK_BOUND_NS_DEFAULT;
}

NQX_VDD_Time_State Time_Service::state()
{
    Annotated_Lock hold(lock_);
    NQX_VDD_Time_State st{};
    if (delay_set_) {
        st.delay_ns = set_delay_ns_;
        st.delay_flags = GPS_TIME_SAMPLE_DELAY_SET;
    } else if (learned_) {
        st.delay_ns = learned_ns_;
        st.delay_flags = GPS_TIME_SAMPLE_DELAY_LEARNED | (learned_by_pps_ ? GPS_TIME_SAMPLE_MEASURED_PPS : 0u);
    }
    st.learned_delay_ns = learned_ ? learned_ns_ : 0;
    st.jitter_ns = learned_ ? jitter_ns_ : 0;
    st.delays_measured = delays_measured_;
    st.samples = samples_;
    st.held = held_;
    st.pps_edges = pps_edges_;
    st.pps_paired = pps_paired_;
    st.pps_refused = pps_refused_;
    return st;
}

NQX_VDD_Time_Checks Time_Service::checks()
{
    Annotated_Lock hold(lock_);
    NQX_VDD_Time_Checks c = checks_;
    if (pending_.known && trusted_.known) {
        c.pending_step_ns = pending_.offset_ns - trusted_.offset_ns;
        c.pending_for_ns = pending_.at_monotonic_ns - pending_since_ns_;
    }
    c.settle_ns = settle_ns_;
    c.clock_bound_ns = clock_bound_ns_;
    c.leap_event_utc_s = leap_change_ != 0 ? leap_event_utc_s_ : 0;
    c.leap_change = static_cast<int8_t>(leap_change_);
    c.leap_seconds = leap_known_ ? leap_seconds_ : 0;
    c.leap_known = leap_known_ ? 1 : 0;
    return c;
}

void Time_Service::reset()
{
    {
        Annotated_Lock hold(lock_);
        trusted_ = last_ = pending_ = Timeline();
        consistent_steps_ = 0;
        pending_since_ns_ = 0;
        leap_known_ = false;
        leap_seconds_ = 0;
        leap_change_ = 0;
        leap_seconds_to_event_ = -1;
        leap_event_utc_s_ = 0;
        for (Edge& e : edges_)
            e = Edge();
        next_edge_ = 0;
        window_count_ = 0;
        window_next_ = 0;
        window_by_pps_ = false;
        learned_ = false;
        learned_by_pps_ = false;
        learned_ns_ = 0;
        jitter_ns_ = 0;
        delays_measured_ = 0;
        samples_ = held_ = pps_edges_ = pps_paired_ = pps_refused_ = 0;
        checks_ = NQX_VDD_Time_Checks{};
    }
    samples.clear();
}
