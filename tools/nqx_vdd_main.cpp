// nqx-vdd: loads the driver module as a navigation application does and shows
// what it delivers, serves it to gpsd clients, or reports on a run.
#include "board_simulator.h"
#include "commands.h"
#include "ntrip/ntrip_source.h"
#include "options.h"
#include "report/report_command.h"

#include <signal.h>

namespace {

void on_signal(int)
{
    request_stop();
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = parse_options(argc, argv);
    // The caster's password, once read, is no longer shown by ps.
    hide_ntrip_passwords(argc, argv);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (o.command == "board")
        return run_board_simulator(stop_requested, o.seconds, o.json);
    if (o.command == "replay")
        return replay_command(o);
    if (o.command == "serve")
        return serve_command(o);
    if (o.command == "report")
        return report_command(o);
    if (o.command == "time")
        return time_command(o);
    if (o.command == "receiver")
        return receiver_command(o);
    if (o.command == "ntrip")
        return ntrip_command(o);
    return live_command(o, o.command == "capture");
}
