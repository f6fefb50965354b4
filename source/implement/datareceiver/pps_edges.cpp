#include "pps_edges.h"

#include <cstring>

bool Pps_Edges::polarity_of(const char* suffix, Polarity* out)
{
    if (suffix == nullptr || suffix[0] == '\0') {
        *out = AUTO;
        return true;
    }
    if (std::strcmp(suffix, "assert") == 0) {
        *out = ASSERT;
        return true;
    }
    if (std::strcmp(suffix, "clear") == 0) {
        *out = CLEAR;
        return true;
    }
    return false;
}

bool Pps_Edges::transition(bool asserted, int64_t monotonic_ns)
{
    Polarity side = asserted ? ASSERT : CLEAR;
    if (have_last_ && last_asserted_ != asserted) {
        int64_t part = monotonic_ns - last_ns_;
        if (part >= LONG_PART_NS)
            learned_ = side;
        else if (part <= SHORT_PART_NS)
            learned_ = asserted ? CLEAR : ASSERT;
        else if (learned_ == AUTO)
            learned_ = ASSERT;
    }
    have_last_ = true;
    last_asserted_ = asserted;
    last_ns_ = monotonic_ns;
    Polarity lead = leading();
    if (lead == AUTO)
        return false;  // a first transition: which side it is, the next one tells
    return side == lead;
}

bool Pps_Edges::whole_pulse(int64_t monotonic_ns)
{
    // The line is as it was: both edges passed, the short part between them.
    last_ns_ = monotonic_ns;
    return true;
}
