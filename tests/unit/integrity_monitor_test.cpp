// The integrity rules: each sign from a sky and fixes made to show it, the
// receiver's own word, and what a clean sky never raises.
#include "integrity_monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr double METRES_PER_DEGREE = 6371008.8 * 3.14159265358979323846 / 180.0;
constexpr int64_t START_MS = 1700000000000LL;

// A receiver standing or moving north at speed, one epoch a second, with a
// sky of ten satellites, two systems, C/N0 from 30 to 48 dB-Hz.
struct Scene {
    double speed = 0;        // m/s, said and true
    double drift = 0;        // m/s north the position moves beyond what is said
    double said_speed = -1;  // the speed said, when not the true one
    double error = 5;        // metres, the receiver's estimate
    int used = 10;
    double cn0_offset = 0;   // dB on every satellite
    bool uniform = false;    // every satellite at 45 dB-Hz
    bool heard = true;       // C/N0 given at all

    double north_m = 0;
    int64_t time_ms = START_MS;

    void step()
    {
        north_m += speed + drift;
        time_ms += 1000;
    }
    GPS_Full_Fix fix() const
    {
        GPS_Full_Fix f{};
        f.version = GPS_FULL_FIX_VERSION;
        f.known = GPS_FULL_FIX_HAS_TIME | GPS_FULL_FIX_HAS_DATE | GPS_FULL_FIX_HAS_POSITION | GPS_FULL_FIX_HAS_SPEED |
                  GPS_FULL_FIX_HAS_ERROR_XY | GPS_FULL_FIX_HAS_SATS_USED | GPS_FULL_FIX_HAS_ALTITUDE;
        f.time_ms = time_ms;
        f.latitude = 52.0 + north_m / METRES_PER_DEGREE;
        f.longitude = 13.0;
        f.altitude_msl = 40;
        f.speed = said_speed >= 0 ? said_speed : speed;
        f.error_longitude = f.error_latitude = static_cast<float>(error / std::sqrt(2.0));
        f.mode = used >= 4 ? GPS_MODE_3D : GPS_MODE_NO_FIX;
        f.satellites_used = static_cast<uint16_t>(used);
        return f;
    }
    // Six GPS satellites and four Galileo ones, each its own number.
    std::vector<Integrity_Monitor::Satellite_Level> sky() const
    {
        std::vector<Integrity_Monitor::Satellite_Level> s;
        for (int i = 0; i < 10; ++i) {
            double level = uniform ? 45 : 30 + 2 * i + cn0_offset;
            uint8_t cn0 = heard && level > 0 ? static_cast<uint8_t>(std::lround(level)) : 0;
            s.push_back({static_cast<uint8_t>(i < 6 ? i + 1 : 100 + i), cn0});
        }
        return s;
    }
};

struct Monitor_Run {
    Integrity_Monitor monitor;
    Scene scene;
    std::vector<GPS_Integrity> states;

    // n epochs; change, when given, is applied before each.
    void epochs(int n, const std::function<void(Scene&)>& change = nullptr)
    {
        for (int i = 0; i < n; ++i) {
            if (change)
                change(scene);
            scene.step();
            GPS_Full_Fix f = scene.fix();
            auto s = scene.sky();
            monitor.epoch(f, s.data(), static_cast<int>(s.size()));
            monitor.publish();
            GPS_Integrity out;
            EXPECT_TRUE(monitor.copy(&out));
            states.push_back(out);
        }
    }
    // The first epoch (counted from from) at level, -1 when none.
    int first_at(uint8_t level, size_t from = 0) const
    {
        for (size_t i = from; i < states.size(); ++i)
            if (states[i].level == level)
                return static_cast<int>(i - from);
        return -1;
    }
    uint32_t signs_since(size_t from) const
    {
        uint32_t all = 0;
        for (size_t i = from; i < states.size(); ++i)
            all |= states[i].signs;
        return all;
    }
};

constexpr int LEARN = 60;  // epochs of a clean sky before each change

}  // namespace

