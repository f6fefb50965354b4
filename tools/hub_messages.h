// What a source's process and the hub that serves it say to each other: one
// message a packet (a SOCK_SEQPACKET pair), its first byte its kind.
#ifndef HUB_MESSAGES_H
#define HUB_MESSAGES_H

#include "device_reports.h"
#include "gpsd_objects.h"

#include <cstdint>

#include <string>

namespace hub {

// The descriptor of the pair's source end, in the source's environment.
constexpr const char* LINK_VARIABLE = "NQX_VDD_HUB_FD";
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

}  // namespace hub

#endif
