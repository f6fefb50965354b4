// The page's own files and the charting library, built into the program so
// that a report needs nothing at run time.
#ifndef REPORT_ASSETS_H
#define REPORT_ASSETS_H

#include <string>

namespace report {

enum class Report_Asset { page, style, script, chart_js };
std::string report_asset(Report_Asset which);

}  // namespace report

#endif
