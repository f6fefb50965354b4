// u-blox receivers: generation 9 and later through configuration keys
// (VALGET, VALSET), generation 8 and older through their CFG messages.
#include "receiver_family.h"
#include "ubx_config.h"

#include <map>

namespace receiver {

// Turns settings into u-blox commands and reads them back, in two ways behind one Family
// interface. The keys family maps each setting to configuration keys and their values; the
// messages family polls whole CFG messages, keeps the payloads, and edits copies of them. In both,
// read fills in what the receiver has, plan compares that with what is wanted and gives steps with
// a write, an undo where one is known and an acknowledgement test, and save gives the step that
// makes settings last. The messages family can plan a change only from payloads an earlier read on
// the same object kept. A speed change is put last in a plan.
std::unique_ptr<Family> make_mediatek_family();

namespace {

using namespace ubx_config;

// An ACK-ACK or ACK-NAK that answers the message of class cls and id id.
bool answers(const Message& m, uint8_t cls, uint8_t id)
{
    return m.kind == Message::UBX && m.cls == Acknowledgement::CLASS && m.payload.size() >= Acknowledgement::LENGTH &&
           m.payload[Acknowledgement::CLASS_ID] == cls && m.payload[Acknowledgement::MSG_ID] == id;
}

// Builds the test a step uses to know its outcome: true for an ACK, false for a NAK, and nothing
// for a message that does not concern this command, so that other traffic is passed over.
Ack ubx_ack(uint8_t cls, uint8_t id)
{
    return [cls, id](const Message& m) -> std::optional<bool> {
        if (!answers(m, cls, id) || (m.id != Acknowledgement::ID_ACK && m.id != Acknowledgement::ID_NAK))
            return std::nullopt;
        return m.id == Acknowledgement::ID_ACK;
    };
}

// A refusal or the answer itself.
std::function<bool(const Message&)> answer_or_nak(uint8_t cls, uint8_t id, std::function<bool(const Message&)> fits)
{
    return [cls, id, fits](const Message& m) {
        if (answers(m, cls, id) && m.id == Acknowledgement::ID_NAK)
            return true;
        return m.is(cls, id) && fits(m);
    };
}

// A poll of a CFG message: its answer (none when refused), and then its
// acknowledgement, which u-blox sends after the answer and which must not be
// taken for the next change's.
std::optional<Message> ubx_poll(Exchange& x, uint8_t id, const Bytes& request,
                                const std::function<bool(const Message&)>& answer)
{
    std::optional<Message> m = x.ask(ubx_frame(0x06, id, request), answer);
    if (m && m->cls != Acknowledgement::CLASS) {
        Clock::time_point deadline = Clock::now() + std::min(x.patience(), std::chrono::milliseconds(500));
        // Other messages are dropped here until the acknowledgement comes or the deadline passes.
        // A missing acknowledgement is no error, since the answer is already in hand. After a
        // refusal this wait is skipped, because the NAK was itself the acknowledgement.
        while (std::optional<Message> next = x.link().next(deadline))
            if (answers(*next, 0x06, id))
                break;
    }
    return m;
}

// Finds a sentence or message by its name in the shared table; null when the name is not there,
// which callers take as nothing to read or write.
const Output_Message* output_message(const std::string& name)
{
    for (const Output_Message& m : OUTPUT_MESSAGES)
        if (name == m.name)
            return &m;
    return nullptr;
}

struct Talker {
    const char* name;
    uint8_t code;
};
constexpr Talker TALKER_IDS[] = {{"auto", 0}, {"GP", 1}, {"GL", 2}, {"GN", 3}, {"GA", 4}, {"GB", 5}, {"GQ", 7}};

// A name outside the table gives 0, the same code as auto.
uint8_t talker_code(const std::string& name)
{
    for (const Talker& t : TALKER_IDS)
        if (name == t.name)
            return t.code;
    return 0;
}

// A code the table lacks, such as 6, reads as "other", which equals none of the table's names and
// so shows as a difference from each of them.
std::string talker_name(uint32_t code)
{
    for (const Talker& t : TALKER_IDS)
        if (code == t.code)
            return t.name;
    return "other";
}

// Ties one system's bit in Settings::systems to its two forms on the receiver: the key that
// enables it (generation 9) and the number that marks its block in CFG-GNSS (generation 8).
struct System_Key {
    uint32_t bit, key;
    uint8_t gnss_id;
};
constexpr System_Key SYSTEM_KEYS[] = {{SYSTEM_GPS, keys::SIGNAL_GPS_ENA, Cfg_Gnss::GPS},
                                      {SYSTEM_SBAS, keys::SIGNAL_SBAS_ENA, Cfg_Gnss::SBAS},
                                      {SYSTEM_GALILEO, keys::SIGNAL_GAL_ENA, Cfg_Gnss::GALILEO},
                                      {SYSTEM_BEIDOU, keys::SIGNAL_BDS_ENA, Cfg_Gnss::BEIDOU},
                                      {SYSTEM_QZSS, keys::SIGNAL_QZSS_ENA, Cfg_Gnss::QZSS},
                                      {SYSTEM_GLONASS, keys::SIGNAL_GLO_ENA, Cfg_Gnss::GLONASS}};

// What both generations share: the u-blox port the line reaches (uart1,
// uart2, usb), whose messages and speed are the ones read and changed.
class Ublox_Family : public Family {
protected:
    explicit Ublox_Family(std::string port) : port_(std::move(port)) {}
    // A USB port has no speed to set.
    Settings on_port(Settings s) const
    {
        if (port_ == "usb")
            s.speed.reset();
        return s;
    }
    // "usb" and "uart2" are matched by name; any other text is treated as uart1 by both families.
    std::string port_;
};

// ---- generation 9 and later ----

using Key_Values = std::vector<std::pair<uint32_t, uint32_t>>;

// Works setting by setting: values_of turns one into keys and values, keys_of names the keys to
// ask for, and fill turns the values read back into a setting. The three must agree on each name,
// or a setting written would not compare equal when read back.
class Ublox_Keys_Family : public Ublox_Family {
public:
    explicit Ublox_Keys_Family(std::string port) : Ublox_Family(std::move(port)) {}

