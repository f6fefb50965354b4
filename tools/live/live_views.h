// What serve shows of its receivers beside the gpsd protocol, as the options
// ask: the live page and metrics (--http), MQTT (--mqtt). One board holds
// every receiver; each is added as it is served.
#ifndef LIVE_VIEWS_H
#define LIVE_VIEWS_H

#include "live_board.h"
#include "live_http.h"
#include "mqtt_publisher.h"
#include "options.h"

#include <memory>
#include <string>

namespace live {

class Live_Views {
public:
    // Null when the options ask for none; fails (the reason in why) on an
    // address or broker that can never work. Nothing runs until start().
    static std::unique_ptr<Live_Views> from_options(const Options& o, std::function<Service_Counts()> service,
                                                    std::string* why);
    ~Live_Views();

    Report_Sink& add_device(const std::string& name, bool unit_profile, Board::Status status)
    {
        return board_.add_device(name, unit_profile, std::move(status));
    }
    // What the status tells changed, though no record came (live_board.h).
    void nudge() { board_.nudge(); }
    bool start(std::string* why);
    void stop();
    // Where the page is served, "" without --http.
    std::string http_address() const { return http_ ? http_->bound_address() : std::string(); }

private:
    explicit Live_Views(Board::Settings settings) : board_(settings) {}
    Board board_;
    std::unique_ptr<Live_Http> http_;
    std::unique_ptr<Mqtt_Publisher> mqtt_;
};

// Both of two sinks: what the driver hands over goes to the first, then the second.
class Both_Sinks final : public Report_Sink {
public:
    Both_Sinks(Report_Sink& first, Report_Sink& second) : first_(first), second_(second) {}
    void fix(const GPS_Fix_Record& r) override { first_.fix(r), second_.fix(r); }
    void satellites(const GSV_Record& v) override { first_.satellites(v), second_.satellites(v); }
    void sensor(const Sensor_Record& r) override { first_.sensor(r), second_.sensor(r); }
    void antenna(int32_t status) override { first_.antenna(status), second_.antenna(status); }
    void firmware(const std::string& version) override { first_.firmware(version), second_.firmware(version); }
    void epoch(const GPS_Full_Fix& fix, const GPS_Sky* sky) override { first_.epoch(fix, sky), second_.epoch(fix, sky); }
    void integrity(const GPS_Integrity& state) override { first_.integrity(state), second_.integrity(state); }

private:
    Report_Sink& first_;
    Report_Sink& second_;
};

}  // namespace live

#endif
