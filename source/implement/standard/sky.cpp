#include "sky.h"
#include "ubx_navigation.h"

#include "nmea_text.h"
#include "satellite_fields.h"

#include <cstring>

namespace {

inline int64_t integer_at(const char* line, const Field_Span& f)
{
    return nmea_text::field_integer(line + f.offset, f.length);
}

// NMEA 4.11 writes the signal ID as one hexadecimal digit.
inline uint8_t signal_id(const char* line, const Field_Span& f)
{
    if (f.length != 1)
        return 0;
    char c = line[f.offset];
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
}

}  // namespace

void Sky::reset()
{
    restart();
    std::memset(status_, 0, sizeof status_);
    epochs_ended_ = false;
    last_used_ = Prn_Set();
    {
        NQX_Mutex_Guard hold(mutex_);
        for (Held& h : history_) {
            h.count = 0;
            h.used = Prn_Set();
            h.held = false;
            h.time_ms = 0;
            h.time_known = 0;
        }
    }
    geometry_count_ = 0;
    ++generation_;
}

void Sky::restart()
{
    // A few wide stores: cheaper than clearing each gathered satellite's slot.
    std::memset(slot_, 0, sizeof slot_);
    count_ = 0;
    cycle_count_ = 0;
}

bool Sky::add_gsv(const char* line, Fields spans, int field_count)
{
    const char* talker = line + spans[0].offset;
    int64_t total = integer_at(line, spans[1]);
    int64_t number = integer_at(line, spans[2]);
    // NMEA 4.10 ends the sentence with a signal ID after the groups of four.
    int groups = (field_count - 4) / 4;
    bool has_signal = (field_count - 4) % 4 == 1;
    uint8_t signal = has_signal ? signal_id(line, spans[field_count - 1]) : 0;
    if (number == 1) {
        // An empty group is a cycle's mark of its own: Quectel sends an empty
        // PQGSV before the full one, under the same talker and signal.
        uint32_t empty = integer_at(line, spans[3]) == 0 ? 1u << 24 : 0;
        uint32_t key = empty | static_cast<uint32_t>(talker[0]) << 16 | static_cast<uint32_t>(talker[1]) << 8 | signal;
        bool again = false;
        for (int i = 0; i < cycle_count_; ++i)
            again = again || cycles_[i] == key;
        if (again) {
            if (epochs_ended_)
                restart();
            else
                hold(last_used_, 0, 0);
        }
        if (cycle_count_ < 16)
            cycles_[cycle_count_++] = key;
    }
    Constellation system = talker_constellation(talker);
    const uint16_t signals = static_cast<uint16_t>(1u << signal);
    Fields group = spans + 4;
    for (int k = 0; k < groups; ++k, group += 4) {
        Satellite_Fields fields;
        read_satellite(line, group, &fields);
        if ((fields.present & Satellite_Fields::HAS_PRN) == 0)
            continue;
        uint8_t prn = sky_prn(system, fields.prn);
        if (prn == 0)
            continue;
        Entry seen;
        seen.prn = prn;
        seen.elevation =
            static_cast<int8_t>(fields.elevation < -90 ? -90 : fields.elevation > 90 ? 90 : fields.elevation);
        seen.azimuth = static_cast<uint16_t>(fields.azimuth);
        seen.snr = static_cast<uint8_t>(fields.snr < 0 ? 0 : fields.snr > 255 ? 255 : fields.snr);
        seen.flags = static_cast<uint8_t>(
            ((fields.present & Satellite_Fields::HAS_ELEVATION) != 0 ? GPS_SKY_SATELLITE_HAS_ELEVATION : 0) |
            ((fields.present & Satellite_Fields::HAS_AZIMUTH) != 0 ? GPS_SKY_SATELLITE_HAS_AZIMUTH : 0) |
            ((fields.present & Satellite_Fields::HAS_SNR) != 0 ? GPS_SKY_SATELLITE_HAS_SNR : 0));
        // Elevation 0 and azimuth 0 together is what receivers write before
        // they know a satellite's place (a Telit lists every satellite so
        // until its almanac comes): no place, not due north on the horizon.
        constexpr uint8_t PLACE = GPS_SKY_SATELLITE_HAS_ELEVATION | GPS_SKY_SATELLITE_HAS_AZIMUTH;
        if ((seen.flags & PLACE) == PLACE && seen.elevation == 0 && seen.azimuth == 0)
            seen.flags = static_cast<uint8_t>(seen.flags & ~PLACE);
        seen.signals = signals;
        seen.signal = signal;
        uint8_t at = slot_[prn];
        if (at == 0) {
            if (count_ < CAPACITY) {
                seen.bands[0] = GPS_Sky_Signal{signal, seen.snr};
                for (int b = 1; b < GPS_SKY_SIGNALS; ++b)
                    seen.bands[b] = GPS_Sky_Signal{0, 0};
                gathered_[count_++] = seen;
                slot_[prn] = static_cast<uint8_t>(count_);
            }
            continue;
        }
        // The same satellite on another band: one satellite, its stronger signal.
        Entry* same = &gathered_[at - 1];
        add_signal(same, signal, seen.snr);
        same->signals = static_cast<uint16_t>(same->signals | seen.signals);
        if (seen.snr > same->snr) {
            same->snr = seen.snr;
            same->signal = signal;
        }
        same->flags = static_cast<uint8_t>(same->flags | (seen.flags & GPS_SKY_SATELLITE_HAS_SNR));
        constexpr uint8_t POSITIONED = GPS_SKY_SATELLITE_HAS_ELEVATION | GPS_SKY_SATELLITE_HAS_AZIMUTH;
        if ((seen.flags & POSITIONED) != 0 && (same->flags & POSITIONED) == 0) {
            same->elevation = seen.elevation;
            same->azimuth = seen.azimuth;
            same->flags = static_cast<uint8_t>(same->flags | (seen.flags & POSITIONED));
        }
    }
    return number == total;
}