    std::string name() const override { return "u-blox generation 9+ (configuration keys)"; }

    Settings offered() const override
    {
        Settings s = everything();
        s.ubx.erase("MON-HW");
        return on_port(s);
    }

    // Each setting gets a poll of its own, so a refusal over a key the receiver lacks costs just
    // that setting, which stays as it was in now. Silence is different: it ends the whole read
    // with an error, and the settings filled in before it remain.
    bool read(Exchange& x, const Settings& which, Settings* now, std::string* error) override
    {
        for (const std::string& name : setting_names(which)) {
            std::vector<uint32_t> wanted = keys_of(name);
            if (wanted.empty())
                continue;
            // A four-byte head naming the RAM layer, which holds the values in force, followed by
            // the keys asked for, four bytes each.
            Bytes poll = {0, Cfg_Valget::LAYER_RAM, 0, 0};
            for (uint32_t k : wanted)
                append_le(&poll, 4, k);
            std::optional<Message> m = ubx_poll(x, Cfg_Valget::ID, poll,
                                             answer_or_nak(Cfg_Valget::CLASS, Cfg_Valget::ID, [](const Message& m) {
                                                 return m.payload.size() >= Cfg_Valget::LENGTH;
                                             }));
            if (!m) {
                *error = "no answer to CFG-VALGET for " + name;
                return false;
            }
            if (m->cls == Acknowledgement::CLASS)  // this receiver lacks a key of it
                continue;
            std::map<uint32_t, uint32_t> values;
            // Items lie back to back, a four-byte key and then a value whose length the key itself
            // tells. A two-byte value makes an item of 6 bytes, a one-byte value one of 5.
            for (size_t at = Cfg_Valget::ITEMS; at + 4 <= m->payload.size();) {
                uint32_t key = get_le(m->payload, at, 4);
                int size = key_value_size(key);
                // Without a known size the next item cannot be found, and a value running past the
                // end cannot be read; either way the items gathered so far are kept.
                if (size == 0 || at + 4 + static_cast<size_t>(size) > m->payload.size())
                    break;
                // Values are held in 32 bits: of a longer one the low four bytes are kept, while
                // the step to the next item still uses the full size.
                values[key] = get_le(m->payload, at + 4, size > 4 ? 4 : size);
                at += 4 + static_cast<size_t>(size);
            }
            fill(name, values, now);
        }
        return true;
    }

    // One step for each setting that differs, written to RAM alone, so that it takes effect at
    // once but is not kept; save does the keeping.
    std::vector<Step> plan(const Settings& wanted, const Settings& now) override
    {
        std::vector<Step> steps;
        Step speed;
        for (const std::string& name : now.differing(wanted)) {
            Key_Values set = values_of(name, wanted);
            // Nothing to write when the setting has no key here, as with the speed of a USB port.
            if (set.empty())
                continue;
            // The undo writes back what was read. When the receiver gave no value for this
            // setting, the undo stays empty.
            Key_Values old = values_of(name, now);
            Step s{name + "=" + describe_one(wanted, name), valset(Cfg_Valset::RAM, set),
                   old.empty() ? Bytes{} : valset(Cfg_Valset::RAM, old), ubx_ack(Cfg_Valset::CLASS, Cfg_Valset::ID)};
            // Held back and added after the loop: once the port changes speed, later commands
            // would have to go out at the new one. The step carries the new speed along with its
            // bytes.
            if (name == "speed") {
                s.speed = *wanted.speed;
                speed = s;
            } else {
                steps.push_back(s);
            }
        }
        // An empty write means that no speed step was made in the loop.
        if (!speed.write.empty())
            steps.push_back(speed);
        return steps;
    }

