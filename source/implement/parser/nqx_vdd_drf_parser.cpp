#include "nqx_vdd_drf_parser.h"

#include "nmea_text.h"
#include "shared_instance.h"
#include "vdd_config.h"

namespace {
constexpr Sentence_Entry drf_rows[] = {
    {.name = "GPDRF",
     .handler = bind_handler<NQX_VDD_DRF_Parser, &NQX_VDD_DRF_Parser::handle_drf>,
     .completion_bit = 1,
     .watched = true,
     .in_both_profiles = true,
     .min_fields = 6},
};
static_assert(routable_table(drf_rows, false));
}  // namespace

NQX_VDD_DRF_Parser::NQX_VDD_DRF_Parser() : NQX_VDD_NMEA_Parser(drf_rows, 1, nullptr) {}

int NQX_VDD_DRF_Parser::handle_drf(char* line, Fields spans, int, bool*)
{
    auto integer = [&](int index) { return nmea_text::leading_integer(line + spans[index].offset); };
    Sensor_Record& r = current_record;
    r.value_1 = static_cast<uint16_t>(integer(1));
    if (vdd_config.USE_PULSE == 1) {
        // A negative count reads as its 32-bit unsigned pattern.
        uint32_t pulses = static_cast<uint32_t>(integer(2));
        double y = pulses * 104760.0;
        y = y * 0.01;
        double t = pulse_remainder_ + y;
        r.value_2 = nmea_text::trunc_to_u32(t);
        // A value beyond 32 bits saturates; its fraction is not carried.
        pulse_remainder_ = t < 4294967296.0 ? t - r.value_2 : 0.0;
    } else {
        r.value_2 = nmea_text::trunc_to_u32(nmea_text::leading_number(line + spans[2].offset) * 100.0);
    }
    r.value_3 = static_cast<uint8_t>(integer(3));
    r.value_4 = static_cast<int16_t>(integer(4));
    r.value_5 = static_cast<uint8_t>(integer(5));
    return 1;
}

NQX_VDD_DRF_Parser* get_drf_parser()
{
    return Shared_Instance<NQX_VDD_DRF_Parser, Parser_Factory<NQX_VDD_DRF_Parser>>::get();
}