void Sky::add_signal(Entry* e, uint8_t signal, uint8_t snr)
{
    int held = 0;
    while (held < GPS_SKY_SIGNALS && (e->bands[held].id != 0 || e->bands[held].snr != 0 || held == 0))
        ++held;
    // The same signal again (another talker's cycle listing it): the stronger.
    int at = 0;
    while (at < held && e->bands[at].id != signal)
        ++at;
    if (at < held) {
        if (snr <= e->bands[at].snr)
            return;
    } else if (held < GPS_SKY_SIGNALS) {
        at = held++;
    } else if (snr > e->bands[GPS_SKY_SIGNALS - 1].snr) {
        at = GPS_SKY_SIGNALS - 1;  // the weakest gives way
    } else {
        return;
    }
    e->bands[at] = GPS_Sky_Signal{signal, snr};
    // Strongest first.
    for (; at > 0 && e->bands[at].snr > e->bands[at - 1].snr; --at) {
        GPS_Sky_Signal t = e->bands[at];
        e->bands[at] = e->bands[at - 1];
        e->bands[at - 1] = t;
    }
}

void Sky::end_epoch(const Prn_Set& used, int64_t time_ms, uint32_t time_known)
{
    epochs_ended_ = true;
    // The geometry was last taken with the last epoch's used satellites.
    bool used_changed = std::memcmp(used.bits, last_used_.bits, sizeof used.bits) != 0;
    last_used_ = used;
    if (gathering())
        hold(used, time_ms, time_known);
    else if (used_changed)
        take_geometry(newest().satellites, newest().count, used);  // the sky held before, used anew
}

