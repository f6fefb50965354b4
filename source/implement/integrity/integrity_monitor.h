// Whether an epoch can be trusted: the receiver's own word on jamming,
// spoofing and its antenna, and the signs any receiver shows, each judged by a
// rule below, folded into one level an epoch.
//
// A sign holds the level for HOLD_EPOCHS after it was last seen, so that a
// level does not flicker with a sign that comes and goes. Spoofed needs the
// receiver's word or two kinds of sign together: one alone (a first fix's
// step, a receiver's reset) is only degraded. Once spoofed, the level stays
// while any sign of spoofing is held.
#ifndef INTEGRITY_MONITOR_H
#define INTEGRITY_MONITOR_H

#include "annotated_mutex.h"
#include "nqx_vdd.h"
#include "ubx_integrity.h"

#include <atomic>
#include <cstdint>

class Integrity_Monitor {
public:
    // ---- the rules' thresholds ----
    // A sign holds the level this many epochs after it was last seen.
    static constexpr uint32_t HOLD_EPOCHS = 10;
    // C/N0 levels: each satellite's learnt over this many epochs heard before
    // it is judged, learnt slowly (a jammer that creeps up is not learnt).
    static constexpr int BASELINE_EPOCHS = 20;
    static constexpr float BASELINE_WEIGHT = 1.0f / 32;
    // Satellites with a learnt level needed to judge a fall or a rise.
    static constexpr int JUDGED_AT_LEAST = 4;
    // Only satellites learnt at least this strong are judged: weak ones come
    // and go with every turn and roof.
    static constexpr float JUDGED_FROM_CN0 = 30.0f;
    // The median fall (dB) that is jamming, in so many judged epochs in a row.
    static constexpr float CN0_FALL_DB = 10.0f;
    static constexpr int FALL_EPOCHS = 3;
    // The median rise (dB) no geometry gives the whole sky at once.
    static constexpr float CN0_RISE_DB = 8.0f;
    // A sky of at least this many satellites heard, all within this spread
    // (dB-Hz, standard deviation), comes from one transmitter.
    static constexpr int UNIFORM_AT_LEAST = 6;
    static constexpr float UNIFORM_SPREAD_DB = 1.0f;
    // Fixes after the first that the position rule lets settle.
    static constexpr int FIX_SETTLE_EPOCHS = 5;
    // The position rule's references: one every so much of the receiver's
    // time, over the last minute; a gap longer than MAX_GAP_MS starts afresh.
    static constexpr int64_t REFERENCE_SPACING_MS = 10000;
    static constexpr int REFERENCES = 6;
    static constexpr int64_t MAX_GAP_MS = 10000;
    // Allowed: the two ends' errors (95 % radii, taken together) this many
    // times, the speeds' path this much more (a receiver's speed is smoothed,
    // and lags when it speeds up), and a margin.
    static constexpr double ERROR_FACTOR = 1.5;
    static constexpr double PATH_TOLERANCE = 0.25;
    static constexpr double POSITION_MARGIN_M = 10.0;
    // Without an error estimate, a fix is taken to be this good.
    static constexpr double UNKNOWN_ERROR_M = 50.0;
    // Used satellites lost: from at least LOST_FROM to half or fewer, while
    // the sky stays this strong and has not fallen.
    static constexpr int LOST_FROM = 6;
    static constexpr float LOST_STRONG_CN0 = 30.0f;
    static constexpr float LOST_NO_FALL_DB = 3.0f;
    // Speeds compared for acceleration only this close in time.
    static constexpr int64_t ACCELERATION_SPAN_MS = 2000;

    Integrity_Monitor();
    Integrity_Monitor(const Integrity_Monitor&) = delete;
    Integrity_Monitor& operator=(const Integrity_Monitor&) = delete;

    // ---- the receiver's word, as it comes (data-source thread) ----
    void rf_blocks(const ubx_integrity::Rf_Block* blocks, int count);
    // NAV-STATUS's spoofing detector (GPS_Spoofing_State).
    void receiver_spoofing(uint8_t state);
    // SEC-SIG's verdicts.
    void receiver_verdicts(uint8_t jamming, uint8_t spoofing);
    // The antenna as the receiver's text reports tell it.
    void text_antenna(int32_t status) { text_antenna_ = status; }

