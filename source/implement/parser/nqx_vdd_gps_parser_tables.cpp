// The GPS parser's sentences, one row each: the unit's exact names, and the
// standard profile's sentence types from any talker. A row added here is
// dispatched; a table too long or a name the router cannot take fails to build.
#include "nqx_vdd_gps_parser.h"

namespace {

// A standard row's handler: the assembler's member for its sentence type.
template <int (Epoch_Assembler::*Handler)(const char*, Fields, int)>
int standard_row(NQX_VDD_Sentence_Parser* parser, char* line, Fields spans, int field_count, bool* complete)
{
    *complete = false;
    return (static_cast<NQX_VDD_GPS_Parser*>(parser)->epochs().*Handler)(line, spans, field_count);
}

template <int (NQX_VDD_GPS_Parser::*Handler)(char*, Fields, int, bool*)>
constexpr Sentence_Handler unit_row = bind_handler<NQX_VDD_GPS_Parser, Handler>;

int txt_row(NQX_VDD_Sentence_Parser* parser, char* line, Fields spans, int field_count, bool* complete)
{
    *complete = false;
    return static_cast<NQX_VDD_GPS_Parser*>(parser)->handle_txt(line, spans, field_count, complete);
}

// GGA, GSA and RMC complete the unit's record (bits 1, 2 and 4).
constexpr uint32_t UNIT_RECORD_BITS = 7;

constexpr Sentence_Entry unit_rows[] = {
    {.name = "GPGGA", .handler = unit_row<&NQX_VDD_GPS_Parser::handle_gga>, .completion_bit = 1, .watched = true,
     .min_fields = 10},
    {.name = "GPGSA", .handler = unit_row<&NQX_VDD_GPS_Parser::handle_gsa>, .completion_bit = 2, .watched = true,
     .min_fields = 18},
    {.name = "GPRMC", .handler = unit_row<&NQX_VDD_GPS_Parser::handle_rmc>, .completion_bit = 4, .watched = true,
     .min_fields = 10},
    {.name = "GPSFW", .handler = unit_row<&NQX_VDD_GPS_Parser::handle_sfw>, .completion_bit = 0, .watched = false,
     .in_both_profiles = true, .min_fields = 2},
    {.name = "GPTXT", .handler = unit_row<&NQX_VDD_GPS_Parser::handle_txt>, .completion_bit = 0, .watched = false,
     .min_fields = 5},
};
static_assert(routable_table(unit_rows, false));

// The most frequent first: a search walks the rows in order.
constexpr Sentence_Entry standard_rows[] = {
    {.name = "GSV", .handler = standard_row<&Epoch_Assembler::gsv>, .completion_bit = 0, .watched = false,
     .min_fields = 4},
    {.name = "GSA", .handler = standard_row<&Epoch_Assembler::gsa>, .completion_bit = 0, .watched = false,
     .min_fields = 18},
    {.name = "GGA", .handler = standard_row<&Epoch_Assembler::gga>, .completion_bit = 0, .watched = false,
     .min_fields = 10},
    // RMC alone makes a fix: its silence is what the watchdog watches.
    {.name = "RMC", .handler = standard_row<&Epoch_Assembler::rmc>, .completion_bit = 0, .watched = true,
     .min_fields = 10},
    {.name = "VTG", .handler = standard_row<&Epoch_Assembler::vtg>, .completion_bit = 0, .watched = false,
     .min_fields = 5},
    {.name = "GLL", .handler = standard_row<&Epoch_Assembler::gll>, .completion_bit = 0, .watched = false,
     .min_fields = 7},
    {.name = "GST", .handler = standard_row<&Epoch_Assembler::gst>, .completion_bit = 0, .watched = false,
     .min_fields = 9},
    {.name = "GNS", .handler = standard_row<&Epoch_Assembler::gns>, .completion_bit = 0, .watched = false,
     .min_fields = 11},
    {.name = "ZDA", .handler = standard_row<&Epoch_Assembler::zda>, .completion_bit = 0, .watched = false,
     .min_fields = 5},
    {.name = "TXT", .handler = txt_row, .completion_bit = 0, .watched = false, .min_fields = 5},
    {.name = "GBS", .handler = standard_row<&Epoch_Assembler::gbs>, .completion_bit = 0, .watched = false,
     .min_fields = 9},
    // A vendor's sentence, by its whole name.
    {.name = "PUBX", .handler = standard_row<&Epoch_Assembler::pubx>, .completion_bit = 0, .watched = false,
     .min_fields = 2},
};
static_assert(routable_table(standard_rows, true));

template <void (Epoch_Assembler::*Handler)(const uint8_t*, uint32_t)>
void ubx_row(NQX_VDD_GPS_Parser* parser, const uint8_t* payload, uint32_t length)
{
    (parser->epochs().*Handler)(payload, length);
}

void nav_sat_row(NQX_VDD_GPS_Parser* parser, const uint8_t* payload, uint32_t length)
{
    parser->sky().nav_sat(payload, length);
}

// What a receiver says in UBX beside its sentences and NMEA cannot.
constexpr Ubx_Entry ubx_rows[] = {
    // NAV-PVT: its own accuracy estimates (hAcc, vAcc).
    {.message_class = 0x01, .message_id = 0x07, .min_payload = 92, .handler = ubx_row<&Epoch_Assembler::nav_pvt>},
    // NAV-SAT: each satellite's health and signal quality.
    {.message_class = 0x01, .message_id = 0x35, .min_payload = 8, .handler = nav_sat_row},
};

}  // namespace

void NQX_VDD_GPS_Parser::frame_arrived(int kind, const uint8_t* frame, uint32_t length)
{
    if (kind == GPS_SENTENCE_UBX && standard_profile()) {
        uint32_t payload = length - 8;  // a whole frame: sync, class, id, length, payload, checksum
        for (const Ubx_Entry& row : ubx_rows)
            if (frame[2] == row.message_class && frame[3] == row.message_id && payload >= row.min_payload)
                row.handler(this, frame + 6, payload);
    }
    NQX_VDD_NMEA_Parser::frame_arrived(kind, frame, length);
}

NQX_VDD_GPS_Parser::NQX_VDD_GPS_Parser()
    : NQX_VDD_NMEA_Parser(unit_rows, UNIT_RECORD_BITS, &NQX_VDD_GPS_Parser::finish_fix_record)
{
    set_standard_table(standard_rows);
}
