// nqx-vdd report: a page of a replayed log or of a live run.
#ifndef REPORT_COMMAND_H
#define REPORT_COMMAND_H

#include "host_run.h"

int report_command(const Options& o);

#endif
