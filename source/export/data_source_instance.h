// The process's single data source.
#ifndef DATA_SOURCE_INSTANCE_H
#define DATA_SOURCE_INSTANCE_H

#include "nqx_vdd_data_source.h"

// The log-file player when USE_LOGFILE_PLAYING is 1 at creation, otherwise the
// serial data receiver; null when it cannot be created.
NQX_VDD_Data_Source* get_data_source();
// The data source if it exists; never creates it (its kind is fixed at creation).
NQX_VDD_Data_Source* peek_data_source();

// Before the parsers are destroyed: ends delivery into the chain (the source's
// thread is joined and it forgets the chain) and lets every reader out of the
// parsers' waits. True when no application thread is left inside a read.
bool end_work_for_unload();

#endif
