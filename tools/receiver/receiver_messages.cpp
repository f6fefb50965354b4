/*
 * Turns commands into bytes for the receiver and the receiver's byte stream back into checked
 * messages. ubx_frame and nmea_sentence build the outgoing side, each adding its checksum.
 * Message_Reader::feed does the reverse, holding an unfinished tail in pending_ between calls, so
 * a message may arrive in pieces of any size. Message::is and fields then take apart the sentences
 * it delivers, and the little-endian helpers read and write numbers inside UBX payloads.
 */
#include "receiver_messages.h"

#include <algorithm>
#include <cstdio>

namespace receiver {

namespace {

// Both sums wrap at 256; b adds up the running values of a, which makes it depend on byte order.
// For 06 08, a ends at 0E and b at 14 (06 + 0E).
void fletcher(const uint8_t* p, size_t n, uint8_t* a, uint8_t* b)
{
    *a = *b = 0;
    for (size_t i = 0; i < n; ++i) {
        *a = static_cast<uint8_t>(*a + p[i]);
        *b = static_cast<uint8_t>(*b + *a);
    }
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

// Compares the whole name, not a prefix: in "$PMTK001,220,3" the comma is at 8, so the 7
// characters from index 1 are matched.
bool Message::is(const char* name) const
{
    if (kind != NMEA || text.size() < 2)
        return false;
    size_t end = text.find(',');
    return text.compare(1, end == std::string::npos ? std::string::npos : end - 1, name) == 0;
}

// Empty fields are kept so positions hold: "$X,,1" gives "" and "1". A sentence without a comma
// gives an empty list.
std::vector<std::string> Message::fields() const
{
    std::vector<std::string> out;
    size_t at = text.find(',');
    while (at != std::string::npos) {
        size_t next = text.find(',', at + 1);
        out.push_back(text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    return out;
}

// The length field has 16 bits, so the payload must not exceed 65535 bytes.
Bytes ubx_frame(uint8_t cls, uint8_t id, const Bytes& payload)
{
    Bytes f(6 + payload.size() + 2);
    f[0] = 0xB5;
    f[1] = 0x62;
    f[2] = cls;
    f[3] = id;
    f[4] = static_cast<uint8_t>(payload.size() & 0xFF);
    f[5] = static_cast<uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), f.begin() + 6);
    f.resize(6 + payload.size());
    uint8_t a, b;
    // The sum skips the two sync bytes and covers class, id, length and payload, the same span
    // feed() checks.
    fletcher(f.data() + 2, f.size() - 2, &a, &b);
    f.push_back(a);
    f.push_back(b);
    return f;
}

Bytes nmea_sentence(const std::string& body)
{
    uint8_t sum = 0;
    for (char c : body)
        sum ^= static_cast<uint8_t>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    std::string line = "$" + body + tail;
    return Bytes(line.begin(), line.end());
}

std::string hex(const Bytes& bytes)
{
    std::string out;
    char two[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(two, sizeof two, i == 0 ? "%02x" : " %02x", bytes[i]);
        out += two;
    }
    return out;
}

// Each pass either consumes bytes by advancing at, or breaks because the message starting there is
// not complete yet.
void Message_Reader::feed(const uint8_t* data, size_t size, std::vector<Message>* out)
{
    pending_.insert(pending_.end(), data, data + size);
    size_t at = 0;
    while (at < pending_.size()) {
        const uint8_t* p = pending_.data() + at;
        size_t left = pending_.size() - at;
        if (p[0] == 0xB5) {
            if (left < 2)
                break;
            if (p[1] != 0x62) {
                ++at;
                continue;
            }
            if (left < 6)
                break;
            size_t length = static_cast<size_t>(p[4] | p[5] << 8);
            // Without this limit, a chance B5 62 in other data could hold back everything behind
            // it until up to 65535 bytes had come.
            if (length > MAX_PAYLOAD) {
                ++at;
                continue;
            }
            if (left < length + 8)
                break;
            uint8_t a, b;
            fletcher(p + 2, length + 4, &a, &b);
            if (a != p[6 + length] || b != p[7 + length]) {
                // Steps over one byte, not the claimed length, so a real message that begins
                // inside the false frame is still found.
                ++at;
                continue;
            }
            Message m;
            m.kind = Message::UBX;
            m.cls = p[2];
            m.id = p[3];
            m.payload.assign(p + 6, p + 6 + length);
            out->push_back(std::move(m));
            at += length + 8;
        } else if (p[0] == '$') {
            size_t end = 1;
            // Stopping at '$' or 0xB5 keeps a sentence that was cut short from swallowing the
            // message after it.
            while (end < left && end < MAX_LINE && p[end] != '\n' && p[end] != '$' && p[end] != 0xB5)
                ++end;
            if (end == left && left < MAX_LINE)
                break;
            std::string line(reinterpret_cast<const char*>(p), end);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            size_t star = line.rfind('*');
            // The star must be followed by exactly two characters, which also keeps the two
            // hex_digit reads below inside the line.
            bool good = star != std::string::npos && star + 3 == line.size();
            if (good) {
                uint8_t sum = 0;
                for (size_t i = 1; i < star; ++i)
                    sum ^= static_cast<uint8_t>(line[i]);
                int hi = hex_digit(line[star + 1]), lo = hex_digit(line[star + 2]);
                good = hi >= 0 && lo >= 0 && (hi << 4 | lo) == sum;
            }
            if (good) {
                Message m;
                m.text = line.substr(0, star);
                out->push_back(std::move(m));
            }
            at += end;
        } else {
            ++at;
        }
    }
    // Drops what was consumed or skipped; an incomplete message stays at the front for the next
    // call.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

// Works from the highest byte down, so E8 03 with size 2 gives 0x03E8, 1000. Bytes past the end of
// p count as zero.
uint32_t get_le(const Bytes& p, size_t at, int size)
{
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | (at + static_cast<size_t>(i) < p.size() ? p[at + static_cast<size_t>(i)] : 0);
    return v;
}

// Grows the buffer when the field reaches past its end, filling any gap with zeros, but never
// shrinks it; append_le relies on this.
void put_le(Bytes* p, size_t at, int size, uint32_t value)
{
    if (p->size() < at + static_cast<size_t>(size))
        p->resize(at + static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        (*p)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void append_le(Bytes* p, int size, uint32_t value)
{
    put_le(p, p->size(), size, value);
}

}  // namespace receiver
