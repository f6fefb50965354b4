#include "correction_forwarder.h"

#include "nqx.h"

void Correction_Forwarder::send(const uint8_t* data, size_t size, Write write, void* context)
{
    Annotated_Lock hold(lock_);
    state_.bytes_received += size;
    write_ = write;
    context_ = context;
    framer_.feed(reinterpret_cast<const char*>(data), size, {}, *this);
    write_ = nullptr;
    context_ = nullptr;
}

NQX_VDD_Correction_State Correction_Forwarder::state(uint32_t now)
{
    Annotated_Lock hold(lock_);
    NQX_VDD_Correction_State s = state_;
    s.bytes_dropped = s.bytes_received - frame_bytes_ - framer_.held();
    s.age_ms = written_ ? static_cast<int64_t>(now - last_written_) : -1;
    return s;
}

// Called by the framer within send, the lock held.
void Correction_Forwarder::on_line(char*, uint32_t, const NQX_OS::Time_Stamp&) NQX_NO_THREAD_SAFETY_ANALYSIS {}

void Correction_Forwarder::on_frame(int kind, const uint8_t* frame, uint32_t length, const NQX_OS::Time_Stamp&)
    NQX_NO_THREAD_SAFETY_ANALYSIS
{
    // A receiver takes RTCM3 corrections; anything else a caster sends is
    // dropped: other frames, and RTCM3 frames of a number no correction has
    // (0 among them, which receivers take as a command of their own).
    if (kind != GPS_SENTENCE_RTCM3 || !correction_message(frame, length))
        return;
    frame_bytes_ += length;
    if (write_ == nullptr || !write_(context_, frame, length)) {
        ++state_.frames_unwritten;
        return;
    }
    ++state_.frames_written;
    state_.bytes_written += length;
    written_ = true;
    last_written_ = NQX_OS::get_tick();
    note_message(binary_frame::rtcm3_message(frame), frame, length);
}

bool Correction_Forwarder::correction_message(const uint8_t* frame, uint32_t length)
{
    // Preamble and length (3 bytes), the 12-bit number, ..., CRC (3 bytes).
    if (length < 3 + 2 + 3)
        return false;
    uint32_t message = binary_frame::rtcm3_message(frame);
    return (message >= FIRST_STANDARD_MESSAGE && message <= LAST_STANDARD_MESSAGE) ||
           (message >= FIRST_PROPRIETARY_MESSAGE && message <= LAST_PROPRIETARY_MESSAGE);
}

void Correction_Forwarder::note_message(uint32_t message, const uint8_t* frame, uint32_t length)
{
    uint32_t n = state_.message_count;
    bool seen = false;
    for (uint32_t i = 0; i < n && !seen; ++i)
        seen = state_.messages[i] == message;
    if (!seen && n < NQX_VDD_CORRECTION_MESSAGES)
        state_.messages[state_.message_count++] = static_cast<uint16_t>(message);
    // The messages that carry their reference station's id right after their
    // number: observations, station coordinates and descriptions, MSM.
    bool names_station = (message >= 1001 && message <= 1013) || message == 1033 || message == 1230 ||
                         (message >= 1071 && message <= 1137);
    if (names_station && length >= 3 + 3 + 3)
        state_.station_id = static_cast<int32_t>(((frame[4] & 0x0Fu) << 8) | frame[5]);
}
