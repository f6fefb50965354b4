// The commands of nqx-vdd, one file each; each returns the exit code.
#ifndef COMMANDS_H
#define COMMANDS_H

#include "host_run.h"

int replay_command(const Options& o);
// live, or with capture the lines received written to o.out.
int live_command(const Options& o, bool capture);
int serve_command(const Options& o);
// serve live with --source: several sources, each read by a process of its own.
int serve_sources(const Options& o);
// serve live --give-up's exit: what the port sent was no receiver's.
constexpr int EXIT_NOT_A_RECEIVER = 3;
// time: each epoch's delay after the second it names, as the time service sees it.
int time_command(const Options& o);
// ntrip --sourcetable: a caster's mount points.
int ntrip_command(const Options& o);
// receiver: identify, show, or change the receiver's settings.
int receiver_command(const Options& o);

#endif
