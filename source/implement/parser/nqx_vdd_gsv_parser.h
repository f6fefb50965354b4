// GPGSV sentences into the satellite view record, with the satellites used in
// the fix marked from the last GSA sentence.
#ifndef NQX_VDD_GSV_PARSER_H
#define NQX_VDD_GSV_PARSER_H

#include "constellation.h"
#include "nqx_vdd.h"
#include "nqx_vdd_nmea_parser.h"

constexpr int GSV_MAX_SATELLITES = 12;

class NQX_VDD_GSV_Parser : public NQX_VDD_NMEA_Parser<GSV_Record, 1> {
public:
    NQX_VDD_GSV_Parser();

    int handle_gsv(char* line, const Field_Span* spans, int field_count, bool* complete);
    // Copies length bytes (at most 12) to the start of used_prns.
    void set_used_satellites(const uint8_t* prns, int length);
    // The held record into out; 152 zero bytes when none is held and zero_if_empty
    // is set. False (out untouched) when none is held and zero_if_empty is clear.
    bool copy_satellite_record(GSV_Record* out, bool zero_if_empty);
    static void mark_used_satellites(NQX_VDD_NMEA_Parser* parser, GSV_Record* record);

    uint8_t used_prns[GSV_MAX_SATELLITES] = {};

    static Sentence_Entry sentence_table_entries[1];

    // ---- the standard profile: one sky from the GSV of every talker ----
    int handle_standard_gsv(char* line, const Field_Span* spans, int field_count, bool* complete);
    // The fix parser's epoch has ended with these satellites used: the sky
    // gathered since is published.
    void end_standard_epoch(const Prn_Set& used);

    static constexpr int SKY_CAPACITY = 96;
    struct Sky_Satellite {
        uint8_t prn;
        uint8_t elevation;
        uint16_t azimuth;
        uint8_t snr;
    };
    Sky_Satellite sky[SKY_CAPACITY] = {};
    int sky_count = 0;
    // Where each PRN stands in sky, plus one; 0 when it is not there.
    uint8_t sky_slot[256] = {};
    // Talker and signal of each GSV cycle begun since the last publication: a
    // second beginning repeats the cycle, and the newer one replaces it.
    uint32_t cycles[16] = {};
    int cycle_count = 0;
    Prn_Set last_used;
    // The fix parser has ended epochs: it, not the repeat of a cycle, says when
    // the sky is whole.
    bool epochs_ended = false;

    static Sentence_Entry standard_table_entries[1];

private:
    // The sky of the last whole epoch, made into a record when it is asked for.
    struct Held_Sky {
        Sky_Satellite satellites[SKY_CAPACITY];
        int count = 0;
        Prn_Set used;
        bool held = false;
    };
    static void make_view(const Held_Sky& from, GSV_Record* view);

    void publish_sky(const Prn_Set& used);
    void restart_sky();

    Held_Sky held_sky_;  // guarded by mutex
};

// The process's satellite view parser, created on first use; null when it cannot be.
NQX_VDD_GSV_Parser* get_gsv_parser();

#endif