    // All keys go into one VALSET for both lasting layers. It carries the wanted values
    // themselves, so settings that were not asked for are not touched there. No undo is given, and
    // with no keys at all there is no step.
    std::vector<Step> save(const Settings& wanted) override
    {
        Key_Values all;
        for (const std::string& name : setting_names(wanted))
            for (const auto& kv : values_of(name, wanted))
                all.push_back(kv);
        if (all.empty())
            return {};
        return {{"kept in battery-backed RAM and flash", valset(Cfg_Valset::BBR | Cfg_Valset::FLASH, all), {},
                 ubx_ack(Cfg_Valset::CLASS, Cfg_Valset::ID)}};
    }

private:
    // The table holds each message's output key for the I2C port; the keys for the other ports lie
    // at a fixed distance from it, which is added here.
    uint32_t port_offset() const
    {
        return port_ == "usb" ? keys::PORT_OFFSET_USB : port_ == "uart2" ? keys::PORT_OFFSET_UART2 : keys::PORT_OFFSET_UART1;
    }

    // Each value takes as many bytes as its key says, so the items have the same layout that read
    // walks through.
    static Bytes valset(uint8_t layers, const Key_Values& items)
    {
        Bytes p = {0, layers, 0, 0};
        for (const auto& [key, value] : items) {
            append_le(&p, 4, key);
            append_le(&p, key_value_size(key), value);
        }
        return ubx_frame(Cfg_Valset::CLASS, Cfg_Valset::ID, p);
    }

    // Gets the keys by running values_of over a full set of settings and dropping the values, so
    // that most names need no second list. An empty result tells read to skip the name.
    std::vector<uint32_t> keys_of(const std::string& name) const
    {
        Settings all = everything();
        Key_Values kv = values_of(name, all);
        std::vector<uint32_t> out;
        for (const auto& [k, v] : kv)
            out.push_back(k);
        // Here the keys written and the keys read differ: fill needs just these five, and the
        // locked period and width are written with the same numbers as these.
        if (name == "pps")
            out = {keys::TP_PULSE_DEF, keys::TP_PULSE_LENGTH_DEF, keys::TP_PERIOD_TP1, keys::TP_LEN_TP1, keys::TP_POL_TP1};
        // values_of gives just the keys of one mode, but the receiver may be in any of them, so
        // reading asks for the keys of all the modes.
        if (name == "time-mode")
            out = {keys::TMODE_MODE,          keys::TMODE_POS_TYPE,     keys::TMODE_LAT,
                   keys::TMODE_LON,           keys::TMODE_HEIGHT,       keys::TMODE_FIXED_POS_ACC,
                   keys::TMODE_SVIN_MIN_DUR,  keys::TMODE_SVIN_ACC_LIMIT};
        return out;
    }

    // The keys and values that hold a setting (the one named) of s.
    Key_Values values_of(const std::string& name, const Settings& s) const
    {
        // The period goes wholly into the measurement rate, with one solution for each
        // measurement: 200 ms is written as 200 and 1.
        if (name == "rate" && s.period_ms)
            return {{keys::RATE_MEAS, *s.period_ms}, {keys::RATE_NAV, 1}};
        // All the systems in the table are written, the unwanted ones as 0, so the set replaces
        // what was on. GPS with Galileo is 1 | 4 = 5, which gives 1 for those two and 0 for the
        // other four.
        if (name == "systems" && s.systems) {
            Key_Values kv;
            for (const System_Key& k : SYSTEM_KEYS)
                kv.push_back({k.key, (*s.systems & k.bit) ? 1u : 0u});
            return kv;
        }
        if (name == "model" && s.model)
            return {{keys::NAVSPG_DYNMODEL, static_cast<uint32_t>(*s.model)}};
        // Names look like "nmea.GGA" or "ubx.NAV-PVT": the first letter picks the map and the text
        // after the dot is the message. A message without a key in the table, or without a rate in
        // s, yields nothing.
        if (name.rfind("nmea.", 0) == 0 || name.rfind("ubx.", 0) == 0) {
            const auto& rates = name[0] == 'n' ? s.nmea : s.ubx;
            std::string message = name.substr(name.find('.') + 1);
            const Output_Message* m = output_message(message);
            auto it = rates.find(message);
            if (m == nullptr || m->msgout_i2c == 0 || it == rates.end())
                return {};
            return {{m->msgout_i2c + port_offset(), it->second}};
        }
        if (name == "nmea-output" && s.nmea_output)
            return {{port_ == "usb" ? keys::USBOUTPROT_NMEA : port_ == "uart2" ? keys::UART2OUTPROT_NMEA
                                                                                : keys::UART1OUTPROT_NMEA,
                     *s.nmea_output ? 1u : 0u}};
        if (name == "speed" && s.speed && port_ != "usb")
            return {{port_ == "uart2" ? keys::UART2_BAUDRATE : keys::UART1_BAUDRATE, *s.speed}};
        if (name == "nmea-version" && s.nmea_version)
            return {{keys::NMEA_PROTVER, *s.nmea_version}};
        if (name == "talker" && s.talker)
            return {{keys::NMEA_MAINTALKERID, talker_code(*s.talker)}};
        // The first two values say that the pulse is given as a period and as a length in time,
        // which is the form fill accepts as ours. Period and width are written twice, so the pulse
        // is the same with and without a lock on the satellites.
        if (name == "pps" && s.pulse)
            return {{keys::TP_PULSE_DEF, 0},
                    {keys::TP_PULSE_LENGTH_DEF, 1},
                    {keys::TP_PERIOD_TP1, s.pulse->period_us},
                    {keys::TP_PERIOD_LOCK_TP1, s.pulse->period_us},
                    {keys::TP_LEN_TP1, s.pulse->width_us},
                    {keys::TP_LEN_LOCK_TP1, s.pulse->width_us},
                    {keys::TP_TP1_ENA, 1},
                    {keys::TP_POL_TP1, s.pulse->rising ? 1u : 0u}};
        // Writes just the keys that matter to the chosen mode; switching off needs the mode alone.
        if (name == "time-mode" && s.time_mode) {
            const Time_Mode& t = *s.time_mode;
            if (t.kind == Time_Mode::SURVEY)
                return {{keys::TMODE_MODE, 1},
                        {keys::TMODE_SVIN_MIN_DUR, t.survey_seconds},
                        {keys::TMODE_SVIN_ACC_LIMIT, t.survey_limit_01mm}};
            // Position type 1 means latitude, longitude and height. Signed values pass through
            // unsigned and come back whole in fill: 1 degree south is -10000000, carried as
            // 4284967296.
            if (t.kind == Time_Mode::FIXED)
                return {{keys::TMODE_MODE, 2},
                        {keys::TMODE_POS_TYPE, 1},
                        {keys::TMODE_LAT, static_cast<uint32_t>(t.latitude_1e7)},
                        {keys::TMODE_LON, static_cast<uint32_t>(t.longitude_1e7)},
                        {keys::TMODE_HEIGHT, static_cast<uint32_t>(t.height_cm)},
                        {keys::TMODE_FIXED_POS_ACC, t.fixed_accuracy_01mm}};
            return {{keys::TMODE_MODE, 0}};
        }
        return {};
    }

