// Each epoch's time against the local clocks: what may feed a clock, the
// receiver's delay, and PPS edges paired with the seconds they began.
#include "time_service.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t MS = 1'000'000;
constexpr int64_t S = 1'000'000'000;
// 2026-12-14T12:00:00Z, and where the local clocks stand then.
constexpr int64_t UTC0 = 1797249600 * S;
constexpr int64_t MONO0 = 5000 * S;

// Dates before this are no live receiver's.
constexpr int64_t BUILD_S = UTC0 / S - 30 * 86400;

Time_Service::Clock_Status synchronised()
{
    return {true, 5 * MS};
}
Time_Service::Clock_Status unsynchronised()
{
    return {false, 16 * S};
}

GPS_Full_Fix fix_at(int64_t utc_ns, bool valid = true, bool dated = true)
{
    GPS_Full_Fix f{};
    f.known = GPS_FULL_FIX_HAS_TIME | (dated ? GPS_FULL_FIX_HAS_DATE : 0u);
    f.time_ms = utc_ns / MS;
    f.mode = valid ? GPS_MODE_3D : GPS_MODE_NO_FIX;
    f.status = valid ? GPS_STATUS_GPS : GPS_STATUS_NO_FIX;
    return f;
}

// The moment a second's first byte arrives: delay after the second began, on
// a local clock that is itself right.
NQX_OS::Time_Stamp arrival(int64_t utc_ns, int64_t delay_ns)
{
    NQX_OS::Time_Stamp a;
    a.realtime_ns = utc_ns + delay_ns;
    a.monotonic_ns = utc_ns - UTC0 + MONO0 + delay_ns;
    return a;
}

NQX_OS::Time_Stamp edge(int64_t utc_ns, int64_t late_ns = 0)
{
    return arrival(utc_ns, late_ns);
}

GPS_Time_Sample take(Time_Service& t)
{
    GPS_Time_Sample s{};
    t.samples.release_readers();  // never wait: the sample is there or the test fails
    EXPECT_TRUE(t.samples.take(&s));
    t.samples.admit_readers();
    return s;
}

}  // namespace

TEST(TimeService, OnlyValidDatedStepConsistentEpochsAreGood)
{
    Time_Service t(&unsynchronised, BUILD_S);
    struct Step {
        const char* what;
        int64_t utc;        // the receiver's time
        int64_t local;      // where the local clock says the second began
        bool valid, dated;
        uint8_t quality;
    } steps[] = {
        {"first epoch: nothing to compare with", UTC0, UTC0, true, true, GPS_TIME_HELD},
        {"one step agrees", UTC0 + 1 * S, UTC0 + 1 * S, true, true, GPS_TIME_HELD},
        {"two in a row", UTC0 + 2 * S, UTC0 + 2 * S, true, true, GPS_TIME_GOOD},
        {"jitter within the tolerance", UTC0 + 3 * S, UTC0 + 3 * S + 200 * MS, true, true, GPS_TIME_GOOD},
        {"no fix", UTC0 + 4 * S, UTC0 + 4 * S, false, true, GPS_TIME_NO_FIX},
        {"fix again after a gap", UTC0 + 5 * S, UTC0 + 5 * S, true, true, GPS_TIME_GOOD},
        {"the receiver's time jumps an hour", UTC0 + 3606 * S, UTC0 + 6 * S, true, true, GPS_TIME_JUMPED},
        {"the new timeline holds a step", UTC0 + 3607 * S, UTC0 + 7 * S, true, true, GPS_TIME_JUMPED},
        {"the old timeline comes back: fed at once", UTC0 + 8 * S, UTC0 + 8 * S, true, true, GPS_TIME_GOOD},
        {"time goes back a second", UTC0 + 8 * S, UTC0 + 9 * S, true, true, GPS_TIME_JUMPED},
        {"no date", UTC0 + 10 * S, UTC0 + 10 * S, true, false, GPS_TIME_NO_DATE},
        {"a date before the build", BUILD_S * S - 1 * S, UTC0 + 11 * S, true, true, GPS_TIME_NO_DATE},
        {"back on the timeline", UTC0 + 12 * S, UTC0 + 12 * S, true, true, GPS_TIME_GOOD},
    };
    uint32_t held = 0;
    for (const Step& s : steps) {
        NQX_OS::Time_Stamp a = arrival(s.local, 100 * MS);
        t.epoch(fix_at(s.utc, s.valid, s.dated), a);
        GPS_Time_Sample got = take(t);
        EXPECT_EQ(got.quality, s.quality) << s.what;
        EXPECT_EQ(got.utc_ns, s.utc) << s.what;
        EXPECT_EQ(got.arrival_monotonic_ns, a.monotonic_ns) << s.what;
        EXPECT_EQ(got.version, GPS_TIME_SAMPLE_VERSION);
        EXPECT_EQ(got.size, sizeof(GPS_Time_Sample));
        held += got.quality != GPS_TIME_GOOD;
        EXPECT_EQ(got.held, held) << s.what;
    }
    NQX_VDD_Time_State st = t.state();
    EXPECT_EQ(st.samples, std::size(steps));
    EXPECT_EQ(st.held, held);
    GPS_Full_Fix untimed{};
    t.epoch(untimed, arrival(UTC0, 0));
    EXPECT_EQ(t.samples.count(), 0) << "an epoch without a time gives no sample";
    t.epoch(fix_at(UTC0 + 13 * S), NQX_OS::Time_Stamp());
    EXPECT_EQ(t.samples.count(), 0) << "nor one from a log, with no arrival";
}

