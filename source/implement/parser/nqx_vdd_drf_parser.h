// GPDRF sensor sentences into sensor records; the head of the parser chain.
#ifndef NQX_VDD_DRF_PARSER_H
#define NQX_VDD_DRF_PARSER_H

#include "nqx_vdd.h"
#include "nqx_vdd_nmea_parser.h"

class NQX_VDD_DRF_Parser : public NQX_VDD_NMEA_Parser<Sensor_Record, 600> {
public:
    NQX_VDD_DRF_Parser();

    int handle_drf(char* line, Fields spans, int field_count, bool* complete);
    // Pulses scaled so far that have not been delivered yet (0 to under 1),
    // kept for the parser's life (the process's).
    double pulse_remainder() const { return pulse_remainder_; }

private:
    double pulse_remainder_ = 0.0;
};

NQX_VDD_DRF_Parser* get_drf_parser();

#endif