    // What a setting is, from its keys' values.
    void fill(const std::string& name, const std::map<uint32_t, uint32_t>& v, Settings* s) const
    {
        // A key that is absent reads as 0. Where 0 could be mistaken for a real value, has is
        // asked first, so the setting is left unset instead.
        auto get = [&v](uint32_t key) { auto it = v.find(key); return it == v.end() ? 0u : it->second; };
        auto has = [&v](uint32_t key) { return v.count(key) != 0; };
        // The time between solutions is the measurement period times the measurements for each
        // solution: 200 ms with 5 gives 1000 ms. A count that is absent or 0 is taken as 1.
        if (name == "rate" && has(keys::RATE_MEAS))
            s->period_ms = get(keys::RATE_MEAS) * (has(keys::RATE_NAV) && get(keys::RATE_NAV) > 0 ? get(keys::RATE_NAV) : 1);
        // A system whose key is absent from the answer counts as off.
        if (name == "systems") {
            uint32_t bits = 0;
            for (const System_Key& k : SYSTEM_KEYS)
                bits |= get(k.key) ? k.bit : 0;
            s->systems = bits;
        }
        if (name == "model" && has(keys::NAVSPG_DYNMODEL))
            s->model = static_cast<Model>(get(keys::NAVSPG_DYNMODEL));
        if (name.rfind("nmea.", 0) == 0 || name.rfind("ubx.", 0) == 0) {
            std::string message = name.substr(name.find('.') + 1);
            const Output_Message* m = output_message(message);
            if (m != nullptr && has(m->msgout_i2c + port_offset()))
                (name[0] == 'n' ? s->nmea : s->ubx)[message] = get(m->msgout_i2c + port_offset());
        }
        // One key was asked for, and which one depends on the port; taking the first value spares
        // working out the key again. The speed below does the same.
        if (name == "nmea-output" && !v.empty())
            s->nmea_output = v.begin()->second != 0;
        if (name == "speed" && !v.empty())
            s->speed = v.begin()->second;
        if (name == "nmea-version" && has(keys::NMEA_PROTVER))
            s->nmea_version = static_cast<uint8_t>(get(keys::NMEA_PROTVER));
        if (name == "talker" && has(keys::NMEA_MAINTALKERID))
            s->talker = talker_name(get(keys::NMEA_MAINTALKERID));
        if (name == "pps" && has(keys::TP_PERIOD_TP1)) {
            Pulse p;
            // Only a period with a length in microseconds reads as one.
            bool ours = get(keys::TP_PULSE_DEF) == 0 && get(keys::TP_PULSE_LENGTH_DEF) == 1;
            // A pulse set up in another form gets a period and width of 0, so it compares as
            // different from a pulse with a real period.
            p.period_us = ours ? get(keys::TP_PERIOD_TP1) : 0;
            p.width_us = ours ? get(keys::TP_LEN_TP1) : 0;
            p.rising = get(keys::TP_POL_TP1) != 0;
            s->pulse = p;
        }
        if (name == "time-mode" && has(keys::TMODE_MODE)) {
            Time_Mode t;
            t.kind = static_cast<Time_Mode::Kind>(get(keys::TMODE_MODE));
            t.survey_seconds = get(keys::TMODE_SVIN_MIN_DUR);
            t.survey_limit_01mm = get(keys::TMODE_SVIN_ACC_LIMIT);
            t.latitude_1e7 = static_cast<int32_t>(get(keys::TMODE_LAT));
            t.longitude_1e7 = static_cast<int32_t>(get(keys::TMODE_LON));
            t.height_cm = static_cast<int32_t>(get(keys::TMODE_HEIGHT));
            t.fixed_accuracy_01mm = get(keys::TMODE_FIXED_POS_ACC);
            if (t.kind == Time_Mode::FIXED && get(keys::TMODE_POS_TYPE) != 1)
                t.latitude_1e7 = t.longitude_1e7 = t.height_cm = 0;  // ECEF: not ours to compare
            s->time_mode = t;
        }
    }
};

// ---- generation 8 and older ----

class Ublox_Messages_Family : public Ublox_Family {
public:
    explicit Ublox_Messages_Family(std::string port) : Ublox_Family(std::move(port)) {}

