// Reads PPS edges on a thread of its own: from a kernel PPS device (RFC 2783,
// timepps.h), or from the serial port's own DCD, CTS or RI line (TIOCMIWAIT,
// stamped in user space when the wait returns), for USB adapters that have no
// kernel PPS. The thread sleeps in the kernel between edges; a stop wakes it
// with NQX_PPS_WAKE_SIGNAL, whose handler is installed only while a reader
// runs and only when the application leaves that signal alone.
#ifndef PPS_READER_H
#define PPS_READER_H

#include "annotated_mutex.h"
#include "nqx.h"
#include "pps_edges.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <thread>

#define NQX_PPS_WAKE_SIGNAL (SIGRTMAX - 1)

struct NQX_Port_Handle;

class Pps_Reader {
public:
    // KERNEL_DCD: the kernel's PPS line discipline attached to the port
    // itself, its /dev/ppsN read as a KERNEL source (what ldattach does).
    enum Kind { NONE, KERNEL, MODEM_LINE, KERNEL_DCD };
    // Told of each leading edge (Pps_Edges), on the reader's thread.
    typedef void (*Edge_Callback)(void* context, const NQX_OS::Time_Stamp& edge);

    Pps_Reader() = default;
    ~Pps_Reader() { stop(); }
    Pps_Reader(const Pps_Reader&) = delete;
    Pps_Reader& operator=(const Pps_Reader&) = delete;

    // What to read: "/dev/ppsN", "dcd", "cts", "ri" or "kernel-dcd", each
    // with ":assert" or ":clear" to name the leading edge (else it is found
    // from the pulse's width); null or "" for none. False when the text names
    // none of them, or the device is no PPS source.
    bool choose(const char* source);
    Kind kind() const { return kind_; }
    Pps_Edges::Polarity polarity() const { return polarity_; }
    // Starts reading what was chosen (a modem line of port; null for a kernel
    // device). False when it cannot: the device does not open, the port has no
    // such line, the wake signal is the application's.
    bool start(NQX_Port_Handle* port, Edge_Callback callback, void* context);
    // Ends the reading thread; returns when it has ended.
    void stop();
    bool running() const { return thread_.joinable(); }

    // The kernel PPS device the line discipline made (KERNEL_DCD, once started).
    const char* attached_device() const { return device_; }

private:
    // Attaches the PPS line discipline to the port and finds its /dev/ppsN.
    bool attach_line_discipline(NQX_Port_Handle* port);
    void read_kernel(int fd);
    void read_modem_line(NQX_Port_Handle* port);

    Kind kind_ = NONE;
    char device_[128] = {};
    int line_mask_ = 0;
    Pps_Edges::Polarity polarity_ = Pps_Edges::AUTO;
    Edge_Callback callback_ = nullptr;
    void* context_ = nullptr;
    std::thread thread_;
    std::atomic<bool> alive_{false};  // the thread has not yet left its loop
    std::atomic<bool> stopping_{false};
    bool handler_installed_ = false;
    struct sigaction saved_ {};
};

#endif
