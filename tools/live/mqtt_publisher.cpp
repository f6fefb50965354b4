/*
 * Keeps an MQTT broker supplied with the state of each receiver on the board, and with the
 * discovery messages that make Home Assistant show them. parse_mqtt_url fills the settings, and
 * start() hands the connection to libmosquitto's own thread, which calls connected() after each
 * connection and so announce(). The board's updates call publish_states(), which sends nothing
 * while offline, announces receivers that are new and then sends the states that moved on. The two
 * threads share online_ and announced_devices_, which are atomic for that reason. stop() says
 * offline and takes the client down.
 */
#include "mqtt_publisher.h"

#include "gpsd_objects.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace live {

namespace {

// By the MQTT standard a broker gives up on a client after one and a half times this without a
// packet, here 45 seconds, and then sends the will set in start().
constexpr int KEEP_ALIVE_S = 30;

// A figure that is missing keeps its key with a null, so the templates made in discovery() still
// find the key.
nlohmann::json number_or_null(double value)
{
    if (std::isnan(value))
        return nullptr;
    return value;
}

// Home Assistant's sensors of a receiver: key of the state, name, unit,
// device class, and whether it is a figure over time (state_class).
struct Sensor_Row {
    // Must be a key that state_json() writes, as the sensor's template reads value_json.key. It is
    // also part of unique_id and of the configuration topic, so a changed key makes a new sensor
    // in Home Assistant.
    const char* key;
    const char* name;
    const char* unit;  // "" none
    const char* device_class;
    bool measurement;
};
constexpr Sensor_Row SENSORS[] = {
    {"fix", "Fix", "", "", false},
    {"integrity", "Integrity", "", "", false},
    {"used", "Satellites used", "", "", true},
    {"seen", "Satellites seen", "", "", true},
    {"cn0_mean", "Mean C/N0", "dB-Hz", "", true},
    {"eph", "Horizontal error", "m", "distance", true},
    {"epv", "Vertical error", "m", "distance", true},
    {"hdop", "HDOP", "", "", true},
    {"altitude", "Altitude", "m", "distance", true},
    {"speed", "Speed", "m/s", "speed", true},
    {"correction_age", "Correction age", "s", "duration", true},
    {"time_offset", "Time offset", "s", "duration", true},
};

}  // namespace

// Works byte by byte, so a letter of two bytes in UTF-8 becomes two underscores. Leading
// underscores are then cut: /dev/ttyACM0 turns into _dev_ttyACM0 and ends as dev_ttyACM0. Text
// with nothing left, empty or all slashes, gives none, because an empty level would change the
// topic's shape.
std::string topic_level(const std::string& text)
{
    std::string out;
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        out += plain ? c : '_';
    }
    size_t first = out.find_first_not_of('_');
    return first == std::string::npos ? "none" : out.substr(first);
}

bool parse_mqtt_url(const std::string& url, Mqtt_Settings* s, std::string* why)
{
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
        s->tls = false;
        s->port = 1883;
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        s->tls = true;
        s->port = 8883;
    } else {
        *why = "--mqtt takes mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://..., not '" + url + "'";
        return false;
    }
    // The prefix is cut off first, so that an @ or a colon inside it is not taken for a user or a
    // port.
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        std::string prefix = rest.substr(slash + 1);
        while (!prefix.empty() && prefix.back() == '/')
            prefix.pop_back();
        // A prefix is topic levels of its own; wildcards would make it a filter.
        if (prefix.find_first_of("+#") != std::string::npos || prefix.find('\0') != std::string::npos) {
            *why = "--mqtt's prefix cannot hold + or #: " + prefix;
            return false;
        }
        // An address ending in a bare slash keeps the default prefix.
        if (!prefix.empty())
            s->prefix = prefix;
        rest = rest.substr(0, slash);
    }
    // The last @ counts, so a user name may itself hold one, as in ann@site@broker.
    size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        s->user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // A password written in the address would be seen by every user of ps.
        if (s->user.find(':') != std::string::npos) {
            *why = "--mqtt takes no password in its address: give it in --mqtt-password-file";
            return false;
        }
    }
    std::string host = rest, port;
    bool port_given = false;
    // An IPv6 address has colons of its own, so it needs brackets before a port can be told from
    // it. [::1]:1884 gives the host ::1 and the port 1884; after the bracket only a colon or the
    // end is accepted.
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        std::string after = close == std::string::npos ? "" : rest.substr(close + 1);
        if (close == std::string::npos || (!after.empty() && after.front() != ':')) {
            *why = "--mqtt: not a broker's address: '" + rest + "'";
            return false;
        }
        host = rest.substr(1, close - 1);
        port_given = !after.empty();
        if (port_given)
            port = after.substr(1);
    } else if (size_t colon = rest.find(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        port_given = true;
    }
    if (port_given) {
        // The order matters: std::stoi throws on text without digits and on numbers too large for
        // an int, so emptiness, length and digits are tested before it. 99999 passes those tests
        // and fails the range.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) == 0 || std::stoi(port) > 65535) {
            *why = "--mqtt: not a port: '" + port + "'";
            return false;
        }
        s->port = std::stoi(port);
    }
    if (host.empty()) {
        *why = "--mqtt names no broker: '" + url + "'";
        return false;
    }
    s->host = host;
    return true;
}