    std::string name() const override { return "u-blox generation 8 and older (CFG messages)"; }

    Settings offered() const override
    {
        return on_port(everything());
    }

    // Polls just the messages that hold something asked for in which. A refused message leaves its
    // settings as they were in now, while no answer ends the read with an error.
    bool read(Exchange& x, const Settings& which, Settings* now, std::string* error) override
    {
        // Gives one of three results: null when nothing answered, with the error set; an empty
        // payload when the receiver refused; otherwise the payload, kept for plan. The length is
        // checked before fits runs, so fits may index the fixed part of the payload freely.
        auto poll = [&](uint8_t id, Bytes request, uint16_t length, const char* what,
                        std::function<bool(const Bytes&)> fits = nullptr) -> const Bytes* {
            std::optional<Message> m = ubx_poll(x, id, request, answer_or_nak(0x06, id, [&](const Message& m) {
                                                 return m.payload.size() >= length && (!fits || fits(m.payload));
                                             }));
            if (!m) {
                *error = std::string("no answer to ") + what;
                return nullptr;
            }
            if (m->cls == Acknowledgement::CLASS)
                return &refused_;
            // Polling the same message again replaces the kept payload. The pointer returned stays
            // good through later polls, since a std::map does not move its entries.
            Bytes& kept = polled_[key(id, request)];
            kept = m->payload;
            return &kept;
        };
        // As with the keys, the period is the measurement period times the measurements for each
        // solution, a count of 0 being taken as 1.
        if (which.period_ms) {
            const Bytes* p = poll(Cfg_Rate::ID, {}, Cfg_Rate::LENGTH, "CFG-RATE");
            if (p == nullptr)
                return false;
            if (!p->empty())
                now->period_ms = get_le(*p, Cfg_Rate::MEAS_RATE, 2) * std::max<uint32_t>(1, get_le(*p, Cfg_Rate::NAV_RATE, 2));
        }
        if (which.model) {
            const Bytes* p = poll(Cfg_Nav5::ID, {}, Cfg_Nav5::LENGTH, "CFG-NAV5");
            if (p == nullptr)
                return false;
            if (!p->empty())
                now->model = static_cast<Model>((*p)[Cfg_Nav5::DYN_MODEL]);
        }
        if (which.systems) {
            const Bytes* p = poll(Cfg_Gnss::ID, {}, Cfg_Gnss::LENGTH, "CFG-GNSS");
            if (p == nullptr)
                return false;
            if (!p->empty()) {
                uint32_t bits = 0;
                // A fixed head is followed by one block for each system. The bound leaves out a
                // block cut short at the end, and blocks of systems outside the table add nothing.
                for (size_t at = Cfg_Gnss::LENGTH; at + Cfg_Gnss::BLOCK <= p->size(); at += Cfg_Gnss::BLOCK)
                    for (const System_Key& k : SYSTEM_KEYS)
                        if ((*p)[at + Cfg_Gnss::GNSS_ID] == k.gnss_id && (get_le(*p, at + Cfg_Gnss::FLAGS, 4) & Cfg_Gnss::ENABLE))
                            bits |= k.bit;
                now->systems = bits;
            }
        }
        auto read_rates = [&](const std::map<std::string, uint32_t>& names, std::map<std::string, uint32_t>* out) {
            for (const auto& [name, rate] : names) {
                const Output_Message* m = output_message(name);
                if (m == nullptr)
                    continue;
                uint8_t cls = m->cls, id = m->id;
                // The answers for all sentences and messages share one class and id; the first two
                // payload bytes tell which message an answer is about, so they are checked against
                // the request.
                const Bytes* p = poll(Cfg_Msg::ID, {cls, id}, Cfg_Msg::LENGTH, "CFG-MSG",
                                      [cls, id](const Bytes& b) { return b[0] == cls && b[1] == id; });
                if (p == nullptr)
                    return false;
                // The payload has one rate for each port, indexed by the port's number.
                if (!p->empty())
                    (*out)[name] = (*p)[Cfg_Msg::RATES + port_id()];
            }
            return true;
        };
        if (!read_rates(which.nmea, &now->nmea) || !read_rates(which.ubx, &now->ubx))
            return false;
        // The output protocols and the speed share the CFG-PRT message, so one poll serves both.
        // Naming the port in the request and checking it in the answer keeps another port's
        // settings out.
        if (which.nmea_output || which.speed) {
            uint8_t port = port_id();
            const Bytes* p = poll(Cfg_Prt::ID, {port}, Cfg_Prt::LENGTH, "CFG-PRT",
                                  [port](const Bytes& b) { return b[Cfg_Prt::PORT_ID] == port; });
            if (p == nullptr)
                return false;
            if (!p->empty()) {
                if (which.nmea_output)
                    now->nmea_output = (get_le(*p, Cfg_Prt::OUT_PROTO, 2) & Cfg_Prt::PROTO_NMEA) != 0;
                if (which.speed && port != Cfg_Prt::PORT_USB)
                    now->speed = get_le(*p, Cfg_Prt::BAUD_RATE, 4);
            }
        }
        if (which.nmea_version || which.talker) {
            const Bytes* p = poll(Cfg_Nmea::ID, {}, Cfg_Nmea::LENGTH, "CFG-NMEA");
            if (p == nullptr)
                return false;
            if (!p->empty()) {
                uint8_t v = (*p)[Cfg_Nmea::NMEA_VERSION];
                // CFG-NMEA holds the version in BCD: 0x41 is 4.1.
                if (which.nmea_version)
                    now->nmea_version = static_cast<uint8_t>((v >> 4) * 10 + (v & 0x0F));
                if (which.talker)
                    now->talker = talker_name((*p)[Cfg_Nmea::MAIN_TALKER]);
            }
        }
        // Request and answer both name time pulse 0, the one plan changes.
        if (which.pulse) {
            const Bytes* p = poll(Cfg_Tp5::ID, {0}, Cfg_Tp5::LENGTH, "CFG-TP5",
                                  [](const Bytes& b) { return b[Cfg_Tp5::TP_INDEX] == 0; });
            if (p == nullptr)
                return false;
            if (!p->empty()) {
                uint32_t flags = get_le(*p, Cfg_Tp5::FLAGS, 4);
                // Comparable when the fields hold a period, not a frequency, and a length, not a
                // duty cycle. Otherwise both numbers are left at 0, as in the keys family.
                bool ours = !(flags & Cfg_Tp5::IS_FREQ) && (flags & Cfg_Tp5::IS_LENGTH);
                Pulse pulse;
                pulse.period_us = ours ? get_le(*p, Cfg_Tp5::FREQ_PERIOD, 4) : 0;
                pulse.width_us = ours ? get_le(*p, Cfg_Tp5::PULSE_LEN, 4) : 0;
                pulse.rising = (flags & Cfg_Tp5::POLARITY_RISING) != 0;
                now->pulse = pulse;
            }
        }
        if (which.time_mode) {
            const Bytes* p = poll(Cfg_Tmode3::ID, {}, Cfg_Tmode3::LENGTH, "CFG-TMODE3");
            if (p == nullptr)
                return false;
            if (!p->empty()) {
                uint32_t flags = get_le(*p, Cfg_Tmode3::FLAGS, 2);
                Time_Mode t;
                t.kind = static_cast<Time_Mode::Kind>(flags & Cfg_Tmode3::MODE_MASK);
                // The three position fields mean latitude, longitude and height just when this
                // flag is set. Without it they are earth-centred coordinates, which cannot be
                // compared with ours and so read as 0.
                bool lla = (flags & Cfg_Tmode3::LLA) != 0;
                t.latitude_1e7 = lla ? static_cast<int32_t>(get_le(*p, Cfg_Tmode3::X_OR_LAT, 4)) : 0;
                t.longitude_1e7 = lla ? static_cast<int32_t>(get_le(*p, Cfg_Tmode3::Y_OR_LON, 4)) : 0;
                t.height_cm = lla ? static_cast<int32_t>(get_le(*p, Cfg_Tmode3::Z_OR_ALT, 4)) : 0;
                t.fixed_accuracy_01mm = get_le(*p, Cfg_Tmode3::FIXED_POS_ACC, 4);
                t.survey_seconds = get_le(*p, Cfg_Tmode3::SVIN_MIN_DUR, 4);
                t.survey_limit_01mm = get_le(*p, Cfg_Tmode3::SVIN_ACC_LIMIT, 4);
                now->time_mode = t;
            }
        }
        return true;
    }

