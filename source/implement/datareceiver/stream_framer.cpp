/*
 * Cuts a byte stream into text lines and checksummed UBX and RTCM3 frames, and hands both to a
 * sink. Text gathers in buffer_; a byte that could open a frame is marked by frame_at_, and the
 * bytes after it are judged one at a time until the frame is whole or false. A false one sends its
 * later bytes to replay_, which feed and flush drain first. Outside a frame length_ is below
 * MAX_LINE between bytes, which keeps writes to buffer_ in bounds.
 */
#include "stream_framer.h"

#include "nqx_vdd_nmea_parser.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace binary_frame {
namespace {

constexpr std::array<uint32_t, 256> make_crc24q_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        // The constant includes bit 24, so the XOR also clears the bit shifted out of the 24:
        // entry 1 reaches 0x800000 in seven shifts, and the eighth makes it 0x864CFB.
        uint32_t crc = i << 16;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x800000) != 0 ? (crc << 1) ^ 0x1864CFB : crc << 1;
        table[i] = crc & 0xFFFFFF;
    }
    return table;
}
constexpr std::array<uint32_t, 256> CRC24Q = make_crc24q_table();

}  // namespace

uint32_t crc24q(const uint8_t* data, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = ((crc << 8) & 0xFFFFFF) ^ CRC24Q[((crc >> 16) ^ data[i]) & 0xFF];
    return crc;
}

void ubx_checksum(const uint8_t* data, size_t size, uint8_t* a, uint8_t* b)
{
    uint8_t ca = 0, cb = 0;
    // Both sums wrap at 256. The second adds up the running first, so order matters: 1, 2 gives 3
    // and 4, while 2, 1 gives 3 and 5.
    for (size_t i = 0; i < size; ++i) {
        ca = static_cast<uint8_t>(ca + data[i]);
        cb = static_cast<uint8_t>(cb + ca);
    }
    *a = ca;
    *b = cb;
}

bool ubx_valid(const uint8_t* frame, size_t size)
{
    if (size < UBX_OVERHEAD || frame[0] != UBX_SYNC_1 || frame[1] != UBX_SYNC_2)
        return false;
    uint32_t payload = frame[4] | (static_cast<uint32_t>(frame[5]) << 8);
    if (payload > UBX_MAX_PAYLOAD || size != payload + UBX_OVERHEAD)
        return false;
    uint8_t a, b;
    ubx_checksum(frame + 2, payload + 4, &a, &b);
    return frame[size - 2] == a && frame[size - 1] == b;
}

bool rtcm3_valid(const uint8_t* frame, size_t size)
{
    if (size < RTCM3_OVERHEAD || frame[0] != RTCM3_PREAMBLE || (frame[1] & 0xFC) != 0)
        return false;
    uint32_t payload = ((frame[1] & 0x03u) << 8) | frame[2];
    if (size != payload + RTCM3_OVERHEAD)
        return false;
    uint32_t crc = (static_cast<uint32_t>(frame[size - 3]) << 16) | (frame[size - 2] << 8) | frame[size - 1];
    // Unlike the UBX sums, the CRC starts at the frame's first byte; only its own three bytes stay
    // out.
    return crc24q(frame, size - 3) == crc;
}

void count_name(int kind, const uint8_t* frame, char name[8])
{
    // Sentence_Counts uses all eight bytes as one key, so those after the NUL must be zero too. A
    // 12-bit message number is at most 4095, so "R3-4095" still leaves room for the NUL.
    std::memset(name, 0, 8);
    if (kind == GPS_SENTENCE_UBX)
        std::snprintf(name, 8, "UBX%02X%02X", frame[2], frame[3]);
    else if (kind == GPS_SENTENCE_RTCM3)
        std::snprintf(name, 8, "R3-%u", static_cast<unsigned>(rtcm3_message(frame)));
}

}  // namespace binary_frame

using namespace binary_frame;

