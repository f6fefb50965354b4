/*
 * Takes one receiver from what it holds to what is asked, with the link left at the speed the two
 * share. start must succeed first, since show and apply use the family it chooses. In apply the
 * request passes a chain of checks, becomes a plan of steps, is written step by step by run, and
 * is then read back; a write or read-back that fails goes through undo. Below the class,
 * find_receiver_speed tries speeds until something valid arrives, and configure_receiver joins it
 * all for a caller with a settings file and no user at hand.
 */
#include "receiver_session.h"

#include "nqx_vdd.h"

#include <algorithm>
#include <iterator>

namespace receiver {

namespace {

// One table serves two ends: unsafe refuses an asked speed that is not in it, and
// find_receiver_speed walks it in order when searching.
constexpr int32_t PORT_SPEEDS[] = NQX_VDD_SERIAL_SPEEDS;

// Tests whether a setting is present, not its value: a message turned off (rate 0) also changes
// the bytes a second. A lone model or talker gives false, which spares apply the wider read.
bool touches_budget(const Settings& s)
{
    return s.period_ms || !s.nmea.empty() || !s.ubx.empty() || s.speed || s.nmea_output;
}

}  // namespace

// exchange_ takes its patience from options_, not from the parameter, which has been moved from by
// then. This needs options_ to stay declared before exchange_ in the class, as members are
// initialised in that order.
Session::Session(Link& link, Session_Options options, std::function<void(const std::string&)> say,
                 std::function<void(const std::string&)> log)
    : link_(link), options_(std::move(options)), say_(std::move(say)), exchange_(link, std::move(log), options_.patience)
{
}

bool Session::start()
{
    link_.drain();
    bool answered = identify(exchange_, &identity_);
    if (!answered && options_.family.empty()) {
        say_("no receiver answered on " + link_.name() + " at " + std::to_string(link_.speed()) +
             " (u-blox MON-VER, MediaTek PMTK605): give --family if it is one of those that answers neither");
        return false;
    }
    // A family given by the user wins over the one detected, and it also lets start go on when
    // nothing answered; identity_ then has nothing from the receiver, so show leaves its empty
    // fields out.
    std::string family = options_.family.empty() ? identity_.family : options_.family;
    family_ = make_family(family, options_.port);
    if (!family_) {
        say_("'" + family + "' is not a family known (ubx9, ubx8, mtk)");
        return false;
    }
    if (answered && !options_.family.empty() && identity_.family != options_.family)
        say_("the receiver says it is of the " + identity_.family + " family; taken as " + options_.family +
             ", as asked");
    return true;
}

int Session::show()
{
    say_("receiver: " + family_->name());
    if (!identity_.model.empty())
        say_("model: " + identity_.model);
    if (!identity_.firmware.empty())
        say_("firmware: " + identity_.firmware);
    if (!identity_.hardware.empty())
        say_("hardware: " + identity_.hardware);
    if (!identity_.protocol.empty())
        say_("protocol: " + identity_.protocol);
    Settings now;
    std::string error;
    if (!family_->read(exchange_, family_->offered(), &now, &error)) {
        say_(error);
        return RECEIVER_SILENT;
    }
    // On a UART the speed the link talks at stands in for one the receiver did not report. A USB
    // port has no such line speed, so there it stays unset.
    if (options_.port != "usb" && link_.speed() != 0 && !now.speed)
        now.speed = link_.speed();
    for (const std::string& line : describe(now))
        say_(line);
    return RECEIVER_DONE;
}

std::string Session::unsafe(const Settings& wanted, const Settings& after) const
{
    if (after.nmea_output && !*after.nmea_output)
        return "nmea-output=off leaves the driver nothing to read (it reads NMEA)";
    // Two flags, so that sentences whose rates were not read raise no alarm: a request for model
    // alone reads no rates, and fixes_known stays false. One of the three at a rate other than 0
    // is enough.
    bool fixes_known = false, fixes = false;
    for (const char* sentence : {"GGA", "RMC", "GNS"})
        if (auto it = after.nmea.find(sentence); it != after.nmea.end()) {
            fixes_known = true;
            fixes |= it->second != 0;
        }
    if (fixes_known && !fixes)
        return "with GGA, RMC and GNS all off the driver reads no fix";
    // Looks at wanted, not after: a speed the receiver holds already is no ground for refusal,
    // only one being asked for.
    if (wanted.speed) {
        if (std::find(std::begin(PORT_SPEEDS), std::end(PORT_SPEEDS), static_cast<int32_t>(*wanted.speed)) ==
            std::end(PORT_SPEEDS))
            return "speed=" + std::to_string(*wanted.speed) + " is not one the driver's port can be set to";
    }
    uint32_t speed = after.speed ? *after.speed : link_.speed();
    // At 9600 bit/s the limit is 9600 / 10 * 9 / 10 = 864 bytes a second, at 115200 it is 10368.
    // An unknown period gives needed = 0, and an unknown speed is 0, so in both cases this check
    // passes.
    uint32_t needed = bytes_per_second(after);
    // 10 bits a byte on the line, and a tenth left for answers and corrections.
    if (speed != 0 && needed > speed / 10 * 9 / 10)
        return "the receiver would send about " + std::to_string(needed) + " bytes a second, more than " +
               std::to_string(speed) + " bit/s carries with room to spare";
    return "";
}

// Goes backwards so that each step is undone at the speed it was written at. With the steps rate,
// model, speed, the speed goes back first, the port follows, and model and rate are then written
// at the old speed. A step with no undo bytes is logged and the rest still go back.
void Session::undo(const std::vector<Step>& done)
{
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (it->undo.empty()) {
            exchange_.log("cannot be put back: " + it->what);
            continue;
        }
        exchange_.change(it->undo, it->ack, "put back what " + it->what + " changed");
        // Written at the new speed; the port follows the receiver back.
        if (it->speed != 0) {
            std::string error;
            link_.set_speed(it->speed_before, &error);
            link_.drain();
        }
    }
}

