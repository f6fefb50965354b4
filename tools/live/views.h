// What serve shows of its receivers beside gpsd's protocol (--http, --mqtt),
// as the program sees it. The views live in a library of their own, beside
// the driver module, loaded only when the options ask for them: the web
// server's and MQTT's libraries, and OpenSSL under them, would otherwise cost
// every serve process (each source of a service among them) 1.5 MB.
#ifndef LIVE_VIEWS_INTERFACE_H
#define LIVE_VIEWS_INTERFACE_H

#include "live_board.h"
#include "metrics_text.h"
#include "options.h"
#include "report_sink.h"

#include <functional>
#include <memory>
#include <string>

namespace live {

class Views {
public:
    virtual ~Views() = default;
    // A receiver shown: what its readers hand over goes to the sink returned
    // (valid as long as the views; never blocking); status is asked on the
    // views' own thread.
    virtual Report_Sink& add_device(const std::string& name, bool unit_profile, Board::Status status) = 0;
    virtual bool start(std::string* why) = 0;
    virtual void stop() = 0;
    // What the status tells changed, though no record came (a replay's end).
    virtual void nudge() = 0;
    // Where the page is served, "" without --http.
    virtual std::string http_address() const = 0;
};

// Null when the options ask for none (why empty), or when they cannot work
// (why says so: an address, a broker, the library not found).
std::unique_ptr<Views> load_views(const Options& o, std::function<Service_Counts()> service, std::string* why);

// The library's one entry, by this name.
using Make_Views = Views* (*)(const Options* o, std::function<Service_Counts()>* service, std::string* why);
constexpr const char* MAKE_VIEWS = "nqx_vdd_make_views";
constexpr const char* VIEWS_LIBRARY = "nqx-vdd-views.so";

// Both of two sinks: what the driver hands over goes to the first, then the second.
class Both_Sinks final : public Report_Sink {
public:
    Both_Sinks(Report_Sink& first, Report_Sink& second) : first_(first), second_(second) {}
    void fix(const GPS_Fix_Record& r) override { first_.fix(r), second_.fix(r); }
    void satellites(const GSV_Record& v) override { first_.satellites(v), second_.satellites(v); }
    void sensor(const Sensor_Record& r) override { first_.sensor(r), second_.sensor(r); }
    void antenna(int32_t status) override { first_.antenna(status), second_.antenna(status); }
    void firmware(const std::string& version) override { first_.firmware(version), second_.firmware(version); }
    void epoch(const GPS_Full_Fix& fix, const GPS_Sky* sky) override { first_.epoch(fix, sky), second_.epoch(fix, sky); }
    void integrity(const GPS_Integrity& state) override { first_.integrity(state), second_.integrity(state); }

private:
    Report_Sink& first_;
    Report_Sink& second_;
};

}  // namespace live

#endif
