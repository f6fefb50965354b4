// A USB serial adapter's latency timer, which delays what its modem lines
// tell the host (FTDI's: 16 ms unless set).
#ifndef ADAPTER_LATENCY_H
#define ADAPTER_LATENCY_H

#include <string>

// Advice when port is a USB serial adapter whose latency timer (under sysfs,
// normally "/sys") is above 1 ms; empty when none is due.
std::string ftdi_latency_advice(const std::string& port, const std::string& sysfs);

#endif
