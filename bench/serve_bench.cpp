// What serving costs an epoch on the full-fix reader's thread: the TPV, SKY
// (30 satellites) and GST objects of a receiver's epoch, each made into its
// line as clients are sent it.
#include "gpsd_objects.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void epoch(GPS_Full_Fix* f, GPS_Sky* sky, int k)
{
    *f = GPS_Full_Fix{};
    f->known = GPS_FULL_FIX_HAS_TIME | GPS_FULL_FIX_HAS_DATE | GPS_FULL_FIX_HAS_POSITION | GPS_FULL_FIX_HAS_ALTITUDE |
               GPS_FULL_FIX_HAS_SPEED | GPS_FULL_FIX_HAS_COURSE | GPS_FULL_FIX_HAS_HDOP | GPS_FULL_FIX_HAS_VDOP |
               GPS_FULL_FIX_HAS_PDOP | GPS_FULL_FIX_HAS_ERROR_XY | GPS_FULL_FIX_HAS_ERROR_ALT |
               GPS_FULL_FIX_HAS_GEOID | GPS_FULL_FIX_HAS_ERROR_ELLIPSE;
    f->time_ms = 1735689600000LL + k * 1000LL;
    f->latitude = 48.117300123;
    f->longitude = 11.516700456;
    f->altitude_msl = 545.4;
    f->geoid_separation = 46.9;
    f->speed = 0.123;
    f->course = 84.4;
    f->hdop = 0.9f;
    f->vdop = 1.2f;
    f->pdop = 1.5f;
    f->error_latitude = 1.5f;
    f->error_longitude = 1.6f;
    f->error_altitude = 2.5f;
    f->error_major = 1.8f;
    f->error_minor = 1.1f;
    f->error_orientation = 30.0f;
    f->error_rms = 2.2f;
    f->mode = GPS_MODE_3D;
    f->status = GPS_STATUS_GPS;
    f->satellites_used = 12;
    f->satellites_seen = 30;
    *sky = GPS_Sky{};
    sky->time_ms = f->time_ms;
    sky->known = f->known;
    sky->count = 30;
    sky->used = 12;
    for (int i = 0; i < 30; ++i) {
        GPS_Sky_Satellite& s = sky->satellites[i];
        const GNSS_System systems[] = {GNSS_SYSTEM_GPS, GNSS_SYSTEM_GALILEO, GNSS_SYSTEM_GLONASS};
        s.system = static_cast<uint8_t>(systems[i % 3]);
        s.number = static_cast<uint16_t>(i + 1);
        s.flags = GPS_SKY_SATELLITE_HAS_ELEVATION | GPS_SKY_SATELLITE_HAS_AZIMUTH | GPS_SKY_SATELLITE_HAS_SNR |
                  (i < 12 ? GPS_SKY_SATELLITE_USED : 0);
        s.elevation = static_cast<int8_t>(10 + i * 2);
        s.azimuth = static_cast<uint16_t>(i * 12);
        s.snr = static_cast<uint8_t>(25 + i % 20);
    }
}

void BM_EpochReports(benchmark::State& state)
{
    GPS_Full_Fix f;
    GPS_Sky sky;
    epoch(&f, &sky, 0);
    const std::string device = "/dev/ttyUSB0";
    size_t bytes = 0;
    for (auto _ : state) {
        gpsd::Json t = gpsd::tpv(f, device);
        gpsd::Json s = gpsd::sky(sky, &f, device);
        gpsd::Json g = gpsd::gst(f, device);
        std::string text = gpsd::line(t, "\r\n") + gpsd::line(s, "\r\n") + gpsd::line(g, "\r\n");
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EpochReports)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
