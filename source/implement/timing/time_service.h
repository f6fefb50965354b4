// The standard profile's time: each epoch's receiver time beside the moment
// its first byte arrived, checked before it may feed a clock, with the
// receiver's own delay (set, or learned after PPS edges or a synchronised
// local clock) and the PPS edge that began its second.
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
    // Whether the local clock is synchronised (the kernel's word, adjtimex);
    // replaceable for tests.
    typedef bool (*Clock_Check)();
    static bool kernel_clock_synchronised();

    // Two steps, receiver time against the monotonic clock, agree within this.
    static constexpr int64_t STEP_TOLERANCE_NS = 250'000'000;
    // Consistent steps in a row before samples are trusted (after a start or a jump).
    static constexpr int TRUSTED_AFTER_STEPS = 2;
    // An edge pairs with the epoch whose first byte follows it within this.
    static constexpr int64_t PPS_PAIR_WINDOW_NS = 1'000'000'000;
    // Delays measured before one is learned, and kept for the median.
    static constexpr int LEARN_WINDOW = 16;
    // A measured delay outside these is the clock's fault, not the receiver's.
    static constexpr int64_t MIN_DELAY_NS = -1'000'000'000;
    static constexpr int64_t MAX_DELAY_NS = 2'000'000'000;
    // A date before this is a receiver's week-number rollover, not now.
    static constexpr int64_t EARLIEST_UTC_S = 1577836800;  // 2020-01-01

    explicit Time_Service(Clock_Check clock_synchronised = &kernel_clock_synchronised);
    Time_Service(const Time_Service&) = delete;
    Time_Service& operator=(const Time_Service&) = delete;

    // One epoch handed out (data-source thread).
    void epoch(const GPS_Full_Fix& fix, const NQX_OS::Time_Stamp& arrival);
    // One PPS edge, as stamped where it was seen (the PPS thread).
    void pps_edge(const NQX_OS::Time_Stamp& edge);
    // The receiver's delay: set, or learned.
    void set_delay(int64_t delay_ns);
    void learn_delay();
    NQX_VDD_Time_State state();
    // Forgets every epoch, edge and delay measured (work starts again); a set
    // delay stays.
    void reset();

    Record_Queue<GPS_Time_Sample, TIME_SAMPLE_QUEUE_SIZE> samples;

private:
    struct Edge {
        NQX_OS::Time_Stamp at;
        bool used = false;
    };
    static constexpr int EDGES_HELD = 4;

    uint8_t quality_of(const GPS_Full_Fix& fix, int64_t utc_ns, const NQX_OS::Time_Stamp& arrival)
        NQX_REQUIRES(lock_);
    // The edge that began the second of a trusted sample arriving at arrival;
    // null when none, or when two could have.
    Edge* edge_for(const NQX_OS::Time_Stamp& arrival) NQX_REQUIRES(lock_);
    void measured(int64_t delay_ns, bool by_pps) NQX_REQUIRES(lock_);
    void retire_edge(Edge& edge) NQX_REQUIRES(lock_);

    Annotated_Mutex lock_;
    Clock_Check clock_synchronised_ NQX_GUARDED_BY(lock_);
    // The last epoch with an arrival, for the step check.
    bool have_last_ NQX_GUARDED_BY(lock_) = false;
    int64_t last_utc_ns_ NQX_GUARDED_BY(lock_) = 0;
    int64_t last_monotonic_ns_ NQX_GUARDED_BY(lock_) = 0;
    int consistent_steps_ NQX_GUARDED_BY(lock_) = 0;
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
};

#endif