TEST(TimeService, DelayIsSetOrLearnedAgainstASynchronisedClockThenKept)
{
    Time_Service t(&synchronised, BUILD_S);
    // A receiver 180 ms late with a few ms of jitter.
    const int64_t jitter[] = {-3, 1, 4, -2, 0, 2, -4, 3, 1, -1, 0, 2, -3, 4, -2, 1, 0, -1, 3, -2};
    int k = 0;
    auto second = [&](int64_t delay_ns) {
        int64_t utc = UTC0 + k * S;
        ++k;
        t.epoch(fix_at(utc), arrival(utc, delay_ns));
        return take(t);
    };
    for (int i = 0; i < 2; ++i)
        second(180 * MS);  // held: not measured
    for (int i = 0; i < Time_Service::LEARN_WINDOW - 1; ++i) {
        GPS_Time_Sample s = second(180 * MS + jitter[i] * MS);
        ASSERT_EQ(s.quality, GPS_TIME_GOOD);
        EXPECT_TRUE(s.flags & GPS_TIME_SAMPLE_HAS_MEASURED);
        EXPECT_EQ(s.measured_delay_ns, 180 * MS + jitter[i] * MS);
        EXPECT_EQ(s.delay_ns, 0) << "nothing applied until learned";
        EXPECT_FALSE(s.flags & (GPS_TIME_SAMPLE_DELAY_LEARNED | GPS_TIME_SAMPLE_DELAY_SET));
    }
    GPS_Time_Sample s = second(180 * MS + jitter[15] * MS);
    EXPECT_TRUE(s.flags & GPS_TIME_SAMPLE_DELAY_LEARNED);
    EXPECT_NEAR(static_cast<double>(s.delay_ns), 180.0 * MS, 1.0 * MS);
    NQX_VDD_Time_State st = t.state();
    EXPECT_NEAR(static_cast<double>(st.jitter_ns), 2.5 * MS, 1.0 * MS);
    EXPECT_EQ(st.delays_measured, static_cast<uint32_t>(Time_Service::LEARN_WINDOW));
    // The clock now runs on our own samples: it teaches nothing new.
    for (int i = 0; i < 20; ++i)
        s = second(0);
    EXPECT_NEAR(static_cast<double>(s.delay_ns), 180.0 * MS, 1.0 * MS) << "learned once against the clock, kept";
    t.set_delay(-435 * MS);
    s = second(0);
    EXPECT_EQ(s.delay_ns, -435 * MS);
    EXPECT_TRUE(s.flags & GPS_TIME_SAMPLE_DELAY_SET);
    t.learn_delay();
    EXPECT_TRUE(second(0).flags & GPS_TIME_SAMPLE_DELAY_LEARNED);

    Time_Service unsynced(&unsynchronised, BUILD_S);
    for (int i = 0; i < 30; ++i) {
        int64_t utc = UTC0 + i * S;
        unsynced.epoch(fix_at(utc), arrival(utc, 180 * MS));
    }
    EXPECT_EQ(unsynced.state().delays_measured, 0u) << "an unsynchronised clock measures nothing";
}