    // Each step rewrites a whole CFG message, so everything the edit does not touch goes back as
    // it was read. That is why read must have run first on this object for the settings concerned.
    std::vector<Step> plan(const Settings& wanted, const Settings& now) override
    {
        std::vector<Step> steps;
        Step speed;
        // A message's new payload from the one read, written with the read one as its undo.
        auto change = [&](const std::string& what, uint8_t id, const Bytes& request,
                          const std::function<void(Bytes&)>& edit) {
            // No kept payload means the message was not read or was refused; without its other
            // fields there is nothing sound to write, so no step is made.
            auto it = polled_.find(key(id, request));
            if (it == polled_.end())
                return;
            Bytes p = it->second;
            edit(p);
            steps.push_back({what, ubx_frame(0x06, id, p), ubx_frame(0x06, id, it->second), ubx_ack(0x06, id)});
        };
        for (const std::string& name : now.differing(wanted)) {
            std::string what = name + "=" + describe_one(wanted, name);
            // NAV_RATE is set to 1, so the whole period lies in the measurement rate and reads
            // back as the same number.
            if (name == "rate")
                change(what, Cfg_Rate::ID, {}, [&](Bytes& p) {
                    put_le(&p, Cfg_Rate::MEAS_RATE, 2, *wanted.period_ms);
                    put_le(&p, Cfg_Rate::NAV_RATE, 2, 1);
                });
            // The mask tells the receiver which parts of the message to apply; with the dynamics
            // bit alone, the other navigation settings in the payload are ignored.
            if (name == "model")
                change(what, Cfg_Nav5::ID, {}, [&](Bytes& p) {
                    put_le(&p, Cfg_Nav5::MASK, 2, Cfg_Nav5::APPLY_DYNAMICS);
                    p[Cfg_Nav5::DYN_MODEL] = static_cast<uint8_t>(*wanted.model);
                });
            if (name == "systems")
                change(what, Cfg_Gnss::ID, {}, [&](Bytes& p) {
                    for (size_t at = Cfg_Gnss::LENGTH; at + Cfg_Gnss::BLOCK <= p.size(); at += Cfg_Gnss::BLOCK)
                        for (const System_Key& k : SYSTEM_KEYS)
                            if (p[at + Cfg_Gnss::GNSS_ID] == k.gnss_id) {
                                // Just the enable bit changes; the other flags of the block are
                                // kept, and so are the blocks of systems outside the table. With
                                // GPS and Galileo wanted (5), the GLONASS block, bit 32, loses its
                                // enable bit.
                                uint32_t flags = get_le(p, at + Cfg_Gnss::FLAGS, 4) & ~Cfg_Gnss::ENABLE;
                                put_le(&p, at + Cfg_Gnss::FLAGS, 4, flags | ((*wanted.systems & k.bit) ? Cfg_Gnss::ENABLE : 0));
                            }
                });
            if (name.rfind("nmea.", 0) == 0 || name.rfind("ubx.", 0) == 0) {
                std::string message = name.substr(name.find('.') + 1);
                const Output_Message* m = output_message(message);
                const auto& rates = name[0] == 'n' ? wanted.nmea : wanted.ubx;
                // The edit sets the rate of this port alone; the rates of the other ports go back
                // as read.
                if (m != nullptr)
                    change(what, Cfg_Msg::ID, {m->cls, m->id},
                           [&](Bytes& p) { p[Cfg_Msg::RATES + port_id()] = static_cast<uint8_t>(rates.at(message)); });
            }
            if (name == "nmea-output" || name == "speed") {
                Bytes request = {port_id()};
                // Done by hand instead of through change, because two settings edit this one
                // message and the speed step has to be held back to the end.
                auto it = polled_.find(key(Cfg_Prt::ID, request));
                if (it == polled_.end())
                    continue;
                Bytes p = it->second;
                if (name == "nmea-output") {
                    // The undo is copied before the edit, so it still carries the protocols as
                    // they were read. Only the NMEA bit of the output mask is changed; UBX and
                    // other protocols keep theirs.
                    Bytes undo = p;
                    uint32_t out = get_le(p, Cfg_Prt::OUT_PROTO, 2) & ~uint32_t{Cfg_Prt::PROTO_NMEA};
                    put_le(&p, Cfg_Prt::OUT_PROTO, 2, out | (*wanted.nmea_output ? Cfg_Prt::PROTO_NMEA : 0));
                    // A speed change after it starts from this.
                    it->second = p;
                    steps.push_back({what, ubx_frame(0x06, Cfg_Prt::ID, p), ubx_frame(0x06, Cfg_Prt::ID, undo),
                                     ubx_ack(0x06, Cfg_Prt::ID)});
                } else {
                    // After an output change planned just before, this payload already holds the
                    // new protocols, so undoing the speed puts back the speed alone and leaves the
                    // output as that step set it.
                    Bytes undo = p;
                    put_le(&p, Cfg_Prt::BAUD_RATE, 4, *wanted.speed);
                    speed = {what, ubx_frame(0x06, Cfg_Prt::ID, p), ubx_frame(0x06, Cfg_Prt::ID, undo),
                             ubx_ack(0x06, Cfg_Prt::ID), *wanted.speed};
                }
            }
            if (name == "nmea-version" || name == "talker")
                change(what, Cfg_Nmea::ID, {}, [&](Bytes& p) {
                    if (name == "nmea-version")
                        p[Cfg_Nmea::NMEA_VERSION] = static_cast<uint8_t>((*wanted.nmea_version / 10) << 4 | (*wanted.nmea_version % 10));
                    else
                        p[Cfg_Nmea::MAIN_TALKER] = talker_code(*wanted.talker);
                });
            // Locked and unlocked fields get the same numbers, so the pulse does not change form
            // when the receiver gains or loses its lock.
            if (name == "pps")
                change(what, Cfg_Tp5::ID, {0}, [&](Bytes& p) {
                    const Pulse& pulse = *wanted.pulse;
                    put_le(&p, Cfg_Tp5::FREQ_PERIOD, 4, pulse.period_us);
                    put_le(&p, Cfg_Tp5::FREQ_PERIOD_LOCK, 4, pulse.period_us);
                    put_le(&p, Cfg_Tp5::PULSE_LEN, 4, pulse.width_us);
                    put_le(&p, Cfg_Tp5::PULSE_LEN_LOCK, 4, pulse.width_us);
                    // The flags are built afresh, not edited: a frequency flag left from an
                    // earlier setup would make the receiver take the period for a frequency. The
                    // length flag likewise makes the width a time, the form read accepts.
                    put_le(&p, Cfg_Tp5::FLAGS, 4,
                           Cfg_Tp5::ACTIVE | Cfg_Tp5::LOCK_GNSS_FREQ | Cfg_Tp5::IS_LENGTH | Cfg_Tp5::ALIGN_TO_TOW |
                               (pulse.rising ? Cfg_Tp5::POLARITY_RISING : 0));
                });
            if (name == "time-mode")
                change(what, Cfg_Tmode3::ID, {}, [&](Bytes& p) {
                    const Time_Mode& t = *wanted.time_mode;
                    // The mode's number goes straight into the low bits of the flags, matching the
                    // mask read applies. The LLA flag is added just for a fixed position, the one
                    // mode whose coordinates are written.
                    uint32_t flags = t.kind | (t.kind == Time_Mode::FIXED ? Cfg_Tmode3::LLA : 0);
                    put_le(&p, Cfg_Tmode3::FLAGS, 2, flags);
                    // Fields of the modes not chosen keep the values that were read, since the
                    // payload started as a copy.
                    if (t.kind == Time_Mode::FIXED) {
                        put_le(&p, Cfg_Tmode3::X_OR_LAT, 4, static_cast<uint32_t>(t.latitude_1e7));
                        put_le(&p, Cfg_Tmode3::Y_OR_LON, 4, static_cast<uint32_t>(t.longitude_1e7));
                        put_le(&p, Cfg_Tmode3::Z_OR_ALT, 4, static_cast<uint32_t>(t.height_cm));
                        put_le(&p, Cfg_Tmode3::FIXED_POS_ACC, 4, t.fixed_accuracy_01mm);
                    }
                    if (t.kind == Time_Mode::SURVEY) {
                        put_le(&p, Cfg_Tmode3::SVIN_MIN_DUR, 4, t.survey_seconds);
                        put_le(&p, Cfg_Tmode3::SVIN_ACC_LIMIT, 4, t.survey_limit_01mm);
                    }
                });
        }
        // Last, for the same reason as in the keys family: the commands before it must still go
        // out at the old speed.
        if (!speed.write.empty())
            steps.push_back(speed);
        return steps;
    }

