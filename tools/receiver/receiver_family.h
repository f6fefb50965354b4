// A family of receivers: how its settings are read, changed, put back and
// kept, in its own messages. Each change is one message, acknowledged as the
// family acknowledges, with the message that undoes it.
#ifndef RECEIVER_FAMILY_H
#define RECEIVER_FAMILY_H

#include "receiver_link.h"
#include "receiver_settings.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace receiver {

// How a change's answer is told among what the receiver sends: true for
// taken, false for refused, none for a message that is not its answer.
using Ack = std::function<std::optional<bool>(const Message&)>;

// Writes and waits, each write logged.
class Exchange {
public:
    enum class Verdict { TAKEN, REFUSED, SILENT, NOT_WRITTEN };
    Exchange(Link& link, std::function<void(const std::string&)> log, std::chrono::milliseconds patience)
        : link_(link), log_(std::move(log)), patience_(patience)
    {
    }
    // A query, asked again once if nothing answers; the answer, or none.
    std::optional<Message> ask(const Bytes& query, const std::function<bool(const Message&)>& answer);
    // A change, written once and logged with what it does.
    Verdict change(const Bytes& bytes, const Ack& ack, const std::string& what);
    Link& link() { return link_; }
    void log(const std::string& line) { log_(line); }
    std::chrono::milliseconds patience() const { return patience_; }

private:
    Link& link_;
    std::function<void(const std::string&)> log_;
    std::chrono::milliseconds patience_;
};

struct Step {
    std::string what;  // "rate=5Hz (200 ms)"
    Bytes write;
    Bytes undo;        // puts back what was there; empty when nothing can
    Ack ack;
    uint32_t speed = 0;  // the port's new speed, for the step that moves it
    uint32_t speed_before = 0;  // and the one it moved from
};

// What the receiver says it is.
struct Identity {
    std::string family;  // "ubx9", "ubx8", "mtk"
    std::string model, firmware, protocol, hardware;
};

class Family {
public:
    virtual ~Family() = default;
    virtual std::string name() const = 0;
    // The settings it can read and change (each field present).
    virtual Settings offered() const = 0;
    // What the receiver holds now of what `which` names.
    virtual bool read(Exchange& exchange, const Settings& which, Settings* now, std::string* error) = 0;
    // The changes from now to wanted, for what differs only; the speed's last.
    virtual std::vector<Step> plan(const Settings& wanted, const Settings& now) = 0;
    // The changes that make wanted last past a power cycle; none when the
    // family keeps its settings itself (save_note says so).
    virtual std::vector<Step> save(const Settings& wanted) = 0;
    virtual std::string save_note() const { return ""; }
};

// u-blox ports: uart1, uart2, usb.
std::unique_ptr<Family> make_family(const std::string& family, const std::string& port);

// The queries each family answers with what it is, and which the other
// ignores: u-blox's MON-VER poll, MediaTek's PMTK605.
Bytes ublox_version_query();
Bytes mediatek_release_query();
// Asks the receiver what it is by both. False when nothing answered.
bool identify(Exchange& exchange, Identity* identity);

}  // namespace receiver

#endif
