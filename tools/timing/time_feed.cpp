#include "time_feed.h"

#include "host_run.h"
#include "time_sample.h"

#include <pthread.h>
#include <cmath>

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
        *error = o.pps[0] == '/' ? "cannot read PPS from " + o.pps + ": not a PPS device this process may open"
                                 : "cannot wait on the " + o.pps + " line of " + o.port +
                                       ": the port reports no modem lines (a pseudo-terminal, or an adapter without them)";
        return false;
    }
    return true;
}

void Time_Feed::sample(const GPS_Time_Sample& s)
{
    if (s.quality != GPS_TIME_GOOD)
        return;
    // The local clock when the receiver's second began.
    int64_t local = s.arrival_realtime_ns - s.delay_ns;
    bool delayed = (s.flags & (GPS_TIME_SAMPLE_DELAY_SET | GPS_TIME_SAMPLE_DELAY_LEARNED)) != 0;
    if (epochs_)
        epochs_->put(s.utc_ns, local, delayed ? time_sample::PRECISION_NMEA_DELAYED : time_sample::PRECISION_NMEA);
    if (chrony_)
        chrony_->send(s.utc_ns, local, false);
    if (s.flags & GPS_TIME_SAMPLE_HAS_PPS) {
        if (pulses_)
            pulses_->put(s.utc_ns, s.pps_realtime_ns, time_sample::PRECISION_PPS);
        if (chrony_)
            chrony_->send(s.utc_ns, s.pps_realtime_ns, true);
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