void Sky::take_geometry(const Entry* satellites, int count, const Prn_Set& used)
{
    constexpr uint8_t POSITIONED = GPS_SKY_SATELLITE_HAS_ELEVATION | GPS_SKY_SATELLITE_HAS_AZIMUTH;
    Used_Direction geometry[CAPACITY];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const Entry& e = satellites[i];
        if ((e.flags & POSITIONED) == POSITIONED && used.has(e.prn))
            geometry[n++] = Used_Direction{e.elevation, e.azimuth};
    }
    // DOPs from part of the satellites used are not the fix's: a used
    // satellite with no place in the sky leaves no geometry at all.
    if (n != used.count)
        n = 0;
    if (n != geometry_count_ || std::memcmp(geometry, geometry_, static_cast<size_t>(n) * sizeof geometry[0]) != 0) {
        std::memcpy(geometry_, geometry, static_cast<size_t>(n) * sizeof geometry[0]);
        geometry_count_ = n;
        ++generation_;
    }
}

void Sky::hold(const Prn_Set& used, int64_t time_ms, uint32_t time_known)
{
    // The geometry of the fix: the directions of the used satellites whose
    // position is known, in the order held. It changes when one moves a
    // whole degree, comes or goes: seldom, and only then are the DOPs worked
    // out again.
    take_geometry(gathered_, count_, used);
    {
        NQX_Mutex_Guard hold(mutex_);
        newest_ = newest_ + 1 == HISTORY ? 0 : newest_ + 1;
        Held& held = history_[newest_];
        std::memcpy(held.satellites, gathered_, static_cast<size_t>(count_) * sizeof gathered_[0]);
        for (int i = 0; i < count_; ++i)
            held.satellites[i].status = status_[held.satellites[i].prn];
        held.count = count_;
        held.used = used;
        held.time_ms = time_ms;
        held.time_known = time_known;
        held.held = true;
        ++published_;
    }
    restart();
}

int Sky::used_directions(Satellite_Direction* out, int capacity) const
{
    int n = geometry_count_ < capacity ? geometry_count_ : capacity;
    for (int i = 0; i < n; ++i)
        out[i] = direction_of(geometry_[i].elevation, geometry_[i].azimuth);
    return n;
}

namespace {
struct Prn_Range {
    uint8_t first, last;
    uint8_t system;
    int16_t offset;  // the system's number less the PRN
};
constexpr Prn_Range PRN_RANGES[] = {
    {1, 32, GNSS_SYSTEM_GPS, 0},        {33, 64, GNSS_SYSTEM_SBAS, 87},
    {65, 96, GNSS_SYSTEM_GLONASS, -64}, {101, 136, GNSS_SYSTEM_GALILEO, -100},
    {141, 203, GNSS_SYSTEM_BEIDOU, -140}, {204, 213, GNSS_SYSTEM_QZSS, -203},
    {214, 227, GNSS_SYSTEM_NAVIC, -213},
};
}  // namespace

bool Sky::system_of(uint8_t prn, uint8_t* system, uint16_t* number)
{
    for (const Prn_Range& r : PRN_RANGES) {
        if (prn >= r.first && prn <= r.last) {
            *system = r.system;
            *number = static_cast<uint16_t>(prn + r.offset);
            return true;
        }
    }
    return false;
}

uint8_t Sky::prn_of(uint8_t system, uint16_t number)
{
    for (const Prn_Range& r : PRN_RANGES) {
        int prn = number - r.offset;
        if (system == r.system && prn >= r.first && prn <= r.last)
            return static_cast<uint8_t>(prn);
    }
    return 0;
}

void Sky::nav_sat(const uint8_t* payload, uint32_t length)
{
    using ubx_navigation::Nav_Sat;
    for (int i = 0, count = Nav_Sat::satellites(payload, length); i < count; ++i) {
        Nav_Sat::Satellite s = Nav_Sat::read(payload, i);
        receiver_status(s.system, s.number, s.health, s.quality);
    }
}

void Sky::receiver_status(uint8_t system, uint16_t number, uint8_t health, uint8_t quality)
{
    if (uint8_t prn = prn_of(system, number))
        status_[prn] = static_cast<uint8_t>(STATUS_KNOWN | (health & 3) << 4 | (quality & 7));
}

