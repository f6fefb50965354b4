// Feeds every line of the input through the parser chain, each in a buffer of
// exactly its own length so that any read or write beyond the line is caught.
#include "nqx_vdd_nmea_parser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Fuzz_Record {
    uint32_t bytes;
};

class Fuzz_Parser : public NQX_VDD_NMEA_Parser<Fuzz_Record, 4> {
public:
    Fuzz_Parser() : NQX_VDD_NMEA_Parser(table, 2, 3, nullptr) {}
    // Touches every field the way handlers do.
    int handle(char* line, const Field_Span* spans, int field_count, bool*)
    {
        for (int i = 0; i < field_count; ++i)
            current_record.bytes += static_cast<uint32_t>(std::strlen(line + spans[i].offset)) +
                                    static_cast<uint32_t>(spans[i].length);
        return field_count > 3;
    }
    static Sentence_Entry table[];
};

Sentence_Entry Fuzz_Parser::table[] = {
    {"GPGGA", bind_handler<Fuzz_Parser, &Fuzz_Parser::handle>, 1, 0, true},
    {"GPRMC", bind_handler<Fuzz_Parser, &Fuzz_Parser::handle>, 2, 0, true},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fuzz_Parser parser;
    size_t start = 0;
    while (start <= size) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + start, '\n', size - start));
        size_t length = end != nullptr ? static_cast<size_t>(end - (data + start)) : size - start;
        char* line = static_cast<char*>(std::malloc(length ? length : 1));
        std::memcpy(line, data + start, length);
        int32_t status = -1;
        int result = parser.parse(line, static_cast<uint32_t>(length), &status);
        if ((result != 0 && result != 1) || status < 0 || status > 2)
            std::abort();
        std::free(line);
        if (end == nullptr)
            break;
        start += length + 1;
    }
    return 0;
}