void Stream_Framer::feed(const char* data, size_t size, const NQX_OS::Time_Stamp& arrival, Sink& sink)
{
    now_ = arrival;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    size_t i = 0;
    while (i < size || replay_at_ < replay_end_) {
        // Replayed bytes came earlier in the stream than bytes[i], so they go first; a frame that
        // fails during the replay may refill replay_.
        if (replay_at_ < replay_end_) {
            take(replay_[replay_at_++], sink);
            continue;
        }
        if (frame_at_ == NO_FRAME) {
            size_t n = take_text(bytes + i, size - i, sink);
            i += n;
            if (n > 0)
                continue;
        }
        take(bytes[i++], sink);
    }
}

void Stream_Framer::flush(Sink& sink)
{
    // Failing a frame frees its later bytes for replay, which may open another frame or even
    // complete one. Each failure leaves one byte behind as text, so the loop ends.
    while (frame_at_ != NO_FRAME || replay_at_ < replay_end_) {
        if (replay_at_ < replay_end_)
            take(replay_[replay_at_++], sink);
        else
            end_frame(FRAME_FALSE, sink);
    }
    if (length_ > 0) {
        deliver_line(length_, sink);
        length_ = 0;
    }
}

size_t Stream_Framer::take_text(const uint8_t* data, size_t size, Sink& sink)
{
    // NMEA is seven-bit text: a line end or a byte with the eighth bit set
    // (both frames' first bytes have it) ends the run.
    size_t limit = std::min<size_t>(size, MAX_LINE - length_);
    size_t n = 0;
    // Eight bytes a step: the first LF or eight-bit byte is the lowest flag.
    constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull, LFS = 0x0A0A0A0A0A0A0A0Aull;
    while (n + 8 <= limit) {
        uint64_t word;
        std::memcpy(&word, data + n, 8);
        // The XOR turns LF bytes into zero, and the next step flags zero bytes. A borrow can flag
        // wrongly only above a true zero, so the lowest flag holds. On a little-endian host that
        // is the first stop in memory: an LF at data[n + 2] sets bit 23, and 23 / 8 gives 2.
        uint64_t lf = word ^ LFS;
        uint64_t stops = ((lf - ONES) & ~lf & HIGHS) | (word & HIGHS);
        if (stops != 0) {
            n += static_cast<size_t>(__builtin_ctzll(stops)) / 8;
            limit = n;
            break;
        }
        n += 8;
    }
    while (n < limit && data[n] != '\n' && data[n] < 0x80)
        ++n;
    if (n == 0)
        return 0;
    if (length_ == 0)
        started_ = now_;
    std::memcpy(buffer_ + length_, data, n);
    length_ += static_cast<uint32_t>(n);
    if (length_ >= MAX_LINE)
        deliver_overlong(sink);
    return n;
}

void Stream_Framer::take(uint8_t byte, Sink& sink)
{
    if (length_ == 0)
        started_ = now_;
    buffer_[length_++] = byte;
    binary_ |= byte >= 0x80;
    // Inside a possible frame a line end is just data, and MAX_LINE does not apply: buffer_ has
    // room for the longest frame after the text.
    if (frame_at_ != NO_FRAME) {
        Frame_State state = frame_state();
        if (state != FRAME_GROWING)
            end_frame(state, sink);
        return;
    }
    if (byte == '\n') {
        deliver_line(length_ - 1, sink);
        length_ = 0;
    } else if (byte == UBX_SYNC_1 || byte == RTCM3_PREAMBLE) {
        frame_at_ = length_ - 1;
        frame_started_ = now_;
    } else if (length_ >= MAX_LINE) {
        deliver_overlong(sink);
    }
}

