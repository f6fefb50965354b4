#include "time_feed.h"

#include "host_run.h"
#include "adapter_latency.h"
#include "time_sample.h"

#include <pthread.h>
#include <string.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

bool Time_Feed::open(const Options& o, std::string* error)
{
    if (o.shm_unit >= 0) {
        epochs_ = std::make_unique<Ntp_Shm>();
        if (!epochs_->open(o.shm_unit, error))
            return false;
        // PPS goes to the next unit, as gpsd does.
        if (!o.pps.empty()) {
            pulses_ = std::make_unique<Ntp_Shm>();
            if (!pulses_->open(o.shm_unit + 1, error))
                return false;
        }
    }
    if (!o.chrony.empty()) {
        chrony_ = std::make_unique<Chrony_Sock>();
        if (!chrony_->open(o.chrony, error))
            return false;
    }
    return true;
}

bool Time_Feed::configure(const Host_Exports& m, const Options& o, std::string* error)
{
    NQX_VDD_Time_Rules rules{static_cast<int64_t>(std::llround(o.time_settle_seconds * 1e9)),
                             static_cast<int64_t>(std::llround(o.time_bound_seconds * 1e9))};
    if (m.GPS_Ioctl(0, GPS_IOCTL_SET_TIME_RULES, &rules, sizeof rules, nullptr, 0) != 0) {
        *error = "the driver refused the time rules";
        return false;
    }
    if (o.delay_set) {
        int64_t ns = static_cast<int64_t>(std::llround(o.delay_seconds * 1e9));
        if (m.GPS_Ioctl(0, GPS_IOCTL_SET_TIME_DELAY, &ns, sizeof ns, nullptr, 0) != 0) {
            *error = "the driver refused the time offset";
            return false;
        }
    }
    return true;
}

bool Time_Feed::start_pps(const Host_Exports& m, const Options& o, std::string* error)
{
    if (!o.pps.empty() &&
        m.GPS_Ioctl(0, GPS_IOCTL_SET_PPS_SOURCE, const_cast<char*>(o.pps.c_str()), 0, nullptr, 0) != 0) {
        if (o.pps[0] == '/')
            *error = "cannot read PPS from " + o.pps + ": not a PPS device this process may open";
        else if (o.pps.rfind("kernel-dcd", 0) == 0)
            *error = "cannot attach the kernel's PPS line discipline to " + o.port +
                     ": it needs pps_ldisc loaded (modprobe pps_ldisc) and a port of a serial driver, and its "
                     "/dev/pps* must be this process's to read";
        else
            *error = "cannot wait on the " + o.pps + " line of " + o.port +
                     ": the port reports no modem lines (a pseudo-terminal, or an adapter without them)";
        return false;
    }
    if (say && o.pps.rfind("dcd", 0) == 0 && !o.port.empty()) {
        std::string advice = ftdi_latency_advice(o.port, "/sys");
        if (!advice.empty())
            say(advice);
    }
    return true;
}

std::string Time_Feed::held_words(const GPS_Time_Sample& s, const NQX_VDD_Time_Checks& c)
{
    char line[400];
    double settle = static_cast<double>(c.settle_ns) / 1e9, bound = static_cast<double>(c.clock_bound_ns) / 1e9;
    switch (s.quality) {
    case GPS_TIME_NO_DATE:
        return "time held: the receiver's date is before this program was built, and no whole number of "
               "1024-week GPS cycles makes it now (a receiver's default date, or a wrong one)";
    case GPS_TIME_JUMPED:
        std::snprintf(line, sizeof line,
                      "time held: the receiver's time stepped by %+.3f s against the monotonic clock; "
                      "fed again once the new time has held for %.0f s (--time-settle), or at once if it steps back",
                      static_cast<double>(c.pending_step_ns) / 1e9, settle);
        return line;
    case GPS_TIME_CLOCK_DISAGREES:
        std::snprintf(line, sizeof line,
                      "time held: the local clock, kept synchronised by something else (maximum error %.3f s), "
                      "disagrees with the receiver by %+.3f s, more than %.3f s (--time-bound)",
                      static_cast<double>(c.clock_max_error_ns) / 1e9, static_cast<double>(c.clock_offset_ns) / 1e9,
                      bound);
        return line;
    case GPS_TIME_LEAP_SECOND:
        return "time held: the leap second itself (its second has no time of its own to feed)";
    case GPS_TIME_UNRESOLVED:
        return "time held: the receiver says its UTC is not fully resolved yet (its leap seconds unknown)";
    case GPS_TIME_SPOOFED:
        return "time held: the integrity level is spoofed (its causes are said above); fed again once it is not";
    default:
        return "";
    }
}