// Each sign, from a clean sky learnt first: the epoch it shows and the level
// it brings alone.
TEST(IntegrityMonitor, EachSignFromACleanSky)
{
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
        uint32_t sign;
        uint8_t level;
        int at_most;  // epochs after the change it must show by
    } cases[] = {
        {"C/N0 fell 15 dB together", [](Scene& s) { s.cn0_offset = -15; }, GPS_INTEGRITY_RULE_CN0_FALL,
         GPS_INTEGRITY_JAMMED, Integrity_Monitor::FALL_EPOCHS},
        {"every satellite lost its C/N0", [](Scene& s) { s.heard = false; }, GPS_INTEGRITY_RULE_CN0_FALL,
         GPS_INTEGRITY_JAMMED, Integrity_Monitor::FALL_EPOCHS},
        {"C/N0 alike across the sky", [](Scene& s) { s.uniform = true; }, GPS_INTEGRITY_RULE_CN0_UNIFORM,
         GPS_INTEGRITY_DEGRADED, 1},
        {"C/N0 rose 10 dB together", [](Scene& s) { s.cn0_offset = 10; }, GPS_INTEGRITY_RULE_CN0_UNIFORM,
         GPS_INTEGRITY_DEGRADED, 1},
        {"walking drift while the speed says 0", [](Scene& s) { s.drift = 1.4; }, GPS_INTEGRITY_RULE_POSITION,
         GPS_INTEGRITY_DEGRADED, 25},
        {"a 300 m step", [](Scene& s) { s.north_m += s.north_m < 1 ? 300 : 0; }, GPS_INTEGRITY_RULE_POSITION,
         GPS_INTEGRITY_DEGRADED, 1},
        {"a speed no aircraft flies", [](Scene& s) { s.speed = 700; }, GPS_INTEGRITY_RULE_MOTION,
         GPS_INTEGRITY_DEGRADED, 1},
        {"used satellites lost under a strong sky", [](Scene& s) { s.used = 4; },
         GPS_INTEGRITY_RULE_SATELLITES_LOST, GPS_INTEGRITY_DEGRADED, 1},
    };
    for (const Case& c : cases) {
        Monitor_Run r;
        r.epochs(LEARN);
        EXPECT_EQ(r.signs_since(0), 0u) << c.name;
        r.epochs(40, c.change);
        int at = -1;
        for (size_t i = LEARN; i < r.states.size() && at < 0; ++i)
            if (r.states[i].signs & c.sign)
                at = static_cast<int>(i - LEARN);
        EXPECT_GE(at, 0) << c.name;
        EXPECT_LT(at, c.at_most) << c.name;
        EXPECT_GE(r.first_at(c.level, LEARN), 0) << c.name;
        // One sign alone never says spoofed.
        EXPECT_EQ(r.first_at(GPS_INTEGRITY_SPOOFED, LEARN), -1) << c.name;
    }
}

// What a clean receiver does is no sign: walking, driving, standing, a poorer
// estimate, a sky that changes slowly.
TEST(IntegrityMonitor, NoSignFromWhatReceiversDo)
{
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
    } cases[] = {
        {"standing", nullptr},
        {"walking", [](Scene& s) { s.speed = 1.4; }},
        {"driving at 30 m/s, speed said 10 % low", [](Scene& s) { s.speed = 30, s.said_speed = 27; }},
        {"an airliner", [](Scene& s) { s.speed = 250; }},
        {"errors of 30 m", [](Scene& s) { s.error = 30; }},
        {"the sky 6 dB weaker", [](Scene& s) { s.cn0_offset = -6; }},
        {"two satellites fewer used", [](Scene& s) { s.used = 8; }},
    };
    for (const Case& c : cases) {
        Monitor_Run r;
        r.epochs(300, c.change);
        EXPECT_EQ(r.signs_since(0), 0u) << c.name;
        EXPECT_EQ(r.first_at(GPS_INTEGRITY_DEGRADED), -1) << c.name;
    }
}

