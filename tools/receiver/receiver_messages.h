// What goes to and comes from a receiver being configured: UBX frames and
// NMEA sentences, each checked, and the reader that finds them in a stream of
// bytes where fixes, binary frames and answers are mixed.
#ifndef RECEIVER_MESSAGES_H
#define RECEIVER_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace receiver {

using Bytes = std::vector<uint8_t>;

struct Message {
    enum Kind { UBX, NMEA } kind = NMEA;
    uint8_t cls = 0, id = 0;  // UBX
    Bytes payload;            // UBX
    std::string text;         // NMEA: from '$' to before '*' (the checksum held)
    bool is(uint8_t c, uint8_t i) const { return kind == UBX && cls == c && id == i; }
    // An NMEA sentence whose first field (after '$') is name: "PMTK001".
    bool is(const char* name) const;
    // NMEA fields after the first, split at commas.
    std::vector<std::string> fields() const;
};

// Sync, class, id, length, payload, Fletcher checksum.
Bytes ubx_frame(uint8_t cls, uint8_t id, const Bytes& payload);
// "$" body "*HH" CR LF.
Bytes nmea_sentence(const std::string& body);
// "b5 62 06 08 …".
std::string hex(const Bytes& bytes);

// Frames and sentences out of a byte stream. Bytes that make neither are
// skipped; a frame is looked for only up to its longest payload.
class Message_Reader {
public:
    static constexpr size_t MAX_PAYLOAD = 4096;
    static constexpr size_t MAX_LINE = 512;
    void feed(const uint8_t* data, size_t size, std::vector<Message>* out);

private:
    Bytes pending_;
};

// Little-endian fields, as UBX lays them out.
uint32_t get_le(const Bytes& p, size_t at, int size);
void put_le(Bytes* p, size_t at, int size, uint32_t value);
void append_le(Bytes* p, int size, uint32_t value);

}  // namespace receiver

#endif
