// The whole sky of the standard profile: the satellites of every talker's GSV
// gathered over an epoch, one entry per satellite (its strongest signal), and
// held for readers once the epoch is whole.
#ifndef SKY_H
#define SKY_H

#include "constellation.h"
#include "dop_geometry.h"
#include "nqx.h"
#include "nqx_vdd.h"
#include "nqx_vdd_sentence_parser.h"

#include <cstdint>

class Sky {
public:
    static constexpr int CAPACITY = GPS_SKY_CAPACITY;

    Sky() = default;
    Sky(const Sky&) = delete;
    Sky& operator=(const Sky&) = delete;

    // Forgets everything, the held sky too.
    void reset();

    // One GSV sentence (at least four fields). True when it is the last of its
    // cycle.
    bool add_gsv(const char* line, Fields spans, int field_count);
    // Something was gathered since the last epoch ended.
    bool gathering() const { return count_ > 0 || cycle_count_ > 0; }

    // The epoch has ended with these satellites used: what was gathered
    // becomes the held sky (when anything was), stamped with the epoch's time.
    void end_epoch(const Prn_Set& used, int64_t time_ms, uint32_t time_known);

    // Directions of the satellites used in the last epoch whose position is
    // known, in the order held; at most capacity.
    int used_directions(Satellite_Direction* out, int capacity) const;
    int held_count() const { return newest().count; }
    // Changes whenever the used satellites' directions change: one has moved
    // a whole degree, come or gone (seldom; the DOPs are worked out again then).
    uint64_t generation() const { return generation_; }

    // For readers on other threads. The last whole epoch's sky, or with
    // time_ms the sky of the epoch of that time while it is among the last
    // HISTORY ones held; false (out empty) when there is none.
    bool copy_sky(GPS_Sky* out);
    bool copy_sky_of(int64_t time_ms, GPS_Sky* out);
    static constexpr int HISTORY = 128;
    bool copy_view(GSV_Record* out);
    // The data thread's own look at the last epoch's sky, when it is the
    // epoch of time_ms: each(view PRN, SNR or 0 when listed without one) for
    // each satellite. False, nothing called, when that epoch brought none.
    template <class Each>
    bool each_satellite_of(int64_t time_ms, Each each) const
    {
        const Held& h = newest();
        if (!h.held || h.time_ms != time_ms || (h.time_known == 0 && time_ms >= 0))
            return false;
        for (int i = 0; i < h.count; ++i) {
            const Entry& e = h.satellites[i];
            each(e.prn, (e.flags & GPS_SKY_SATELLITE_HAS_SNR) ? e.snr : uint8_t{0});
        }
        return true;
    }
    uint64_t skies_published();

    // The system and the system's own number of a view PRN (1-227), and back
    // (0 when it has none).
    static bool system_of(uint8_t prn, uint8_t* system, uint16_t* number);
    static uint8_t prn_of(uint8_t system, uint16_t number);
    // UBX NAV-SAT's payload: what the receiver says of each satellite itself,
    // its health (1 healthy, 2 unhealthy) and its signal's quality (0-7). The
    // latest said is given to every sky held after it: a receiver says it
    // after its epoch's sentences, and health seldom changes.
    void nav_sat(const uint8_t* payload, uint32_t length);
    void receiver_status(uint8_t system, uint16_t number, uint8_t health, uint8_t quality);

private:
    struct Entry {
        uint8_t prn;
        int8_t elevation;
        uint16_t azimuth;
        uint8_t snr;
        uint8_t flags;  // GPS_SKY_SATELLITE_HAS_*
        uint16_t signals;
        uint8_t signal;
        uint8_t status;  // STATUS_KNOWN, the health and the quality, as received
        GPS_Sky_Signal bands[GPS_SKY_SIGNALS];  // each signal heard, the strongest first
    };
    // Another signal of a satellite already gathered (or the same one again).
    static void add_signal(Entry* e, uint8_t signal, uint8_t snr);
    static constexpr uint8_t STATUS_KNOWN = 0x80;
    // Each view PRN's status from the receiver; 0 while it has said none.
    uint8_t status_[256] = {};
    struct Held {
        Entry satellites[CAPACITY];
        int count = 0;
        Prn_Set used;
        int64_t time_ms = 0;
        uint32_t time_known = 0;
        bool held = false;
    };
    void restart();
    void hold(const Prn_Set& used, int64_t time_ms, uint32_t time_known);
    static void make_view(const Held& from, GSV_Record* view);

    // Gathered by the data-source thread.
    Entry gathered_[CAPACITY] = {};
    int count_ = 0;
    uint8_t slot_[256] = {};  // where each PRN stands in gathered_, plus one
    // Talker and signal of each GSV cycle begun since the last end: a second
    // beginning repeats the cycle, and the newer one replaces it.
    uint32_t cycles_[16] = {};
    int cycle_count_ = 0;
    // Until an epoch ends (a receiver that sends no fix sentences), the repeat
    // of a cycle ends the sky.
    bool epochs_ended_ = false;
    Prn_Set last_used_;
    uint64_t generation_ = 0;
    // No padding: lists of them are compared byte for byte.
    struct Used_Direction {
        int16_t elevation;
        uint16_t azimuth;
    };
    // The used satellites' directions at the last epoch's end (taken with
    // last_used_).
    Used_Direction geometry_[CAPACITY] = {};
    int geometry_count_ = 0;
    void take_geometry(const Entry* satellites, int count, const Prn_Set& used);

    static void fill(const Held& from, GPS_Sky* out);
    // The data thread alone writes the history: its own reads need no lock.
    const Held& newest() const NQX_NO_THREAD_SAFETY_ANALYSIS { return history_[newest_]; }

    NQX_Thread_Mutex mutex_;
    // The skies of the last epochs, newest_ the last.
    Held history_[HISTORY] NQX_GUARDED_BY(mutex_);
    int newest_ NQX_GUARDED_BY(mutex_) = 0;
    uint64_t published_ NQX_GUARDED_BY(mutex_) = 0;
};

#endif