TEST(TimeService, PpsEdgesPairWithTheSecondTheyBegin)
{
    struct Case {
        const char* what;
        std::vector<int64_t> edges;  // ns after the top of the second (negative: before)
        bool paired;
        uint64_t refused;  // once the edges are retired
    } cases[] = {
        {"on time", {0}, true, 0},
        {"a few microseconds late", {7000}, true, 0},
        {"missing", {}, false, 0},
        {"doubled", {0, 50 * MS}, false, 2},
        {"after the sentence began", {300 * MS}, false, 1},
        {"over a second before the sentence", {-900 * MS}, false, 1},
    };
    for (const Case& c : cases) {
        Time_Service t(&unsynchronised, BUILD_S);
        // Two trusted seconds first, each with its own edge on time.
        for (int i = 0; i < 3; ++i) {
            int64_t utc = UTC0 + i * S;
            t.pps_edge(edge(utc));
            t.epoch(fix_at(utc), arrival(utc, 180 * MS));
            take(t);
        }
        NQX_VDD_Time_State before = t.state();
        int64_t utc = UTC0 + 3 * S;
        for (int64_t late : c.edges)
            t.pps_edge(edge(utc, late));
        t.epoch(fix_at(utc), arrival(utc, 180 * MS));
        GPS_Time_Sample s = take(t);
        ASSERT_EQ(s.quality, GPS_TIME_GOOD) << c.what;
        EXPECT_EQ((s.flags & GPS_TIME_SAMPLE_HAS_PPS) != 0, c.paired) << c.what;
        if (c.paired) {
            EXPECT_EQ(s.pps_monotonic_ns, edge(utc, c.edges[0]).monotonic_ns) << c.what;
            EXPECT_EQ(s.measured_delay_ns, 180 * MS - c.edges[0]) << c.what;
            EXPECT_TRUE(s.flags & GPS_TIME_SAMPLE_MEASURED_PPS) << c.what;
        }
        // Retire what is held: an edge not used by now never will be.
        for (int i = 0; i < 4; ++i)
            t.pps_edge(edge(UTC0 + (100 + i) * S));
        NQX_VDD_Time_State after = t.state();
        EXPECT_EQ(after.pps_paired - before.pps_paired, c.paired ? 1u : 0u) << c.what;
        // The first two edges came with held samples: refused too.
        EXPECT_EQ(after.pps_refused - before.pps_refused, c.refused + 2) << c.what;
    }

    // An edge with no trusted time near is never used: samples still held.
    Time_Service t(&unsynchronised, BUILD_S);
    t.pps_edge(edge(UTC0));
    t.epoch(fix_at(UTC0), arrival(UTC0, 180 * MS));
    EXPECT_FALSE(take(t).flags & GPS_TIME_SAMPLE_HAS_PPS);
    // Edges teach the delay, with no synchronised clock at all.
    for (int i = 1; i <= Time_Service::LEARN_WINDOW + 2; ++i) {
        int64_t utc = UTC0 + i * S;
        t.pps_edge(edge(utc));
        t.epoch(fix_at(utc), arrival(utc, 180 * MS + (i % 3) * MS));
        take(t);
    }
    NQX_VDD_Time_State st = t.state();
    EXPECT_TRUE(st.delay_flags & GPS_TIME_SAMPLE_DELAY_LEARNED);
    EXPECT_TRUE(st.delay_flags & GPS_TIME_SAMPLE_MEASURED_PPS);
    EXPECT_NEAR(static_cast<double>(st.delay_ns), 181.0 * MS, 1.0 * MS);
}

