// Configuring one receiver, safely: what it is, what it holds, and each change
// written to its RAM, acknowledged, read back, undone when any of that fails,
// and kept past a power cycle only when asked. Changes that would stop the
// driver reading the receiver are refused unless forced.
#ifndef RECEIVER_SESSION_H
#define RECEIVER_SESSION_H

#include "receiver_family.h"

#include <functional>
#include <memory>
#include <string>

namespace receiver {

struct Session_Options {
    std::string family;        // ubx9, ubx8, mtk; empty: as the receiver says
    std::string port = "uart1";  // the receiver's port the link reaches (u-blox)
    bool save = false;
    bool force = false;
    bool dry_run = false;      // queries only; each change's bytes printed, none written
    std::chrono::milliseconds patience{1500};  // for each answer
};

// Exit codes of the receiver command.
constexpr int RECEIVER_DONE = 0;
constexpr int RECEIVER_FAILED = 1;    // refused, unanswered or not read back: undone
constexpr int RECEIVER_REFUSED = 2;   // not asked well, or unsafe without --force
constexpr int RECEIVER_SILENT = 3;    // nothing answered

class Session {
public:
    // say: what the user asked to see (stdout); log: each write and its answer (stderr).
    Session(Link& link, Session_Options options, std::function<void(const std::string&)> say,
            std::function<void(const std::string&)> log);
    // Finds out what the receiver is; false (said) when nothing answers or
    // the family is not one known.
    bool start();
    const Identity& identity() const { return identity_; }
    // Prints what it is and what it holds.
    int show();
    // Takes the receiver to wanted. Nothing is written for what it holds already.
    int apply(const Settings& wanted);
    // The port's speed once apply is done (a changed speed is followed).
    uint32_t speed() const { return link_.speed(); }

private:
    // Why wanted is not safe from now, or empty.
    std::string unsafe(const Settings& wanted, const Settings& after) const;
    void undo(const std::vector<Step>& done);
    int run(const std::vector<Step>& steps, std::vector<Step>* done);

    Link& link_;
    Session_Options options_;
    std::function<void(const std::string&)> say_;
    Exchange exchange_;
    Identity identity_;
    std::unique_ptr<Family> family_;
};

// The u-blox port a device reaches when the user does not say: usb for
// /dev/ttyACM*, else uart1.
std::string default_ublox_port(const std::string& device);

// Moves the link to the speed the receiver answers at, trying `first` and then
// each speed the driver's port takes. False when none answered.
bool find_receiver_speed(Link& link, uint32_t first, std::chrono::milliseconds patience);

// Takes the receiver on device to a set of a settings file, as the service
// does at start: found at any speed, the set applied in RAM with each change
// checked, nothing written for what it holds. speed: what it talks at after.
// False with the reason (the receiver left as it was).
bool configure_receiver(const std::string& device, uint32_t first_speed, const std::string& file,
                        const std::string& set, std::chrono::milliseconds patience,
                        const std::function<void(const std::string&)>& log, uint32_t* speed, std::string* error);

}  // namespace receiver

#endif