// A spoofer's takeover: the sky grows alike and the position walks away while
// the speed says 0; the two together say spoofed, and the level stays while
// they last and for the hold after.
TEST(IntegrityMonitor, TwoKindsOfSignSaySpoofedAndTheLevelHolds)
{
    Monitor_Run r;
    r.epochs(LEARN);
    r.epochs(30, [](Scene& s) { s.uniform = true, s.drift = 3; });
    int spoofed = r.first_at(GPS_INTEGRITY_SPOOFED, LEARN);
    ASSERT_GE(spoofed, 0);
    EXPECT_LT(spoofed, 20);
    EXPECT_EQ(r.states.back().level_signs & (GPS_INTEGRITY_RULE_CN0_UNIFORM | GPS_INTEGRITY_RULE_POSITION),
              GPS_INTEGRITY_RULE_CN0_UNIFORM | GPS_INTEGRITY_RULE_POSITION);
    // Gone: the sky its own again, the position still. The drift's positions
    // stay among the references for their minute, and spoofed stays while
    // that sign is held; then the hold runs out.
    size_t gone = r.states.size();
    r.epochs(100, [](Scene& s) { s.uniform = false, s.drift = 0; });
    int ok = r.first_at(GPS_INTEGRITY_OK, gone);
    int minute = Integrity_Monitor::REFERENCES * Integrity_Monitor::REFERENCE_SPACING_MS / 1000;
    EXPECT_GE(ok, static_cast<int>(Integrity_Monitor::HOLD_EPOCHS) - 1);
    EXPECT_LE(ok, minute + static_cast<int>(Integrity_Monitor::HOLD_EPOCHS) + 5);
    const GPS_Integrity& after_hold = r.states[gone + Integrity_Monitor::HOLD_EPOCHS];
    EXPECT_EQ(after_hold.level, GPS_INTEGRITY_SPOOFED);
    EXPECT_EQ(after_hold.level_signs, GPS_INTEGRITY_RULE_POSITION);
    EXPECT_EQ(r.states.back().level, GPS_INTEGRITY_OK);
    EXPECT_EQ(r.states.back().level_epochs, static_cast<uint32_t>(r.states.size() - gone - ok));
}

