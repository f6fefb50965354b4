/*
 * Turns the receiver's reports, each fix and its satellite levels into a set of signs, then one
 * level. The receiver's word is stored as it comes and read at the next epoch(), which runs the
 * judges in a fixed order on a local record and leaves it in current_. time_judged() may add one
 * more sign and settle the level again, and publish() then copies the record into a ring for
 * readers. The calls must therefore come as epoch(), time_judged(), publish(). The learning and
 * judging state has no lock; only the ring and the incoming rules are guarded.
 */
#include "integrity_monitor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t SPOOFING_RULES = GPS_INTEGRITY_RULE_CN0_UNIFORM | GPS_INTEGRITY_RULE_POSITION |
                                    GPS_INTEGRITY_RULE_TIME | GPS_INTEGRITY_RULE_MOTION |
                                    GPS_INTEGRITY_RULE_SATELLITES_LOST;
constexpr double EARTH_RADIUS_M = 6371008.8;
constexpr double DEGREE = 3.14159265358979323846 / 180.0;

int bit_of(uint32_t sign)
{
    // Undefined for zero, so the callers loop only while bits remain.
    return __builtin_ctz(sign);
}

// Metres between two places a minute's drive apart at most: flat, east
// shrunk by the cosine of the latitude (of the later place, worked out once
// an epoch).
double distance_m(double lat1, double lon1, double lat2, double lon2, double cos_latitude)
{
    double dlon = lon2 - lon1;
    // Across the date line the plain difference is nearly a full turn: 179.9995 to -179.9995 gives
    // -359.999, which becomes 0.001 degrees, about 111 m at the equator.
    if (dlon > 180)
        dlon -= 360;
    else if (dlon < -180)
        dlon += 360;
    double x = dlon * cos_latitude, y = lat2 - lat1;
    return EARTH_RADIUS_M * DEGREE * std::sqrt(x * x + y * y);
}

// The fix's horizontal error: its own estimate, else HDOP's, else a poor one.
double error_of(const GPS_Full_Fix& f)
{
    if (f.known & GPS_FULL_FIX_HAS_ERROR_XY) {
        double x = f.error_longitude, y = f.error_latitude;
        return std::sqrt(x * x + y * y);
    }
    if (f.known & GPS_FULL_FIX_HAS_HDOP)
        return f.hdop * GPS_UERE_HORIZONTAL;
    return Integrity_Monitor::UNKNOWN_ERROR_M;
}

NQX_VDD_Integrity_Rules with_defaults(NQX_VDD_Integrity_Rules r)
{
    // Written as a negated test so that NaN takes the default too, along with zero and negative
    // limits.
    if (!(r.max_speed > 0))
        r.max_speed = NQX_VDD_INTEGRITY_MAX_SPEED_DEFAULT;
    if (!(r.max_climb > 0))
        r.max_climb = NQX_VDD_INTEGRITY_MAX_CLIMB_DEFAULT;
    if (!(r.max_acceleration > 0))
        r.max_acceleration = NQX_VDD_INTEGRITY_MAX_ACCELERATION_DEFAULT;
    if (!(r.max_altitude > 0))
        r.max_altitude = NQX_VDD_INTEGRITY_MAX_ALTITUDE_DEFAULT;
    if (r.jam_indicator == 0)
        r.jam_indicator = NQX_VDD_INTEGRITY_JAM_INDICATOR_DEFAULT;
    return r;
}

}  // namespace

Integrity_Monitor::Integrity_Monitor()
{
    set_rules(nullptr);
    // baseline_ and heard_ have no initialisers of their own, so this call gives them their first
    // values.
    reset();
}

void Integrity_Monitor::set_rules(const NQX_VDD_Integrity_Rules* rules)
{
    Annotated_Lock hold(lock_);
    set_rules_ = with_defaults(rules != nullptr ? *rules : NQX_VDD_Integrity_Rules{});
    // Set after the copy, with release order, so that epoch() takes the lock only when there is
    // something new to fetch.
    rules_changed_.store(true, std::memory_order_release);
}

