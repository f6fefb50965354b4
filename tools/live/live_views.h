// The views' library: the live page and metrics (--http) and MQTT (--mqtt)
// on one board that holds every receiver (views.h is how the program sees it).
#ifndef LIVE_VIEWS_H
#define LIVE_VIEWS_H

#include "live_board.h"
#include "live_http.h"
#include "mqtt_publisher.h"
#include "views.h"

#include <memory>
#include <string>

namespace live {

class Live_Views final : public Views {
public:
    // Null when the options ask for none; fails (the reason in why) on an
    // address or broker that can never work. Nothing runs until start().
    static std::unique_ptr<Live_Views> from_options(const Options& o, std::function<Service_Counts()> service,
                                                    std::string* why);
    ~Live_Views() override;

    Report_Sink& add_device(const std::string& name, bool unit_profile, Board::Status status) override
    {
        return board_.add_device(name, unit_profile, std::move(status));
    }
    void nudge() override { board_.nudge(); }
    bool start(std::string* why) override;
    void stop() override;
    std::string http_address() const override { return http_ ? http_->bound_address() : std::string(); }

private:
    explicit Live_Views(Board::Settings settings) : board_(settings) {}
    Board board_;
    std::unique_ptr<Live_Http> http_;
    std::unique_ptr<Mqtt_Publisher> mqtt_;
};

}  // namespace live

#endif
