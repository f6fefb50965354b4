// A source's end of the hub: its reports go to the hub that serves every
// source, over the pair the hub started it with, and the hub's clients'
// watches and messages for the receiver come back the same way.
#ifndef HUB_LINK_H
#define HUB_LINK_H

#include "device_reports.h"
#include "hub_messages.h"
#include "report_sink.h"

#include "stoppable_thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

class Hub_Link final : public Device_Reports {
public:
    // fd: this end of the pair (hub_messages.h's LINK_VARIABLE).
    explicit Hub_Link(int fd);
    ~Hub_Link() override;
    Hub_Link(const Hub_Link&) = delete;
    Hub_Link& operator=(const Hub_Link&) = delete;
    // Reads the hub's messages on a thread of its own; hub_gone is called
    // there when the hub closes its end (the source then ends).
    void start(std::function<void()> hub_gone);
    void stop();

    void publish_lines(Epoch_Lines lines) override;
    void publish_timing(const gpsd::Json& report) override;
    bool timing_watched() const override { return timing_watched_.load(std::memory_order_relaxed); }
    bool integrity_watched() const override { return integrity_watched_.load(std::memory_order_relaxed); }
    void publish_sentence(const char* text, size_t length) override;
    void publish_frame(const std::string& frame) override;
    void set_cycle(double seconds) override;
    void set_speed(int bps) override;
    void set_present(bool present) override;
    void set_path(const std::string& path) override;
    void on_sentence_watchers(std::function<void(bool)> told) override { sentence_told_ = std::move(told); }
    void on_timing_watchers(std::function<void(bool)> told) override { timing_told_ = std::move(told); }
    void on_integrity_watchers(std::function<void(bool)>) override {}
    void on_receiver_command(Receiver_Command told) override { receiver_command_ = std::move(told); }

    // A record for the hub's live views (hub_messages.h's record_message).
    void publish_record(const std::string& message) { send(message); }

    // Messages the hub could not take in time (its end full): dropped.
    uint64_t dropped() const { return dropped_.load(); }

private:
    void send(const std::string& message);
    void run();

    int fd_;
    Stoppable_Thread thread_;
    std::function<void()> hub_gone_;
    std::function<void(bool)> sentence_told_, timing_told_;
    Receiver_Command receiver_command_;
    std::atomic<bool> timing_watched_{false};
    std::atomic<bool> integrity_watched_{false};
    std::atomic<uint64_t> dropped_{0};
};

// What the driver hands over, sent on to the hub's live views, with the
// source's status once a second beside the epochs.
class Hub_Records final : public Report_Sink {
public:
    using Status = std::function<hub::Source_Status()>;
    Hub_Records(Hub_Link& link, Status status) : link_(link), status_(std::move(status)) {}
    void epoch(const GPS_Full_Fix& fix, const GPS_Sky* sky) override
    {
        link_.publish_record(hub::full_fix_message(fix, sky));
        status_due();
    }
    void integrity(const GPS_Integrity& state) override
    {
        link_.publish_record(hub::record_message(hub::INTEGRITY_STATE, &state, sizeof state));
    }
    void fix(const GPS_Fix_Record& r) override
    {
        link_.publish_record(hub::record_message(hub::UNIT_FIX, &r, sizeof r));
        status_due();
    }
    void satellites(const GSV_Record& v) override { link_.publish_record(hub::record_message(hub::UNIT_VIEW, &v, sizeof v)); }
    void firmware(const std::string& version) override
    {
        link_.publish_record(hub::record_message(hub::FIRMWARE, version.data(), version.size()));
    }
    void sensor(const Sensor_Record&) override {}
    void antenna(int32_t) override {}

    // Now, though no epoch came (a replay's end).
    void send_status()
    {
        hub::Source_Status s = status_();
        link_.publish_record(hub::record_message(hub::STATUS, &s, sizeof s));
    }

private:
    void status_due()
    {
        auto now = std::chrono::steady_clock::now();
        if (now - status_sent_ < std::chrono::seconds(1))
            return;
        status_sent_ = now;
        send_status();
    }

    Hub_Link& link_;
    const Status status_;
    std::chrono::steady_clock::time_point status_sent_{};  // on the one thread that hands over epochs
};

#endif
