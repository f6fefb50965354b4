/*
 * Turns the options into one board with a web listener, an MQTT publisher or both around it.
 * from_options checks the addresses, binds the listener and builds the parts; start sets them
 * going, and stop, which the destructor calls too, ends them so that the board's callback does not
 * meet a stopped publisher.
 */
#include "live_views.h"

#include <fstream>

namespace live {

std::unique_ptr<Live_Views> Live_Views::from_options(const Options& o, std::function<Service_Counts()> service,
                                                     std::string* why)
{
    if (o.http.empty() && o.mqtt.empty())
        return nullptr;
    Board::Settings settings;
    settings.window = std::chrono::seconds(o.http_window_s);
    std::unique_ptr<Live_Views> views(new Live_Views(settings));
    if (!o.http.empty()) {
        views->http_ = std::make_unique<Live_Http>(views->board_, std::move(service));
        if (!views->http_->listen(o.http, why))
            return nullptr;
    }
    if (!o.mqtt.empty()) {
        Mqtt_Settings mqtt;
        if (!parse_mqtt_url(o.mqtt, &mqtt, why))
            return nullptr;
        if (!o.mqtt_password_file.empty()) {
            std::ifstream file(o.mqtt_password_file);
            // Only the first line counts, without its newline. getline fails on an empty file, so
            // that is refused too.
            if (!file || !std::getline(file, mqtt.password)) {
                *why = "cannot read the MQTT password from " + o.mqtt_password_file;
                return nullptr;
            }
            if (mqtt.user.empty()) {
                *why = "--mqtt-password-file needs a user in --mqtt's address (mqtt://USER@HOST)";
                return nullptr;
            }
        }
        views->mqtt_ = std::make_unique<Mqtt_Publisher>(views->board_, mqtt);
    }
    return views;
}

Live_Views::~Live_Views()
{
    stop();
}

bool Live_Views::start(std::string* why)
{
    if (mqtt_) {
        if (!mqtt_->start(why))
            return false;
        // Set before the board starts, so that its first update finds the callback.
        board_.on_update([this] { mqtt_->publish_states(); });
    }
    board_.start();
    if (http_)
        http_->start();
    return true;
}

void Live_Views::stop()
{
    if (http_)
        http_->stop();
    // The board stops before the publisher, whose client the callback uses and stop() destroys.
    board_.stop();
    if (mqtt_)
        mqtt_->stop();
}

}  // namespace live

// The caller owns the pointer returned; *service is moved from.
extern "C" __attribute__((visibility("default"))) live::Views* nqx_vdd_make_views(
    const Options* o, std::function<live::Service_Counts()>* service, std::string* why)
{
    return live::Live_Views::from_options(*o, std::move(*service), why).release();
}
