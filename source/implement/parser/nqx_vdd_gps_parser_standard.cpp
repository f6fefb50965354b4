// The GPS fix parser in the standard profile: the epoch assembler and the
// sky do the work.
#include "nqx_vdd_gps_parser.h"
#include "ubx_integrity.h"
#include "vdd_config.h"

void NQX_VDD_GPS_Parser::start_run()
{
    epochs_.reset();
    time_.reset();
    integrity_.reset();
    signal_sky_fresh_ = false;
}

void NQX_VDD_GPS_Parser::line_arrived(const NQX_OS::Time_Stamp& stamp)
{
    epochs_.line_arrived(stamp);
    NQX_VDD_NMEA_Parser::line_arrived(stamp);
}

void NQX_VDD_GPS_Parser::pps_edge(const NQX_OS::Time_Stamp& edge)
{
    time_.pps_edge(edge);
    NQX_VDD_NMEA_Parser::pps_edge(edge);
}

void NQX_VDD_GPS_Parser::epoch_fix(GPS_Full_Fix& full, GPS_Fix_Record* record, const NQX_OS::Time_Stamp& arrival)
{
    int32_t antenna = antenna_status.load(std::memory_order_relaxed);
    full.antenna_status = antenna;
    // Judged before anyone sees the epoch: its reader may ask.
    integrity_.text_antenna(antenna);
    int heard = 0;
    bool with_sky = sky_.each_satellite_of(full.time_ms, [this, &heard](uint8_t prn, uint8_t snr) {
        if (heard < Integrity_Monitor::SKY_CAPACITY)
            integrity_sky_[heard++] = {prn, snr};
    });
    if (with_sky)
        integrity_.epoch(full, integrity_sky_, heard);
    else
        integrity_.epoch(full, signal_sky_fresh_ ? signal_sky_ : nullptr, signal_sky_count_);
    signal_sky_fresh_ = false;
    if (record != nullptr)
        time_.epoch(full, arrival, this);
    integrity_.publish();
    if (!hand_to_listener(full))
        full_fixes.publish(full);
    if (record == nullptr)
        return;
    shift_time(record, vdd_config.TIME_ZONE_MINUTES);
    record->antenna_status = antenna;
    publish(*record);
}

void NQX_VDD_GPS_Parser::receiver_signals(const uint8_t* payload, uint32_t length)
{
    using ubx_integrity::Nav_Sig;
    // Each satellite once, at its strongest signal: as the sky holds them.
    uint8_t slot[256] = {};
    int n = 0;
    for (int i = 0, count = Nav_Sig::signals(payload, length); i < count; ++i) {
        Nav_Sig::Signal s = Nav_Sig::read(payload, i);
        uint8_t prn = Sky::prn_of(s.system, s.number);
        if (prn == 0)
            continue;
        if (slot[prn] == 0) {
            if (n == Integrity_Monitor::SKY_CAPACITY)
                continue;
            signal_sky_[n] = {prn, 0};
            slot[prn] = static_cast<uint8_t>(++n);
        }
        Integrity_Monitor::Satellite_Level& level = signal_sky_[slot[prn] - 1];
        if (s.cn0 > level.cn0)
            level.cn0 = s.cn0;
    }
    signal_sky_count_ = n;
    signal_sky_fresh_ = true;
}

void NQX_VDD_GPS_Parser::set_epoch_listener(const NQX_VDD_Epoch_Listener* listener)
{
    NQX_Mutex_Guard hold(listener_mutex_);
    listener_ = listener != nullptr ? *listener : NQX_VDD_Epoch_Listener{};
}

bool NQX_VDD_GPS_Parser::hand_to_listener(const GPS_Full_Fix& full)
{
    NQX_Mutex_Guard hold(listener_mutex_);
    if (listener_.call == nullptr)
        return false;
    // The sky was stamped with this epoch's time as the epoch ended.
    bool paired = sky_.copy_sky_of(full.time_ms, &listener_sky_);
    listener_thread_.store(static_cast<uint64_t>(pthread_self()), std::memory_order_release);
    listener_.call(listener_.context, &full, paired ? &listener_sky_ : nullptr);
    listener_thread_.store(0, std::memory_order_release);
    return true;
}

std::atomic<uint64_t> NQX_VDD_GPS_Parser::listener_thread_{0};

void NQX_VDD_GPS_Parser::end_of_input()
{
    if (standard_profile())
        epochs_.end_of_input();
    NQX_VDD_NMEA_Parser::end_of_input();
}
