// GPGSV sentences into the satellite view record, with the satellites used in
// the fix marked from the last GSA sentence.
#ifndef NQX_VDD_GSV_PARSER_H
#define NQX_VDD_GSV_PARSER_H

#include "nqx_vdd.h"
#include "nqx_vdd_nmea_parser.h"

constexpr int GSV_MAX_SATELLITES = 12;

class NQX_VDD_GSV_Parser : public NQX_VDD_NMEA_Parser<GSV_Record, 1> {
public:
    NQX_VDD_GSV_Parser();

    int handle_gsv(char* line, Fields spans, int field_count, bool* complete);
    // Copies length bytes (at most 12) to the start of used_prns.
    void set_used_satellites(const uint8_t* prns, int length);
    // The held record into out; 152 zero bytes when none is held and zero_if_empty
    // is set. False (out untouched) when none is held and zero_if_empty is clear.
    // (The standard profile's view is its sky's.)
    bool copy_satellite_record(GSV_Record* out, bool zero_if_empty);
    static void mark_used_satellites(NQX_VDD_NMEA_Parser* parser, GSV_Record* record);

    uint8_t used_prns[GSV_MAX_SATELLITES] = {};


};

// The process's satellite view parser, created on first use; null when it cannot be.
NQX_VDD_GSV_Parser* get_gsv_parser();

#endif