// done grows as steps are accepted, so on a failure undo gets just those that came before it. The
// caller need not undo anything when this returns RECEIVER_FAILED.
int Session::run(const std::vector<Step>& steps, std::vector<Step>* done)
{
    for (const Step& step : steps) {
        Exchange::Verdict v = exchange_.change(step.write, step.ack, step.what);
        // A speed change's answer can be lost as the receiver moves.
        bool moved = step.speed != 0 && v != Exchange::Verdict::REFUSED && v != Exchange::Verdict::NOT_WRITTEN;
        if (v != Exchange::Verdict::TAKEN && !moved) {
            say_(step.what + (v == Exchange::Verdict::REFUSED ? ": refused by the receiver"
                                                              : ": not acknowledged by the receiver"));
            undo(*done);
            return RECEIVER_FAILED;
        }
        done->push_back(step);
        if (moved) {
            // Noted before the port moves, as undo needs the old speed to bring the port back and
            // the plan does not supply it here.
            done->back().speed_before = link_.speed();
            std::string error;
            if (!link_.set_speed(step.speed, &error)) {
                say_(error);
                done->back().speed = 0;
                undo(*done);
                return RECEIVER_FAILED;
            }
            link_.drain();
        }
    }
    return RECEIVER_DONE;
}

// The checks run from cheap to costly: names against the family's offer, then a read, then the
// safety of the result. The force option overrides only the last; a setting not offered or not
// reported is refused regardless.
int Session::apply(const Settings& wanted)
{
    Settings offered = family_->offered();
    std::vector<std::string> offered_names = setting_names(offered), missing;
    for (const std::string& name : setting_names(wanted))
        if (std::find(offered_names.begin(), offered_names.end(), name) == offered_names.end())
            missing.push_back(name);
    if (!missing.empty()) {
        std::string list;
        for (const std::string& m : missing)
            list += (list.empty() ? "" : ", ") + m;
        say_(list + ": not offered for " + family_->name());
        return RECEIVER_REFUSED;
    }
    Settings which = wanted;
    // The bytes a second depend on rate, messages, nmea-output and speed together, so a request
    // touching one reads them all. For rate=5Hz the message rates and speed are read too; for
    // model=sea only the model is. Merging wanted back in restores fields just reset, if they were
    // asked for.
    if (touches_budget(wanted)) {
        Settings budget = offered;
        budget.systems.reset();
        budget.model.reset();
        budget.nmea_version.reset();
        budget.talker.reset();
        budget.pulse.reset();
        budget.time_mode.reset();
        which = budget.merged(wanted);
    }
    Settings now;
    std::string error;
    if (!family_->read(exchange_, which, &now, &error)) {
        say_(error);
        return RECEIVER_SILENT;
    }
    if (!now.speed && link_.speed() != 0 && options_.port != "usb")
        now.speed = link_.speed();
    // What this receiver does not say it holds cannot be changed and checked.
    std::string unread;
    // Relies on describe_one giving "?" for a setting that is absent, and for a period of 0.
    for (const std::string& name : setting_names(wanted))
        if (describe_one(now, name) == "?")
            unread += (unread.empty() ? "" : ", ") + name;
    if (!unread.empty()) {
        say_(unread + ": this receiver does not say what it holds (it lacks it?): nothing changed");
        return RECEIVER_REFUSED;
    }
    Settings after = now.merged(wanted);
    std::string why = unsafe(wanted, after);
    if (!why.empty()) {
        if (!options_.force) {
            say_("refused: " + why + " (--force writes it all the same)");
            return RECEIVER_REFUSED;
        }
        exchange_.log("forced: " + why);
    }
    std::vector<Step> steps = family_->plan(wanted, now);
    std::vector<Step> saving;
    if (options_.save)
        saving = family_->save(wanted);
    // No return here: with the save option, settings already held in RAM still have to be saved.
    // run then has no steps and succeeds at once.
    if (steps.empty())
        say_("the receiver holds every setting asked already: nothing changed");
    if (options_.dry_run) {
        for (const Step& s : steps)
            say_("would write " + s.what + ": " + hex(s.write));
        for (const Step& s : saving)
            say_("would write " + s.what + ": " + hex(s.write));
        return RECEIVER_DONE;
    }
    // Only the last step is looked at, so a plan that changes the speed must end with that step.
    // The read-back after run also counts on the port having followed by then.
    if (!steps.empty() && steps.back().speed != 0) {
        // A link that cannot follow is told before anything is written.
        std::string why_not;
        if (!link_.can_change_speed(&why_not)) {
            say_("refused: " + why_not);
            return RECEIVER_REFUSED;
        }
    }
    std::vector<Step> done;
    uint32_t speed_before = link_.speed();
    if (int failed = run(steps, &done); failed != RECEIVER_DONE)
        return failed;
    // Read back, at the speed it now talks at.
    Settings back;
    if (!family_->read(exchange_, wanted, &back, &error)) {
        say_(error + ": the receiver did not answer after the change");
        if (link_.speed() != speed_before) {
            link_.set_speed(speed_before, &error);
            link_.drain();
            say_("the port is back at " + std::to_string(speed_before));
        }
        undo(done);
        return RECEIVER_FAILED;
    }
    // An answer has just been read at the link's speed, which stands as the proof of the speed
    // when the receiver does not report one.
    if (wanted.speed && options_.port != "usb" && !back.speed)
        back.speed = link_.speed();
    // Catches a receiver that acknowledges a change but holds something else: asked for
    // gps,galileo and reading back gps, it differs in systems, and the whole request is undone,
    // not that setting alone.
    std::vector<std::string> differing = back.differing(wanted);
    if (!differing.empty()) {
        for (const std::string& name : differing)
            say_("read back " + name + "=" + describe_one(back, name) + ", not " + describe_one(wanted, name));
        undo(done);
        say_("nothing kept: each change was put back");
        return RECEIVER_FAILED;
    }
    for (const Step& s : done)
        say_("set " + s.what);
    if (!options_.save) {
        if (!done.empty())
            say_("in the receiver's RAM only: gone at its next power-up (--save keeps them)");
        return RECEIVER_DONE;
    }
    if (saving.empty()) {
        say_(family_->save_note());
        return RECEIVER_DONE;
    }
    // A failure here undoes nothing, unlike the ones above: the changes were read back already and
    // stay in RAM.
    for (const Step& s : saving)
        if (exchange_.change(s.write, s.ack, s.what) != Exchange::Verdict::TAKEN) {
            say_("not saved: the receiver did not acknowledge " + s.what + " (the settings hold in RAM)");
            return RECEIVER_FAILED;
        }
    say_("saved: " + saving.front().what);
    return RECEIVER_DONE;
}

