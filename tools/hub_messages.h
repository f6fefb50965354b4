// What a source's process and the hub that serves it say to each other: one
// message a packet (a SOCK_SEQPACKET pair), its first byte its kind.
#ifndef HUB_MESSAGES_H
#define HUB_MESSAGES_H

#include "gpsd_objects.h"

#include <string>

namespace hub {

// The descriptor of the pair's source end, in the source's environment.
constexpr const char* LINK_VARIABLE = "NQX_VDD_HUB_FD";
// Longer messages are not sent: a report is a few kilobytes at most.
constexpr size_t MESSAGE_MAX = 256 * 1024;

enum Kind : char {
    // Source to hub.
    EPOCH = 'E',     // CBOR: {"r": [reports], "t": integrity TPV, "i": integrity}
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

inline std::string message(Kind kind, const std::string& body)
{
    std::string m(1, static_cast<char>(kind));
    m += body;
    return m;
}

inline std::string cbor_message(Kind kind, const gpsd::Json& j)
{
    std::string m(1, static_cast<char>(kind));
    gpsd::Json::to_cbor(j, m);
    return m;
}

// The object of a CBOR message; null when it is none.
inline gpsd::Json cbor_of(const char* body, size_t size)
{
    return gpsd::Json::from_cbor(body, body + size, true, false);
}

}  // namespace hub

#endif
