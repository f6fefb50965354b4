// What a chain's answer to one line may be: 1 with the line taken, ignored or
// passed on (no sentence in it), or 0 with the reason it was refused.
#ifndef PARSE_CONTRACT_H
#define PARSE_CONTRACT_H

#include "nqx_vdd_data_parser.h"

#include <cstdint>

inline bool answer_keeps_contract(int result, int32_t status)
{
    if (result == 1)
        return status == PARSE_STATUS_OK || status == PARSE_STATUS_NOT_SENTENCE;
    if (result == 0)
        return status == PARSE_STATUS_BAD_FRAME || status == PARSE_STATUS_REJECTED ||
               status == PARSE_STATUS_BAD_CHECKSUM;
    return false;
}

#endif