std::string default_ublox_port(const std::string& device)
{
    // A CDC-ACM device is a receiver's own USB port; anything else a UART.
    return device.find("ttyACM") != std::string::npos ? "usb" : "uart1";
}

// On success the link is left at the speed found, which is what the caller goes on with. A silent
// search can wait up to patience at each speed, so its length grows with the table.
bool find_receiver_speed(Link& link, uint32_t first, std::chrono::milliseconds patience)
{
    std::vector<uint32_t> speeds;
    if (first != 0)
        speeds.push_back(first);
    // first is skipped here so it is not waited for twice. It need not be in the table to be
    // tried.
    for (int32_t s : PORT_SPEEDS)
        if (static_cast<uint32_t>(s) != first)
            speeds.push_back(static_cast<uint32_t>(s));
    for (uint32_t speed : speeds) {
        std::string error;
        // A speed the port refuses is passed over, while a failed write below ends the search, as
        // it concerns the link and not the speed.
        if (!link.set_speed(speed, &error))
            continue;
        link.drain();
        // Whatever checks out: a sentence, a frame, an answer to the probe.
        if (!link.write(ublox_version_query(), &error) || !link.write(mediatek_release_query(), &error))
            return false;
        if (link.next(Clock::now() + patience))
            return true;
    }
    return false;
}

bool configure_receiver(const std::string& device, uint32_t first_speed, const std::string& file,
                        const std::string& set, std::chrono::milliseconds patience,
                        const std::function<void(const std::string&)>& log, uint32_t* speed, std::string* error)
{
    // The file is read before the port is opened, so a mistake in it leaves the receiver
    // untouched.
    Settings wanted;
    if (!read_settings_file(file, set, &wanted, error))
        return false;
    std::unique_ptr<Link> link = open_serial_link(device, first_speed != 0 ? first_speed : 9600, error);
    if (!link)
        return false;
    if (!find_receiver_speed(*link, first_speed, patience)) {
        *error = "no receiver answered on " + device + " at any speed";
        return false;
    }
    Session_Options options;
    options.patience = patience;
    options.port = default_ublox_port(device);
    // Session gives its reasons only through say, so the last line said becomes the error. Each
    // failing path in start and apply must therefore end with a line fit to be shown alone. The
    // string is declared before the session because the callback holds a reference to it.
    std::string said;
    Session session(*link, options, [&said, &log](const std::string& line) {
        said = line;
        log(line);
    }, log);
    if (!session.start()) {
        *error = said;
        return false;
    }
    if (session.apply(wanted) != RECEIVER_DONE) {
        *error = said;
        return false;
    }
    *speed = session.speed();
    return true;
}

}  // namespace receiver