Mqtt_Publisher::Mqtt_Publisher(const Board& board, Mqtt_Settings settings) : board_(board), settings_(std::move(settings))
{
    if (settings_.node.empty()) {
        // One byte less than the buffer is offered, so the last zero stays and a name cut short is
        // still terminated.
        char name[256] = {};
        gethostname(name, sizeof name - 1);
        settings_.node = name;
    }
    // Cleaned once here; the topics and ids below use the node as it is.
    settings_.node = topic_level(settings_.node);
}

Mqtt_Publisher::~Mqtt_Publisher()
{
    stop();
}

std::string Mqtt_Publisher::availability_topic() const
{
    return settings_.prefix + "/" + settings_.node + "/availability";
}

// With the default prefix, node pi and device /dev/ttyACM0 this is nqx-vdd/pi/dev_ttyACM0; state
// and place hang below it.
std::string Mqtt_Publisher::device_topic(const std::string& device) const
{
    return settings_.prefix + "/" + settings_.node + "/" + topic_level(device);
}

bool Mqtt_Publisher::start(std::string* why)
{
    mosquitto_lib_init();
    // The process id keeps two services on one machine apart: a broker drops the older connection
    // when a second client comes with the same id.
    std::string id = "nqx-vdd-" + settings_.node + "-" + std::to_string(getpid());
    // The object itself is passed as the user data that the static callbacks get back as self, so
    // it must stay at its address while the client lives.
    client_ = mosquitto_new(id.c_str(), true, this);
    if (client_ == nullptr) {
        *why = "cannot make an MQTT client";
        return false;
    }
    if (!settings_.user.empty() &&
        mosquitto_username_pw_set(client_, settings_.user.c_str(),
                                  settings_.password.empty() ? nullptr : settings_.password.c_str()) != MOSQ_ERR_SUCCESS) {
        *why = "the MQTT user cannot be set";
        return false;
    }
    if (settings_.tls && mosquitto_tls_set(client_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
        *why = "cannot use TLS with the system's certificates";
        return false;
    }
    std::string topic = availability_topic();
    // The will travels in the connection request, so it has to be set before connecting. It goes
    // to the same topic as online, with QoS 1 and retained, and so replaces it; 7 is the length of
    // offline.
    mosquitto_will_set(client_, topic.c_str(), 7, "offline", 1, true);
    // Waits between attempts grow from 1 second up to 30, so a broker that is down is not
    // hammered.
    mosquitto_reconnect_delay_set(client_, 1, 30, true);
    mosquitto_connect_callback_set(client_, &Mqtt_Publisher::connected);
    // Runs on the library's thread; from here on publish_states() returns early until connected()
    // sets the flag again.
    mosquitto_disconnect_callback_set(client_, [](mosquitto*, void* self, int) {
        static_cast<Mqtt_Publisher*>(self)->online_.store(false);
    });
    int rc = mosquitto_connect_async(client_, settings_.host.c_str(), settings_.port, KEEP_ALIVE_S);
    // MOSQ_ERR_ERRNO is a system error, such as a refused connection, which may pass once the
    // broker is up; the loop started below tries again. Other errors end the start.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO) {
        *why = std::string("cannot reach the MQTT broker: ") + mosquitto_strerror(rc);
        return false;
    }
    if (rc == MOSQ_ERR_ERRNO)
        std::fprintf(stderr, "nqx-vdd: MQTT broker %s:%d not reached yet (%s): trying again\n", settings_.host.c_str(),
                     settings_.port, std::strerror(errno));
    if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
        *why = "cannot start the MQTT client's thread";
        return false;
    }
    return true;
}

