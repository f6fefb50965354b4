/*
 * Turns settings between text and the Settings structure, and compares and combines such
 * structures. Text goes in through read_settings_file, which picks one set and hands each of its
 * lines to parse_setting; it comes out through describe, one line for each setting present. An
 * absent field means "not asked" or "not known", and that presence drives the merging, comparing
 * and masking. each_field is the one list of fields those operations share, while parse_setting,
 * describe_one and everything name the fields themselves and must be kept in step with it.
 */
#include "receiver_settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace receiver {

namespace {

struct Named_System {
    const char* name;
    uint32_t bit;
};
constexpr Named_System SYSTEMS[] = {{"gps", SYSTEM_GPS},         {"sbas", SYSTEM_SBAS},
                                    {"galileo", SYSTEM_GALILEO}, {"beidou", SYSTEM_BEIDOU},
                                    {"qzss", SYSTEM_QZSS},       {"glonass", SYSTEM_GLONASS}};

struct Named_Model {
    const char* name;
    Model model;
};
constexpr Named_Model MODELS[] = {{"portable", Model::PORTABLE},       {"stationary", Model::STATIONARY},
                                  {"pedestrian", Model::PEDESTRIAN},   {"automotive", Model::AUTOMOTIVE},
                                  {"sea", Model::SEA},                 {"airborne1g", Model::AIRBORNE_1G},
                                  {"airborne2g", Model::AIRBORNE_2G},  {"airborne4g", Model::AIRBORNE_4G},
                                  {"wrist", Model::WRIST},             {"bike", Model::BIKE}};

struct Named_Version {
    const char* name;
    uint8_t code;
};
// The code is not always the digits of the name: 4.10 is 41 and 4.11 is 42. Names are matched as
// text, so "4.1" is refused and not taken for 4.10.
constexpr Named_Version VERSIONS[] = {{"2.1", 21}, {"2.3", 23}, {"4.0", 40}, {"4.10", 41}, {"4.11", 42}};

const char* const TALKERS[] = {"auto", "GP", "GL", "GN", "GA", "GB", "GQ"};

// Bytes a message takes on the line, at most: for the budget only.
struct Message_Size {
    const char* name;
    uint32_t bytes;
};
// Each message of nmea_sentences and ubx_messages needs a row here: bytes_per_second passes over a
// name it does not find, which would count as no load at all.
constexpr Message_Size SIZES[] = {{"GGA", 82}, {"GLL", 60}, {"GSA", 2 * 66}, {"GSV", 6 * 70}, {"RMC", 82},
                                  {"VTG", 50}, {"ZDA", 40}, {"GST", 70},     {"GNS", 90},      {"NAV-PVT", 100},
                                  {"NAV-SAT", 8 + 8 + 12 * 64}, {"NAV-STATUS", 24}, {"NAV-SIG", 16 + 16 * 96},
                                  {"NAV-TIMELS", 32}, {"TIM-TP", 24}, {"MON-RF", 12 + 24 * 2}, {"MON-HW", 68}};

std::string lower(std::string s)
{
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Gives at least one part, even for empty text, so callers may use parts[0] unchecked. Empty parts
// are kept: "GGA,,RMC" gives three, and the empty one is then refused as an unknown name.
std::vector<std::string> split(const std::string& text, char at)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (true) {
        size_t to = text.find(at, from);
        out.push_back(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos)
            return out;
        from = to + 1;
    }
}

// \r is among the characters cut, so files with CRLF line ends read the same as others.
std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A number with an optional unit among those given (unit -> factor).
bool number(const std::string& text, const std::vector<std::pair<const char*, double>>& units, double* value)
{
    // The unit is optional: text without one gets factor 1. On failure value is left as it was.
    std::string t = lower(trim(text));
    double factor = 1;
    // The first unit that fits wins, so longer ones must come before those they end with: with "s"
    // ahead of "ms", "100ms" would leave "100m", which is no number.
    for (const auto& [unit, f] : units) {
        size_t n = std::string(unit).size();
        // The text must be longer than the unit, so a bare "ms" is not cut down to nothing; it
        // fails below as a number.
        if (t.size() > n && t.compare(t.size() - n, n, unit) == 0) {
            t = trim(t.substr(0, t.size() - n));
            factor = f;
            break;
        }
    }
    if (t.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(t.c_str(), &end);
    // *end refuses trailing text such as "5x", errno a value out of range, and isfinite the words
    // "inf" and "nan" that strtod takes.
    if (*end != '\0' || errno != 0 || !std::isfinite(v))
        return false;
    *value = v * factor;
    return true;
}

bool known(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool parse_rates(const std::string& value, const std::vector<std::string>& names, std::map<std::string, uint32_t>* out,
                 std::string* error)
{
    std::map<std::string, uint32_t> rates;
    // Each known message starts at 0, so a list is the full choice and not an addition:
    // nmea=GGA,RMC turns GSV and the rest off, and "none" turns them all off. An earlier
    // nmea.GSV=5 in the same set is replaced too, so single rates belong after the list.
    for (const std::string& n : names)
        rates[n] = 0;
    if (lower(value) != "none")
        for (const std::string& item : split(value, ',')) {
            std::string n = upper(trim(item));
            if (!known(names, n)) {
                *error = "'" + n + "' is not one of the messages known: it is left as it is";
                return false;
            }
            rates[n] = 1;
        }
    *out = rates;
    return true;
}

std::string fixed_text(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    std::string s = text;
    // Zeros are cut only after a decimal point: "5.000" becomes "5" and "0.500" becomes "0.5", but
    // "100" written with no decimals must not shrink to "1".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

}  // namespace

// Compares only the fields the kind uses. Left-over survey numbers in a mode that is off would
// otherwise show up as a difference in the read-back and undo a good change.
bool Time_Mode::operator==(const Time_Mode& o) const
{
    if (kind != o.kind)
        return false;
    if (kind == SURVEY)
        return survey_seconds == o.survey_seconds && survey_limit_01mm == o.survey_limit_01mm;
    if (kind == FIXED)
        return latitude_1e7 == o.latitude_1e7 && longitude_1e7 == o.longitude_1e7 && height_cm == o.height_cm &&
               fixed_accuracy_01mm == o.fixed_accuracy_01mm;
    return true;
}

const std::vector<std::string>& nmea_sentences()
{
    static const std::vector<std::string> names = {"GGA", "GLL", "GSA", "GSV", "RMC", "VTG", "ZDA", "GST", "GNS"};
    return names;
}

const std::vector<std::string>& ubx_messages()
{
    static const std::vector<std::string> names = {"NAV-PVT", "NAV-SAT", "NAV-STATUS", "NAV-SIG",
                                                   "NAV-TIMELS", "TIM-TP", "MON-RF", "MON-HW"};
    return names;
}

// Meant as a mask: each field is present, so only and setting_names pick them all. The values are
// placeholders; describe_one, for one, shows the period of 0 as "?".
Settings everything()
{
    Settings s;
    s.period_ms = 0;
    s.systems = 0;
    s.model = Model::PORTABLE;
    for (const std::string& n : nmea_sentences())
        s.nmea[n] = 0;
    for (const std::string& n : ubx_messages())
        s.ubx[n] = 0;
    s.nmea_output = true;
    s.speed = 0;
    s.nmea_version = 0;
    s.talker = "";
    s.pulse = Pulse{};
    s.time_mode = Time_Mode{};
    return s;
}

namespace {

// Each setting held as an optional, with the name parse_setting takes, in the
// order describe lists them; the message rates (two maps) after the model.
template <class Optional, class Maps>
void each_field(Optional optional, Maps maps)
{
    // Hands out pointers to members, so one list serves fields of different types through generic
    // lambdas. A field missing here would be dropped by merged and only, and its change would
    // never be noticed by differing.
    optional(&Settings::period_ms, "rate");
    optional(&Settings::systems, "systems");
    optional(&Settings::model, "model");
    maps();
    optional(&Settings::nmea_output, "nmea-output");
    optional(&Settings::speed, "speed");
    optional(&Settings::nmea_version, "nmea-version");
    optional(&Settings::talker, "talker");
    optional(&Settings::pulse, "pps");
    optional(&Settings::time_mode, "time-mode");
}

}  // namespace

bool Settings::empty() const
{
    bool any = !nmea.empty() || !ubx.empty();
    each_field([&](auto m, const char*) { any = any || (this->*m).has_value(); }, [] {});
    return !any;
}

// o wins wherever it has a value, and what it leaves out stays. Message rates merge one by one:
// {GGA 1, GSV 1} with {GSV 0} gives {GGA 1, GSV 0}.
Settings Settings::merged(const Settings& o) const
{
    Settings s = *this;
    each_field([&](auto m, const char*) {
        if (o.*m)
            s.*m = o.*m;
    },
               [&] {
                   for (const auto& [n, r] : o.nmea)
                       s.nmea[n] = r;
                   for (const auto& [n, r] : o.ubx)
                       s.ubx[n] = r;
               });
    return s;
}

// One-sided: o is what was asked and this object what was found. Names only this object holds are
// ignored, while one it lacks counts as differing. Rates come out as "nmea.GGA", the form
// describe_one takes.
std::vector<std::string> Settings::differing(const Settings& o) const
{
    std::vector<std::string> out;
    auto rates = [&out](const std::map<std::string, uint32_t>& mine, const std::map<std::string, uint32_t>& theirs,
                        const char* kind) {
        for (const auto& [n, r] : theirs) {
            auto it = mine.find(n);
            if (it == mine.end() || it->second != r)
                out.push_back(kind + n);
        }
    };
    each_field([&](auto m, const char* name) {
        const auto& mine = this->*m;
        const auto& theirs = o.*m;
        if (theirs && (!mine || !(*mine == *theirs)))
            out.push_back(name);
    },
               [&] {
                   rates(nmea, o.nmea, "nmea.");
                   rates(ubx, o.ubx, "ubx.");
               });
    return out;
}

// which serves as a mask: its values are not looked at, only which fields and messages it has.
// Something named there but absent here stays absent.
Settings Settings::only(const Settings& which) const
{
    Settings s;
    auto rates = [](const std::map<std::string, uint32_t>& mine, const std::map<std::string, uint32_t>& names,
                    std::map<std::string, uint32_t>* out) {
        for (const auto& [n, r] : names)
            if (auto it = mine.find(n); it != mine.end())
                (*out)[n] = it->second;
    };
    each_field([&](auto m, const char*) {
        if (which.*m)
            s.*m = this->*m;
    },
               [&] {
                   rates(nmea, which.nmea, &s.nmea);
                   rates(ubx, which.ubx, &s.ubx);
               });
    return s;
}

// Adds one setting to those s holds already; a later word for the same name replaces the earlier
// one. A word that is refused leaves s unchanged, as each branch stores its result only after its
// checks.
bool parse_setting(const std::string& word, Settings* s, std::string* error)
{
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) {
        *error = "'" + word + "' is not NAME=VALUE";
        return false;
    }
    std::string name = lower(trim(word.substr(0, eq)));
    std::string value = trim(word.substr(eq + 1));
    auto fail = [&](const std::string& why) {
        *error = name + ": " + why;
        return false;
    };
    double v = 0;
    if (name == "rate") {
        // number also accepts text without a unit, so the search for "ms" is what tells a period
        // from a frequency. "200ms" comes back as -200 and is turned to 200; "5" has no "ms",
        // falls to the Hz branch and becomes 1000 / 5 = 200.
        if (number(value, {{"ms", -1}}, &v) && lower(value).find("ms") != std::string::npos) {
            v = -v;
        } else if (number(value, {{"hz", 1}}, &v) && v > 0) {
            v = 1000.0 / v;
        } else {
            return fail("takes a rate in Hz (5, 0.5Hz) or a period (200ms)");
        }
        // A frequency must come out at whole milliseconds: 0.5Hz is 2000 and passes, 3Hz is 333.33
        // and is refused, not rounded.
        if (v < 10 || v > 60000 || v != std::floor(v))
            return fail("a period of whole milliseconds from 10 to 60000 (" + value + " is not)");
        s->period_ms = static_cast<uint32_t>(v);
    } else if (name == "systems") {
        uint32_t bits = 0;
        for (const std::string& item : split(lower(value), ',')) {
            auto it = std::find_if(std::begin(SYSTEMS), std::end(SYSTEMS),
                                   [&](const Named_System& n) { return trim(item) == n.name; });
            if (it == std::end(SYSTEMS))
                return fail("'" + trim(item) + "' is none of gps sbas galileo beidou qzss glonass");
            bits |= it->bit;
        }
        // SBAS and QZSS only add to other systems here, so "sbas,qzss" leaves no bits after the
        // mask and is refused, while "gps,sbas" keeps the GPS bit.
        if ((bits & ~(SYSTEM_SBAS | SYSTEM_QZSS)) == 0)
            return fail("names no system that gives a position on its own");
        s->systems = bits;
    } else if (name == "model") {
        auto it = std::find_if(std::begin(MODELS), std::end(MODELS),
                               [&](const Named_Model& n) { return lower(value) == n.name; });
        if (it == std::end(MODELS))
            return fail("takes one of portable stationary pedestrian automotive sea airborne1g airborne2g airborne4g "
                        "wrist bike");
        s->model = it->model;
    } else if (name == "nmea") {
        if (!parse_rates(value, nmea_sentences(), &s->nmea, error))
            return false;
    } else if (name == "ubx") {
        if (!parse_rates(value, ubx_messages(), &s->ubx, error))
            return false;
    } else if (name.rfind("nmea.", 0) == 0 || name.rfind("ubx.", 0) == 0) {
        bool is_nmea = name[0] == 'n';
        // The name was put in lower case above, while the message tables are in upper case. The
        // dot in the prefix keeps nmea-output and nmea-version out of this branch.
        std::string message = upper(name.substr(is_nmea ? 5 : 4));
        if (!known(is_nmea ? nmea_sentences() : ubx_messages(), message))
            return fail("is not a message known");
        // 1 sends the message with each solution and 5 with every fifth; bytes_per_second divides
        // by the same number.
        if (!number(value, {}, &v) || v < 0 || v > 255 || v != std::floor(v))
            return fail("takes each how many solutions it comes, 0 (off) to 255");
        (is_nmea ? s->nmea : s->ubx)[message] = static_cast<uint32_t>(v);
    } else if (name == "nmea-output") {
        if (lower(value) != "on" && lower(value) != "off")
            return fail("takes on or off");
        s->nmea_output = lower(value) == "on";
    } else if (name == "speed") {
        // Only a rough range: whether the driver's port can take the speed is checked later, in
        // Session::unsafe.
        if (!number(value, {}, &v) || v < 1200 || v > 4000000 || v != std::floor(v))
            return fail("takes bits per second (115200)");
        s->speed = static_cast<uint32_t>(v);
    } else if (name == "nmea-version") {
        auto it = std::find_if(std::begin(VERSIONS), std::end(VERSIONS),
                               [&](const Named_Version& n) { return value == n.name; });
        if (it == std::end(VERSIONS))
            return fail("takes 2.1, 2.3, 4.0, 4.10 or 4.11");
        s->nmea_version = it->code;
    } else if (name == "talker") {
        // Codes may be typed in lower case, so "gn" becomes "GN"; "auto" is kept as it is, since
        // the table has it in lower case.
        std::string t = value == "auto" ? value : upper(value);
        if (std::find(std::begin(TALKERS), std::end(TALKERS), t) == std::end(TALKERS))
            return fail("takes auto, GP, GL, GN, GA, GB or GQ");
        s->talker = t;
    } else if (name == "pps") {
        // FREQUENCY,WIDTH[,rising|falling]: 1Hz,100ms,rising
        std::vector<std::string> parts = split(value, ',');
        double hz = 0, width_us = 0;
        if (parts.size() < 2 || parts.size() > 3 || !number(parts[0], {{"hz", 1}}, &hz) || hz <= 0 ||
            !number(parts[1], {{"us", 1}, {"ms", 1000}, {"s", 1e6}}, &width_us) || width_us < 0)
            return fail("takes FREQUENCY,WIDTH[,rising|falling]: 1Hz,100ms,rising");
        // The period is what is stored, so 3Hz is refused for its 333333.33 microseconds. For
        // 1Hz,100ms it is 1000000 with a width of 100000. A width of 0 is allowed; one equal to
        // the period is not.
        double period = 1e6 / hz;
        if (period != std::floor(period) || period < 1 || width_us != std::floor(width_us) || width_us >= period)
            return fail("needs a period of whole microseconds, and a width of whole microseconds shorter than it");
        Pulse p;
        p.period_us = static_cast<uint32_t>(period);
        p.width_us = static_cast<uint32_t>(width_us);
        if (parts.size() == 3) {
            std::string edge = lower(trim(parts[2]));
            if (edge != "rising" && edge != "falling")
                return fail("the edge at the second is rising or falling");
            p.rising = edge == "rising";
        }
        s->pulse = p;
    } else if (name == "time-mode") {
        std::vector<std::string> parts = split(value, ',');
        Time_Mode t;
        std::string kind = lower(trim(parts[0]));
        if (kind == "off" && parts.size() == 1) {
            t.kind = Time_Mode::OFF;
        } else if (kind == "survey" && parts.size() == 3) {
            double seconds = 0, metres = 0;
            // The upper limits keep the results within 32 unsigned bits: 400000 m is 4000000000 in
            // tenths of a millimetre, just under 4294967296. "survey,300s,2m" is stored as 300 and
            // 20000.
            if (!number(parts[1], {{"s", 1}, {"min", 60}, {"h", 3600}}, &seconds) || seconds < 1 || seconds > 4e9 ||
                !number(parts[2], {{"mm", 0.001}, {"cm", 0.01}, {"m", 1}}, &metres) || metres <= 0 || metres > 400000)
                return fail("survey takes a least time and an accuracy to reach: survey,300s,2m");
            t.kind = Time_Mode::SURVEY;
            t.survey_seconds = static_cast<uint32_t>(std::lround(seconds));
            t.survey_limit_01mm = static_cast<uint32_t>(std::lround(metres * 10000));
        } else if (kind == "fixed" && (parts.size() == 4 || parts.size() == 5)) {
            // 0.01 m is the accuracy taken when the fifth part is left out.
            double lat = 0, lon = 0, height = 0, accuracy = 0.01;
            if (!number(parts[1], {}, &lat) || std::fabs(lat) > 90 || !number(parts[2], {}, &lon) ||
                std::fabs(lon) > 180 || !number(parts[3], {{"m", 1}}, &height) || std::fabs(height) > 20000000 ||
                (parts.size() == 5 && (!number(parts[4], {{"mm", 0.001}, {"cm", 0.01}, {"m", 1}}, &accuracy) ||
                                       accuracy <= 0 || accuracy > 400000)))
                return fail("fixed takes LATITUDE,LONGITUDE,HEIGHT[,ACCURACY]: fixed,50.8466,4.3528,80m,2cm");
            t.kind = Time_Mode::FIXED;
            // The ranges checked above make these fit a signed 32-bit integer: 180 degrees is
            // 1800000000 and 20000000 m is 2000000000 cm. For the example in the message the
            // fields are 508466000, 43528000, 8000 and 200.
            t.latitude_1e7 = static_cast<int32_t>(std::lround(lat * 1e7));
            t.longitude_1e7 = static_cast<int32_t>(std::lround(lon * 1e7));
            t.height_cm = static_cast<int32_t>(std::lround(height * 100));
            t.fixed_accuracy_01mm = static_cast<uint32_t>(std::lround(accuracy * 10000));
        } else {
            return fail("takes off, survey,TIME,ACCURACY or fixed,LATITUDE,LONGITUDE,HEIGHT[,ACCURACY]");
        }
        s->time_mode = t;
    } else {
        *error = "'" + name + "' is not a setting (rate systems model nmea ubx nmea-output speed nmea-version talker "
                              "pps time-mode)";
        return false;
    }
    return true;
}

bool read_settings_file(const std::string& path, const std::string& name, Settings* settings, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = path + " cannot be read";
        return false;
    }
    // Each line keeps its number, so an error found later, when the chosen set is parsed, can
    // still point at its place in the file.
    std::map<std::string, std::vector<std::pair<int, std::string>>> sets;
    std::string line, current;
    int number_of_line = 0;
    while (std::getline(in, line)) {
        ++number_of_line;
        // With no '#' find gives npos, and substr then takes the whole line. A '#' starts a
        // comment anywhere in a line, so no value can contain one.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        if (line.front() == '[' && line.back() == ']') {
            current = trim(line.substr(1, line.size() - 2));
            // Creates the set even if no line follows, so an empty one can be chosen. A header
            // that comes twice continues its first set, as the map keeps one entry for each name.
            sets[current];
            continue;
        }
        sets[current].push_back({number_of_line, line});
    }
    std::string wanted = name;
    if (wanted.empty()) {
        std::vector<std::string> named;
        // Lines before the first header belong to the set with the empty name, which counts only
        // if it has lines. Such lines plus one [section] make two sets, and the caller has to say
        // which.
        for (const auto& [n, lines] : sets)
            if (!n.empty() || !lines.empty())
                named.push_back(n);
        if (named.size() != 1) {
            *error = path + " holds " + std::to_string(named.size()) + " sets: say which";
            return false;
        }
        wanted = named[0];
    }
    auto it = sets.find(wanted);
    if (it == sets.end()) {
        *error = path + " has no set [" + wanted + "]";
        return false;
    }
    // Only the chosen set is parsed, so a mistake in another one does no harm here. settings is
    // written once all lines are good, never with half a set.
    Settings s;
    for (const auto& [at, text] : it->second)
        if (!parse_setting(text, &s, error)) {
            *error = path + ":" + std::to_string(at) + ": " + *error;
            return false;
        }
    *settings = s;
    return true;
}