std::string Time_Feed::sock_words(const std::string& path, int error)
{
    std::string why = strerror(error);
    const char* hint = error == EACCES ? ": chronyd makes it root's with mode 0755; let this program's user write "
                                         "it, or use --shm"
                       : error == ENOENT || error == ECONNREFUSED ? ": chronyd does not listen there (is its "
                                                                    "refclock SOCK line that path? is it running?)"
                       : error == EPROTOTYPE || error == ENOTSOCK ? ": it is not chronyd's datagram socket"
                                                                  : "";
    return "chrony's SOCK refclock at " + path + " does not take our samples: " + why + hint;
}

void Time_Feed::tell(const GPS_Time_Sample& s)
{
    if ((s.flags & GPS_TIME_SAMPLE_DATE_MENDED) && !told_mended_) {
        told_mended_ = true;
        say("the receiver's date was whole 1024-week GPS cycles back (its week number wrapped): moved forward "
            "to " + std::to_string(s.utc_ns / 1000000000) + " s since 1970");
    }
    if (s.quality == told_quality_)
        return;
    told_quality_ = s.quality;
    if (s.quality == GPS_TIME_GOOD) {
        if (told_held_)
            say("time fed again: the receiver's time is trusted");
        told_held_ = false;
        return;
    }
    std::string words = held_words(s, checks ? checks() : NQX_VDD_Time_Checks{});
    if (!words.empty()) {
        say(words);
        told_held_ = true;
    }
}

void Time_Feed::sample(const GPS_Time_Sample& s)
{
    if (say)
        tell(s);
    if (s.quality != GPS_TIME_GOOD)
        return;
    // The local clock when the receiver's second began.
    int64_t local = s.arrival_realtime_ns - s.delay_ns;
    bool delayed = (s.flags & (GPS_TIME_SAMPLE_DELAY_SET | GPS_TIME_SAMPLE_DELAY_LEARNED)) != 0;
    int leap = s.flags & GPS_TIME_SAMPLE_LEAP_INSERT   ? Ntp_Shm::LEAP_INSERT
               : s.flags & GPS_TIME_SAMPLE_LEAP_DELETE ? Ntp_Shm::LEAP_DELETE
                                                       : Ntp_Shm::LEAP_NONE;
    if (epochs_)
        epochs_->put(s.utc_ns, local, delayed ? time_sample::PRECISION_NMEA_DELAYED : time_sample::PRECISION_NMEA,
                     leap);
    if (chrony_)
        chrony_->send(s.utc_ns, local, false, leap);
    if (s.flags & GPS_TIME_SAMPLE_HAS_PPS) {
        if (pulses_)
            pulses_->put(s.utc_ns, s.pps_realtime_ns, time_sample::PRECISION_PPS, leap);
        if (chrony_)
            chrony_->send(s.utc_ns, s.pps_realtime_ns, true, leap);
    }
    if (say && !told_other_writer_ && epochs_ && epochs_->another_writer()) {
        told_other_writer_ = true;
        say("another process writes NTP shared memory " + epochs_->name() +
            " too (gpsd takes units 0 to 7 when it starts): its samples and ours both reach the daemon; "
            "give us a unit of our own with --shm");
    }
    if (chrony_ && say && chrony_->last_error() != told_sock_error_) {
        int error = chrony_->last_error();
        if (error != 0)
            say(sock_words(chrony_->path(), error));
        else
            say("chrony's SOCK refclock at " + std::string(chrony_->path()) + " takes our samples again (" +
                std::to_string(chrony_->unheard()) + " were not heard)");
        told_sock_error_ = error;
    }
    if (listener)
        listener(s);
}

void start_time_reader(const Host_Exports& m, std::function<void(const GPS_Time_Sample&)> take,
                       std::function<bool()> wanted)
{
    readers.emplace_back([&m, take = std::move(take), wanted = std::move(wanted)] {
        pthread_setname_np(pthread_self(), "nqx-time");
        while (wanted()) {
            GPS_Time_Sample s;
            if (m.GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_TIME_SAMPLE, &s, sizeof s, nullptr) == 0)
                take(s);
            else if (finishing.load())
                return;
        }
    });
}