// The receiver's word: its states, its jamming indicator and its antenna,
// and the time's verdict, each with the level it gives.
TEST(IntegrityMonitor, TheReceiversWordAndTheTimesVerdict)
{
    using ubx_integrity::Rf_Block;
    struct Case {
        const char* name;
        std::function<void(Integrity_Monitor&)> tell;
        uint32_t sign;
        uint8_t level;
    } cases[] = {
        {"jamming warning",
         [](Integrity_Monitor& m) {
             Rf_Block b;
             b.jamming_state = GPS_JAMMING_WARNING;
             m.rf_blocks(&b, 1);
         },
         GPS_INTEGRITY_RECEIVER_JAMMING, GPS_INTEGRITY_DEGRADED},
        {"jamming critical in the second band",
         [](Integrity_Monitor& m) {
             Rf_Block b[2];
             b[0].jamming_state = GPS_JAMMING_NONE;
             b[1].jamming_state = GPS_JAMMING_CRITICAL;
             m.rf_blocks(b, 2);
         },
         GPS_INTEGRITY_RECEIVER_JAMMING, GPS_INTEGRITY_JAMMED},
        {"jamming indicator 150",
         [](Integrity_Monitor& m) {
             Rf_Block b;
             b.jamming_state = GPS_JAMMING_NONE;
             b.jam_indicator = 150;
             m.rf_blocks(&b, 1);
         },
         GPS_INTEGRITY_RECEIVER_INTERFERENCE, GPS_INTEGRITY_DEGRADED},
        {"antenna open",
         [](Integrity_Monitor& m) {
             Rf_Block b;
             b.antenna = ANTENNA_STATUS_OPEN;
             m.rf_blocks(&b, 1);
         },
         GPS_INTEGRITY_RECEIVER_ANTENNA, GPS_INTEGRITY_DEGRADED},
        {"antenna short by text", [](Integrity_Monitor& m) { m.text_antenna(ANTENNA_STATUS_SHORT); },
         GPS_INTEGRITY_RECEIVER_ANTENNA, GPS_INTEGRITY_DEGRADED},
        {"NAV-STATUS spoofing", [](Integrity_Monitor& m) { m.receiver_spoofing(GPS_SPOOFING_INDICATED); },
         GPS_INTEGRITY_RECEIVER_SPOOFING, GPS_INTEGRITY_SPOOFED},
        {"SEC-SIG spoofing confirmed",
         [](Integrity_Monitor& m) { m.receiver_verdicts(GPS_JAMMING_NONE, GPS_SPOOFING_CONFIRMED); },
         GPS_INTEGRITY_RECEIVER_SPOOFING, GPS_INTEGRITY_SPOOFED},
    };
    for (const Case& c : cases) {
        Monitor_Run r;
        r.epochs(LEARN);
        c.tell(r.monitor);
        r.epochs(1);
        EXPECT_EQ(r.states.back().signs, c.sign) << c.name;
        EXPECT_EQ(r.states.back().level, c.level) << c.name;
    }
    // The time's verdict is one more sign: alone degraded, with another spoofed.
    Monitor_Run r;
    r.epochs(LEARN);
    Scene& s = r.scene;
    s.step();
    GPS_Full_Fix f = s.fix();
    auto sky = s.sky();
    r.monitor.epoch(f, sky.data(), static_cast<int>(sky.size()));
    EXPECT_FALSE(r.monitor.time_judged(GPS_TIME_GOOD));
    EXPECT_FALSE(r.monitor.time_judged(GPS_TIME_JUMPED));
    r.monitor.publish();
    GPS_Integrity out;
    ASSERT_TRUE(r.monitor.copy(&out));
    EXPECT_EQ(out.signs, GPS_INTEGRITY_RULE_TIME);
    EXPECT_EQ(out.level, GPS_INTEGRITY_DEGRADED);
    s.uniform = true;
    s.step();
    f = s.fix();
    sky = s.sky();
    r.monitor.epoch(f, sky.data(), static_cast<int>(sky.size()));
    EXPECT_TRUE(r.monitor.time_judged(GPS_TIME_GOOD));  // the time held from the epoch before
    r.monitor.publish();
    // Each epoch's state stays readable by its time.
    ASSERT_TRUE(r.monitor.copy_of(f.time_ms - 1000, &out));
    EXPECT_EQ(out.level, GPS_INTEGRITY_DEGRADED);
    ASSERT_TRUE(r.monitor.copy_of(f.time_ms, &out));
    EXPECT_EQ(out.level, GPS_INTEGRITY_SPOOFED);
    EXPECT_FALSE(r.monitor.copy_of(f.time_ms + 1000, &out));
}

// The platform's limits are the caller's: a car at 60 m/s is beyond a ship's.
TEST(IntegrityMonitor, PlatformLimitsSetAndReset)
{
    NQX_VDD_Integrity_Rules ship{25, 5, 5, 500, 0, 0};
    Monitor_Run r;
    r.monitor.set_rules(&ship);
    r.epochs(20, [](Scene& s) { s.speed = 60; });
    EXPECT_NE(r.signs_since(0) & GPS_INTEGRITY_RULE_MOTION, 0u);
    Monitor_Run d;
    d.monitor.set_rules(&ship);
    d.monitor.set_rules(nullptr);
    d.epochs(20, [](Scene& s) { s.speed = 60; });
    EXPECT_EQ(d.signs_since(0), 0u);
    // reset() forgets the sky and the fixes, not the rules.
    r.monitor.reset();
    GPS_Integrity out;
    EXPECT_FALSE(r.monitor.copy(&out));
    r.states.clear();
    r.epochs(3, [](Scene& s) { s.speed = 60; });
    EXPECT_NE(r.signs_since(0) & GPS_INTEGRITY_RULE_MOTION, 0u);
}
