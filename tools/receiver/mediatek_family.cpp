// MediaTek receivers, through PMTK: the fix interval, the sentences, the
// port's speed.
#include "pmtk_commands.h"
#include "receiver_family.h"

#include <cstdlib>

namespace receiver {

namespace {

// Builds the matcher Exchange::change runs on each message that comes in. For command 220,
// "PMTK001,220,3" gives true and "PMTK001,220,2" gives false. "PMTK001,314,3" or a fix sentence
// gives nullopt, so the wait goes on instead of taking another command's answer for this one.
Ack pmtk_ack(int command)
{
    return [command](const Message& m) -> std::optional<bool> {
        if (!m.is(pmtk::ACK))
            return std::nullopt;
        std::vector<std::string> f = m.fields();
        if (f.size() < 2 || std::atoi(f[0].c_str()) != command)
            return std::nullopt;
        return std::atoi(f[1].c_str()) == pmtk::ACK_DONE;
    };
}

std::string output_command(const std::vector<uint32_t>& rates)
{
    std::string body = "PMTK" + std::to_string(pmtk::SET_OUTPUT);
    for (uint32_t r : rates)
        body += "," + std::to_string(r);
    return body;
}

class Mediatek_Family : public Family {
public:
    std::string name() const override { return "MediaTek (PMTK)"; }

    // The zeros are not settings: assigning them makes the optionals hold a value and gives the
    // map its keys, and that presence is what read() and plan() test.
    Settings offered() const override
    {
        Settings s;
        s.period_ms = 0;
        for (const pmtk::Output_Field& f : pmtk::OUTPUT_FIELDS)
            s.nmea[f.sentence] = 0;
        s.speed = 0;
        return s;
    }

    // Queries only what `which` holds and fills only those fields of *now. The queries run in
    // turn, so when a later one fails, *now may already hold the earlier answers.
    bool read(Exchange& x, const Settings& which, Settings* now, std::string* error) override
    {
        if (which.period_ms) {
            std::optional<Message> m =
                x.ask(nmea_sentence(pmtk::QUERY_FIX_CONTROL), [](const Message& m) { return m.is(pmtk::FIX_CONTROL); });
            if (!m || m->fields().empty()) {
                *error = "no answer to " + std::string(pmtk::QUERY_FIX_CONTROL);
                return false;
            }
            now->period_ms = static_cast<uint32_t>(std::atoi(m->fields()[0].c_str()));
        }
        if (!which.nmea.empty()) {
            std::optional<Message> m =
                x.ask(nmea_sentence(pmtk::QUERY_OUTPUT), [](const Message& m) { return m.is(pmtk::OUTPUT); });
            // A shorter answer is turned down here because the indexes in OUTPUT_FIELDS, up to 17
            // for ZDA, are used below without a further check.
            if (!m || m->fields().size() < pmtk::OUTPUT_COUNT) {
                *error = "no answer to " + std::string(pmtk::QUERY_OUTPUT);
                return false;
            }
            // All 19 rates are kept, also those no Output_Field names, because PMTK314 sets the
            // whole list at once and plan() must send the others back unchanged.
            outputs_.clear();
            for (const std::string& f : m->fields())
                outputs_.push_back(static_cast<uint32_t>(std::atoi(f.c_str())));
            outputs_.resize(pmtk::OUTPUT_COUNT);
            for (const pmtk::Output_Field& f : pmtk::OUTPUT_FIELDS)
                if (which.nmea.count(f.sentence))
                    now->nmea[f.sentence] = outputs_[static_cast<size_t>(f.index)];
        }
        // No query for the speed: it is the one the receiver answers at.
        if (which.speed) {
            if (!x.ask(nmea_sentence(pmtk::QUERY_RELEASE), [](const Message& m) { return m.is(pmtk::RELEASE); })) {
                *error = "no answer at " + std::to_string(x.link().speed());
                return false;
            }
            now->speed = x.link().speed();
        }
        return true;
    }

    // Sentence changes start from outputs_, so a read() that named sentences has to succeed on
    // this object first; with outputs_ empty no sentence step is made, whatever is wanted.
    std::vector<Step> plan(const Settings& wanted, const Settings& now) override
    {
        std::vector<Step> steps;
        if (wanted.period_ms && wanted.period_ms != now.period_ms) {
            std::string body = "PMTK" + std::to_string(pmtk::SET_FIX_INTERVAL) + ",";
            // Going from 1000 to 200 ms writes PMTK220,200 with PMTK220,1000 as its undo. When the
            // present interval was not read, the undo stays empty.
            steps.push_back({"rate=" + describe_one(wanted, "rate"), nmea_sentence(body + std::to_string(*wanted.period_ms)),
                             now.period_ms ? nmea_sentence(body + std::to_string(*now.period_ms)) : Bytes{},
                             pmtk_ack(pmtk::SET_FIX_INTERVAL)});
        }
        bool output_changes = false;
        std::vector<uint32_t> rates = outputs_;
        // Differences are gathered into one copy of the list, so turning off GSV (index 5) and GSA
        // (index 4) together makes a single step.
        for (const pmtk::Output_Field& f : pmtk::OUTPUT_FIELDS)
            if (auto it = wanted.nmea.find(f.sentence); it != wanted.nmea.end() && !rates.empty() &&
                                                        rates[static_cast<size_t>(f.index)] != it->second) {
                rates[static_cast<size_t>(f.index)] = it->second;
                output_changes = true;
            }
        // substr(8) cuts "PMTK314," from the label and leaves the rates alone. The undo is built
        // from outputs_, which the loop above left untouched.
        if (output_changes)
            steps.push_back({"sentences " + output_command(rates).substr(8), nmea_sentence(output_command(rates)),
                             nmea_sentence(output_command(outputs_)), pmtk_ack(pmtk::SET_OUTPUT)});
        // Comes after the other steps because they have to reach the receiver at the speed it
        // still listens at.
        if (wanted.speed && wanted.speed != now.speed) {
            std::string body = "PMTK" + std::to_string(pmtk::SET_SPEED) + ",";
            Step s{"speed=" + std::to_string(*wanted.speed), nmea_sentence(body + std::to_string(*wanted.speed)),
                   now.speed ? nmea_sentence(body + std::to_string(*now.speed)) : Bytes{},
                   pmtk_ack(pmtk::SET_SPEED)};
            s.speed = *wanted.speed;
            steps.push_back(s);
        }
        return steps;
    }

    std::vector<Step> save(const Settings&) override { return {}; }
    std::string save_note() const override
    {
        return "a MediaTek receiver keeps its settings itself while its backup supply holds: there is nothing to save";
    }

private:
    // Empty until read() has fetched the sentences. Applying a step does not update it, so it has
    // to be read again before a plan that follows a change.
    std::vector<uint32_t> outputs_;  // the PMTK514 answer last read
};

}  // namespace

std::unique_ptr<Family> make_mediatek_family()
{
    return std::make_unique<Mediatek_Family>();
}

}  // namespace receiver
