// The GPS parser's sentences, one row each: the unit's exact names, and the
// standard profile's sentence types from any talker. A row added here is
// dispatched; a table too long or a name the router cannot take fails to build.
#include "nqx_vdd_gps_parser.h"
#include "standard_sentences.h"
#include "ubx_integrity.h"
#include "ubx_navigation.h"
#include "ubx_time.h"

#include <iterator>
#include <utility>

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

// The assembler's sentence types, each a row, then TXT (the parser's own).
template <size_t I>
constexpr Sentence_Entry standard_row_of()
{
    constexpr const Standard_Sentence& row = STANDARD_SENTENCES[I];
    return {.name = row.name, .handler = standard_row<row.handler>, .completion_bit = 0, .watched = row.watched,
            .min_fields = row.min_fields};
}

struct Standard_Rows {
    Sentence_Entry rows[std::size(STANDARD_SENTENCES) + 1];
};

template <size_t... I>
constexpr Standard_Rows standard_rows_of(std::index_sequence<I...>)
{
    return {{standard_row_of<I>()...,
             {.name = "TXT", .handler = txt_row, .completion_bit = 0, .watched = false, .min_fields = 5}}};
}

constexpr Standard_Rows standard_table = standard_rows_of(std::make_index_sequence<std::size(STANDARD_SENTENCES)>{});
constexpr const auto& standard_rows = standard_table.rows;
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

template <class Message>
void leap_row(NQX_VDD_GPS_Parser* parser, const uint8_t* payload, uint32_t)
{
    ubx_time::Leap_Report r = Message::read(payload);
    parser->time().receiver_leap(r.known, r.current, r.event_known, r.change, r.seconds_to_event);
}

void mon_hw_row(NQX_VDD_GPS_Parser* parser, const uint8_t* payload, uint32_t)
{
    ubx_integrity::Rf_Block block = ubx_integrity::Mon_Hw::read(payload);
    parser->integrity().rf_blocks(&block, 1);
}

void mon_rf_row(NQX_VDD_GPS_Parser* parser, const uint8_t* payload, uint32_t length)
{
    using ubx_integrity::Mon_Rf;
    constexpr int MOST = 8;
    ubx_integrity::Rf_Block blocks[MOST];
    int n = Mon_Rf::blocks(payload, length);
    n = n < MOST ? n : MOST;
    for (int i = 0; i < n; ++i)
        blocks[i] = Mon_Rf::read(payload, length, i);
    parser->integrity().rf_blocks(blocks, n);
}

void nav_status_row(NQX_VDD_GPS_Parser* parser, const uint8_t* payload, uint32_t)
{
    parser->integrity().receiver_spoofing(ubx_integrity::Nav_Status::spoofing_state(payload));
}

void nav_sig_row(NQX_VDD_GPS_Parser* parser, const uint8_t* payload, uint32_t length)
{
    parser->receiver_signals(payload, length);
}

void sec_sig_row(NQX_VDD_GPS_Parser* parser, const uint8_t* payload, uint32_t)
{
    using ubx_integrity::Sec_Sig;
    // Later versions lay the verdicts out otherwise.
    if (payload[Sec_Sig::VERSION] == 1)
        parser->integrity().receiver_verdicts(Sec_Sig::jamming_state(payload), Sec_Sig::spoofing_state(payload));
}

// A message's row from its layout: class, id and least length written once.
template <class Message>
constexpr Ubx_Entry layout_entry(void (*handler)(NQX_VDD_GPS_Parser*, const uint8_t*, uint32_t))
{
    return {.message_class = Message::CLASS, .message_id = Message::ID, .min_payload = Message::LENGTH,
            .handler = handler};
}

// What a receiver says in UBX beside its sentences and NMEA cannot.
constexpr Ubx_Entry ubx_rows[] = {
    // NAV-TIMELS and NAV-TIMEGPS: leap seconds, and the next one announced.
    layout_entry<ubx_time::Nav_Timels>(leap_row<ubx_time::Nav_Timels>),
    layout_entry<ubx_time::Nav_Timegps>(leap_row<ubx_time::Nav_Timegps>),
    // NAV-PVT: its own accuracy estimates (hAcc, vAcc).
    layout_entry<ubx_navigation::Nav_Pvt>(ubx_row<&Epoch_Assembler::nav_pvt>),
    // NAV-SAT: each satellite's health and signal quality.
    layout_entry<ubx_navigation::Nav_Sat>(nav_sat_row),
    // MON-HW, MON-RF, NAV-STATUS, SEC-SIG: jamming, spoofing, the antenna.
    layout_entry<ubx_integrity::Mon_Hw>(mon_hw_row),
    layout_entry<ubx_integrity::Mon_Rf>(mon_rf_row),
    layout_entry<ubx_integrity::Nav_Status>(nav_status_row),
    layout_entry<ubx_integrity::Sec_Sig>(sec_sig_row),
    // NAV-SIG: each signal's C/N0, for the integrity rules when no GSV comes.
    layout_entry<ubx_integrity::Nav_Sig>(nav_sig_row),
};

// Each message one row, with a length to check: two rows of one message would
// read it twice, a row of length 0 reads past a short payload.
template <size_t N>
constexpr bool well_formed(const Ubx_Entry (&rows)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (rows[i].min_payload == 0)
            return false;
        for (size_t k = i + 1; k < N; ++k)
            if (rows[k].message_class == rows[i].message_class && rows[k].message_id == rows[i].message_id)
                return false;
    }
    return true;
}
static_assert(well_formed(ubx_rows), "a UBX message with two rows, or a row with no length");

}  // namespace

bool NQX_VDD_GPS_Parser::frame_arrived(int kind, const uint8_t* frame, uint32_t length)
{
    bool taken = true;
    if (kind == GPS_SENTENCE_UBX && standard_profile()) {
        uint32_t payload = length - 8;  // a whole frame: sync, class, id, length, payload, checksum
        for (const Ubx_Entry& row : ubx_rows) {
            if (frame[2] != row.message_class || frame[3] != row.message_id)
                continue;
            if (payload >= row.min_payload)
                row.handler(this, frame + 6, payload);
            else
                taken = false;
        }
    }
    return NQX_VDD_NMEA_Parser::frame_arrived(kind, frame, length) && taken;
}

NQX_VDD_GPS_Parser::NQX_VDD_GPS_Parser(NQX_VDD_GSV_Parser* (*gsv)())
    : NQX_VDD_NMEA_Parser(unit_rows, UNIT_RECORD_BITS, &NQX_VDD_GPS_Parser::finish_fix_record),
      gsv_(gsv)
{
    set_standard_table(standard_rows);
}