// A jump is fed only once its timeline has held for the settle time; a clock
// kept by something else holds what disagrees with it, whatever the timeline.
TEST(TimeService, AJumpIsHeldUntilItsTimelineSettlesAndASynchronisedClockIsTheJudge)
{
    struct Case {
        const char* what;
        int64_t step;        // of the receiver's time, from the 10th second on
        bool clock_synced;   // the local clock is right and synchronised
        int settle_s;        // the rule in force
        int first_good;      // the first second after the jump fed again; -1 never (in 40)
    } cases[] = {
        {"back 10 s, free-running clock", -10 * S, false, 20, 20},
        {"on a week, free-running clock", 7 * 86400 * S, false, 20, 20},
        {"back 10 s, synchronised clock", -10 * S, true, 20, -1},
        {"on a week, synchronised clock", 7 * 86400 * S, true, 20, -1},
        {"a jump under the step tolerance is no jump", 200 * MS, true, 20, 0},
    };
    for (const Case& c : cases) {
        static bool synced;
        synced = c.clock_synced;
        Time_Service t([] { return synced ? synchronised() : unsynchronised(); }, BUILD_S);
        NQX_VDD_Time_Rules rules{c.settle_s * S, 0};
        t.set_rules(&rules);
        int first_good = -1;
        for (int i = 0; i < 50; ++i) {
            int64_t local = UTC0 + i * S;
            int64_t utc = local + (i >= 10 ? c.step : 0);
            t.epoch(fix_at(utc), arrival(local, 100 * MS));
            GPS_Time_Sample s = take(t);
            if (i < 10 && i >= 2) {
                ASSERT_EQ(s.quality, GPS_TIME_GOOD) << c.what << " " << i;
            }
            if (i >= 10 && s.quality == GPS_TIME_GOOD && first_good < 0)
                first_good = i - 10;
            if (i >= 10 && s.quality != GPS_TIME_GOOD) {
                EXPECT_EQ(s.quality, c.clock_synced ? GPS_TIME_CLOCK_DISAGREES : GPS_TIME_JUMPED) << c.what << " " << i;
            }
        }
        EXPECT_EQ(first_good, c.first_good) << c.what;
        NQX_VDD_Time_Checks k = t.checks();
        EXPECT_EQ(k.settle_ns, c.settle_s * S);
        EXPECT_EQ(k.clock_bound_ns, NQX_VDD_TIME_CLOCK_BOUND_NS_DEFAULT);
        if (c.first_good > 0) {
            EXPECT_EQ(k.jumps, 1u) << c.what;
            EXPECT_EQ(k.jumps_taken, 1u) << c.what;
            EXPECT_EQ(k.held[GPS_TIME_JUMPED], static_cast<uint64_t>(c.first_good)) << c.what;
        }
        if (c.clock_synced && c.first_good < 0) {
            EXPECT_EQ(k.clock_offset_ns, -c.step + 100 * MS) << c.what;
            EXPECT_EQ(k.clock_synchronised, 1) << c.what;
        }
    }

    // The new timeline must hold: one that wanders restarts its wait.
    Time_Service t(&unsynchronised, BUILD_S);
    NQX_VDD_Time_Rules rules{5 * S, 0};
    t.set_rules(&rules);
    for (int i = 0; i < 3; ++i)
        t.epoch(fix_at(UTC0 + i * S), arrival(UTC0 + i * S, 100 * MS));
    const int64_t offsets[] = {30, 30, 30, 60, 60, 60, 60, 60, 60, 60};
    const uint8_t want[] = {GPS_TIME_JUMPED, GPS_TIME_JUMPED, GPS_TIME_JUMPED, GPS_TIME_JUMPED, GPS_TIME_JUMPED,
                            GPS_TIME_JUMPED, GPS_TIME_JUMPED, GPS_TIME_JUMPED, GPS_TIME_GOOD, GPS_TIME_GOOD};
    for (int i = 0; i < 3; ++i)
        take(t);
    for (size_t i = 0; i < std::size(offsets); ++i) {
        int64_t local = UTC0 + (3 + static_cast<int64_t>(i)) * S;
        t.epoch(fix_at(local + offsets[i] * S), arrival(local, 100 * MS));
        EXPECT_EQ(take(t).quality, want[i]) << i;
    }
    EXPECT_EQ(t.checks().jumps, 2u);
    t.set_rules(nullptr);
    EXPECT_EQ(t.checks().settle_ns, NQX_VDD_TIME_SETTLE_NS_DEFAULT);
}