void Mqtt_Publisher::stop()
{
    // Makes a second call harmless, as when the destructor follows an explicit stop(), and covers
    // a publisher that was not started.
    if (client_ == nullptr)
        return;
    // After an orderly disconnect the broker discards the will, so offline has to be published by
    // hand.
    if (online_.load()) {
        std::string topic = availability_topic();
        mosquitto_publish(client_, nullptr, topic.c_str(), 7, "offline", 1, true);
    }
    mosquitto_disconnect(client_);
    // Without force this waits for the library's thread to end, which it does only after the
    // disconnect above. No callback can then run on the client destroyed next.
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
    client_ = nullptr;
    mosquitto_lib_cleanup();
}

// Called by the library's thread for the first connection and for each later one.
void Mqtt_Publisher::connected(mosquitto*, void* self, int rc)
{
    auto* p = static_cast<Mqtt_Publisher*>(self);
    if (rc != 0) {
        std::fprintf(stderr, "nqx-vdd: MQTT broker %s:%d refused the connection: %s\n", p->settings_.host.c_str(),
                     p->settings_.port, mosquitto_connack_string(rc));
        return;
    }
    p->online_.store(true);
    // Back to zero so that announce() sends the discovery of all devices again: a broker that
    // restarted may have lost its retained messages.
    p->announced_devices_.store(0);
    p->announce();
}

// Online, and each device's discovery; retained, so that Home Assistant
// finds them whenever it starts.
void Mqtt_Publisher::announce()
{
    std::string topic = availability_topic();
    mosquitto_publish(client_, nullptr, topic.c_str(), 6, "online", 1, true);
    std::vector<std::string> names = board_.device_names();
    // Starts at the first device not yet announced: with 2 announced and 3 names, only names[2] is
    // sent. This relies on the board adding new names at the end.
    for (size_t k = announced_devices_.load(); k < names.size(); ++k)
        for (const auto& [where, body] : discovery(names[k]))
            mosquitto_publish(client_, nullptr, where.c_str(), static_cast<int>(body.size()), body.data(), 1, true);
    announced_devices_.store(names.size());
}

// Gives one message for each row of SENSORS and one for the tracker. The id joins node and device,
// as in pi_dev_ttyACM0, so that equal device paths on two machines stay apart.
std::vector<std::pair<std::string, std::string>> Mqtt_Publisher::discovery(const std::string& device) const
{
    std::string id = settings_.node + "_" + topic_level(device);
    std::string state = device_topic(device) + "/state";
    // Repeated in each message: Home Assistant groups entities into one device by equal
    // identifiers.
    nlohmann::json about = {{"identifiers", {"nqx_vdd_" + id}},
                            {"name", "GNSS receiver " + device + " on " + settings_.node},
                            {"manufacturer", "nqx-vdd"},
                            {"model", device}};
    std::vector<std::pair<std::string, std::string>> out;
    for (const Sensor_Row& r : SENSORS) {
        nlohmann::json c = {{"name", r.name},
                            {"unique_id", "nqx_vdd_" + id + "_" + r.key},
                            {"state_topic", state},
                            {"value_template", std::string("{{ value_json.") + r.key + " }}"},
                            {"availability_topic", availability_topic()},
                            {"device", about}};
        // Empty units and classes are left out, not sent as empty strings, as the table uses ""
        // for none.
        if (*r.unit != '\0')
            c["unit_of_measurement"] = r.unit;
        if (*r.device_class != '\0')
            c["device_class"] = r.device_class;
        if (r.measurement)
            c["state_class"] = "measurement";
        out.emplace_back(settings_.discovery_prefix + "/sensor/nqx_vdd_" + id + "/" + r.key + "/config", c.dump());
    }
    // Where it is, as a tracker whose attributes hold latitude and longitude.
    nlohmann::json tracker = {{"name", "Position"},
                              {"unique_id", "nqx_vdd_" + id + "_position"},
                              {"state_topic", device_topic(device) + "/place"},
                              {"json_attributes_topic", state},
                              {"source_type", "gps"},
                              {"availability_topic", availability_topic()},
                              {"device", about}};
    out.emplace_back(settings_.discovery_prefix + "/device_tracker/nqx_vdd_" + id + "/config", tracker.dump());
    return out;
}

