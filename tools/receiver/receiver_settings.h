// A receiver's settings in the user's words ("rate=5", "systems=gps,galileo",
// "model=automotive"), held in the units receivers take, so that what is
// wanted, what was read and what was read back compare exactly.
#ifndef RECEIVER_SETTINGS_H
#define RECEIVER_SETTINGS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace receiver {

// One bit each in Settings::systems.
enum System : uint32_t {
    SYSTEM_GPS = 1 << 0,
    SYSTEM_SBAS = 1 << 1,
    SYSTEM_GALILEO = 1 << 2,
    SYSTEM_BEIDOU = 1 << 3,
    SYSTEM_QZSS = 1 << 4,
    SYSTEM_GLONASS = 1 << 5,
};

// The dynamic platform models, numbered as u-blox numbers them.
enum class Model : uint8_t {
    PORTABLE = 0,
    STATIONARY = 2,
    PEDESTRIAN = 3,
    AUTOMOTIVE = 4,
    SEA = 5,
    AIRBORNE_1G = 6,
    AIRBORNE_2G = 7,
    AIRBORNE_4G = 8,
    WRIST = 9,
    BIKE = 10,
};

// The time pulse: its period and width in microseconds, the edge at the second.
struct Pulse {
    uint32_t period_us = 1000000;
    uint32_t width_us = 100000;
    bool rising = true;
    bool operator==(const Pulse& o) const
    {
        return period_us == o.period_us && width_us == o.width_us && rising == o.rising;
    }
};

// A timing receiver's own position: found by a survey, or given.
struct Time_Mode {
    enum Kind : uint8_t { OFF = 0, SURVEY = 1, FIXED = 2 } kind = OFF;
    uint32_t survey_seconds = 0;
    uint32_t survey_limit_01mm = 0;  // 0.1 mm, as u-blox takes it
    int32_t latitude_1e7 = 0, longitude_1e7 = 0;
    int32_t height_cm = 0;
    uint32_t fixed_accuracy_01mm = 0;
    bool operator==(const Time_Mode& o) const;
};

struct Settings {
    std::optional<uint32_t> period_ms;  // the navigation rate, as its period
    std::optional<uint32_t> systems;    // System bits
    std::optional<Model> model;
    std::map<std::string, uint32_t> nmea;  // sentence ("GGA") -> each how many solutions; 0 off
    std::map<std::string, uint32_t> ubx;   // message ("NAV-PVT") -> the same
    std::optional<bool> nmea_output;       // NMEA on the port at all
    std::optional<uint32_t> speed;         // the port's bits per second
    std::optional<uint8_t> nmea_version;   // 21, 23, 40, 41; 42 for 4.11
    std::optional<std::string> talker;     // the main talker: GP, GN, …, or auto
    std::optional<Pulse> pulse;
    std::optional<Time_Mode> time_mode;

    bool empty() const;
    // This with what other holds laid over it.
    Settings merged(const Settings& other) const;
    // The names (as parse takes them) of what other holds and this holds
    // otherwise, or not at all: what differs between asked and read back.
    std::vector<std::string> differing(const Settings& other) const;
    // Only what `which` names (its sentences and messages, its other fields).
    Settings only(const Settings& which) const;
};

// The NMEA sentences and UBX messages known by name.
const std::vector<std::string>& nmea_sentences();
const std::vector<std::string>& ubx_messages();
// Every setting asked for: what show reads.
Settings everything();

// One word, NAME=VALUE, into settings. False with the reason.
bool parse_setting(const std::string& word, Settings* settings, std::string* error);
// A settings file: sets named in [brackets], a NAME=VALUE a line, # comments.
// An empty name takes the file's only set. False with the reason.
bool read_settings_file(const std::string& path, const std::string& name, Settings* settings, std::string* error);
// NAME=VALUE lines, as parse_setting takes them, with a note in the user's words.
std::vector<std::string> describe(const Settings& settings);
// The NAMEs alone ("rate", "nmea.GGA"), in the same order.
std::vector<std::string> setting_names(const Settings& settings);
// The value alone of the setting named (as describe writes it).
std::string describe_one(const Settings& settings, const std::string& name);

// The bytes a second the receiver would send at these settings (a rough
// upper estimate, for the line's budget); its rate taken from period_ms.
uint32_t bytes_per_second(const Settings& settings);

}  // namespace receiver

#endif