// "?" stands for a setting this object does not hold or a name it does not know, and
// Session::apply refuses a change on that answer. A new setting needs a branch here, or it would
// be refused as unread.
std::string describe_one(const Settings& s, const std::string& name)
{
    // A period of 0 is taken as unknown, which also avoids dividing by it. 200 gives "5Hz (200
    // ms)", 300 gives "3.333Hz (300 ms)".
    if (name == "rate" && s.period_ms)
        return *s.period_ms == 0 ? "?" : fixed_text(1000.0 / *s.period_ms, 3) + "Hz (" + std::to_string(*s.period_ms) + " ms)";
    if (name == "systems" && s.systems) {
        std::string out;
        for (const Named_System& n : SYSTEMS)
            if (*s.systems & n.bit)
                out += (out.empty() ? "" : ",") + std::string(n.name);
        return out.empty() ? "none" : out;
    }
    if (name == "model" && s.model) {
        for (const Named_Model& n : MODELS)
            if (n.model == *s.model)
                return n.name;
        // A receiver can report a model outside the table, so its number is shown and not hidden
        // behind "?", which would stop apply from changing it.
        return "other (" + std::to_string(static_cast<int>(*s.model)) + ")";
    }
    if (name.rfind("nmea.", 0) == 0 || name.rfind("ubx.", 0) == 0) {
        const auto& rates = name[0] == 'n' ? s.nmea : s.ubx;
        auto it = rates.find(name.substr(name.find('.') + 1));
        return it == rates.end() ? "?" : std::to_string(it->second);
    }
    if (name == "nmea-output" && s.nmea_output)
        return *s.nmea_output ? "on" : "off";
    if (name == "speed" && s.speed)
        return std::to_string(*s.speed);
    if (name == "nmea-version" && s.nmea_version) {
        for (const Named_Version& n : VERSIONS)
            if (n.code == *s.nmea_version)
                return n.name;
        return "other (" + std::to_string(*s.nmea_version) + ")";
    }
    if (name == "talker" && s.talker)
        return *s.talker;
    // Undoes the units of parse_setting: 1000000 and 100000 microseconds read "1Hz,100ms,rising".
    if (name == "pps" && s.pulse)
        return fixed_text(1e6 / s.pulse->period_us, 6) + "Hz," + fixed_text(s.pulse->width_us / 1000.0, 3) + "ms," +
               (s.pulse->rising ? "rising" : "falling");
    if (name == "time-mode" && s.time_mode) {
        const Time_Mode& t = *s.time_mode;
        if (t.kind == Time_Mode::SURVEY)
            return "survey," + std::to_string(t.survey_seconds) + "s," + fixed_text(t.survey_limit_01mm / 10000.0, 4) +
                   "m";
        if (t.kind == Time_Mode::FIXED)
            return "fixed," + fixed_text(t.latitude_1e7 / 1e7, 7) + "," + fixed_text(t.longitude_1e7 / 1e7, 7) + "," +
                   fixed_text(t.height_cm / 100.0, 2) + "m," + fixed_text(t.fixed_accuracy_01mm / 10000.0, 4) + "m";
        return "off";
    }
    return "?";
}

