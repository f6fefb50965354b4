#include "adapter_latency.h"

#include <limits.h>
#include <stdlib.h>

#include <cstdio>

std::string ftdi_latency_advice(const std::string& port, const std::string& sysfs)
{
    // An FTDI adapter holds what it reads for its latency timer (16 ms by
    // default) before the host hears of it: a modem line's edge too.
    char real[PATH_MAX];
    if (realpath(port.c_str(), real) == nullptr)
        return "";
    std::string name = std::string(real).substr(std::string(real).rfind('/') + 1);
    std::string file = sysfs + "/bus/usb-serial/devices/" + name + "/latency_timer";
    FILE* f = std::fopen(file.c_str(), "re");
    if (f == nullptr)
        return "";
    int ms = -1;
    bool read = std::fscanf(f, "%d", &ms) == 1;
    std::fclose(f);
    if (!read || ms <= 1)
        return "";
    return "PPS on " + name + "'s DCD: its USB adapter's latency timer is " + std::to_string(ms) +
           " ms, so each edge may be stamped up to that late; as root, echo 1 > /sys/bus/usb-serial/devices/" +
           name + "/latency_timer (or a udev rule: ATTR{latency_timer}=\"1\") takes it to 1 ms";
}
