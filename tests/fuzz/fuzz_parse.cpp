// Feeds every line of the input through the parser chain (sensor, GPS fix,
// satellite view), each line in a buffer of exactly its own length so that any
// read or write beyond the line is caught: cut at LF, or in the player's pieces
// with their CR LF. Every line is also split both ways, sixteen bytes and one
// character at a time, and the two must agree to the byte.
#include "chain.h"
#include "nqx_vdd_nmea_parser.h"
#include "parse_contract.h"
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
    Field_Ends ends_a, ends_b;
    int32_t status_a = -1, status_b = -1;
    int count_a = nmea_frame::split(a, static_cast<uint32_t>(length), &ends_a, &status_a);
    int count_b = nmea_frame::split_bytewise(b, static_cast<uint32_t>(length), &ends_b, &status_b);
    if (count_a != count_b || status_a != status_b || std::memcmp(a, b, length) != 0)
        std::abort();
    for (int i = 0; i <= count_a; ++i)
        if (ends_a.at[i] != ends_b.at[i])
            std::abort();
    std::free(a);
    std::free(b);
}

// One line to the head of the chain in a buffer of exactly its length (and the
// NUL a data source adds), then the results checked against their contract.
void parse_line(NQX_VDD_DRF_Parser* drf, const uint8_t* text, size_t length, bool terminated)
{
    splits_agree(text, length);
    char* line = static_cast<char*>(std::malloc(length + (terminated ? 1 : 0) + (length == 0)));
    std::memcpy(line, text, length);
    if (terminated)
        line[length] = '\0';
    int32_t status = -1;
    int result = drf->parse(line, static_cast<uint32_t>(length), &status);
    if (!answer_keeps_contract(result, status))
        std::abort();
    std::free(line);
}

// The player's reads: fgets into 512 bytes, so pieces of at most 511 characters
// that keep their LF (and CR), handed over with the length strlen gives.
void feed_as_player(NQX_VDD_DRF_Parser* drf, const uint8_t* data, size_t size)
{
    constexpr size_t PIECE = 511;
    size_t start = 0;
    while (start < size) {
        size_t limit = size - start < PIECE ? size - start : PIECE;
        const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(data + start, '\n', limit));
        size_t piece = lf != nullptr ? static_cast<size_t>(lf - (data + start)) + 1 : limit;
        const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data + start, '\0', piece));
        parse_line(drf, data + start, nul != nullptr ? static_cast<size_t>(nul - (data + start)) : piece, true);
        start += piece;
    }
}

// Lines cut at LF, without it, unterminated: the strictest view of the bytes.
void feed_split_at_lf(NQX_VDD_DRF_Parser* drf, const uint8_t* data, size_t size)
{
    size_t start = 0;
    while (start <= size) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + start, '\n', size - start));
        size_t length = end != nullptr ? static_cast<size_t>(end - (data + start)) : size - start;
        parse_line(drf, data + start, length, false);
        if (end == nullptr)
            break;
        start += length + 1;
    }
}
}  // namespace

// The first byte picks the settings, the profile and how lines are cut; the serial
// receiver's cutting has a target of its own (fuzz_line_assembler).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NQX_VDD_DRF_Parser* drf = linked_chain();
    if (size == 0)
        return 0;
    vdd_config.USE_PULSE = data[0] & 1;
    vdd_config.USE_GSV_DATA = (data[0] >> 1) & 1;
    bool as_player = (data[0] >> 2) & 1;
    // Both profiles: the unit's, and standard NMEA in any time zone.
    set_chain_profile((data[0] >> 3) & 1);
    vdd_config.TIME_ZONE_MINUTES = static_cast<int32_t>(data[0] >> 4) * 104 - 720;
    ++data;
    --size;
    if (as_player)
        feed_as_player(drf, data, size);
    else
        feed_split_at_lf(drf, data, size);
    return 0;
}
