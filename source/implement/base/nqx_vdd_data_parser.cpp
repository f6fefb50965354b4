#include "nqx_vdd_data_parser.h"

int NQX_VDD_Data_Parser::parse(char* line, uint32_t length, int32_t* status)
{
    if (next == nullptr)
        return 1;
    return next->parse(line, length, status);
}

bool NQX_VDD_Data_Parser::is_time_out()
{
    return next != nullptr && next->is_time_out();
}

void NQX_VDD_Data_Parser::clear_time_stamps()
{
    if (next != nullptr)
        next->clear_time_stamps();
}

NQX_VDD_Data_Parser::~NQX_VDD_Data_Parser() = default;
