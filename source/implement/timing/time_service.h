// The standard profile's time: each epoch's receiver time beside the moment
// its first byte arrived, checked before it may feed a clock, with the
// receiver's own delay (set, or learned after PPS edges or a synchronised
// local clock) and the PPS edge that began its second.
//
// A sample is GOOD only when its date is after the driver was built, its
// time follows the timeline already trusted (receiver time against the
// monotonic clock), and a synchronised local clock does not disagree. A jump
// starts a new timeline that is fed only once it has held for the settle
// time; a step of exactly one second at the end of a month (or of the day a
// leap second was announced) is a leap second, not a jump.
#ifndef TIME_SERVICE_H
#define TIME_SERVICE_H

#include "annotated_mutex.h"
#include "nqx.h"
#include "nqx_vdd.h"
#include "record_queue.h"

#include <cstdint>

// Samples held for a reader: a minute of a 1 Hz receiver.
constexpr uint32_t TIME_SAMPLE_QUEUE_SIZE = 64;

class Time_Service {
public:
    // The local clock as the kernel sees it (adjtimex); replaceable for tests.
    struct Clock_Status {
        bool synchronised = false;
        int64_t max_error_ns = 0;
    };
    typedef Clock_Status (*Clock_Check)();
    static Clock_Status kernel_clock();

    // Two steps, receiver time against the monotonic clock, agree within this.
    static constexpr int64_t STEP_TOLERANCE_NS = 250'000'000;
    // Consistent steps in a row before samples are trusted after a start.
    static constexpr int TRUSTED_AFTER_STEPS = 2;
    // An edge pairs with the epoch whose first byte follows it within this.
    static constexpr int64_t PPS_PAIR_WINDOW_NS = 1'000'000'000;
    // Delays measured before one is learned, and kept for the median.
    static constexpr int LEARN_WINDOW = 16;
    // A measured delay outside these is the clock's fault, not the receiver's.
    static constexpr int64_t MIN_DELAY_NS = -1'000'000'000;
    static constexpr int64_t MAX_DELAY_NS = 2'000'000'000;
    // A local clock teaches a delay only when the kernel puts it this close.
    static constexpr int64_t LEARN_MAX_CLOCK_ERROR_NS = NQX_VDD_LEARN_MAX_CLOCK_ERROR_NS;
    // How near a month's end (or an announced day's end) a one-second step
    // is taken for a leap second.
    static constexpr int64_t LEAP_WINDOW_NS = 10'000'000'000;

    // build_utc_s: dates before it are no live receiver's.
    explicit Time_Service(Clock_Check clock = &kernel_clock, int64_t build_utc_s = 0);
    Time_Service(const Time_Service&) = delete;
    Time_Service& operator=(const Time_Service&) = delete;

    // What else judges a sample: told the time's own verdict (a
    // GPS_Time_Quality), true when the epoch is spoofed. Called with the time
    // service's lock held: it must not call back.
    class Integrity_Check {
    public:
        virtual bool spoofed_after(uint8_t quality) = 0;

    protected:
        ~Integrity_Check() = default;
    };
    // One epoch handed out (data-source thread); integrity, when given, is
    // asked of its sample.
    void epoch(const GPS_Full_Fix& fix, const NQX_OS::Time_Stamp& arrival, Integrity_Check* integrity = nullptr);
    // One PPS edge, the leading edge of its pulse (the PPS thread).
    void pps_edge(const NQX_OS::Time_Stamp& edge);
    // What the receiver says of leap seconds: GPS - UTC when known; when
    // event_known, the change scheduled (+1, -1; 0 none) seconds_to_event
    // after the epoch being assembled.
    void receiver_leap(bool known, int32_t gps_minus_utc, bool event_known, int change, int64_t seconds_to_event);
    // The receiver's delay: set, or learned.
    void set_delay(int64_t delay_ns);
    void learn_delay();
    // Null: the defaults. Kept across reset().
    void set_rules(const NQX_VDD_Time_Rules* rules);
    NQX_VDD_Time_State state();
    NQX_VDD_Time_Checks checks();
    // Forgets every epoch, edge, timeline and delay measured (work starts
    // again); a set delay and the rules stay.
    void reset();

