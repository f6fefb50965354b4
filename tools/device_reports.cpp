/*
 * Turns an epoch's reports into client lines, sorted by class.
 */
#include "device_reports.h"

Epoch_Lines epoch_lines(std::initializer_list<const gpsd::Json*> reports, const gpsd::Json* integrity_tpv,
                        const gpsd::Json* integrity)
{
    Epoch_Lines lines;
    for (const gpsd::Json* report : reports) {
        if (report == nullptr || report->is_null())
            continue;
        const gpsd::Json& kind = (*report)["class"];
        std::string* to = kind == "TPV" ? &lines.tpv : kind == "SKY" ? &lines.sky : kind == "GST" ? &lines.gst : nullptr;
        // The first report of a class keeps its field; a second goes to other, so tpv, sky and gst
        // hold one line at most.
        if (to == nullptr || !to->empty())
            to = &lines.other;
        *to += gpsd::line(*report, "\r\n");
    }
    // Without integrity, integrity_tpv is ignored too.
    if (integrity != nullptr) {
        if (integrity_tpv != nullptr)
            lines.integrity_tpv = gpsd::line(*integrity_tpv, "\r\n");
        lines.integrity = gpsd::line(*integrity, "\r\n");
    }
    return lines;
}