// The leap second's own second is never fed; what follows it is, without a
// wait. A second inserted as 23:59:60 or as 23:59:59 twice, announced or not.
TEST(TimeService, ALeapSecondIsNeitherARepeatedSecondNorAJump)
{
    // 2016-12-31T23:59:50Z, ten seconds before the last leap second so far.
    const int64_t before = 1483228790 * S;
    const int64_t midnight = 1483228800 * S;
    struct Case {
        const char* what;
        bool as_sixty;     // 23:59:60 written (else 23:59:59 twice)
        bool announced;    // NAV-TIMELS told it beforehand
    } cases[] = {
        {"23:59:60, announced", true, true},
        {"23:59:60, unannounced", true, false},
        {"23:59:59 twice, announced", false, true},
        {"23:59:59 twice, unannounced", false, false},
    };
    for (const Case& c : cases) {
        Time_Service t(&unsynchronised, before / S - 86400);
        for (int i = 0; i < 20; ++i) {
            int64_t local = before + i * S;  // the local clock runs on through the leap
            // The receiver's UTC: one second repeated (as 60, or as 59) at the leap.
            int64_t utc = i < 10 ? local : local - S;
            GPS_Full_Fix f = fix_at(utc);
            if (i == 10 && c.as_sixty) {
                f = fix_at(midnight);
                f.time_flags = GPS_FULL_FIX_TIME_LEAP_SECOND;
            }
            if (c.announced && i == 3)
                t.receiver_leap(true, 17, true, 1, (midnight - utc) / S);
            t.epoch(f, arrival(local, 100 * MS));
            GPS_Time_Sample s = take(t);
            uint8_t want = i < 2 ? GPS_TIME_HELD : i == 10 ? GPS_TIME_LEAP_SECOND : GPS_TIME_GOOD;
            EXPECT_EQ(s.quality, want) << c.what << " " << i;
            if (c.announced && i >= 3 && i < 10) {
                EXPECT_TRUE(s.flags & GPS_TIME_SAMPLE_LEAP_INSERT) << c.what << " " << i;
                EXPECT_TRUE(s.flags & GPS_TIME_SAMPLE_HAS_LEAP) << c.what;
                EXPECT_EQ(s.leap_seconds, 17) << c.what;
            } else if (i != 10) {
                EXPECT_FALSE(s.flags & GPS_TIME_SAMPLE_LEAP_INSERT) << c.what << " " << i;
            }
        }
        NQX_VDD_Time_Checks k = t.checks();
        EXPECT_EQ(k.leaps, 1u) << c.what;
        EXPECT_EQ(k.jumps, 0u) << c.what;
        EXPECT_EQ(k.leap_change, 0) << c.what << ": passed";
    }

    // A one-second step away from a month's end is a jump like any other.
    Time_Service t(&unsynchronised, BUILD_S);
    for (int i = 0; i < 6; ++i) {
        int64_t local = UTC0 + i * S;
        t.epoch(fix_at(i < 4 ? local : local - S), arrival(local, 100 * MS));
        EXPECT_EQ(take(t).quality, i < 2 ? GPS_TIME_HELD : i < 4 ? GPS_TIME_GOOD : GPS_TIME_JUMPED) << i;
    }
}