// The names come in the order of each_field and in the form describe_one takes. Session::apply
// matches them against those of the family's offer, so both sides must be built here.
std::vector<std::string> setting_names(const Settings& s)
{
    std::vector<std::string> names;
    each_field([&](auto m, const char* name) {
        if (s.*m)
            names.push_back(name);
    },
               [&] {
                   for (const auto& [n, r] : s.nmea)
                       names.push_back("nmea." + n);
                   for (const auto& [n, r] : s.ubx)
                       names.push_back("ubx." + n);
               });
    return names;
}

std::vector<std::string> describe(const Settings& s)
{
    std::vector<std::string> lines;
    for (const std::string& n : setting_names(s))
        lines.push_back(n + "=" + describe_one(s, n));
    return lines;
}

uint32_t bytes_per_second(const Settings& s)
{
    // 0 means "cannot tell", and the budget check in Session::unsafe then lets the settings pass.
    if (!s.period_ms || *s.period_ms == 0)
        return 0;
    uint64_t per_epoch = 0;
    auto add = [&per_epoch](const std::map<std::string, uint32_t>& rates) {
        for (const auto& [n, every] : rates) {
            if (every == 0)
                continue;
            for (const Message_Size& m : SIZES)
                if (n == m.name)
                    per_epoch += m.bytes / every;
        }
    };
    // An unknown nmea-output counts as on, so the estimate leans to the larger side. UBX messages
    // are counted either way.
    if (!s.nmea_output || *s.nmea_output)
        add(s.nmea);
    add(s.ubx);
    // Bytes a solution become bytes a second: GGA and RMC with each solution are 164 bytes, so 164
    // a second at 1000 ms and 1640 at 100 ms. The second is beyond the 864 that unsafe allows at
    // 9600 bit/s.
    return static_cast<uint32_t>(per_epoch * 1000 / *s.period_ms);
}

}  // namespace receiver