void Sky::fill(const Held& held, GPS_Sky* out)
{
    out->time_ms = held.time_ms;
    out->known = held.time_known;
    int n = 0;
    int used = 0;
    for (int i = 0; i < held.count; ++i) {
        const Entry& e = held.satellites[i];
        GPS_Sky_Satellite& s = out->satellites[n];
        if (!system_of(e.prn, &s.system, &s.number))
            continue;
        bool in_fix = held.used.has(e.prn);
        used += in_fix;
        s.flags = static_cast<uint8_t>(e.flags | (in_fix ? GPS_SKY_SATELLITE_USED : 0));
        if (e.status & STATUS_KNOWN) {
            s.flags |= static_cast<uint8_t>(GPS_SKY_SATELLITE_HAS_QUALITY | (e.status & 7) << 4);
            s.health = static_cast<uint8_t>(e.status >> 4 & 3);
        }
        s.elevation = e.elevation;
        s.azimuth = e.azimuth;
        s.snr = e.snr;
        s.signals = e.signals;
        s.signal = e.signal;
        std::memcpy(out->signals[n], e.bands, sizeof e.bands);
        ++n;
    }
    out->count = static_cast<uint16_t>(n);
    // Used satellites the view does not list count too.
    out->used = static_cast<uint16_t>(held.used.count > used ? held.used.count : used);
}

bool Sky::copy_sky(GPS_Sky* out)
{
    std::memset(out, 0, sizeof *out);
    out->version = GPS_SKY_VERSION;
    out->size = sizeof *out;
    NQX_Mutex_Guard hold(mutex_);
    const Held& last = history_[newest_];
    if (last.held)
        fill(last, out);
    return last.held;
}

bool Sky::copy_sky_of(int64_t time_ms, GPS_Sky* out)
{
    std::memset(out, 0, sizeof *out);
    out->version = GPS_SKY_VERSION;
    out->size = sizeof *out;
    NQX_Mutex_Guard hold(mutex_);
    for (int k = 0, i = newest_; k < HISTORY && history_[i].held; ++k, i = i == 0 ? HISTORY - 1 : i - 1) {
        if (history_[i].time_ms == time_ms && (history_[i].time_known != 0 || time_ms < 0)) {
            fill(history_[i], out);
            return true;
        }
    }
    return false;
}

bool Sky::copy_view(GSV_Record* out)
{
    NQX_Mutex_Guard hold(mutex_);
    const Held& last = history_[newest_];
    if (last.held)
        make_view(last, out);
    return last.held;
}

uint64_t Sky::skies_published()
{
    NQX_Mutex_Guard hold(mutex_);
    return published_;
}

void Sky::make_view(const Held& from, GSV_Record* view)
{
    std::memset(view, 0, sizeof *view);
    view->used_count = from.used.count;
    // The satellites used first, then the rest, each by signal, the strongest
    // first: the best twelve keys, kept in order as the sky is read once.
    constexpr int VIEW = 12;
    int top[VIEW];
    int top_key[VIEW];
    int kept = 0;
    for (int i = 0; i < from.count; ++i) {
        int key = (from.used.has(from.satellites[i].prn) ? 256 : 0) + from.satellites[i].snr;
        if (kept == VIEW && key <= top_key[kept - 1])
            continue;
        int at = kept < VIEW ? kept++ : kept - 1;
        while (at > 0 && top_key[at - 1] < key) {
            top[at] = top[at - 1];
            top_key[at] = top_key[at - 1];
            --at;
        }
        top[at] = i;
        top_key[at] = key;
    }
    for (int k = 0; k < kept; ++k) {
        const Entry& sat = from.satellites[top[k]];
        GSV_Satellite& s = view->satellites[k];
        s.prn = sat.prn;
        s.elevation = static_cast<uint8_t>(sat.elevation);
        s.azimuth = sat.azimuth;
        s.snr = sat.snr;
        if (top_key[k] >= 256)
            s.sat_status = 3;
        else if ((s.azimuth | s.elevation | s.snr) == 0)
            s.sat_status = 0;
        else
            s.sat_status = s.snr != 0 ? 2 : 1;
    }
    view->satellite_count = kept;
}
