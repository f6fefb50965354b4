// Where one receiver's reports go: the gpsd server of this process, or the
// hub of a service that serves several receivers, each read by a process of
// its own (hub_link.h). serve reads its receiver the same way for either.
#ifndef DEVICE_REPORTS_H
#define DEVICE_REPORTS_H

#include "gpsd_objects.h"

#include <functional>
#include <initializer_list>
#include <string>

// An epoch's reports as the lines clients are sent, each ended by "\r\n"
// (empty: none), made once wherever they are sent.
struct Epoch_Lines {
    std::string tpv, sky, gst;  // the last of each is POLL's answer
    std::string other;          // reports of other classes (DEVICE), or a second of one
    // For the clients that watch with integrity: their TPV, and INTEGRITY
    // after the rest; without integrity, empty.
    std::string integrity_tpv, integrity;
};
// The lines of reports (null entries left out), in the order given.
Epoch_Lines epoch_lines(std::initializer_list<const gpsd::Json*> reports, const gpsd::Json* integrity_tpv,
                        const gpsd::Json* integrity);

class Device_Reports {
public:
    virtual ~Device_Reports() = default;

    // An epoch's reports (TPV, SKY, GST; null entries left out). Clients
    // that watch with integrity get integrity_tpv in place of the TPV, and
    // integrity after the rest. Never blocks on a client.
    void publish_epoch(std::initializer_list<const gpsd::Json*> reports, const gpsd::Json* integrity_tpv = nullptr,
                       const gpsd::Json* integrity = nullptr)
    {
        publish_lines(epoch_lines(reports, integrity_tpv, integrity));
    }
    void publish(const gpsd::Json& report) { publish_epoch({&report}); }
    // The same made into lines already.
    virtual void publish_lines(Epoch_Lines lines) = 0;
    // TOFF and PPS, for the clients that watch with pps.
    virtual void publish_timing(const gpsd::Json& report) = 0;
    // Whether a client watches TOFF and PPS, or integrity: they need not be
    // made otherwise.
    virtual bool timing_watched() const = 0;
    virtual bool integrity_watched() const = 0;
    // A sentence as received, and a binary frame (UBX, RTCM3) as received.
    virtual void publish_sentence(const char* text, size_t length) = 0;
    virtual void publish_frame(const std::string& frame) = 0;
    // The device as DEVICE tells it: its epoch interval, its serial speed
    // once found, there or gone, served on another port.
    virtual void set_cycle(double seconds) = 0;
    virtual void set_speed(int bps) = 0;
    virtual void set_present(bool present) = 0;
    virtual void set_path(const std::string& path) = 0;

    // Told when the first client starts watching sentences (NMEA or raw) and
    // when the last stops, and the same for TOFF and PPS; they must not call
    // back. Set at any time: told at once when clients watch already.
    virtual void on_sentence_watchers(std::function<void(bool)> told) = 0;
    virtual void on_timing_watchers(std::function<void(bool)> told) = 0;
    // The same when the first starts watching with integrity and the last stops.
    virtual void on_integrity_watchers(std::function<void(bool)> told) = 0;
    // Told of each message a client sends the receiver (gpsd's ?DEVICE with
    // hexdata); it must not block. False with the reason refuses it. Without
    // it, such requests are refused.
    using Receiver_Command = std::function<bool(const std::string& client, const std::string& bytes, std::string* why)>;
    virtual void on_receiver_command(Receiver_Command told) = 0;
};

#endif