// Fields outside the lock are cleared without it, so this must not run alongside epoch(),
// publish() or the receiver's report calls. The rules are left as they are.
void Integrity_Monitor::reset()
{
    rf_ = {};
    rf_known_ = false;
    jamming_state_ = sec_jamming_ = GPS_JAMMING_UNKNOWN;
    spoofing_state_ = sec_spoofing_ = GPS_SPOOFING_UNKNOWN;
    text_antenna_ = ANTENNA_STATUS_NONE;
    std::fill(std::begin(baseline_), std::end(baseline_), 0.0f);
    std::fill(std::begin(heard_), std::end(heard_), uint16_t{0});
    cn0_judged_ = false;
    last_fall_ = 0;
    falls_in_row_ = 0;
    reference_count_ = 0;
    previous_known_ = false;
    fixes_ = 0;
    path_m_ = 0;
    previous_speed_known_ = false;
    previous_used_ = 0;
    epochs_ = 0;
    std::fill(std::begin(last_seen_), std::end(last_seen_), 0u);
    ever_seen_ = 0;
    critical_seen_ = 0;
    last_level_ = GPS_INTEGRITY_OK;
    level_epochs_ = 0;
    current_ = {};
    Annotated_Lock hold(lock_);
    // publish() steps before it writes, so -1 makes slot 0 the first one used. Old records stay in
    // the ring, but held_ at 0 hides them.
    newest_ = -1;
    held_ = 0;
}

// ---- the receiver's word ----

void Integrity_Monitor::rf_blocks(const ubx_integrity::Rf_Block* blocks, int count)
{
    if (count <= 0)
        return;
    // The worst block speaks for the receiver: a jammer hits one band.
    int worst = 0;
    uint8_t state = GPS_JAMMING_UNKNOWN;
    for (int i = 0; i < count; ++i) {
        state = std::max(state, blocks[i].jamming_state);
        if (blocks[i].jam_indicator > blocks[worst].jam_indicator)
            worst = i;
    }
    // The whole block is copied so that indicator, gain and noise belong together. The antenna
    // loop must follow, as it overwrites one field of this copy.
    rf_ = blocks[worst];
    // An antenna fault in any block is a fault.
    for (int i = 0; i < count; ++i)
        if (blocks[i].antenna == ANTENNA_STATUS_SHORT || blocks[i].antenna == ANTENNA_STATUS_OPEN)
            rf_.antenna = blocks[i].antenna;
    // May come from another block than rf_: with indicators 20 and 90 and the higher state in the
    // first block, rf_ is the second block and the state is the first's.
    jamming_state_ = state;
    rf_known_ = true;
}

void Integrity_Monitor::receiver_spoofing(uint8_t state)
{
    spoofing_state_ = state;
}

void Integrity_Monitor::receiver_verdicts(uint8_t jamming, uint8_t spoofing)
{
    sec_jamming_ = jamming;
    sec_spoofing_ = spoofing;
}

void Integrity_Monitor::judge_receiver(GPS_Integrity& s)
{
    s.jamming_state = std::max(jamming_state_, sec_jamming_);
    s.spoofing_state = std::max(spoofing_state_, sec_spoofing_);
    if (s.jamming_state >= GPS_JAMMING_WARNING)
        s.signs |= GPS_INTEGRITY_RECEIVER_JAMMING;
    // The sign alone only degrades the level; this epoch number is what lets settle_level() raise
    // it to jammed.
    if (s.jamming_state == GPS_JAMMING_CRITICAL)
        critical_seen_ = epochs_;
    if (s.spoofing_state >= GPS_SPOOFING_INDICATED)
        s.signs |= GPS_INTEGRITY_RECEIVER_SPOOFING;
    // The text report is the fallback; a status in the RF block replaces it below.
    s.antenna_status = text_antenna_;
    if (rf_known_) {
        s.known |= GPS_INTEGRITY_HAS_RF;
        s.jam_indicator = rf_.jam_indicator;
        s.agc = rf_.agc;
        s.noise_per_ms = rf_.noise_per_ms;
        if (rf_.jam_indicator >= rules_.jam_indicator)
            s.signs |= GPS_INTEGRITY_RECEIVER_INTERFERENCE;
        if (rf_.antenna != ANTENNA_STATUS_NONE)
            s.antenna_status = rf_.antenna;
    }
    if (s.antenna_status == ANTENNA_STATUS_SHORT || s.antenna_status == ANTENNA_STATUS_OPEN)
        s.signs |= GPS_INTEGRITY_RECEIVER_ANTENNA;
}

// ---- signs any receiver shows ----

