#include "nqx_vdd_nmea_parser.h"

namespace nmea_frame {

namespace {
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
}

int split(char* line, uint32_t length, Field_Span* spans, int32_t* status)
{
    spans[0].offset = 1;
    int field_count = 1;
    unsigned char checksum = 0;
    for (uint32_t i = 1; i < length; ++i) {
        char c = line[i];
        if (c == ',') {
            checksum ^= static_cast<unsigned char>(c);
            spans[field_count - 1].length = static_cast<int32_t>(i) - spans[field_count - 1].offset;
            spans[field_count].offset = static_cast<int32_t>(i) + 1;
            line[i] = '\0';
            if (++field_count == FIELD_SPAN_COUNT) {
                *status = PARSE_STATUS_BAD_FRAME;
                return 0;
            }
        } else if (c == '*') {
            spans[field_count - 1].length = static_cast<int32_t>(i) - spans[field_count - 1].offset;
            line[i] = '\0';
            if (i >= length - 2 || line[i + 1] != HEX_DIGITS[checksum >> 4] ||
                line[i + 2] != HEX_DIGITS[checksum & 0x0F]) {
                *status = PARSE_STATUS_BAD_FRAME;
                return 0;
            }
            return field_count;
        } else {
            checksum ^= static_cast<unsigned char>(c);
        }
    }
    *status = PARSE_STATUS_BAD_FRAME;
    return 0;
}

Sentence_Entry* find(Sentence_Entry* table, int count, const char* name)
{
    Sentence_Entry* first = table;
    int n = count;
    while (n > 0) {
        int half = n / 2;
        Sentence_Entry* middle = first + half;
        if (std::strcmp(middle->name, name) < 0) {
            first = middle + 1;
            n = n - half - 1;
        } else {
            n = half;
        }
    }
    if (first != table + count && std::strcmp(first->name, name) == 0)
        return first;
    return nullptr;
}

bool any_silent(const Sentence_Entry* table, int count, uint32_t now)
{
    for (int i = 0; i < count; ++i) {
        const Sentence_Entry& e = table[i];
        if (e.watched && e.last_seen_tick != 0 && now - e.last_seen_tick > SENTENCE_SILENCE_LIMIT_MS)
            return true;
    }
    return false;
}

void clear_ticks(Sentence_Entry* table, int count)
{
    for (int i = 0; i < count; ++i)
        table[i].last_seen_tick = 0;
}

}  // namespace nmea_frame
