// The local clock as the kernel sees it, in words: whether the driver can
// learn a receiver's delay against it.
#ifndef LOCAL_CLOCK_H
#define LOCAL_CLOCK_H

#include <string>

struct Local_Clock {
    bool trusted;      // synchronised, within the error a delay is learned by
    std::string seen;  // what it is, in a phrase
    std::string why;   // why it cannot teach a delay; empty when it can
};
Local_Clock local_clock();

#endif
