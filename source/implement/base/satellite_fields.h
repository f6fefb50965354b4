// One satellite of a GSV sentence: its four fields (number, elevation,
// azimuth, SNR) read together. Nearly every receiver writes them as
// "dd,dd,ddd,dd" or "dd,dd,ddd," (no SNR); those two shapes are recognised
// from two words of the line and read without a loop, the rest field by field.
#ifndef SATELLITE_FIELDS_H
#define SATELLITE_FIELDS_H

#include "nmea_text.h"
#include "nqx_vdd_sentence_parser.h"

#include <cstdint>
#include <cstring>

struct Satellite_Fields {
    // nmea_text::field_integer of each field.
    int64_t prn, elevation, azimuth, snr;
    // Which fields are not empty: the bits below.
    unsigned present;
    static constexpr unsigned HAS_PRN = 1, HAS_ELEVATION = 2, HAS_AZIMUTH = 4, HAS_SNR = 8;
};

namespace satellite_fields_detail {

// The shapes below are written for words whose first byte is the line's first
// character; elsewhere every group is read field by field.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool LINE_ORDER_WORDS = true;
#else
constexpr bool LINE_ORDER_WORDS = false;
#endif

// All ones in each byte where the shape has a 'd' (byte k of a word read
// from the line is the character at k).
constexpr uint64_t digits_of(const char* shape)
{
    uint64_t word = 0;
    for (int k = 0; k < 8 && shape[k] != '\0'; ++k)
        if (shape[k] == 'd')
            word |= uint64_t{0xFF} << (8 * k);
    return word;
}

// True when each 'd' of the shape is a decimal digit; other characters are
// not looked at.
template <uint64_t DIGITS>
inline bool has_digits(uint64_t word)
{
    constexpr uint64_t high = DIGITS & 0xF0F0F0F0F0F0F0F0u;
    constexpr uint64_t threes = DIGITS & 0x3030303030303030u;
    constexpr uint64_t sixes = DIGITS & 0x0606060606060606u;
    // 0x30-0x3F at each digit; then adding six carries a digit's byte past
    // 0x3F only when it is above '9'.
    return (word & high) == threes && ((word + sixes) & high) == threes;
}

// The two shapes, as the words at the group's first character and five on.
// With digits where a shape has them, the group's three inner separators can
// only be where it has the others.
constexpr const char* HEAD = "dd,dd,dd";
constexpr const char* TAIL_WITH_SNR = ",ddd,dd";
constexpr const char* TAIL_WITHOUT_SNR = ",ddd";

inline int64_t two(const char* p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

}  // namespace satellite_fields_detail

// The satellite whose fields are group[0] to group[3]. The line is the split
// line: the two checksum digits after its star can be read.
inline void read_satellite(const char* line, Fields group, Satellite_Fields* out)
{
    using namespace satellite_fields_detail;
    int32_t start = group[0].offset;
    const char* p = line + start;
    // From the number's first character to the separator after the SNR.
    int32_t span = group.separator_after(3) - start;
    if (LINE_ORDER_WORDS && (span == 12 || span == 10)) {
        // p[0..12] lies in the line: at most the separator and the checksum's digits past the group.
        uint64_t head, tail;
        std::memcpy(&head, p, 8);
        std::memcpy(&tail, p + 5, 8);
        bool usual = has_digits<digits_of(HEAD)>(head) &&
                     (span == 12 ? has_digits<digits_of(TAIL_WITH_SNR)>(tail)
                                 : has_digits<digits_of(TAIL_WITHOUT_SNR)>(tail));
        if (usual) {
            out->prn = two(p);
            out->elevation = two(p + 3);
            out->azimuth = (p[6] - '0') * 100 + two(p + 7);
            out->snr = span == 12 ? two(p + 10) : 0;
            out->present = Satellite_Fields::HAS_PRN | Satellite_Fields::HAS_ELEVATION | Satellite_Fields::HAS_AZIMUTH |
                           (span == 12 ? Satellite_Fields::HAS_SNR : 0u);
            return;
        }
    }
    Field_Span f[4] = {group[0], group[1], group[2], group[3]};
    out->prn = nmea_text::field_integer(line + f[0].offset, f[0].length);
    out->elevation = nmea_text::field_integer(line + f[1].offset, f[1].length);
    out->azimuth = nmea_text::field_integer(line + f[2].offset, f[2].length);
    out->snr = nmea_text::field_integer(line + f[3].offset, f[3].length);
    out->present = (f[0].length > 0 ? Satellite_Fields::HAS_PRN : 0u) |
                   (f[1].length > 0 ? Satellite_Fields::HAS_ELEVATION : 0u) |
                   (f[2].length > 0 ? Satellite_Fields::HAS_AZIMUTH : 0u) |
                   (f[3].length > 0 ? Satellite_Fields::HAS_SNR : 0u);
}

#endif