Stream_Framer::Frame_State Stream_Framer::frame_state() const
{
    const uint8_t* f = buffer_ + frame_at_;
    uint32_t n = length_ - frame_at_;
    uint32_t whole;
    if (f[0] == UBX_SYNC_1) {
        if (n >= 2 && f[1] != UBX_SYNC_2)
            return FRAME_FALSE;
        if (n < 6)
            return FRAME_GROWING;
        uint32_t payload = f[4] | (static_cast<uint32_t>(f[5]) << 8);
        if (payload > UBX_MAX_PAYLOAD)
            return FRAME_FALSE;
        whole = payload + UBX_OVERHEAD;
    } else {
        if (n >= 2 && (f[1] & 0xFC) != 0)
            return FRAME_FALSE;
        if (n < 3)
            return FRAME_GROWING;
        // D3 00 13 announces 19 payload bytes, so that frame is whole at 25.
        whole = (((f[1] & 0x03u) << 8) | f[2]) + RTCM3_OVERHEAD;
    }
    if (n < whole)
        return FRAME_GROWING;
    bool valid = f[0] == UBX_SYNC_1 ? ubx_valid(f, n) : rtcm3_valid(f, n);
    return valid ? FRAME_WHOLE : FRAME_FALSE;
}

void Stream_Framer::end_frame(Frame_State state, Sink& sink)
{
    uint32_t at = frame_at_;
    frame_at_ = NO_FRAME;
    if (state == FRAME_FALSE) {
        // Its first byte stays as text; the bytes after it are read again,
        // ahead of those still waiting to be.
        uint32_t tail = length_ - at - 1;
        uint32_t waiting = replay_end_ - replay_at_;
        // Both lie within one frame's length after its first byte: they fit.
        static_assert(sizeof replay_ >= MAX_FRAME);
        // The waiting bytes move first, since copying the tail overwrites the front of replay_.
        // With at 10, length_ 16 and 3 bytes waiting, the 5 tail bytes land ahead of those 3 and
        // length_ becomes 11.
        std::memmove(replay_ + tail, replay_ + replay_at_, waiting);
        std::memcpy(replay_, buffer_ + at + 1, tail);
        replay_at_ = 0;
        replay_end_ = tail + waiting;
        length_ = at + 1;
        if (length_ >= MAX_LINE)
            deliver_overlong(sink);
        return;
    }
    // Text before the frame is a line of its own (cut short by the frame).
    if (at > 0) {
        // The NUL that deliver_line writes can land on the frame's first byte, which the kind test
        // and the sink still need.
        uint8_t first = buffer_[at];
        deliver_line(at, sink);
        buffer_[at] = first;
    }
    int kind = buffer_[at] == UBX_SYNC_1 ? GPS_SENTENCE_UBX : GPS_SENTENCE_RTCM3;
    sink.on_frame(kind, buffer_ + at, length_ - at, frame_started_);
    length_ = 0;
    binary_ = false;
}

void Stream_Framer::deliver_line(uint32_t length, Sink& sink)
{
    while (length > 0 && buffer_[length - 1] == '\r')
        --length;
    char* line = reinterpret_cast<char*>(buffer_);
    bool binary = binary_;
    binary_ = false;
    if (sentences_only_ && length > 0 && (line[0] != '$' || binary)) {
        // Binary bytes ahead of a sentence may hold a '$' of their own: the
        // line starts where a sentence frames, else at its first '$'.
        char* dollar = nmea_frame::find_sentence(line, length);
        if (dollar == nullptr)
            dollar = static_cast<char*>(std::memchr(line, '$', length));
        if (dollar != nullptr) {
            length -= static_cast<uint32_t>(dollar - line);
            line = dollar;
        }
    }
    line[length] = '\0';
    sink.on_line(line, length, started_);
}

void Stream_Framer::deliver_overlong(Sink& sink)
{
    const uint8_t* last = static_cast<const uint8_t*>(memrchr(buffer_, '$', length_));
    // A '$' at the very start carries nothing, or the whole buffer would be held back. With 1024
    // bytes held and the last '$' at 1000, a line of 1000 goes out and 24 bytes carry over.
    uint32_t carry = last != nullptr && last != buffer_ ? static_cast<uint32_t>(buffer_ + length_ - last) : 0;
    if (carry == 0 || carry > CARRY_LIMIT) {
        deliver_line(length_, sink);
        length_ = 0;
        return;
    }
    // Saved before delivery, which may write a NUL over the '$' and lets the sink change the line.
    uint8_t tail[CARRY_LIMIT];
    std::memcpy(tail, last, carry);
    deliver_line(length_ - carry, sink);
    std::memcpy(buffer_, tail, carry);
    length_ = carry;
}