std::string Mqtt_Publisher::state_json(const Device_State& s)
{
    nlohmann::json j = {
        {"device", s.name},
        {"present", s.present},
        {"time", s.time_ms >= 0 ? nlohmann::json(gpsd::iso_time_ms(s.time_ms, GPS_FULL_FIX_HAS_DATE)) : nlohmann::json()},
        {"mode", s.mode},
        {"fix", report::fix_class_name(s.fix)},
        {"latitude", number_or_null(s.latitude)},
        {"longitude", number_or_null(s.longitude)},
        {"altitude", number_or_null(s.altitude)},
        {"speed", number_or_null(s.speed)},
        {"seen", s.seen},
        {"used", s.used},
        {"heard", s.heard},
        {"cn0_mean", number_or_null(s.cn0_mean)},
        {"eph", number_or_null(s.error_horizontal)},
        {"epv", number_or_null(s.error_vertical)},
        {"gps_accuracy", number_or_null(s.error_horizontal)},
        {"hdop", number_or_null(s.hdop)},
        {"pdop", number_or_null(s.pdop)},
        {"correction_age", number_or_null(s.correction_age)},
        {"integrity", s.integrity >= 0 ? nlohmann::json(gpsd::integrity_level_name(static_cast<uint8_t>(s.integrity)))
                                       : nlohmann::json()},
        {"time_offset", s.time_known ? number_or_null(s.time_offset_s) : nlohmann::json()},
        {"time_jitter", s.time_known ? number_or_null(s.time_jitter_s) : nlohmann::json()},
        {"epochs", s.epochs},
    };
    // Compact, on one line. The replace handler puts a substitute character for bytes that are not
    // UTF-8, for instance in a device's name, where the default would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Mqtt_Publisher::publish_states()
{
    // Nothing is queued while offline; the epochs stay unmarked, so the current state goes out at
    // the first update after the connection is back.
    if (client_ == nullptr || !online_.load())
        return;
    // A receiver added after the connection was made is announced here, before its first state.
    if (announced_devices_.load() < board_.device_count())
        announce();
    for (const Device_State& s : board_.states()) {
        // A new device starts at 0. One with no epochs yet is sent at each update, so its presence
        // shows; one at 5 epochs with 5 already published is skipped until the sixth.
        uint64_t& last = published_epochs_[s.name];
        if (s.epochs == last && s.epochs > 0)
            continue;
        last = s.epochs;
        std::string body = state_json(s);
        std::string topic = device_topic(s.name) + "/state";
        // Retained: a subscriber that comes later (Home Assistant restarted)
        // has the state at once; availability says when it is stale.
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(body.size()), body.data(), 0, true);
        // A tracker's state: away while there is no position.
        std::string place = s.fix != report::Fix_Class::none && !std::isnan(s.latitude) ? "not_home" : "unknown";
        // The state topic also carries the tracker's attributes, so this second, short message
        // holds only the word the tracker shows.
        std::string place_topic = device_topic(s.name) + "/place";
        mosquitto_publish(client_, nullptr, place_topic.c_str(), static_cast<int>(place.size()), place.data(), 0, true);
    }
}

}  // namespace live
