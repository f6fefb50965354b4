// The GPS fix parser in the standard profile: one row a sentence type, any
// talker; the epoch assembler and the sky do the work.
#include "nqx_vdd_gps_parser.h"
#include "vdd_config.h"

namespace {

// A row's handler: the assembler's member for its sentence type.
template <int (Epoch_Assembler::*Handler)(const char*, Fields, int)>
int standard_row(NQX_VDD_Sentence_Parser* parser, char* line, Fields spans, int field_count, bool* complete)
{
    *complete = false;
    return (static_cast<NQX_VDD_GPS_Parser*>(parser)->epochs().*Handler)(line, spans, field_count);
}

int txt_row(NQX_VDD_Sentence_Parser* parser, char* line, Fields spans, int field_count, bool* complete)
{
    *complete = false;
    return static_cast<NQX_VDD_GPS_Parser*>(parser)->handle_txt(line, spans, field_count, complete);
}

}  // namespace

// The most frequent first: the lookup walks the rows in order.
const Sentence_Entry NQX_VDD_GPS_Parser::standard_table_entries[10] = {
    // name, handler, completion bit, watched, in both profiles, least fields
    {"GSV", standard_row<&Epoch_Assembler::gsv>, 0, false, false, 4},
    {"GSA", standard_row<&Epoch_Assembler::gsa>, 0, false, false, 18},
    {"GGA", standard_row<&Epoch_Assembler::gga>, 0, false, false, 10},
    // RMC alone makes a fix: its silence is what the watchdog watches.
    {"RMC", standard_row<&Epoch_Assembler::rmc>, 0, true, false, 10},
    {"VTG", standard_row<&Epoch_Assembler::vtg>, 0, false, false, 5},
    {"GLL", standard_row<&Epoch_Assembler::gll>, 0, false, false, 7},
    {"GST", standard_row<&Epoch_Assembler::gst>, 0, false, false, 9},
    {"GNS", standard_row<&Epoch_Assembler::gns>, 0, false, false, 11},
    {"ZDA", standard_row<&Epoch_Assembler::zda>, 0, false, false, 5},
    {"TXT", txt_row, 0, false, false, 5},
};

void NQX_VDD_GPS_Parser::reset_standard()
{
    epochs_.reset();
    sky_.reset();
    full_fixes.clear();
    time_.reset();
}

void NQX_VDD_GPS_Parser::line_arrived(const NQX_OS::Time_Stamp& stamp)
{
    epochs_.line_arrived(stamp);
    NQX_VDD_NMEA_Parser::line_arrived(stamp);
}

void NQX_VDD_GPS_Parser::pps_edge(const NQX_OS::Time_Stamp& edge)
{
    time_.pps_edge(edge);
    NQX_VDD_NMEA_Parser::pps_edge(edge);
}

void NQX_VDD_GPS_Parser::epoch_fix(GPS_Full_Fix& full, GPS_Fix_Record& record, const NQX_OS::Time_Stamp& arrival)
{
    int32_t antenna = antenna_status.load(std::memory_order_relaxed);
    shift_time(&record, vdd_config.TIME_ZONE_MINUTES);
    record.antenna_status = antenna;
    full.antenna_status = antenna;
    full_fixes.publish(full);
    publish(record);
    time_.epoch(full, arrival);
}

void NQX_VDD_GPS_Parser::end_of_input()
{
    if (standard_profile())
        epochs_.end_of_input();
    NQX_VDD_NMEA_Parser::end_of_input();
}
