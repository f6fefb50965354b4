// A run written out for other programs, from the same records the page is
// made of: GPX 1.1 and KML 2.2 tracks (a segment for each recorded stretch),
// and CSV with one row per epoch and every field the driver gave.
#ifndef REPORT_RUN_EXPORT_H
#define REPORT_RUN_EXPORT_H

#include "run_figures.h"
#include "run_log.h"

#include <string>

namespace report {

// The run's positions with a fix; each point's time when the run is dated.
std::string gpx_text(const Run_Log& run, const Figures& figures, const std::string& name);
std::string kml_text(const Run_Log& run, const Figures& figures, const std::string& name);
// Every epoch: the full fix's fields in the standard profile, the 40-byte
// record's in the unit's (the run must have kept them: Run_Log::keep_fixes).
// An empty cell is a value the receiver did not give.
std::string csv_text(const Run_Log& run, const Figures& figures);
// A text cell as RFC 4180 quotes it, kept from being read as a formula.
std::string csv_cell(const std::string& text);

}  // namespace report

#endif
