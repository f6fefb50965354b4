// The receivers' state in Prometheus's text format (version 0.0.4): one
// family per figure, a sample per device, labelled with its path. A figure
// the receiver did not give is left out, never written as 0.
#ifndef LIVE_METRICS_TEXT_H
#define LIVE_METRICS_TEXT_H

#include "live_board.h"

#include <string>
#include <vector>

namespace live {

// What the service itself counts, beside its receivers.
struct Service_Counts {
    size_t clients = 0;  // gpsd clients connected
    size_t viewers = 0;  // live pages following a receiver
};

std::string metrics_text(const std::vector<Device_State>& devices, const Service_Counts& service);

// A label's value as the format quotes it.
std::string label_value(const std::string& text);

}  // namespace live

#endif
