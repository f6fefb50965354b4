#include "time_service.h"

#include <sys/timex.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int64_t NS_PER_MS = 1'000'000;
constexpr int64_t NS_PER_S = 1'000'000'000;
// Drift allowed between the receiver's time and the monotonic clock across a
// gap: far above any oscillator's.
constexpr int64_t STEP_TOLERANCE_PER_NS = 10'000;  // 100 ppm

}  // namespace

bool Time_Service::kernel_clock_synchronised()
{
    timex tx{};
    int state = adjtimex(&tx);
    return state >= 0 && state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
}

Time_Service::Time_Service(Clock_Check clock_synchronised)
{
    Annotated_Lock hold(lock_);
    clock_synchronised_ = clock_synchronised;
}

uint8_t Time_Service::quality_of(const GPS_Full_Fix& fix, int64_t utc_ns, const NQX_OS::Time_Stamp& arrival)
{
    bool fixed = fix.mode >= GPS_MODE_2D && fix.status != GPS_STATUS_NO_FIX && fix.status != GPS_STATUS_MANUAL &&
                 fix.status != GPS_STATUS_SIMULATED;
    if (!fixed)
        return GPS_TIME_NO_FIX;
    if ((fix.known & GPS_FULL_FIX_HAS_DATE) == 0 || utc_ns / NS_PER_S < EARLIEST_UTC_S)
        return GPS_TIME_NO_DATE;
    // The receiver's time must step as the local clock does: a jump (rollover,
    // replug, a date from nowhere) holds samples until steps agree again.
    bool consistent = false;
    if (have_last_) {
        int64_t receiver_step = utc_ns - last_utc_ns_;
        int64_t local_step = arrival.monotonic_ns - last_monotonic_ns_;
        int64_t tolerance = STEP_TOLERANCE_NS + local_step / STEP_TOLERANCE_PER_NS;
        consistent = receiver_step > 0 && std::llabs(receiver_step - local_step) <= tolerance;
    }
    consistent_steps_ = consistent ? consistent_steps_ + 1 : 0;
    have_last_ = true;
    last_utc_ns_ = utc_ns;
    last_monotonic_ns_ = arrival.monotonic_ns;
    return consistent_steps_ >= TRUSTED_AFTER_STEPS ? GPS_TIME_GOOD : GPS_TIME_HELD;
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

void Time_Service::epoch(const GPS_Full_Fix& fix, const NQX_OS::Time_Stamp& arrival)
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
    {
        Annotated_Lock hold(lock_);
        s.quality = quality_of(fix, s.utc_ns, arrival);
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
            } else if (clock_synchronised_ != nullptr && clock_synchronised_()) {
                int64_t delay = arrival.realtime_ns - s.utc_ns;
                if (delay >= MIN_DELAY_NS && delay <= MAX_DELAY_NS) {
                    s.flags |= GPS_TIME_SAMPLE_HAS_MEASURED;
                    s.measured_delay_ns = delay;
                    measured(delay, false);
                }
            }
        }
        if (delay_set_) {
            s.delay_ns = set_delay_ns_;
            s.flags |= GPS_TIME_SAMPLE_DELAY_SET;
        } else if (learned_) {
            s.delay_ns = learned_ns_;
            s.flags |= GPS_TIME_SAMPLE_DELAY_LEARNED;
        }
        ++samples_;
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

void Time_Service::reset()
{
    {
        Annotated_Lock hold(lock_);
        have_last_ = false;
        consistent_steps_ = 0;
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
    }
    samples.clear();
}
