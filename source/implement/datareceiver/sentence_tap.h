// The lines as received, kept for a reader when one asked for them: the
// sentences a client wants without a second parser of its own.
#ifndef SENTENCE_TAP_H
#define SENTENCE_TAP_H

#include "nqx_vdd.h"
#include "record_queue.h"

#include <atomic>
#include <cstdint>

// Two seconds of a busy receiver at 115200 baud.
constexpr uint32_t SENTENCE_TAP_SIZE = 512;

class Sentence_Tap {
public:
    // Keeps a copy of the line (up to its line end) when the tap is on; costs
    // one load when it is off.
    void take(const char* line, uint32_t length)
    {
        if (on_.load(std::memory_order_relaxed))
            keep(line, length);
    }
    // A binary frame, in as many records as it takes.
    void take_frame(int kind, const uint8_t* frame, uint32_t length)
    {
        if (on_.load(std::memory_order_relaxed))
            keep_frame(kind, frame, length);
    }
    void set_on(bool on);
    bool is_on() const { return on_.load(std::memory_order_relaxed); }
    Record_Queue<GPS_Sentence, SENTENCE_TAP_SIZE> queue;

private:
    void keep(const char* line, uint32_t length);
    void keep_frame(int kind, const uint8_t* frame, uint32_t length);
    void keep_pieces(int kind, const uint8_t* bytes, uint32_t length, uint32_t per_piece);
    std::atomic<bool> on_{false};
};

// Made when the tap is first switched on, and destroyed at unload like the
// parsers (the data source stopped and the readers gone first); null when it
// cannot be made.
Sentence_Tap* sentence_tap();
// The tap when it has been made, else null: the data sources' per-line look.
Sentence_Tap* existing_sentence_tap();

#endif