    // The settings passed in are not looked at: the receiver is told to store what it is now
    // running with. The planned steps must therefore have taken effect before this one is sent.
    std::vector<Step> save(const Settings&) override
    {
        // Three masks in the order clear, save, load. Zero in the first and last means nothing is
        // erased and nothing is loaded back over the running settings.
        Bytes p;
        append_le(&p, 4, 0);
        append_le(&p, 4, Cfg_Cfg::ALL);
        append_le(&p, 4, 0);
        return {{"kept in battery-backed RAM and flash", ubx_frame(Cfg_Cfg::CLASS, Cfg_Cfg::ID, p), {},
                 ubx_ack(Cfg_Cfg::CLASS, Cfg_Cfg::ID)}};
    }

private:
    // The port's number in CFG messages; it serves in the CFG-PRT request and as the index into
    // the rates of CFG-MSG.
    uint8_t port_id() const
    {
        return port_ == "usb" ? Cfg_Prt::PORT_USB : port_ == "uart2" ? Cfg_Prt::PORT_UART2 : Cfg_Prt::PORT_UART1;
    }
    // Packs the id and up to two request bytes into one number: id 0x01 with request {0x01, 0x07}
    // gives 0x010107. An empty request and {0} give the same key, so each message id must keep to
    // one form of request, in read and in plan alike.
    static uint32_t key(uint8_t id, const Bytes& request)
    {
        return static_cast<uint32_t>(id) << 16 | (request.size() > 0 ? request[0] << 8 : 0) |
               (request.size() > 1 ? request[1] : 0);
    }

    std::map<uint32_t, Bytes> polled_;  // each CFG message's last answer, by id and request
    // Stays empty; poll returns its address for a refusal, so callers can tell a refusal from
    // silence without a further flag.
    const Bytes refused_;
};

}  // namespace

// Gives null for a family name it does not know, so the caller must check. The port matters to the
// two u-blox families alone.
std::unique_ptr<Family> make_family(const std::string& family, const std::string& port)
{
    if (family == "ubx9")
        return std::make_unique<Ublox_Keys_Family>(port);
    if (family == "ubx8")
        return std::make_unique<Ublox_Messages_Family>(port);
    if (family == "mtk")
        return make_mediatek_family();
    return nullptr;
}

}  // namespace receiver
