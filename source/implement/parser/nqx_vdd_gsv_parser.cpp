#include "nqx_vdd_gsv_parser.h"

#include "nmea_text.h"
#include "satellite_fields.h"
#include "shared_instance.h"

#include <cstring>

namespace {
constexpr Sentence_Entry gsv_rows[] = {
    {.name = "GPGSV",
     .handler = bind_handler<NQX_VDD_GSV_Parser, &NQX_VDD_GSV_Parser::handle_gsv>,
     .completion_bit = 1,
     .watched = false,
     .min_fields = 4},
};
static_assert(routable_table(gsv_rows, false));
}  // namespace

NQX_VDD_GSV_Parser::NQX_VDD_GSV_Parser()
    : NQX_VDD_NMEA_Parser(gsv_rows, 1, &NQX_VDD_GSV_Parser::mark_used_satellites)
{
}

namespace {
inline int64_t field_integer(const char* line, Fields spans, int index)
{
    return nmea_text::field_integer(line + spans[index].offset, spans[index].length);
}
}  // namespace

int NQX_VDD_GSV_Parser::handle_gsv(char* line, Fields spans, int field_count, bool* complete)
{
    *complete = false;
    GSV_Record& record = current_record;
    int64_t total = field_integer(line, spans, 1);
    int64_t number = field_integer(line, spans, 2);
    // A first sentence starts its cycle afresh: a cycle that lost its last
    // sentence is never joined to the next one.
    if (number == 1 && record.satellite_count != 0)
        std::memset(&record, 0, sizeof record);
    if (record.satellite_count >= GSV_MAX_SATELLITES) {
        // Twelve held: the rest of the cycle adds nothing, and its last
        // sentence publishes the twelve.
        *complete = number == total;
        return 1;
    }
    if (total < number)
        return 0;
    // Satellites beyond the twelfth of a cycle are dropped.
    int groups = (field_count - 4) / 4;
    int room = GSV_MAX_SATELLITES - record.satellite_count;
    if (groups > room)
        groups = room;
    GSV_Satellite* slot = record.satellites + record.satellite_count;
    Fields group = spans + 4;
    for (int k = 0; k < groups; ++k, ++slot, group += 4) {
        Satellite_Fields seen;
        read_satellite(line, group, &seen);
        slot->prn = static_cast<uint8_t>(seen.prn);
        slot->elevation = static_cast<uint8_t>(seen.elevation);
        slot->azimuth = static_cast<uint16_t>(seen.azimuth);
        slot->snr = static_cast<uint8_t>(seen.snr);
    }
    record.satellite_count += groups;
    if (number == total)
        *complete = true;
    return 1;
}

void NQX_VDD_GSV_Parser::mark_used_satellites(NQX_VDD_NMEA_Parser* parser, GSV_Record* record)
{
    const uint8_t* used = static_cast<NQX_VDD_GSV_Parser*>(parser)->used_prns;
    // One flag per PRN value: a satellite's test is one load, not twelve compares.
    alignas(16) uint8_t in_fix[256] = {};
    int used_count = 0;
    for (int i = 0; i < GSV_MAX_SATELLITES; ++i) {
        in_fix[used[i]] = 1;
        used_count += used[i] != 0;
    }
    record->used_count = used_count;
    int n = record->satellite_count < GSV_MAX_SATELLITES ? record->satellite_count : GSV_MAX_SATELLITES;
    for (int i = 0; i < n; ++i) {
        GSV_Satellite& s = record->satellites[i];
        if ((s.azimuth | s.elevation | s.snr) == 0)
            s.sat_status = 0;
        else if (in_fix[s.prn])
            s.sat_status = 3;
        else
            s.sat_status = s.snr != 0 ? 2 : 1;
    }
}

void NQX_VDD_GSV_Parser::set_used_satellites(const uint8_t* prns, int length)
{
    if (length > GSV_MAX_SATELLITES)
        length = GSV_MAX_SATELLITES;
    if (length > 0)
        std::memcpy(used_prns, prns, static_cast<size_t>(length));
}

bool NQX_VDD_GSV_Parser::copy_satellite_record(GSV_Record* out, bool zero_if_empty)
{
    if (queue_.peek(out))
        return true;
    if (zero_if_empty)
        std::memset(out, 0, sizeof *out);
    return zero_if_empty;
}

NQX_VDD_GSV_Parser* get_gsv_parser()
{
    return Shared_Instance<NQX_VDD_GSV_Parser, Parser_Factory<NQX_VDD_GSV_Parser>>::get();
}
