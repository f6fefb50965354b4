// Which transition of a PPS line begins the second. A receiver's pulse is
// short (u-blox: 100 ms high by default) but reaches the port either way up:
// an FTDI adapter's DCD# is active low, and RS-232 levels invert it again.
// The leading edge is the one after the long part of the cycle: a
// transition more than 600 ms after the other kind's begins the pulse, one
// within 400 ms ends it. Between the two (a square wave) the side learned
// before stands, else the asserting one. A user who knows may name it.
#ifndef PPS_EDGES_H
#define PPS_EDGES_H

#include <cstdint>

class Pps_Edges {
public:
    enum Polarity { AUTO, ASSERT, CLEAR };
    static constexpr int64_t LONG_PART_NS = 600'000'000;
    static constexpr int64_t SHORT_PART_NS = 400'000'000;

    explicit Pps_Edges(Polarity polarity = AUTO) : polarity_(polarity) {}
    // The polarity a source's suffix names ("assert" in "dcd:assert"; ""
    // for none: AUTO); false for any other word.
    static bool polarity_of(const char* suffix, Polarity* out);

    // A transition to asserted (or cleared) at monotonic_ns: true when it
    // begins the second.
    bool transition(bool asserted, int64_t monotonic_ns);
    // A whole pulse came and went between two looks at the line (shorter
    // than the reader's wake-up): its leading edge was just before now.
    bool whole_pulse(int64_t monotonic_ns);
    // The side that leads, as named or learned; AUTO while unknown.
    Polarity leading() const { return polarity_ != AUTO ? polarity_ : learned_; }

private:
    Polarity polarity_;
    Polarity learned_ = AUTO;
    bool have_last_ = false;
    bool last_asserted_ = false;
    int64_t last_ns_ = 0;
};

#endif