// What a fresh work start forgets, and what it keeps.
TEST(TimeService, AResetForgetsTheReceiverButKeepsTheSettings)
{
    Time_Service t(&synchronised, BUILD_S);
    NQX_VDD_Time_Rules rules{90 * S, 2 * S};
    t.set_rules(&rules);
    t.set_delay(120 * MS);
    t.receiver_leap(true, 18, false, 0, 0);
    for (int i = 0; i < 5; ++i)
        t.epoch(fix_at(UTC0 + i * S), arrival(UTC0 + i * S, 120 * MS));
    t.reset();
    EXPECT_EQ(t.samples.count(), 0);
    NQX_VDD_Time_State st = t.state();
    EXPECT_EQ(st.samples, 0u);
    EXPECT_EQ(st.delay_ns, 120 * MS) << "a set delay stays";
    NQX_VDD_Time_Checks k = t.checks();
    EXPECT_EQ(k.settle_ns, 90 * S);
    EXPECT_EQ(k.clock_bound_ns, 2 * S);
    EXPECT_EQ(k.leap_known, 0);
    EXPECT_EQ(k.held[GPS_TIME_GOOD], 0u);
    t.epoch(fix_at(UTC0 + 100 * S), arrival(UTC0 + 100 * S, 120 * MS));
    EXPECT_EQ(take(t).quality, GPS_TIME_HELD) << "nothing trusted carries over";
}

// While the epoch's integrity says spoofed, a sample the timeline would feed
// is held, teaches no delay and takes no PPS edge; the check hears every
// sample's own verdict, a jump among them.
TEST(TimeService, ASpoofedEpochsTimeIsHeldAndTeachesNothing)
{
    struct Check : Time_Service::Integrity_Check {
        bool spoofed = false;
        std::vector<uint8_t> heard;
        bool spoofed_after(uint8_t quality) override
        {
            heard.push_back(quality);
            return spoofed;
        }
    } check;
    Time_Service t(&synchronised, BUILD_S);
    int64_t utc = UTC0;
    auto second = [&] {
        utc += S;
        t.pps_edge(edge(utc));
        t.epoch(fix_at(utc), arrival(utc, 150 * MS), &check);
        return take(t);
    };
    for (int i = 0; i < 3; ++i)
        second();
    ASSERT_EQ(second().quality, GPS_TIME_GOOD);
    check.spoofed = true;
    uint32_t measured = t.state().delays_measured;
    uint64_t paired = t.state().pps_paired;
    for (int i = 0; i < 5; ++i) {
        GPS_Time_Sample s = second();
        EXPECT_EQ(s.quality, GPS_TIME_SPOOFED);
        EXPECT_FALSE(s.flags & (GPS_TIME_SAMPLE_HAS_PPS | GPS_TIME_SAMPLE_HAS_MEASURED));
    }
    EXPECT_EQ(t.state().delays_measured, measured);
    EXPECT_EQ(t.state().pps_paired, paired);
    NQX_VDD_Time_Checks c = t.checks();
    EXPECT_EQ(c.held_spoofed, 5u);
    EXPECT_EQ(c.held[GPS_TIME_GOOD], 4u - 2u);  // the first two were held while starting
    check.spoofed = false;
    EXPECT_EQ(second().quality, GPS_TIME_GOOD);
    // A jump is the time's own verdict (the synchronised clock its judge),
    // told to the check as it is.
    utc += 40 * S;
    t.epoch(fix_at(utc), arrival(utc - 39 * S, 150 * MS), &check);
    EXPECT_EQ(take(t).quality, GPS_TIME_CLOCK_DISAGREES);
    EXPECT_EQ(check.heard.back(), GPS_TIME_CLOCK_DISAGREES);
}
