// The parser chain linked as work start links it: sensor -> GPS fix -> satellite view.
#ifndef BENCH_CHAIN_H
#define BENCH_CHAIN_H

#include "board_request_queue.h"
#include "nqx_vdd_drf_parser.h"
#include "nqx_vdd_gps_parser.h"
#include "nqx_vdd_gsv_parser.h"

#include <cstdlib>
#include <cstring>
#include <string>

inline NQX_VDD_DRF_Parser* linked_chain()
{
    setenv("NQX_DEVICE_DIR", "/nonexistent", 1);  // antenna reports reach no board
    NQX_VDD_DRF_Parser* head = get_drf_parser();
    NQX_VDD_GPS_Parser* gps = get_gps_parser();
    gps->next_sentence_parser = get_gsv_parser();
    head->next_sentence_parser = gps;
    board_request_queue().start();
    return head;
}

// Both profiles over the same chain: the unit's (false) or the standard one.
inline void set_chain_profile(bool standard)
{
    get_drf_parser()->set_standard_profile(standard);
    get_gps_parser()->set_standard_profile(standard);
    get_gsv_parser()->set_standard_profile(standard);
}

// One line through the chain, copied into a writable buffer first.
inline int feed_line(NQX_VDD_Data_Parser* head, const std::string& line)
{
    char buffer[512];
    size_t n = line.size() < sizeof buffer ? line.size() : sizeof buffer;
    std::memcpy(buffer, line.data(), n);
    int32_t status;
    return head->parse(buffer, static_cast<uint32_t>(n), &status);
}

#endif
