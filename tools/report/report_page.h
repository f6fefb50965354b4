// One self-contained HTML page of a run: the page's own markup, styles and
// script and the charting library, inlined, with the run's figures and the
// points its charts draw as JSON.
#ifndef REPORT_PAGE_H
#define REPORT_PAGE_H

#include "nqx_vdd.h"
#include "run_figures.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace report {

// What the driver counted over the run.
struct Driver_Counts {
    NQX_VDD_Counters lines{};
    NQX_VDD_Sentence_Counts sentences{};
    uint64_t overwritten = 0;  // fixes the reader missed
    uint64_t frames_ubx = 0;   // binary frames received whole
    uint64_t frames_rtcm3 = 0;
};

struct Page_Source {
    std::string title;     // the log's name, or the port
    std::string profile;   // "standard" or "unit"
    std::string firmware;  // as the receiver reported it; may be empty
};

// Points drawn per chart at most: a long run is thinned for drawing, never
// for its figures.
constexpr size_t DRAWN_POINTS = 3000;
// A long run's time charts also carry this much finer a view, drawn when
// the reader zooms in (every epoch of a run up to this long).
constexpr size_t DETAIL_POINTS = 10000;

// with_detail: a long run's time charts carry their finer view for zooming
// in (a page drawn afresh each second has no use for it).
nlohmann::ordered_json page_data(const Run_Log& run, const Figures& figures, const Driver_Counts& counts,
                                 const Page_Source& source, bool with_detail = true);
// A second run beside the first (run, figures): its summary, its spread by
// class of fix, its track around the first run's mean, how far apart the two
// lay at the same instants, and its signals, under "compare".
void add_comparison(nlohmann::ordered_json& data, const Run_Log& run, const Figures& figures, const Run_Log& other,
                    const Figures& other_figures, const Driver_Counts& other_counts, const Page_Source& other_source);
// Text made safe inside HTML or XML markup and its quoted attributes.
std::string markup_escaped(const std::string& text);
// The whole page around the data.
std::string page_html(const nlohmann::ordered_json& data);
// The same page following a receiver served now: devices by name, the one
// shown, and where its updates come from (server-sent events of page data).
std::string live_page_html(const std::vector<std::string>& devices, size_t device, const std::string& events);
// The summary as a few lines of text, for the terminal.
std::string summary_text(const Figures& figures, const Driver_Counts& counts);

}  // namespace report

#endif
