// The report's figures: worked by hand on small runs.
#include "run_figures.h"
#include "run_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

using namespace report;

namespace {

Epoch at(int64_t time_ms, Fix_Class fix, double latitude = NAN, double longitude = NAN)
{
    Epoch e;
    e.time_ms = time_ms;
    e.fix = fix;
    e.latitude = latitude;
    e.longitude = longitude;
    return e;
}

// Epochs every period_ms from 0 (times given), fixed where listed.
std::vector<Epoch> run_of(const std::vector<int64_t>& times, const std::set<int64_t>& fixed)
{
    std::vector<Epoch> epochs;
    for (int64_t t : times)
        epochs.push_back(at(t, fixed.count(t) ? Fix_Class::fix_3d : Fix_Class::none, 1.0, 1.0));
    return epochs;
}

std::vector<int64_t> every(int64_t step, int n)
{
    std::vector<int64_t> t;
    for (int k = 0; k < n; ++k)
        t.push_back(k * step);
    return t;
}

}  // namespace

TEST(ReportFigures, QuantilesInterpolateBetweenOrderStatistics)
{
    EXPECT_DOUBLE_EQ(quantile({4, 1, 3, 2}, 0.5), 2.5);
    EXPECT_DOUBLE_EQ(quantile({4, 1, 3, 2}, 0.95), 3.85);
    EXPECT_DOUBLE_EQ(quantile({4, 1, 3, 2}, 0.0), 1.0);
    EXPECT_DOUBLE_EQ(quantile({4, 1, 3, 2}, 1.0), 4.0);
    EXPECT_DOUBLE_EQ(quantile({7}, 0.95), 7.0);
    EXPECT_TRUE(std::isnan(quantile({}, 0.5)));
}

TEST(ReportFigures, LocalMetresMatchTheEllipsoidsPublishedDegreeLengths)
{
    // Lengths of a degree on WGS 84, as geodesy tables give them.
    struct Case {
        double latitude;
        double metres_per_degree_north;
        double metres_per_degree_east;
    } cases[] = {{0, 110574, 111320}, {45, 111132, 78847}, {60, 111412, 55800}, {-60, 111412, 55800}};
    for (const Case& c : cases) {
        // A hundredth of a degree: the curvature over it is far below the tolerance.
        Local north = local_offset(c.latitude, 10, c.latitude + 0.01, 10);
        Local east = local_offset(c.latitude, 10, c.latitude, 10.01);
        EXPECT_NEAR(north.north * 100, c.metres_per_degree_north, 2) << c.latitude;
        EXPECT_NEAR(north.east, 0, 1e-9);
        EXPECT_NEAR(east.east * 100, c.metres_per_degree_east, 2) << c.latitude;
    }
    // Across the antimeridian: a short step east, not most of the world west.
    EXPECT_NEAR(local_offset(0, 179.9995, 0, -179.9995).east, 111.32, 0.01);
}

