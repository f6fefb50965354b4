/*
 * Turns lines and binary frames into fixed-size records on a queue, and gives access to the one
 * shared tap. Lines and frames both end in keep_pieces, which splits them to fit a record's text
 * and publishes the pieces in order. Switching the tap off also empties the queue.
 */
#include "sentence_tap.h"

#include "nqx.h"
#include "shared_instance.h"
#include "stream_framer.h"

#include <cstring>

void Sentence_Tap::set_on(bool on)
{
    on_.store(on, std::memory_order_relaxed);
    if (!on)
        queue.clear();
}

void Sentence_Tap::keep(const char* line, uint32_t length)
{
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    // A line longer than a record's text comes in pieces, each NUL-terminated.
    keep_pieces(GPS_SENTENCE_NMEA, reinterpret_cast<const uint8_t*>(line), length, GPS_SENTENCE_TEXT_SIZE - 1);
}

void Sentence_Tap::keep_frame(int kind, const uint8_t* frame, uint32_t length)
{
    // A frame may fill the whole text, with no room kept for a NUL, so a reader must go by length.
    keep_pieces(kind, frame, length, GPS_SENTENCE_TEXT_SIZE);
}

// A frame's or a line's pieces are numbered in a byte.
static_assert((binary_frame::MAX_FRAME + GPS_SENTENCE_TEXT_SIZE - 1) / GPS_SENTENCE_TEXT_SIZE <= 256);
static_assert((Stream_Framer::MAX_LINE + GPS_SENTENCE_TEXT_SIZE - 2) / (GPS_SENTENCE_TEXT_SIZE - 1) <= 256);

void Sentence_Tap::keep_pieces(int kind, const uint8_t* bytes, uint32_t length, uint32_t per_piece)
{
    // Rounds up, and an empty line still gives one record. For example, 250 bytes at 100 a piece
    // make records of 100, 100 and 50, with more at 2, 1 and 0.
    uint32_t pieces = length == 0 ? 1 : (length + per_piece - 1) / per_piece;
    if (pieces > 256)
        pieces = 256;
    int64_t now = NQX_OS::get_tick();
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        GPS_Sentence s{};
        uint32_t at = piece * per_piece;
        uint32_t n = length - at < per_piece ? length - at : per_piece;
        s.length = n;
        s.truncated = kind == GPS_SENTENCE_NMEA && pieces > 1 ? 1 : 0;
        s.kind = static_cast<uint8_t>(kind);
        s.piece = static_cast<uint8_t>(piece);
        s.more = static_cast<uint8_t>(pieces - 1 - piece);
        s.received_ms = now;
        std::memcpy(s.text, bytes + at, n);
        queue.publish(s);
    }
}

Sentence_Tap* sentence_tap()
{
    return Shared_Instance<Sentence_Tap, Parser_Factory<Sentence_Tap>>::get();
}

Sentence_Tap* existing_sentence_tap()
{
    return Shared_Instance<Sentence_Tap, Parser_Factory<Sentence_Tap>>::peek();
}
