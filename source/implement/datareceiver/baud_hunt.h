// Finds the speed a receiver talks at: each speed in turn until a few sentences
// pass their checksum, or the time for one speed runs out.
#ifndef BAUD_HUNT_H
#define BAUD_HUNT_H

#include <cstdint>

constexpr int32_t HUNT_GOOD_SENTENCES = 3;
constexpr uint32_t HUNT_SPEED_TIME_MS = 1500;
// Bad lines in a row at a found speed that start the hunt again.
constexpr int32_t HUNT_AGAIN_BAD_LINES = 50;

// Used only from the receiving thread's callbacks.
class Baud_Hunt {
public:
    // Starts at the first speed; returns it.
    int32_t begin(uint32_t now);
    bool hunting() const { return hunting_; }
    int32_t speed() const { return speed_; }
    // A line arrived, checksum-valid or not. Returns a speed to switch to, or 0.
    int32_t on_line(bool good, uint32_t now);
    // Time passes (also on a silent line). Returns a speed to switch to, or 0.
    int32_t on_time(uint32_t now);

private:
    int32_t next(uint32_t now);

    bool hunting_ = false;
    int index_ = 0;
    int32_t speed_ = 0;
    int32_t good_ = 0;
    int32_t bad_in_row_ = 0;
    uint32_t since_ = 0;
};

#endif