TEST(ReportFigures, FarApartRunsAreAGreatCircleApart)
{
    struct Case {
        double lat_a, lon_a, lat_b, lon_b, km, within_km;
        const char* what;
    };
    const Case cases[] = {
        // A flat projection about the first place gave 15,459 km.
        {50.8466, 4.3528, -36.8485, 174.7633, 18282.4, 0.5, "Brussels to Auckland"},
        {0, 0, 0, 90, 10007.5, 1, "a quarter of the equator"},
        {0, 0, 0, 180, 20015.1, 1, "antipodes"},
        {10, 179.5, 10, -179.5, 109.5, 0.5, "across the date line"},
        {48.0, 11.0, 48.0, 11.0, 0, 1e-9, "one place"},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(report::great_circle_m(c.lat_a, c.lon_a, c.lat_b, c.lon_b) / 1000, c.km, c.within_km) << c.what;
    // Near places: the same as the local offset, to the sphere's half percent.
    report::Local l = report::local_offset(48.0, 11.0, 48.001, 11.002);
    EXPECT_NEAR(report::great_circle_m(48.0, 11.0, 48.001, 11.002), std::hypot(l.east, l.north),
                0.005 * std::hypot(l.east, l.north));
}

TEST(ReportFigures, ScatterOfAStandingReceiverWorkedByHand)
{
    // At the equator: 1 m north is 1/110574 degree, 1 m east 1/111320.
    const double N = 1.0 / 110574, E = 1.0 / 111320;
    std::vector<Epoch> epochs;
    int64_t t = 0;
    for (double r : {1.0, 3.0}) {
        epochs.push_back(at(t++, Fix_Class::fix_3d, r * N, 0));
        epochs.push_back(at(t++, Fix_Class::fix_3d, -r * N, 0));
        epochs.push_back(at(t++, Fix_Class::fix_3d, 0, r * E));
        epochs.push_back(at(t++, Fix_Class::fix_3d, 0, -r * E));
    }
    epochs.push_back(at(t++, Fix_Class::none, 50 * N, 0));  // no fix: not a position
    Scatter s = scatter_of(epochs);
    EXPECT_EQ(s.positions, 8u);
    EXPECT_NEAR(s.mean_latitude, 0, 1e-12);
    EXPECT_NEAR(s.mean_longitude, 0, 1e-12);
    // Distances 1,1,1,1,3,3,3,3.
    EXPECT_NEAR(s.cep50, 2.0, 1e-3);
    EXPECT_NEAR(s.cep95, 3.0, 1e-3);
    EXPECT_NEAR(s.drms2, 2 * std::sqrt(5.0), 1e-3);
    Figures f = compute(epochs);
    EXPECT_FALSE(f.standing) << "8 positions are too few to tell";
    epochs.push_back(at(t++, Fix_Class::fix_3d, 2 * N, 0));
    epochs.push_back(at(t++, Fix_Class::fix_3d, -2 * N, 0));
    f = compute(epochs);
    EXPECT_TRUE(f.standing) << "10 are enough";

    // A drive is not standing.
    std::vector<Epoch> drive;
    for (int k = 0; k < 100; ++k)
        drive.push_back(at(k * 1000, Fix_Class::fix_3d, 0, k * 20 * E));
    EXPECT_FALSE(compute(drive).standing);
}

TEST(ReportFigures, FirstFixRateAndTheLongestStretchWithoutAFix)
{
    struct Case {
        const char* what;
        std::vector<int64_t> times;
        std::set<int64_t> fixed;
        double ttff_s;  // NaN: no fix
        double gap_s;
        int64_t gap_from;
        double rate_hz;
    } cases[] = {
        {"always fixed", every(1000, 10), {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000}, 0, 0, -1, 1},
        {"lost in the middle", every(1000, 10), {0, 1000, 2000, 6000, 7000, 8000, 9000}, 0, 3, 3000, 1},
        {"late first fix", every(1000, 10), {4000, 5000, 6000, 7000, 8000, 9000}, 4, 4, 0, 1},
        {"lost at the end", every(1000, 10), {0, 1000, 2000, 3000, 4000, 5000}, 0, 4, 6000, 1},
        {"never fixed", every(1000, 10), {}, NAN, 10, 0, 1},
        {"epochs missing", {0, 1000, 2000, 5000, 6000, 7000}, {0, 1000, 2000, 5000, 6000, 7000}, 0, 2, 3000, 1},
        {"5 Hz", every(200, 20), {0, 200, 400, 1400, 1600, 1800, 2000, 2200, 2400, 2600, 2800, 3000, 3200, 3400, 3600, 3800},
         0, 0.8, 600, 5},
    };
    for (const Case& c : cases) {
        Figures f = compute(run_of(c.times, c.fixed));
        if (std::isnan(c.ttff_s))
            EXPECT_TRUE(std::isnan(f.ttff_s)) << c.what;
        else
            EXPECT_DOUBLE_EQ(f.ttff_s, c.ttff_s) << c.what;
        EXPECT_NEAR(f.gap.seconds, c.gap_s, 1e-9) << c.what;
        EXPECT_EQ(f.gap.from_ms, c.gap_from) << c.what;
        EXPECT_DOUBLE_EQ(f.rate_hz, c.rate_hz) << c.what;
        EXPECT_EQ(f.epochs, c.times.size()) << c.what;
        EXPECT_EQ(f.fixes, c.fixed.size()) << c.what;
    }
}

TEST(ReportFigures, EveryEpochPlacedInTime)
{
    const int64_t T = 1700000000000;  // a dated run
    const int64_t none = -1;
    struct Case {
        const char* what;
        std::vector<int64_t> times;  // -1: sent without a time
        std::set<size_t> fixed;      // by index
        std::vector<int64_t> placed;
        size_t untimed, not_believed, gaps;
        double ttff_s, gap_s;
    } cases[] = {
        {"a cold start: three cycles without a time, then fixes", {none, none, none, T, T + 1000, T + 2000}, {3, 4, 5},
         {T - 3000, T - 2000, T - 1000, T, T + 1000, T + 2000}, 3, 0, 0, 3, 3},
        {"an invalid sentence's garbage date after the fixes", {T, T + 1000, 935280000000, 935280001000}, {0, 1},
         {T, T + 1000, T + 2000, T + 3000}, 0, 2, 0, 0, 2},
        {"a time jumping back, then on again", {T, T + 1000, T + 2000, T - 50000, T + 4000, T + 5000}, {0, 1, 2, 4, 5},
         {T, T + 1000, T + 2000, T + 3000, T + 4000, T + 5000}, 0, 1, 0, 0, 1},
        {"fix loss with the receiver's own times: believed", {T, T + 1000, T + 2000, T + 3000, T + 4000}, {0, 4},
         {T, T + 1000, T + 2000, T + 3000, T + 4000}, 0, 0, 0, 0, 3},
        {"two recordings ten minutes apart: a gap in the data, no fix lost",
         {T, T + 1000, T + 2000, T + 602000, T + 603000}, {0, 1, 2, 3, 4},
         {T, T + 1000, T + 2000, T + 602000, T + 603000}, 0, 0, 1, 0, 0},
        {"a fix lost before a pause counts to the pause only",
         {T, T + 1000, T + 2000, T + 602000, T + 603000}, {0, 3, 4},
         {T, T + 1000, T + 2000, T + 602000, T + 603000}, 0, 0, 1, 0, 2},
        {"no fix and no time at all", {none, none, none}, {}, {0, 1000, 2000}, 3, 0, 0, NAN, 3},
    };
    for (const Case& c : cases) {
        std::vector<Epoch> epochs;
        for (size_t i = 0; i < c.times.size(); ++i)
            epochs.push_back(at(c.times[i], c.fixed.count(i) ? Fix_Class::fix_3d : Fix_Class::none, 1.0, 1.0));
        Figures f = compute(epochs);
        EXPECT_EQ(f.timeline.at_ms, c.placed) << c.what;
        EXPECT_EQ(f.timeline.untimed, c.untimed) << c.what;
        EXPECT_EQ(f.timeline.not_believed, c.not_believed) << c.what;
        EXPECT_EQ(f.timeline.gaps.size(), c.gaps) << c.what;
        if (std::isnan(c.ttff_s))
            EXPECT_TRUE(std::isnan(f.ttff_s)) << c.what;
        else
            EXPECT_DOUBLE_EQ(f.ttff_s, c.ttff_s) << c.what;
        EXPECT_NEAR(f.gap.seconds, c.gap_s, 1e-9) << c.what;
        EXPECT_EQ(f.epochs, c.times.size()) << c.what;
    }
}

TEST(ReportFigures, EachClassOfFixSpreadsAroundItsOwnMean)
{
    // 20 DGPS fixes spread a metre about one point, 10 RTK fixed ones a
    // millimetre about another 4.6 m north, 5 m higher.
    const double N = 1.0 / 110574;
    std::vector<Epoch> epochs;
    int64_t t = 0;
    for (int k = 0; k < 20; ++k) {
        Epoch e = at(t++ * 1000, Fix_Class::dgps, (k % 2 ? 1.0 : -1.0) * N, 0);
        e.altitude = 100 + (k % 2 ? 0.5 : -0.5);
        epochs.push_back(e);
    }
    for (int k = 0; k < 10; ++k) {
        Epoch e = at(t++ * 1000, Fix_Class::rtk_fixed, (4.6 + (k % 2 ? 0.001 : -0.001)) * N, 0);
        e.altitude = 105 + (k % 2 ? 0.002 : -0.002);
        epochs.push_back(e);
    }
    Figures f = compute(epochs);
    const Scatter& dgps = f.scatter_by_class[static_cast<size_t>(Fix_Class::dgps)];
    const Scatter& rtk = f.scatter_by_class[static_cast<size_t>(Fix_Class::rtk_fixed)];
    EXPECT_EQ(dgps.positions, 20u);
    EXPECT_NEAR(dgps.cep95, 1.0, 1e-3);
    EXPECT_NEAR(dgps.vertical95, 0.5, 1e-9);
    EXPECT_EQ(rtk.positions, 10u);
    EXPECT_NEAR(rtk.cep50, 0.001, 1e-5);
    EXPECT_NEAR(rtk.vertical50, 0.002, 1e-9);
    EXPECT_NEAR(rtk.mean_altitude, 105, 1e-9);
    EXPECT_GT(f.scatter.cep95, 2.5) << "all fixes together: metres, from two middles 4.6 m apart";
    EXPECT_EQ(f.standing_class, static_cast<int>(Fix_Class::rtk_fixed)) << "the most precise class that stood";
}

TEST(ReportFigures, FixesAreSortedByWhatTheyRestOn)
{
    struct Case {
        int mode;
        int status;
        Fix_Class expected;
    } cases[] = {
        {GPS_MODE_NO_FIX, GPS_STATUS_GPS, Fix_Class::none},   {GPS_MODE_3D, GPS_STATUS_NO_FIX, Fix_Class::none},
        {GPS_MODE_2D, GPS_STATUS_GPS, Fix_Class::fix_2d},     {GPS_MODE_3D, GPS_STATUS_GPS, Fix_Class::fix_3d},
        {GPS_MODE_3D, GPS_STATUS_DGPS, Fix_Class::dgps},      {GPS_MODE_3D, GPS_STATUS_RTK_FLOAT, Fix_Class::rtk_float},
        {GPS_MODE_3D, GPS_STATUS_RTK_FIXED, Fix_Class::rtk_fixed},
        {GPS_MODE_3D, GPS_STATUS_DEAD_RECKONING, Fix_Class::other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify(c.mode, c.status), c.expected) << c.mode << "/" << c.status;

    std::vector<Epoch> epochs = {at(0, Fix_Class::none), at(1000, Fix_Class::fix_3d, 1, 1),
                                 at(2000, Fix_Class::rtk_fixed, 1, 1), at(3000, Fix_Class::rtk_fixed, 1, 1)};
    Figures f = compute(epochs);
    EXPECT_EQ(f.by_class[static_cast<size_t>(Fix_Class::none)], 1u);
    EXPECT_EQ(f.by_class[static_cast<size_t>(Fix_Class::rtk_fixed)], 2u);
    EXPECT_FALSE(f.dated) << "times of the day only";
    EXPECT_DOUBLE_EQ(f.duration_s, 4.0) << "the last epoch lasts its period too";
}

TEST(ReportRunLog, EpochsBeforeTheFirstDateAreDatedOnItsDay)
{
    // 23:59:58 and 23:59:59 without a date, then 00:00:00 of 2025-01-02 with one.
    const int64_t day = 86400000, second_of_january = 1735776000000LL;
    Run_Log run;
    for (int64_t t : {day - 2000, day - 1000}) {
        GPS_Full_Fix f{};
        f.known = GPS_FULL_FIX_HAS_TIME;
        f.time_ms = t;
        run.epoch(f, nullptr);
    }
    GPS_Full_Fix dated{};
    dated.known = GPS_FULL_FIX_HAS_TIME | GPS_FULL_FIX_HAS_DATE;
    dated.time_ms = second_of_january;
    run.epoch(dated, nullptr);
    ASSERT_EQ(run.epochs().size(), 3u);
    EXPECT_EQ(run.epochs()[0].time_ms, second_of_january - 2000);
    EXPECT_EQ(run.epochs()[1].time_ms, second_of_january - 1000);
    Figures f = compute(run.epochs());
    EXPECT_TRUE(f.dated);
    EXPECT_DOUBLE_EQ(f.duration_s, 3.0);
}

TEST(ReportRunLog, ASatellitesSignalComesAndGoesOnlyWithTheSkies)
{
    // G07 heard at 40 dB-Hz, then 42, missing from the third sky, back at
    // 42; epochs without a sky (the receiver sends GSV now and then) do not
    // make it go.
    Run_Log run;
    auto epoch = [&run](int snr, bool with_sky) {
        GPS_Full_Fix f{};
        f.known = GPS_FULL_FIX_HAS_TIME;
        f.time_ms = static_cast<int64_t>(run.epochs().size()) * 1000;
        GPS_Sky sky{};
        sky.count = 1;
        sky.satellites[0].system = snr > 0 ? GNSS_SYSTEM_GPS : GNSS_SYSTEM_GALILEO;
        sky.satellites[0].number = 7;
        sky.satellites[0].snr = static_cast<uint8_t>(snr);
        sky.satellites[0].flags = GPS_SKY_SATELLITE_HAS_SNR;
        run.epoch(f, with_sky ? &sky : nullptr);
    };
    epoch(40, true);   // 0
    epoch(0, false);   // 1: no sky
    epoch(42, true);   // 2
    epoch(0, true);    // 3: a sky without G07 (E07 only)
    epoch(42, true);   // 4
    epoch(0, true);    // 5: without it to the end
    const Satellite& g07 = run.satellites().at(GNSS_SYSTEM_GPS * 1000 + 7);
    std::vector<std::pair<uint32_t, int>> got;
    for (const Signal_Point& p : g07.signal)
        got.emplace_back(p.epoch, p.snr);
    std::vector<std::pair<uint32_t, int>> expected = {{0, 40}, {2, 42}, {3, NO_SIGNAL}, {4, 42}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(g07.last_epoch, 4u);
    EXPECT_LT(g07.last_sky, run.skies()) << "gone before the last sky: the page ends its line there";
}

TEST(ReportExport, TextCellsQuotedAndNeverReadAsFormulas)
{
    struct Case {
        const char* text;
        const char* cell;
    };
    const Case cases[] = {
        {"RTK float", "RTK float"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "\"'+1\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(report::csv_cell(c.text), c.cell) << c.text;
}