    Record_Queue<GPS_Time_Sample, TIME_SAMPLE_QUEUE_SIZE> samples;

private:
    struct Edge {
        NQX_OS::Time_Stamp at;
        bool used = false;
    };
    static constexpr int EDGES_HELD = 4;
    // Receiver time less monotonic time, and when it was last seen.
    struct Timeline {
        bool known = false;
        int64_t offset_ns = 0;
        int64_t at_monotonic_ns = 0;
        bool follows(int64_t offset, int64_t monotonic) const;
    };

    uint8_t quality_of(const GPS_Full_Fix& fix, int64_t utc_ns, const NQX_OS::Time_Stamp& arrival)
        NQX_REQUIRES(lock_);
    uint8_t timeline_quality(int64_t utc_ns, int64_t offset, int64_t monotonic) NQX_REQUIRES(lock_);
    // The midnight a one-second step at utc_ns may be the leap second of; 0 when none.
    int64_t leap_midnight_near(int64_t utc_ns) NQX_REQUIRES(lock_);
    // The edge that began the second of a trusted sample arriving at arrival;
    // null when none, or when two could have.
    Edge* edge_for(const NQX_OS::Time_Stamp& arrival) NQX_REQUIRES(lock_);
    void measured(int64_t delay_ns, bool by_pps) NQX_REQUIRES(lock_);
    void retire_edge(Edge& edge) NQX_REQUIRES(lock_);
    int64_t applied_delay(uint16_t* flags) NQX_REQUIRES(lock_);

    Annotated_Mutex lock_;
    Clock_Check clock_ NQX_GUARDED_BY(lock_);
    int64_t build_utc_s_ NQX_GUARDED_BY(lock_);
    int64_t settle_ns_ NQX_GUARDED_BY(lock_) = NQX_VDD_TIME_SETTLE_NS_DEFAULT;
    int64_t clock_bound_ns_ NQX_GUARDED_BY(lock_) = NQX_VDD_TIME_CLOCK_BOUND_NS_DEFAULT;
    // The timelines: the one fed, the last sample's while starting, and a new
    // one settling after a jump.
    Timeline trusted_ NQX_GUARDED_BY(lock_);
    Timeline last_ NQX_GUARDED_BY(lock_);
    int consistent_steps_ NQX_GUARDED_BY(lock_) = 0;
    Timeline pending_ NQX_GUARDED_BY(lock_);
    int64_t pending_since_ns_ NQX_GUARDED_BY(lock_) = 0;
    // Leap seconds as the receiver tells them.
    bool leap_known_ NQX_GUARDED_BY(lock_) = false;
    int32_t leap_seconds_ NQX_GUARDED_BY(lock_) = 0;
    int leap_change_ NQX_GUARDED_BY(lock_) = 0;
    int64_t leap_seconds_to_event_ NQX_GUARDED_BY(lock_) = -1;  // as told, not yet placed
    int64_t leap_event_utc_s_ NQX_GUARDED_BY(lock_) = 0;        // the announced day's end
    Edge edges_[EDGES_HELD] NQX_GUARDED_BY(lock_);
    int next_edge_ NQX_GUARDED_BY(lock_) = 0;
    // The delay.
    bool delay_set_ NQX_GUARDED_BY(lock_) = false;
    int64_t set_delay_ns_ NQX_GUARDED_BY(lock_) = 0;
    int64_t window_[LEARN_WINDOW] NQX_GUARDED_BY(lock_) = {};
    int window_count_ NQX_GUARDED_BY(lock_) = 0;
    int window_next_ NQX_GUARDED_BY(lock_) = 0;
    bool window_by_pps_ NQX_GUARDED_BY(lock_) = false;
    bool learned_ NQX_GUARDED_BY(lock_) = false;
    bool learned_by_pps_ NQX_GUARDED_BY(lock_) = false;
    int64_t learned_ns_ NQX_GUARDED_BY(lock_) = 0;
    int64_t jitter_ns_ NQX_GUARDED_BY(lock_) = 0;
    uint32_t delays_measured_ NQX_GUARDED_BY(lock_) = 0;
    uint64_t samples_ NQX_GUARDED_BY(lock_) = 0;
    uint64_t held_ NQX_GUARDED_BY(lock_) = 0;
    uint64_t pps_edges_ NQX_GUARDED_BY(lock_) = 0;
    uint64_t pps_paired_ NQX_GUARDED_BY(lock_) = 0;
    uint64_t pps_refused_ NQX_GUARDED_BY(lock_) = 0;
    NQX_VDD_Time_Checks checks_ NQX_GUARDED_BY(lock_) = {};
};

#endif
