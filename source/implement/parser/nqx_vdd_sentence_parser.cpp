/*
 * Default behaviour of a chain link: calls go to the next parser, so a link overriding none of
 * them is transparent.
 */
#include "nqx_vdd_sentence_parser.h"

bool NQX_VDD_Sentence_Parser::is_time_out()
{
    return next_sentence_parser != nullptr && next_sentence_parser->is_time_out();
}

void NQX_VDD_Sentence_Parser::clear_time_stamps()
{
    if (next_sentence_parser != nullptr)
        next_sentence_parser->clear_time_stamps();
}

NQX_VDD_Sentence_Parser::~NQX_VDD_Sentence_Parser() = default;

int NQX_VDD_Sentence_Parser::parse_sentence(char* line, const Field_Span* spans, int field_count,
                                            int32_t* status)
{
    // The chain's end answers 1 and leaves status as the caller set it.
    if (next_sentence_parser == nullptr)
        return 1;
    return next_sentence_parser->parse_sentence(line, spans, field_count, status);
}
