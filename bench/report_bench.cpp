// The report's own cost for a day at 1 Hz: 86,400 epochs, each with a sky of
// 30 satellites, gathered, figured and made into a page.
#include "report_page.h"
#include "run_figures.h"
#include "run_log.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int DAY = 86400;

void feed_day(report::Run_Log& run)
{
    GPS_Sky sky{};
    sky.count = 30;
    for (int k = 0; k < DAY; ++k) {
        GPS_Full_Fix f{};
        f.known = GPS_FULL_FIX_HAS_TIME | GPS_FULL_FIX_HAS_DATE | GPS_FULL_FIX_HAS_POSITION |
                  GPS_FULL_FIX_HAS_ALTITUDE | GPS_FULL_FIX_HAS_SPEED | GPS_FULL_FIX_HAS_HDOP | GPS_FULL_FIX_HAS_PDOP;
        f.time_ms = 1735689600000LL + k * 1000LL;
        f.latitude = 48.1173 + 1e-6 * std::sin(k * 0.37);
        f.longitude = 11.5167 + 1e-6 * std::cos(k * 0.53);
        f.altitude_msl = 545 + std::sin(k * 0.01);
        f.hdop = 0.9f;
        f.pdop = 1.5f;
        f.mode = GPS_MODE_3D;
        f.status = GPS_STATUS_GPS;
        f.satellites_used = 12;
        f.satellites_seen = 30;
        for (int i = 0; i < 30; ++i) {
            GPS_Sky_Satellite& s = sky.satellites[i];
            s.system = static_cast<uint8_t>(i % 3 == 0 ? GNSS_SYSTEM_GPS : i % 3 == 1 ? GNSS_SYSTEM_GALILEO : GNSS_SYSTEM_GLONASS);
            s.number = static_cast<uint16_t>(i + 1);
            s.flags = GPS_SKY_SATELLITE_HAS_ELEVATION | GPS_SKY_SATELLITE_HAS_AZIMUTH | GPS_SKY_SATELLITE_HAS_SNR |
                      (i < 12 ? GPS_SKY_SATELLITE_USED : 0);
            s.elevation = static_cast<int8_t>(45 + 40 * std::sin(k / 7000.0 + i));
            s.azimuth = static_cast<uint16_t>((i * 12 + k / 240) % 360);
            s.snr = static_cast<uint8_t>(25 + i % 20);
        }
        run.epoch(f, &sky);
    }
}

void BM_GatherADay(benchmark::State& state)
{
    for (auto _ : state) {
        report::Run_Log run;
        feed_day(run);
        benchmark::DoNotOptimize(run.epochs().data());
    }
    state.SetItemsProcessed(state.iterations() * DAY);
}
BENCHMARK(BM_GatherADay)->Unit(benchmark::kMillisecond);

void BM_FiguresAndPageOfADay(benchmark::State& state)
{
    report::Run_Log run;
    feed_day(run);
    size_t bytes = 0;
    for (auto _ : state) {
        report::Figures f = report::compute(run.epochs());
        std::string page = report::page_html(report::page_data(run, f, {}, {"day", "standard", ""}));
        bytes = page.size();
        benchmark::DoNotOptimize(page.data());
    }
    state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_FiguresAndPageOfADay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
