// nqx-vdd time: a receiver's time against the local clock, an epoch a line.
#include "commands.h"
#include "gpsd_objects.h"
#include "report_sink.h"
#include "timing/local_clock.h"
#include "timing/time_feed.h"
#include "timing/time_sample.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The driver's other reports are not this command's.
class Quiet_Sink : public Report_Sink {
public:
    void fix(const GPS_Fix_Record&) override {}
    void satellites(const GSV_Record&) override {}
    void sensor(const Sensor_Record&) override {}
    void antenna(int32_t) override {}
    void firmware(const std::string&) override {}
    void epoch(const GPS_Full_Fix&, const GPS_Sky*) override {}
};

const char* quality_name(uint8_t q)
{
    switch (q) {
    case GPS_TIME_GOOD: return "good";
    case GPS_TIME_NO_FIX: return "no fix";
    case GPS_TIME_NO_DATE: return "no date (none yet, or one before this program was built)";
    case GPS_TIME_JUMPED: return "held (the time jumped: waiting for the new one to hold)";
    case GPS_TIME_CLOCK_DISAGREES: return "held (a synchronised local clock disagrees)";
    case GPS_TIME_LEAP_SECOND: return "held (the leap second itself)";
    case GPS_TIME_UNRESOLVED: return "held (the receiver's UTC is not resolved yet)";
    default: return "held (time not consistent yet)";
    }
}

// Mean and deviation of the delays seen, updated a sample at a time.
struct Running {
    long n = 0;
    double mean = 0, m2 = 0;
    void add(double x)
    {
        ++n;
        double d = x - mean;
        mean += d / static_cast<double>(n);
        m2 += d * (x - mean);
    }
    double deviation() const { return n > 1 ? std::sqrt(m2 / static_cast<double>(n - 1)) : 0; }
};

}  // namespace

int time_command(const Options& o)
{
    std::string port = port_or_fail(o);
    Host_Module module;
    Quiet_Sink quiet;
    load_or_fail(module, o, false, quiet);
    const Host_Exports& m = *module;
    std::string error;
    if (!Time_Feed::configure(m, o, &error)) {
        module.remove_folder();
        fail(error);
    }
    if (m.Start_Work() != 0) {
        module.remove_folder();
        fail("the driver cannot open the port " + port);
    }
    Time_Feed pps_words;
    pps_words.say = [](const std::string& line) { std::printf("# %s\n", line.c_str()); };
    if (!pps_words.start_pps(m, o, &error)) {
        std::fprintf(stderr, "nqx-vdd: %s\n", error.c_str());
        return finish(module, 1);
    }
    NQX_VDD_Time_State state{};
    m.GPS_Ioctl(0, GPS_IOCTL_GET_TIME_STATE, nullptr, 0, &state, sizeof state);
    const Local_Clock clock = local_clock();
    std::printf("# %s: each epoch's first byte after the second it names; %s\n", port.c_str(),
                !o.pps.empty() ? "compared with PPS edges" : clock.seen.c_str());
    if (!o.delay_set && o.pps.empty() && !clock.trusted)
        std::printf("# --time-offset auto cannot learn the delay here: %s; it applies 0 until it can\n",
                    clock.why.c_str());
    std::fflush(stdout);
    Running seen;
    // The time reader's thread adds to seen, the main thread reads it at the
    // end: a local the analysis cannot name, so a plain mutex.
    std::mutex lock;
    start_time_reader(m, [&](const GPS_Time_Sample& s) {
        std::string when = gpsd::iso_time_ms(s.utc_ns / 1000000, GPS_FULL_FIX_HAS_TIME | GPS_FULL_FIX_HAS_DATE);
        if (s.quality != GPS_TIME_GOOD) {
            std::printf("%s  %s\n", when.c_str(), quality_name(s.quality));
            std::fflush(stdout);
            return;
        }
        bool by_pps = (s.flags & GPS_TIME_SAMPLE_MEASURED_PPS) != 0;
        double after_ms = time_sample::after_second_ms(s);
        std::lock_guard<std::mutex> hold(lock);
        seen.add(after_ms);
        const char* applied = s.flags & GPS_TIME_SAMPLE_DELAY_SET       ? "set"
                              : s.flags & GPS_TIME_SAMPLE_DELAY_LEARNED ? "learned"
                                                                       : "not learned yet";
        std::printf("%s  %+9.3f ms after the %s  mean %+9.3f  jitter %7.3f ms  n %ld  applies %+9.3f ms (%s)\n",
                    when.c_str(), after_ms, by_pps ? "PPS edge" : "second", seen.mean, seen.deviation(), seen.n,
                    static_cast<double>(s.delay_ns) / 1e6, applied);
        std::fflush(stdout);
    });
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(o.seconds * 1000));
    Keyboard keyboard;
    while (!stop_requested.load()) {
        char c = keyboard.key(100);
        if (c == 'q' || c == 'Q')
            break;
        if (o.seconds > 0 && std::chrono::steady_clock::now() >= end)
            break;
    }
    m.Stop_Work();
    finishing.store(true);
    for (std::thread& reader : readers)
        reader.join();
    readers.clear();
    m.GPS_Ioctl(0, GPS_IOCTL_GET_TIME_STATE, nullptr, 0, &state, sizeof state);
    int code = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (seen.n == 0) {
            std::fprintf(stderr, "nqx-vdd: no epoch with a trusted time from %s (%llu held)\n", port.c_str(),
                         static_cast<unsigned long long>(state.held));
            code = 1;
        } else {
            // Against a clock nobody keeps, the figures measure the clock, not the receiver.
            if (clock.trusted || !o.pps.empty())
                std::printf("# %ld epochs: first byte %.3f ms after the second, jitter %.3f ms; "
                            "--time-offset %.3f would take it off\n",
                            seen.n, seen.mean, seen.deviation(), seen.mean / 1000.0);
            else
                std::printf("# %ld epochs: first byte %.3f ms after the local clock's second, jitter %.3f ms; no "
                            "offset is advised: %s, so the mean is as much the clock's error as the receiver's delay\n",
                            seen.n, seen.mean, seen.deviation(), clock.why.c_str());
        }
    }
    return finish(module, code);
}
