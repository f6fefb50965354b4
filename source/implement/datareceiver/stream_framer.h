// The receiver's bytes cut into what they carry: NMEA lines, and the whole
// UBX and RTCM3 frames today's receivers put on the same line between them.
// A frame is taken only when its checksum holds; bytes that only looked like
// one are read again as text, so a false start costs at most itself.
#ifndef STREAM_FRAMER_H
#define STREAM_FRAMER_H

#include "nqx.h"
#include "nqx_vdd.h"

#include <cstddef>
#include <cstdint>

namespace binary_frame {
// UBX: B5 62, class, id, little-endian length, payload, two Fletcher bytes.
constexpr uint8_t UBX_SYNC_1 = 0xB5;
constexpr uint8_t UBX_SYNC_2 = 0x62;
constexpr uint32_t UBX_OVERHEAD = 8;
// The longest UBX payload taken: a NAV-SAT or RXM-RAWX of every signal fits.
constexpr uint32_t UBX_MAX_PAYLOAD = 8192;
// RTCM3: D3, six zero bits and a 10-bit length, payload, CRC-24Q.
constexpr uint8_t RTCM3_PREAMBLE = 0xD3;
constexpr uint32_t RTCM3_OVERHEAD = 6;
constexpr uint32_t RTCM3_MAX_PAYLOAD = 1023;
constexpr uint32_t MAX_FRAME = UBX_OVERHEAD + UBX_MAX_PAYLOAD;

uint32_t crc24q(const uint8_t* data, size_t size);
// The two Fletcher bytes over class, id, length and payload.
void ubx_checksum(const uint8_t* data, size_t size, uint8_t* a, uint8_t* b);
// True when frame holds one whole frame of its kind with a checksum that holds.
bool ubx_valid(const uint8_t* frame, size_t size);
bool rtcm3_valid(const uint8_t* frame, size_t size);
// An RTCM3 frame's message number (its payload's first 12 bits).
inline uint32_t rtcm3_message(const uint8_t* frame)
{
    return (static_cast<uint32_t>(frame[3]) << 4) | (frame[4] >> 4);
}
// The key a frame is counted under with the sentences ("UBX0107",
// "R3-1005"): at most seven characters.
void count_name(int kind, const uint8_t* frame, char name[8]);
}  // namespace binary_frame

class Stream_Framer {
public:
    // The longest line delivered whole; longer text goes out in pieces.
    static constexpr uint32_t MAX_LINE = 1024;
    // A sentence begun near the end of an overlong piece is carried into the
    // next one, up to this many bytes (binary output ahead of a sentence).
    static constexpr uint32_t CARRY_LIMIT = 255;

    class Sink {
    public:
        // A line without its end, NUL-terminated and writable; arrival is
        // when its first byte was read.
        virtual void on_line(char* line, uint32_t length, const NQX_OS::Time_Stamp& arrival) = 0;
        // A whole frame of kind GPS_SENTENCE_UBX or GPS_SENTENCE_RTCM3.
        virtual void on_frame(int kind, const uint8_t* frame, uint32_t length, const NQX_OS::Time_Stamp& arrival) = 0;

    protected:
        ~Sink() = default;
    };

    // sentences_only: a line is delivered from its first '$' when it has one.
    explicit Stream_Framer(bool sentences_only = true) : sentences_only_(sentences_only) {}

    // The bytes of one read, arrived at arrival: every line and frame they
    // complete goes to sink, in order; the rest waits for the next bytes.
    void feed(const char* data, size_t size, const NQX_OS::Time_Stamp& arrival, Sink& sink);
    // The end of the bytes: a frame not yet whole is read as text, and the
    // text held goes out as a line.
    void flush(Sink& sink);
    // Forgets a part line or frame (the port was lost).
    void reset()
    {
        length_ = 0;
        frame_at_ = NO_FRAME;
        replay_at_ = replay_end_ = 0;
        binary_ = false;
    }
    // Bytes held for a line or frame not yet whole.
    uint32_t held() const { return length_; }

private:
    static constexpr uint32_t NO_FRAME = ~0u;
    enum Frame_State { FRAME_GROWING, FRAME_WHOLE, FRAME_FALSE };

    void take(uint8_t byte, Sink& sink);
    // Text bytes (no line end, no frame's first byte) in one copy.
    size_t take_text(const uint8_t* data, size_t size, Sink& sink);
    Frame_State frame_state() const;
    void end_frame(Frame_State state, Sink& sink);
    void deliver_line(uint32_t length, Sink& sink);
    void deliver_overlong(Sink& sink);

    uint8_t buffer_[MAX_LINE + binary_frame::MAX_FRAME + 1];
    uint32_t length_ = 0;
    uint32_t frame_at_ = NO_FRAME;  // where a frame may begin in the buffer
    // Bytes after a false frame's first, to be read again before new ones.
    uint8_t replay_[binary_frame::MAX_FRAME];
    uint32_t replay_at_ = 0;
    uint32_t replay_end_ = 0;
    NQX_OS::Time_Stamp started_{};        // when the buffer's first byte came
    NQX_OS::Time_Stamp frame_started_{};  // when the frame's first byte came
    NQX_OS::Time_Stamp now_{};            // the arrival of the bytes being fed
    bool sentences_only_;
    bool binary_ = false;  // the text held has a byte of eight bits
};

#endif
