/*
 * Asks the kernel how good the local clock is and sorts the answer into three cases: not
 * synchronised, synchronised too loosely to learn a delay by, and good enough. Only the last is
 * returned as trusted, with why left empty.
 */
#include "local_clock.h"

#include "nqx_vdd.h"

#include <sys/timex.h>

#include <cstdint>
#include <cstdio>

Local_Clock local_clock()
{
    // modes stays zero, so adjtimex reads the state and sets nothing.
    timex tx{};
    int state = adjtimex(&tx);
    bool synchronised = state >= 0 && state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
    double max_error = static_cast<double>(tx.maxerror) / 1e6;
    char line[200];
    if (!synchronised) {
        std::snprintf(line, sizeof line, "the kernel says the local clock is not synchronised (maximum error %.3f s)",
                      max_error);
        return {false, "the local clock is not synchronised: compared as it stands", line};
    }
    std::snprintf(line, sizeof line, "the local clock's maximum error is %.3f s, over the %.3f s a delay is learned within",
                  max_error, static_cast<double>(NQX_VDD_LEARN_MAX_CLOCK_ERROR_NS) / 1e9);
    // maxerror is in microseconds, the limit in nanoseconds; an error equal to the limit still
    // passes.
    if (static_cast<int64_t>(tx.maxerror) * 1000 > NQX_VDD_LEARN_MAX_CLOCK_ERROR_NS)
        return {false, "the local clock is synchronised, loosely: compared as it stands", line};
    std::snprintf(line, sizeof line, "the local clock is synchronised (maximum error %.3f s)", max_error);
    return {true, line, ""};
}
