#include "baud_hunt.h"

#include "vdd_config.h"
#include "vdd_trace.h"

namespace {
constexpr int SPEED_COUNT = sizeof HUNTED_BAUD_RATES / sizeof HUNTED_BAUD_RATES[0];
}

int32_t Baud_Hunt::begin(uint32_t now)
{
    hunting_ = true;
    bad_in_row_ = 0;
    index_ = -1;  // the next speed is the first
    return next(now);
}

int32_t Baud_Hunt::next(uint32_t now)
{
    index_ = (index_ + 1) % SPEED_COUNT;
    good_ = 0;
    since_ = now;
    speed_ = HUNTED_BAUD_RATES[index_];
    return speed_;
}

int32_t Baud_Hunt::on_line(bool good, uint32_t now)
{
    if (!hunting_) {
        bad_in_row_ = good ? 0 : bad_in_row_ + 1;
        if (bad_in_row_ < HUNT_AGAIN_BAD_LINES)
            return 0;
        vdd_trace("serial speed %d gives bad lines: finding the speed again\n", static_cast<int>(speed_));
        return begin(now);
    }
    if (good && ++good_ >= HUNT_GOOD_SENTENCES) {
        hunting_ = false;
        bad_in_row_ = 0;
        vdd_trace("serial speed %d found\n", static_cast<int>(speed_));
        return 0;
    }
    return on_time(now);
}

int32_t Baud_Hunt::on_time(uint32_t now)
{
    if (!hunting_ || now - since_ < HUNT_SPEED_TIME_MS)
        return 0;
    return next(now);
}