void Integrity_Monitor::judge_cn0(GPS_Integrity& s, const Satellite_Level* sky, int count)
{
    float falls[SKY_CAPACITY];
    int judged = 0;
    double sum = 0, squares = 0;
    int heard = 0;
    for (int i = 0; i < count; ++i) {
        const Satellite_Level& sat = sky[i];
        if (sat.cn0 > 0) {
            ++heard;
            sum += sat.cn0;
            squares += double(sat.cn0) * sat.cn0;
        }
        // A satellite listed without a level has cn0 0 and so counts as a fall of its whole
        // baseline, while one missing from the sky is not judged. falls holds SKY_CAPACITY
        // entries, so count must not exceed that.
        if (heard_[sat.id] >= BASELINE_EPOCHS && baseline_[sat.id] >= JUDGED_FROM_CN0)
            falls[judged++] = baseline_[sat.id] - sat.cn0;
    }
    s.satellites_heard = static_cast<uint16_t>(heard);
    if (heard > 0) {
        s.known |= GPS_INTEGRITY_HAS_CN0;
        double mean = sum / heard;
        s.cn0_mean = static_cast<float>(mean);
        // Rounding can take the variance of equal levels just below zero, and the square root
        // would then be NaN.
        s.cn0_spread = static_cast<float>(std::sqrt(std::max(0.0, squares / heard - mean * mean)));
        if (heard >= UNIFORM_AT_LEAST && s.cn0_spread <= UNIFORM_SPREAD_DB)
            s.signs |= GPS_INTEGRITY_RULE_CN0_UNIFORM;
    }
    cn0_judged_ = judged >= JUDGED_AT_LEAST;
    if (cn0_judged_) {
        // Only the middle element needs its place. With an even number it is the upper of the two
        // middle ones: falls of 1, 2, 11 and 12 give 11.
        std::nth_element(falls, falls + judged / 2, falls + judged);
        float median = falls[judged / 2];
        s.known |= GPS_INTEGRITY_HAS_BASELINE;
        s.cn0_fall = median;
        last_fall_ = median;
        falls_in_row_ = median >= CN0_FALL_DB ? falls_in_row_ + 1 : 0;
        if (falls_in_row_ >= FALL_EPOCHS)
            s.signs |= GPS_INTEGRITY_RULE_CN0_FALL;
        // Shares its bit with the even sky above, so both together still count as one kind of sign
        // towards spoofed.
        if (median <= -CN0_RISE_DB)
            s.signs |= GPS_INTEGRITY_RULE_CN0_UNIFORM;
    }
    // Levels are learnt only from a sky that looks like itself.
    if (falls_in_row_ > 0 || (s.signs & (GPS_INTEGRITY_RULE_CN0_UNIFORM | GPS_INTEGRITY_RECEIVER_SIGNS)))
        return;
    // Stops learning at half the fall that counts as jamming, 5 dB either way, so that a slow
    // drift is not absorbed into the baseline first.
    if (cn0_judged_ && std::fabs(last_fall_) > CN0_FALL_DB / 2)
        return;
    for (int i = 0; i < count; ++i) {
        const Satellite_Level& sat = sky[i];
        if (sat.cn0 == 0)
            continue;
        // The first level is taken as it is, then a running mean: 40 followed by 44 gives 42. From
        // BASELINE_EPOCHS on, each new level moves it by 1/32 of the difference.
        float& level = baseline_[sat.id];
        uint16_t& times = heard_[sat.id];
        if (times == 0)
            level = sat.cn0;
        else
            level += (sat.cn0 - level) * (times < BASELINE_EPOCHS ? 1.0f / (times + 1) : BASELINE_WEIGHT);
        // Wrapping to 0 would make the next level replace the learnt one.
        if (times < UINT16_MAX)
            ++times;
    }
}

void Integrity_Monitor::judge_motion(GPS_Integrity& s, const GPS_Full_Fix& f)
{
    if (f.mode < GPS_MODE_2D)
        return;
    bool beyond = false;
    if ((f.known & GPS_FULL_FIX_HAS_SPEED) && f.speed > rules_.max_speed)
        beyond = true;
    if ((f.known & GPS_FULL_FIX_HAS_CLIMB) && std::fabs(f.climb) > rules_.max_climb)
        beyond = true;
    if ((f.known & GPS_FULL_FIX_HAS_ALTITUDE) && f.mode == GPS_MODE_3D && f.altitude_msl > rules_.max_altitude)
        beyond = true;
    if (f.known & GPS_FULL_FIX_HAS_SPEED) {
        // previous_ still holds the last epoch's fix because judge_position() runs later. A change
        // from 10 to 40 m/s over 2000 ms is 15 m/s².
        int64_t dt = f.time_ms - previous_.time_ms;
        if (previous_speed_known_ && dt > 0 && dt <= ACCELERATION_SPAN_MS &&
            std::fabs(f.speed - previous_speed_) / (dt / 1000.0) > rules_.max_acceleration)
            beyond = true;
    }
    if (beyond)
        s.signs |= GPS_INTEGRITY_RULE_MOTION;
}

