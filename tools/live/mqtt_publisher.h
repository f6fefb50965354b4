// Each receiver's state published to an MQTT broker (libmosquitto), with
// Home Assistant's discovery topics, so that a fleet is watched from one
// place: <prefix>/<node>/<device>/state as JSON at most once a board cycle,
// <prefix>/<node>/availability online or offline (the broker says offline
// for us when the service dies), discovery retained. Reconnects on its own.
#ifndef LIVE_MQTT_PUBLISHER_H
#define LIVE_MQTT_PUBLISHER_H

#include "live_board.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

struct mosquitto;

namespace live {

struct Mqtt_Settings {
    std::string host;
    int port = 1883;
    bool tls = false;  // mqtts://: the broker's certificate checked against the system's
    std::string user, password;
    std::string prefix = "nqx-vdd";
    std::string node;  // this machine's name in topics; the host name by default
    std::string discovery_prefix = "homeassistant";
};
// mqtt[s]://[USER@]HOST[:PORT][/PREFIX]; false with the reason.
bool parse_mqtt_url(const std::string& url, Mqtt_Settings* settings, std::string* why);

// A topic level made of what MQTT and Home Assistant take: letters, digits,
// '_' and '-'; anything else becomes '_'.
std::string topic_level(const std::string& text);

class Mqtt_Publisher {
public:
    Mqtt_Publisher(const Board& board, Mqtt_Settings settings);
    ~Mqtt_Publisher();
    Mqtt_Publisher(const Mqtt_Publisher&) = delete;
    Mqtt_Publisher& operator=(const Mqtt_Publisher&) = delete;

    // Connects in the background; false (with why) only for what will never work.
    bool start(std::string* why);
    // Says offline, then disconnects.
    void stop();
    // The board made something new (its thread): published now.
    void publish_states();

    // A state's JSON, as published (for tests too).
    static std::string state_json(const Device_State& state);
    // The discovery messages of a device: topic, then the retained body.
    std::vector<std::pair<std::string, std::string>> discovery(const std::string& device) const;

private:
    static void connected(mosquitto* m, void* self, int rc);
    void announce();
    std::string device_topic(const std::string& device) const;
    std::string availability_topic() const;

    const Board& board_;
    Mqtt_Settings settings_;
    mosquitto* client_ = nullptr;
    std::atomic<bool> online_{false};
    std::map<std::string, uint64_t> published_epochs_;  // the board's thread's
    std::atomic<size_t> announced_devices_{0};
};

}  // namespace live

#endif