    // ---- each epoch (data-source thread) ----
    // A satellite of the epoch's sky: a number of its own (1-255, the same
    // satellite the same number every epoch) and its C/N0 (dB-Hz; 0 when
    // listed without one).
    struct Satellite_Level {
        uint8_t id;
        uint8_t cn0;
    };
    static constexpr int SKY_CAPACITY = GPS_SKY_CAPACITY;
    // Judges the epoch of fix, with its own sky (null when it brought none).
    void epoch(const GPS_Full_Fix& fix, const Satellite_Level* sky, int count);
    // The epoch's time as the time service judged it (a GPS_Time_Quality);
    // true when the epoch's level is spoofed.
    bool time_judged(uint8_t quality);
    // The epoch is judged: readers see it.
    void publish();

    // ---- readers (any thread) ----
    // The last epoch's, or the one of time_ms among the last HISTORY; false
    // when there is none.
    bool copy(GPS_Integrity* out);
    bool copy_of(int64_t time_ms, GPS_Integrity* out);
    static constexpr int HISTORY = 128;

    // Null: the defaults. Kept across reset().
    void set_rules(const NQX_VDD_Integrity_Rules* rules);
    // Work starts again: everything learnt and held is forgotten.
    void reset();

private:
    struct Reference {
        double latitude, longitude;
        int64_t time_ms;
        double path_m;   // the distance the speeds allow, from the first fix up to it
        double error_m;
        double error_squared;  // error_m * error_m
    };
    void judge_receiver(GPS_Integrity& s);
    void judge_cn0(GPS_Integrity& s, const Satellite_Level* sky, int count);
    void judge_motion(GPS_Integrity& s, const GPS_Full_Fix& fix);
    void judge_position(GPS_Integrity& s, const GPS_Full_Fix& fix);
    void judge_satellites(GPS_Integrity& s, const GPS_Full_Fix& fix);
    // Sets the level from the signs held.
    void settle_level(GPS_Integrity& s);

    NQX_VDD_Integrity_Rules rules_{};  // the epoch's, copied from set_rules_
    // The receiver's word, kept until it says otherwise.
    ubx_integrity::Rf_Block rf_{};
    bool rf_known_ = false;
    uint8_t jamming_state_ = GPS_JAMMING_UNKNOWN;   // MON-HW or MON-RF
    uint8_t spoofing_state_ = GPS_SPOOFING_UNKNOWN; // NAV-STATUS
    uint8_t sec_jamming_ = GPS_JAMMING_UNKNOWN, sec_spoofing_ = GPS_SPOOFING_UNKNOWN;
    int32_t text_antenna_ = ANTENNA_STATUS_NONE;
    // Each satellite's learnt C/N0 (by its id) and how often it was heard.
    static constexpr int SLOTS = 256;
    float baseline_[SLOTS];
    uint16_t heard_[SLOTS];
    bool cn0_judged_ = false;  // the last sky's fall was known
    float last_fall_ = 0;
    int falls_in_row_ = 0;
    // The position rule's fixes.
    Reference references_[REFERENCES];
    int reference_count_ = 0;
    Reference previous_{};
    bool previous_known_ = false;
    int fixes_ = 0;
    double path_m_ = 0;
    double previous_speed_ = 0;
    bool previous_speed_known_ = false;
    int previous_used_ = 0;
    // When each sign was last seen (epoch number), and the epoch's state.
    uint32_t epochs_ = 0;
    uint32_t last_seen_[32] = {};
    uint32_t ever_seen_ = 0;  // the signs with a last_seen_
    uint32_t critical_seen_ = 0;  // the receiver's jamming state last critical
    uint8_t last_level_ = GPS_INTEGRITY_OK;
    uint32_t level_epochs_ = 0;
    GPS_Integrity current_{};

    Annotated_Mutex lock_;
    NQX_VDD_Integrity_Rules set_rules_ NQX_GUARDED_BY(lock_) = {};
    std::atomic<bool> rules_changed_{true};  // set_rules_ not yet taken into rules_
    GPS_Integrity history_[HISTORY] NQX_GUARDED_BY(lock_);
    int newest_ NQX_GUARDED_BY(lock_) = -1;
    int held_ NQX_GUARDED_BY(lock_) = 0;
};

#endif