void Integrity_Monitor::judge_position(GPS_Integrity& s, const GPS_Full_Fix& f)
{
    bool fix = f.mode >= GPS_MODE_2D && (f.known & GPS_FULL_FIX_HAS_POSITION) && (f.known & GPS_FULL_FIX_HAS_TIME);
    // A repeated or backward time also ends the run below, so the path never shrinks.
    int64_t dt = previous_known_ ? f.time_ms - previous_.time_ms : 0;
    if (!fix || !previous_known_ || dt <= 0 || dt > MAX_GAP_MS) {
        // A new run of fixes.
        reference_count_ = 0;
        fixes_ = 0;
        path_m_ = 0;
    }
    if (!fix) {
        previous_known_ = false;
        previous_speed_known_ = false;
        return;
    }
    ++fixes_;
    // Without a speed the fix is allowed the fastest one the rules permit, which widens the limit
    // rather than raising a false sign.
    double speed = (f.known & GPS_FULL_FIX_HAS_SPEED) ? f.speed : rules_.max_speed;
    if (fixes_ > 1) {
        // The faster of the two ends, all the way.
        double faster = std::max(speed, previous_speed_known_ ? previous_speed_ : rules_.max_speed);
        path_m_ += faster * dt / 1000.0;
    }
    double error = error_of(f);
    Reference now{f.latitude, f.longitude, f.time_ms, path_m_, error, error * error};
    if (fixes_ > FIX_SETTLE_EPOCHS) {
        // Stays at this value when nothing was compared, as on the sixth fix of a run, which only
        // becomes the first reference.
        double excess = -1e9;
        const double cos_latitude = std::cos(now.latitude * DEGREE);
        auto against = [&](const Reference& r) {
            double errors = std::sqrt(r.error_squared + now.error_squared);
            // With 200 m of path and errors of 5 m at both ends, 200 * 1.25 + 1.5 * 7.07 + 10
            // allows about 270.6 m.
            double allowed = (now.path_m - r.path_m) * (1 + PATH_TOLERANCE) + ERROR_FACTOR * errors + POSITION_MARGIN_M;
            double moved = distance_m(r.latitude, r.longitude, now.latitude, now.longitude, cos_latitude);
            excess = std::max(excess, moved - allowed);
        };
        for (int i = 0; i < reference_count_; ++i)
            against(references_[i]);
        // One fix later than the references, so that previous_ is itself past the settling fixes.
        if (fixes_ > FIX_SETTLE_EPOCHS + 1)
            against(previous_);
        if (excess > -1e9) {
            s.known |= GPS_INTEGRITY_HAS_POSITION;
            s.position_excess_m = static_cast<float>(excess);
            if (excess > 0)
                s.signs |= GPS_INTEGRITY_RULE_POSITION;
        }
        // A reference every spacing, the oldest let go.
        if (reference_count_ == 0 || now.time_ms - references_[reference_count_ - 1].time_ms >= REFERENCE_SPACING_MS) {
            if (reference_count_ == REFERENCES) {
                std::memmove(references_, references_ + 1, sizeof(Reference) * (REFERENCES - 1));
                --reference_count_;
            }
            references_[reference_count_++] = now;
        }
    }
    previous_ = now;
    previous_known_ = true;
    previous_speed_ = speed;
    previous_speed_known_ = (f.known & GPS_FULL_FIX_HAS_SPEED) != 0;
}

void Integrity_Monitor::judge_satellites(GPS_Integrity& s, const GPS_Full_Fix& f)
{
    // Losing the fix counts as using none, so it can raise the sign too.
    int used = (f.known & GPS_FULL_FIX_HAS_SATS_USED) && f.mode >= GPS_MODE_2D ? f.satellites_used : 0;
    bool strong = (s.known & GPS_INTEGRITY_HAS_CN0) && s.cn0_mean >= LOST_STRONG_CN0 && cn0_judged_ &&
                  last_fall_ < LOST_NO_FALL_DB;
    // From 12 used, 6 raises the sign and 7 does not. It marks the step only, since previous_used_
    // then takes the lower number.
    if (previous_used_ >= LOST_FROM && used * 2 <= previous_used_ && strong)
        s.signs |= GPS_INTEGRITY_RULE_SATELLITES_LOST;
    previous_used_ = used;
}

// ---- the level ----

