// Corrections for the receiver (an NTRIP caster's RTCM3 stream, in pieces of
// any size): only whole frames whose CRC holds and whose number a correction
// has reach the port, each in one write, so neither a frame nor a command
// byte is ever cut by the other.
#ifndef CORRECTION_FORWARDER_H
#define CORRECTION_FORWARDER_H

#include "annotated_mutex.h"
#include "nqx_vdd.h"
#include "stream_framer.h"

#include <cstddef>
#include <cstdint>

class Correction_Forwarder : private Stream_Framer::Sink {
public:
    // The message numbers corrections have: RTCM 10403's (observations,
    // stations, ephemerides, MSM, biases, SSR) and its proprietary block.
    static constexpr uint32_t FIRST_STANDARD_MESSAGE = 1001, LAST_STANDARD_MESSAGE = 1299;
    static constexpr uint32_t FIRST_PROPRIETARY_MESSAGE = 4001, LAST_PROPRIETARY_MESSAGE = 4095;
    // A whole RTCM3 frame of such a number.
    static bool correction_message(const uint8_t* frame, uint32_t length);

    // Writes one whole frame to the receiver; false when it was not taken.
    typedef bool (*Write)(void* context, const uint8_t* frame, uint32_t length);

    // Frames data, writing each whole RTCM3 frame through write; any thread.
    void send(const uint8_t* data, size_t size, Write write, void* context);
    // As of now, a tick of NQX_OS::get_tick.
    NQX_VDD_Correction_State state(uint32_t now);

private:
    void on_line(char* line, uint32_t length, const NQX_OS::Time_Stamp& arrival) override;
    void on_frame(int kind, const uint8_t* frame, uint32_t length, const NQX_OS::Time_Stamp& arrival) override;
    void note_message(uint32_t message, const uint8_t* frame, uint32_t length) NQX_REQUIRES(lock_);

    Annotated_Mutex lock_;
    Stream_Framer framer_ NQX_GUARDED_BY(lock_){false};
    NQX_VDD_Correction_State state_ NQX_GUARDED_BY(lock_) = {0, 0, 0, 0, 0, -1, -1, 0, {}};
    uint64_t frame_bytes_ NQX_GUARDED_BY(lock_) = 0;  // in whole RTCM3 frames, written or not
    bool written_ NQX_GUARDED_BY(lock_) = false;
    uint32_t last_written_ NQX_GUARDED_BY(lock_) = 0;  // its tick
    Write write_ NQX_GUARDED_BY(lock_) = nullptr;  // of the send under way
    void* context_ NQX_GUARDED_BY(lock_) = nullptr;
};

#endif
