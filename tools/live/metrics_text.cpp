/*
 * Writes a snapshot of the receivers and the service's own counts as one Prometheus text page.
 * metrics_text walks a fixed list of families and hands each to a Families object, which appends
 * the heading and then a sample for each device to a single string. A missing figure travels as
 * NaN, or as a negative state, and is dropped just before it would be written. The string is moved
 * out at the end, so a Families object serves one page.
 */
#include "metrics_text.h"

#include "gpsd_objects.h"

#include <cmath>
#include <cstdio>

namespace live {

namespace {

// Builds the page in the order its methods are called. The format wants all the lines of a family
// together under one heading, so a family is finished before the next head().
class Families {
public:
    explicit Families(const std::vector<Device_State>& devices) : devices_(devices) {}

    // A gauge or counter with one sample a device, of what value gives (NaN: none).
    template <class Value>
    void each(const char* name, const char* type, const char* help, Value value)
    {
        // The heading is written even when no device has a value; the family then simply has no
        // samples.
        head(name, type, help);
        for (const Device_State& d : devices_)
            sample(name, d, "", value(d));
    }
    // A set of states (fix class, integrity level): 1 for the one held, 0 for the rest.
    template <class Held>
    void states(const char* name, const char* help, const char* label, const std::vector<std::string>& names, Held held)
    {
        head(name, "gauge", help);
        for (const Device_State& d : devices_) {
            // held gives a position in names, or a negative number for a device with no state to
            // tell. Such a device gets no samples at all, since a row of zeros would read as a
            // state that is none of the names.
            int now = held(d);
            if (now < 0)
                continue;
            // With three names and now at 1, the samples are 0, 1, 0. Writing the zeros too lets a
            // query see a state end, not just another begin.
            for (size_t k = 0; k < names.size(); ++k)
                sample(name, d, std::string(label) + "=" + label_value(names[k]), static_cast<size_t>(now) == k ? 1 : 0);
        }
    }
    void head(const char* name, const char* type, const char* help)
    {
        out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // Here more is a further label already in the form key="value", its value quoted by the
    // caller; empty means that device is the only label. A result looks like
    // nqx_vdd_hdop{device="/dev/ttyACM0"} 0.9.
    void sample(const char* name, const Device_State& d, const std::string& more, double value)
    {
        if (std::isnan(value))
            return;
        out_ += name;
        out_ += "{device=" + label_value(d.name) + (more.empty() ? "" : "," + more) + "} ";
        number(value);
    }
    // For figures of the service as a whole, which have no device label.
    void plain(const char* name, double value)
    {
        out_ += name;
        out_ += ' ';
        number(value);
    }
    // Leaves the text moved from, so this comes after the last family.
    std::string take() { return std::move(out_); }

private:
    void number(double value)
    {
        char text[32];
        // Whole numbers are written out in full: %.9g would make 1234567890 into 1.23456789e+09
        // and lose its last digit. The limit of 1e15 keeps this form to 15 digits, well within the
        // buffer.
        if (value == std::floor(value) && std::fabs(value) < 1e15)
            std::snprintf(text, sizeof text, "%.0f\n", value);
        else
            std::snprintf(text, sizeof text, "%.9g\n", value);
        out_ += text;
    }

    // A reference, not a copy: the vector must outlive this object.
    const std::vector<Device_State>& devices_;
    std::string out_;
};

// Turns a figure that was not given into the NaN that sample() leaves out, so that a 0 on the page
// is a real 0.
double known(bool given, double value)
{
    return given ? value : NAN;
}

}  // namespace

// Backslash, quote and newline are the characters the format escapes in a label's value; the rest
// passes unchanged. The surrounding quotes are part of the result, so a"b comes back as "a\"b" and
// callers add none.
std::string label_value(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

std::string metrics_text(const std::vector<Device_State>& devices, const Service_Counts& service)
{
    using D = const Device_State&;
    Families f(devices);
    f.each("nqx_vdd_device_present", "gauge", "1 while the receiver is there", [](D d) { return d.present ? 1.0 : 0.0; });
    f.each("nqx_vdd_epochs_total", "counter", "Epochs the receiver sent since the service started",
           [](D d) { return static_cast<double>(d.epochs); });
    // A negative time_ms means no time yet. Otherwise milliseconds become seconds: 1500 gives 1.5.
    f.each("nqx_vdd_last_epoch_timestamp_seconds", "gauge", "The latest epoch's time (UTC, or of the day when undated)",
           [](D d) { return known(d.time_ms >= 0, static_cast<double>(d.time_ms) / 1000.0); });
    f.each("nqx_vdd_fix_mode", "gauge", "gpsd's fix mode: 0 unknown, 1 none, 2 2D, 3 3D",
           [](D d) { return known(d.epochs > 0, d.mode); });
    // states() compares the held value with a position in these lists, so each name must stand at
    // the index equal to its enum value. A new value belongs in the same order, without gaps.
    std::vector<std::string> classes, levels;
    for (int k = 0; k < report::FIX_CLASSES; ++k)
        classes.push_back(report::fix_class_name(static_cast<report::Fix_Class>(k)));
    for (uint8_t k = GPS_INTEGRITY_OK; k <= GPS_INTEGRITY_SPOOFED; ++k)
        levels.push_back(gpsd::integrity_level_name(k));
    // Before the first epoch the device's fix says nothing, so -1 leaves the whole set out.
    f.states("nqx_vdd_fix_class", "What the latest fix rests on", "class", classes,
             [](D d) { return d.epochs > 0 ? static_cast<int>(d.fix) : -1; });
    f.each("nqx_vdd_satellites_seen", "gauge", "Satellites in the latest sky", [](D d) { return known(d.epochs > 0, d.seen); });
    f.each("nqx_vdd_satellites_used", "gauge", "Satellites used in the latest fix", [](D d) { return known(d.epochs > 0, d.used); });
    f.each("nqx_vdd_satellites_heard", "gauge", "Satellites with a C/N0 in the latest sky",
           [](D d) { return known(d.epochs > 0, d.heard); });
    f.each("nqx_vdd_cn0_mean_dbhz", "gauge", "Mean C/N0 of the satellites heard (dB-Hz)", [](D d) { return d.cn0_mean; });
    f.each("nqx_vdd_cn0_min_dbhz", "gauge", "Weakest C/N0 heard (dB-Hz)", [](D d) { return d.cn0_min; });
    f.each("nqx_vdd_cn0_max_dbhz", "gauge", "Strongest C/N0 heard (dB-Hz)", [](D d) { return d.cn0_max; });
    f.each("nqx_vdd_error_horizontal_meters", "gauge", "The fix's horizontal error estimate (m)",
           [](D d) { return d.error_horizontal; });
    f.each("nqx_vdd_error_vertical_meters", "gauge", "The fix's vertical error estimate (m)", [](D d) { return d.error_vertical; });
    f.each("nqx_vdd_hdop", "gauge", "Horizontal dilution of precision", [](D d) { return d.hdop; });
    f.each("nqx_vdd_pdop", "gauge", "Position dilution of precision", [](D d) { return d.pdop; });
    f.each("nqx_vdd_latitude_degrees", "gauge", "The latest fix's latitude", [](D d) { return d.latitude; });
    f.each("nqx_vdd_longitude_degrees", "gauge", "The latest fix's longitude", [](D d) { return d.longitude; });
    f.each("nqx_vdd_altitude_meters", "gauge", "The latest fix's altitude above mean sea level", [](D d) { return d.altitude; });
    f.each("nqx_vdd_speed_meters_per_second", "gauge", "Speed over ground", [](D d) { return d.speed; });
    f.each("nqx_vdd_correction_age_seconds", "gauge", "Age of the differential corrections the fix used",
           [](D d) { return d.correction_age; });
    // A level outside the list is turned into -1 as well; otherwise the device would show 0 for
    // every level.
    f.states("nqx_vdd_integrity_level", "The integrity level of the latest epoch", "level", levels,
             [&levels](D d) { return d.integrity >= 0 && static_cast<size_t>(d.integrity) < levels.size() ? d.integrity : -1; });
    // The four time figures hang on time_known, not on epochs: a receiver may send epochs while
    // nothing is known of its time.
    f.each("nqx_vdd_time_offset_seconds", "gauge", "The receiver's delay the time service applies",
           [](D d) { return known(d.time_known, d.time_offset_s); });
    f.each("nqx_vdd_time_jitter_seconds", "gauge", "Standard deviation of the delays measured lately",
           [](D d) { return known(d.time_known, d.time_jitter_s); });
    f.each("nqx_vdd_time_samples_total", "counter", "Time samples made",
           [](D d) { return known(d.time_known, static_cast<double>(d.time_samples)); });
    f.each("nqx_vdd_time_samples_held_total", "counter", "Time samples held back as not good",
           [](D d) { return known(d.time_known, static_cast<double>(d.time_held)); });
    f.each("nqx_vdd_sentences_total", "counter", "Sentences the driver parsed",
           [](D d) { return static_cast<double>(d.counts.lines.sentences_parsed); });
    // each() gives one sample a device, and this family needs three, so its heading and samples
    // are written by hand. The heading comes once, before the loop, because a family may have only
    // one.
    f.head("nqx_vdd_lines_refused_total", "counter", "Lines the driver refused, by reason");
    for (const Device_State& d : devices) {
        f.sample("nqx_vdd_lines_refused_total", d, "reason=\"checksum\"", static_cast<double>(d.counts.sentences.refused_checksum));
        f.sample("nqx_vdd_lines_refused_total", d, "reason=\"frame\"", static_cast<double>(d.counts.sentences.refused_frame));
        f.sample("nqx_vdd_lines_refused_total", d, "reason=\"fields\"", static_cast<double>(d.counts.sentences.refused_fields));
    }
    // Two separate losses are added into one counter: with 3 overwritten and 2 dropped, the sample
    // is 5.
    f.each("nqx_vdd_records_lost_total", "counter",
           "Records lost: fixes the service's reader missed and copies the live views could not take",
           [](D d) { return static_cast<double>(d.counts.overwritten + d.records_dropped); });
    f.head("nqx_vdd_clients", "gauge", "gpsd clients connected");
    f.plain("nqx_vdd_clients", static_cast<double>(service.clients));
    f.head("nqx_vdd_page_viewers", "gauge", "Live pages following a receiver");
    f.plain("nqx_vdd_page_viewers", static_cast<double>(service.viewers));
    return f.take();
}

}  // namespace live