void Integrity_Monitor::settle_level(GPS_Integrity& s)
{
    for (uint32_t signs = s.signs; signs != 0; signs &= signs - 1)
        last_seen_[bit_of(signs)] = epochs_;
    ever_seen_ |= s.signs;
    uint32_t held = 0;
    for (uint32_t seen = ever_seen_; seen != 0; seen &= seen - 1) {
        int b = bit_of(seen);
        // A sign seen in epoch 100 is held through 109 and dropped at 110.
        if (epochs_ - last_seen_[b] < HOLD_EPOCHS)
            held |= 1u << b;
        else
            ever_seen_ &= ~(1u << b);
    }
    s.level_signs = held;
    // Later tests override earlier ones, so spoofed wins over jammed, and jammed over degraded.
    uint8_t level = GPS_INTEGRITY_OK;
    if (held != 0)
        level = GPS_INTEGRITY_DEGRADED;
    bool critical = critical_seen_ != 0 && epochs_ - critical_seen_ < HOLD_EPOCHS;
    if ((held & GPS_INTEGRITY_RULE_CN0_FALL) || critical)
        level = GPS_INTEGRITY_JAMMED;
    // Spoofed once, spoofed while any sign of it is held: a takeover's signs
    // come and go as it goes on.
    bool spoofing_held = (held & GPS_INTEGRITY_RECEIVER_SPOOFING) || (held & SPOOFING_RULES) != 0;
    // Position and time signs held together make it spoofed, even from different epochs; position
    // alone does not. last_level_ is the level last published.
    if ((held & GPS_INTEGRITY_RECEIVER_SPOOFING) || __builtin_popcount(held & SPOOFING_RULES) >= 2 ||
        (last_level_ == GPS_INTEGRITY_SPOOFED && spoofing_held))
        level = GPS_INTEGRITY_SPOOFED;
    s.level = level;
}

void Integrity_Monitor::epoch(const GPS_Full_Fix& fix, const Satellite_Level* sky, int count)
{
    if (rules_changed_.exchange(false, std::memory_order_acquire)) {
        Annotated_Lock hold(lock_);
        rules_ = set_rules_;
    }
    // Epochs count from 1: a sign's 0 is "never seen".
    ++epochs_;
    GPS_Integrity s{};
    s.version = GPS_INTEGRITY_VERSION;
    s.size = sizeof s;
    s.time_ms = fix.time_ms;
    if (fix.known & GPS_FULL_FIX_HAS_TIME)
        s.known |= GPS_INTEGRITY_HAS_TIME;
    if (fix.known & GPS_FULL_FIX_HAS_DATE)
        s.known |= GPS_INTEGRITY_HAS_DATE;
    // Goes first because the receiver's signs stop judge_cn0() from learning; judge_satellites()
    // in turn needs the C/N0 results.
    judge_receiver(s);
    if (sky != nullptr)
        judge_cn0(s, sky, count);
    else if (cn0_judged_)
        s.cn0_fall = last_fall_;
    judge_motion(s, fix);
    judge_position(s, fix);
    judge_satellites(s, fix);
    settle_level(s);
    current_ = s;
}

bool Integrity_Monitor::time_judged(uint8_t quality)
{
    if (quality == GPS_TIME_JUMPED || quality == GPS_TIME_CLOCK_DISAGREES) {
        current_.signs |= GPS_INTEGRITY_RULE_TIME;
        // Safe to repeat within an epoch: the same epoch number is stored again and last_level_
        // changes only in publish().
        settle_level(current_);
    }
    return current_.level == GPS_INTEGRITY_SPOOFED;
}

void Integrity_Monitor::publish()
{
    level_epochs_ = current_.level == last_level_ ? level_epochs_ + 1 : 1;
    last_level_ = current_.level;
    current_.level_epochs = level_epochs_;
    Annotated_Lock hold(lock_);
    newest_ = (newest_ + 1) % HISTORY;
    history_[newest_] = current_;
    held_ = std::min(held_ + 1, HISTORY);
}

bool Integrity_Monitor::copy(GPS_Integrity* out)
{
    Annotated_Lock hold(lock_);
    if (held_ == 0)
        return false;
    *out = history_[newest_];
    return true;
}

bool Integrity_Monitor::copy_of(int64_t time_ms, GPS_Integrity* out)
{
    Annotated_Lock hold(lock_);
    for (int i = 0; i < held_; ++i) {
        // Searches newest first, so of two records with the same time the later is returned.
        // Adding HISTORY keeps the index positive: newest_ 2 and i 5 give slot 125.
        const GPS_Integrity& s = history_[(newest_ - i + HISTORY) % HISTORY];
        if (s.time_ms == time_ms) {
            *out = s;
            return true;
        }
    }
    return false;
}
