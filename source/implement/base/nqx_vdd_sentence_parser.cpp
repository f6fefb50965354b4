#include "nqx_vdd_sentence_parser.h"

bool NQX_VDD_Sentence_Parser::is_time_out()
{
    NQX_VDD_Sentence_Parser* next = next_sentence_parser.load(std::memory_order_acquire);
    return next != nullptr && next->is_time_out();
}

void NQX_VDD_Sentence_Parser::clear_time_stamps()
{
    if (NQX_VDD_Sentence_Parser* next = next_sentence_parser.load(std::memory_order_acquire))
        next->clear_time_stamps();
}

NQX_VDD_Sentence_Parser::~NQX_VDD_Sentence_Parser() = default;

bool NQX_VDD_Sentence_Parser::add_routes(Sentence_Router&)
{
    return false;
}

int NQX_VDD_Sentence_Parser::parse_sentence(char* line, Fields spans, int field_count,
                                            int32_t* status)
{
    NQX_VDD_Sentence_Parser* next = next_sentence_parser.load(std::memory_order_acquire);
    if (next == nullptr)
        return 1;
    return next->parse_sentence(line, spans, field_count, status);
}

void NQX_VDD_Sentence_Parser::line_arrived(const NQX_OS::Time_Stamp& stamp)
{
    if (NQX_VDD_Sentence_Parser* after = next_sentence_parser.load(std::memory_order_acquire))
        after->line_arrived(stamp);
}

bool NQX_VDD_Sentence_Parser::frame_arrived(int kind, const uint8_t* frame, uint32_t length)
{
    if (NQX_VDD_Sentence_Parser* after = next_sentence_parser.load(std::memory_order_acquire))
        return after->frame_arrived(kind, frame, length);
    return true;
}

void NQX_VDD_Sentence_Parser::pps_edge(const NQX_OS::Time_Stamp& edge)
{
    if (NQX_VDD_Sentence_Parser* after = next_sentence_parser.load(std::memory_order_acquire))
        after->pps_edge(edge);
}

void NQX_VDD_Sentence_Parser::end_of_input()
{
    if (NQX_VDD_Sentence_Parser* after = next_sentence_parser.load(std::memory_order_acquire))
        after->end_of_input();
}
