// What reaches nqx-vdd from outside besides its receivers and gpsd clients:
// an NTRIP caster's answer head, its chunked stream and its source table,
// the addresses a user or a sources file names (ntrip://, network sources,
// mqtt://), a source process's messages to the hub, and the text the report
// and the live views put into CSV, markup and metrics. The first byte picks
// the reader; each is held to what its callers rely on.
#include "hub_messages.h"
#include "metrics_text.h"
#include "mqtt_publisher.h"
#include "network_source.h"
#include "ntrip/ntrip_client.h"
#include "ntrip/ntrip_source.h"
#include "ntrip/sourcetable.h"
#include "report_page.h"
#include "run_export.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void holds(bool condition)
{
    if (!condition)
        std::abort();
}

bool printable(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// Records go nowhere; what matters is that reading them stays in bounds.
class Null_Sink final : public Report_Sink {
public:
    void fix(const GPS_Fix_Record&) override { ++taken; }
    void satellites(const GSV_Record&) override { ++taken; }
    void sensor(const Sensor_Record&) override {}
    void antenna(int32_t) override {}
    void firmware(const std::string&) override { ++taken; }
    void epoch(const GPS_Full_Fix&, const GPS_Sky*) override { ++taken; }
    void integrity(const GPS_Integrity&) override { ++taken; }
    int taken = 0;
};

void chunked(const std::string& bytes)
{
    // However the stream is cut, the same data and the same verdict.
    size_t cut = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % bytes.size();
    Chunked_Decoder whole, split;
    std::string a, b;
    bool ok_whole = whole.feed(bytes.data(), bytes.size(), &a);
    bool ok_split = split.feed(bytes.data(), cut, &b) && split.feed(bytes.data() + cut, bytes.size() - cut, &b);
    holds(ok_whole == ok_split);
    if (ok_whole)
        holds(a == b && whole.ended() == split.ended());
    holds(a.size() <= bytes.size());
}

void addresses(const std::string& text)
{
    Ntrip_Source caster;
    std::string why;
    if (parse_ntrip_url(text, &caster, &why))
        holds(!caster.host.empty());
    else
        holds(!why.empty());
    Network_Source::Address place;
    why.clear();
    if (Network_Source::parse(text, &place, &why))
        holds(!place.port.empty());
    live::Mqtt_Settings broker;
    why.clear();
    if (live::parse_mqtt_url(text, &broker, &why)) {
        holds(!broker.host.empty() && broker.port > 0 && broker.port <= 65535);
        holds(broker.prefix.find_first_of("+#") == std::string::npos && broker.user.find(':') == std::string::npos);
    } else {
        holds(!why.empty());
    }
    std::string level = live::topic_level(text);
    holds(!level.empty() && level.find_first_not_of(
                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == std::string::npos);
}

void texts(const std::string& text)
{
    // A CSV cell read back as RFC 4180 reads it is the text (a formula's with its mark).
    std::string cell = report::csv_cell(text);
    if (!cell.empty() && cell.front() == '"') {
        holds(cell.size() >= 2 && cell.back() == '"');
        std::string back;
        for (size_t i = 1; i + 1 < cell.size(); ++i) {
            back += cell[i];
            if (cell[i] == '"') {
                holds(i + 2 < cell.size() && cell[i + 1] == '"');
                ++i;
            }
        }
        holds(back == text || back == "'" + text);
    } else {
        holds(cell == text && text.find_first_of("\",\r\n") == std::string::npos);
    }
    std::string markup = report::markup_escaped(text);
    holds(markup.find_first_of("<>\"") == std::string::npos);
    // A label's value: one line, every quote escaped.
    std::string label = live::label_value(text);
    holds(label.find('\n') == std::string::npos && label.size() >= 2);
    for (size_t i = 1; i + 1 < label.size(); ++i) {
        if (label[i] == '\\')
            ++i;
        else
            holds(label[i] != '"');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0: {
        Ntrip_Answer answer = classify_answer(bytes);
        holds(answer.status.size() <= 80 && printable(answer.status));
        break;
    }
    case 1:
        chunked(bytes);
        break;
    case 2:
        for (const Mount_Point& m : mount_points(bytes))
            for (const std::string* field : {&m.name, &m.format, &m.systems, &m.country, &m.latitude, &m.longitude})
                holds(field->size() <= SOURCETABLE_FIELD_MAX && printable(*field));
        break;
    case 3:
        addresses(bytes);
        break;
    case 4: {
        // A source's message to the hub: a record, or an epoch's lines.
        Null_Sink sink;
        if (!bytes.empty() && bytes[0] == hub::RECORD)
            hub::record_of(bytes.data() + 1, bytes.size() - 1, sink, [](const hub::Source_Status&) {});
        Epoch_Lines lines;
        if (hub::epoch_of(bytes.data(), bytes.size(), &lines))
            holds(lines.tpv.size() + lines.sky.size() + lines.gst.size() + lines.other.size() +
                      lines.integrity_tpv.size() + lines.integrity.size() <=
                  bytes.size());
        break;
    }
    case 5:
        texts(bytes);
        break;
    }
    return 0;
}
