// What a source's process and the hub that serves it say to each other: one
// message a packet (a SOCK_SEQPACKET pair), its first byte its kind.
#ifndef HUB_MESSAGES_H
#define HUB_MESSAGES_H

#include "device_reports.h"
#include "gpsd_objects.h"
#include "report_page.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <string>

namespace hub {

// The descriptor of the pair's source end, in the source's environment.
constexpr const char* LINK_VARIABLE = "NQX_VDD_HUB_FD";
// Set when the hub shows its sources' records (a live page, metrics, MQTT):
// the source then sends them too.
constexpr const char* RECORDS_VARIABLE = "NQX_VDD_HUB_RECORDS";
// Longer messages are not sent: a report is a few kilobytes at most.
constexpr size_t MESSAGE_MAX = 256 * 1024;

enum Kind : char {
    // Source to hub.
    EPOCH = 'E',     // an epoch's lines (epoch_message)
    TIMING = 'T',    // CBOR: a TOFF or PPS
    SENTENCE = 'S',  // the sentence's bytes
    FRAME = 'F',     // a binary frame's bytes
    CYCLE = 'C',     // seconds, as text
    SPEED = 'B',     // bits a second, as text
    PRESENT = 'P',   // "1" or "0"
    PATH = 'A',      // the device's path
    RECORD = 'R',    // a driver record for the hub's live views (record_message)
    // Hub to source.
    SENTENCES_WATCHED = 'n',  // "1" or "0"
    TIMING_WATCHED = 't',     // "1" or "0"
    INTEGRITY_WATCHED = 'i',  // "1" or "0"
    TO_RECEIVER = 'W',        // the client's name, NUL, the bytes
};

inline std::string message(Kind kind, const char* body, size_t size)
{
    std::string m;
    m.reserve(1 + size);
    m += static_cast<char>(kind);
    m.append(body, size);
    return m;
}

inline std::string message(Kind kind, const std::string& body)
{
    return message(kind, body.data(), body.size());
}

inline std::string cbor_message(Kind kind, const gpsd::Json& j)
{
    std::string m(1, static_cast<char>(kind));
    gpsd::Json::to_cbor(j, m);
    return m;
}

// An epoch's lines, each after its length (four bytes, little-endian), in
// Epoch_Lines' order.
inline std::string epoch_message(const Epoch_Lines& lines)
{
    std::string m(1, static_cast<char>(EPOCH));
    for (const std::string* part :
         {&lines.tpv, &lines.sky, &lines.gst, &lines.other, &lines.integrity_tpv, &lines.integrity}) {
        uint32_t n = static_cast<uint32_t>(part->size());
        for (int i = 0; i < 4; ++i)
            m += static_cast<char>((n >> (8 * i)) & 0xFF);
        m += *part;
    }
    return m;
}

// The lines of an epoch message's body; false when it is none.
inline bool epoch_of(const char* body, size_t size, Epoch_Lines* lines)
{
    size_t at = 0;
    for (std::string* part :
         {&lines->tpv, &lines->sky, &lines->gst, &lines->other, &lines->integrity_tpv, &lines->integrity}) {
        if (size - at < 4)
            return false;
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= static_cast<uint32_t>(static_cast<unsigned char>(body[at + static_cast<size_t>(i)])) << (8 * i);
        at += 4;
        if (n > size - at)
            return false;
        part->assign(body + at, n);
        at += n;
    }
    return at == size;
}

// The object of a CBOR message; null when it is none.
inline gpsd::Json cbor_of(const char* body, size_t size)
{
    return gpsd::Json::from_cbor(body, body + size, true, false);
}

// A record message's second byte: what the driver handed over, each laid
// out as the driver's header lays it out (both ends are this program).
enum Record_Kind : char {
    FULL_FIX = 'X',   // GPS_Full_Fix, then the epoch's GPS_Sky without its empty entries, if any
    INTEGRITY_STATE = 'I',  // GPS_Integrity
    UNIT_FIX = 'U',   // GPS_Fix_Record
    UNIT_VIEW = 'V',  // GSV_Record
    FIRMWARE = 'M',   // its text
    STATUS = 'N',     // Source_Status
};

// What a source's process knows of its receiver beside the records.
struct Source_Status {
    report::Driver_Counts counts;
    NQX_VDD_Time_State time;
    uint8_t time_known;
    uint8_t present;
};

inline std::string record_message(Record_Kind kind, const void* bytes, size_t size, const void* more = nullptr,
                                  size_t more_size = 0)
{
    std::string m;
    m.reserve(2 + size + more_size);
    m += static_cast<char>(RECORD);
    m += static_cast<char>(kind);
    m.append(static_cast<const char*>(bytes), size);
    if (more != nullptr)
        m.append(static_cast<const char*>(more), more_size);
    return m;
}

// A sky without its empty entries: its head, its count of satellites, then
// as many satellites' signals.
inline size_t sky_message_size(uint16_t count)
{
    size_t n = std::min<size_t>(count, GPS_SKY_CAPACITY);
    return offsetof(GPS_Sky, satellites) + n * (sizeof(GPS_Sky_Satellite) + sizeof(GPS_Sky::signals[0]));
}

inline std::string full_fix_message(const GPS_Full_Fix& fix, const GPS_Sky* sky)
{
    if (sky == nullptr)
        return record_message(FULL_FIX, &fix, sizeof fix);
    size_t n = std::min<size_t>(sky->count, GPS_SKY_CAPACITY);
    std::string m = record_message(FULL_FIX, &fix, sizeof fix, sky,
                                   offsetof(GPS_Sky, satellites) + n * sizeof(GPS_Sky_Satellite));
    m.append(reinterpret_cast<const char*>(sky->signals), n * sizeof sky->signals[0]);
    return m;
}

// Hands a record message's body (after RECORD) to sink; status to status.
// False when it is none.
template <class Status>
bool record_of(const char* body, size_t size, Report_Sink& sink, Status status)
{
    if (size < 1)
        return false;
    const char kind = body[0];
    ++body;
    --size;
    auto as = [&](auto* out) {
        if (size < sizeof *out)
            return false;
        std::memcpy(out, body, sizeof *out);
        return true;
    };
    switch (kind) {
    case FULL_FIX: {
        GPS_Full_Fix fix;
        if (!as(&fix))
            return false;
        size_t rest = size - sizeof fix;
        if (rest == 0) {
            sink.epoch(fix, nullptr);
            return true;
        }
        auto sky = std::make_unique<GPS_Sky>();
        const char* at = body + sizeof fix;
        if (rest < offsetof(GPS_Sky, satellites))
            return false;
        std::memcpy(sky.get(), at, offsetof(GPS_Sky, satellites));
        if (sky->count > GPS_SKY_CAPACITY || sky_message_size(sky->count) != rest)
            return false;
        size_t n = sky->count;
        at += offsetof(GPS_Sky, satellites);
        std::memcpy(sky->satellites, at, n * sizeof(GPS_Sky_Satellite));
        std::memcpy(sky->signals, at + n * sizeof(GPS_Sky_Satellite), n * sizeof sky->signals[0]);
        sink.epoch(fix, sky.get());
        return true;
    }
    case INTEGRITY_STATE: {
        GPS_Integrity state;
        if (!as(&state))
            return false;
        sink.integrity(state);
        return true;
    }
    case UNIT_FIX: {
        GPS_Fix_Record r;
        if (!as(&r))
            return false;
        sink.fix(r);
        return true;
    }
    case UNIT_VIEW: {
        GSV_Record v;
        if (!as(&v))
            return false;
        sink.satellites(v);
        return true;
    }
    case FIRMWARE:
        sink.firmware(std::string(body, size));
        return true;
    case STATUS: {
        Source_Status s;
        if (!as(&s))
            return false;
        status(s);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace hub

#endif
