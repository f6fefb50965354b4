// Feeds every line of the input through the parser chain (sensor, GPS fix,
// satellite view), each line in a buffer of exactly its own length so that any
// read or write beyond the line is caught. The first byte picks the settings.
// Every line is also split both ways, sixteen bytes and one character at a
// time, and the two must agree to the byte.
#include "chain.h"
#include "nqx_vdd_nmea_parser.h"
#include "vdd_config.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
void splits_agree(const uint8_t* text, size_t length)
{
    if (length < 8 || text[0] != '$')
        return;
    char* a = static_cast<char*>(std::malloc(length));
    char* b = static_cast<char*>(std::malloc(length));
    std::memcpy(a, text, length);
    std::memcpy(b, text, length);
    Field_Span spans_a[FIELD_SPAN_CAPACITY], spans_b[FIELD_SPAN_CAPACITY];
    int32_t status_a = -1, status_b = -1;
    int count_a = nmea_frame::split(a, static_cast<uint32_t>(length), spans_a, &status_a);
    int count_b = nmea_frame::split_bytewise(b, static_cast<uint32_t>(length), spans_b, &status_b);
    if (count_a != count_b || status_a != status_b || std::memcmp(a, b, length) != 0)
        std::abort();
    for (int i = 0; i < count_a; ++i)
        if (spans_a[i].offset != spans_b[i].offset || spans_a[i].length != spans_b[i].length)
            std::abort();
    std::free(a);
    std::free(b);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NQX_VDD_DRF_Parser* drf = linked_chain();
    if (size > 0) {
        vdd_config.USE_PULSE = data[0] & 1;
        vdd_config.USE_GSV_DATA = (data[0] >> 1) & 1;
    }
    size_t start = 0;
    while (start <= size) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + start, '\n', size - start));
        size_t length = end != nullptr ? static_cast<size_t>(end - (data + start)) : size - start;
        splits_agree(data + start, length);
        char* line = static_cast<char*>(std::malloc(length ? length : 1));
        std::memcpy(line, data + start, length);
        int32_t status = -1;
        int result = drf->parse(line, static_cast<uint32_t>(length), &status);
        if ((result != 0 && result != 1) || status < 0 || status > 2 || (result == 1 && status != 0))
            std::abort();
        std::free(line);
        if (end == nullptr)
            break;
        start += length + 1;
    }
    return 0;
}
