#include "nqx_vdd_nmea_parser.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nmea_frame {

namespace {
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr char HEX_LOWER[] = "0123456789abcdef";

// The two checksum digits after the '*' at at; lowercase too when allowed.
inline bool checksum_matches(const char* line, uint32_t at, unsigned char checksum, bool any_case)
{
    char high = line[at + 1], low = line[at + 2];
    if (high == HEX_DIGITS[checksum >> 4] && low == HEX_DIGITS[checksum & 0x0F])
        return true;
    return any_case && (high == HEX_DIGITS[checksum >> 4] || high == HEX_LOWER[checksum >> 4]) &&
           (low == HEX_DIGITS[checksum & 0x0F] || low == HEX_LOWER[checksum & 0x0F]);
}
}

#if defined(__SSE2__)

namespace {
// Loaded as 16 bytes from ones + 16 - n: the first n bytes all ones.
alignas(16) const unsigned char ones[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Loaded as 16 bytes from zeros + 16 - n: the first n bytes zero, the rest ones.
alignas(16) const unsigned char zeros[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline unsigned char fold(__m128i x)
{
    x = _mm_xor_si128(x, _mm_srli_si128(x, 8));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 4));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 2));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 1));
    return static_cast<unsigned char>(_mm_cvtsi128_si32(x));
}
}  // namespace

namespace {
// Where the commas of eight characters lie, for each pattern of them: their
// places from the first of a block, in the first lanes, and how many. The
// second eight of a block have their places eight on.
struct Comma_Places {
    alignas(16) uint16_t low[256][8];
    alignas(16) uint16_t high[256][8];
    uint8_t count[256];
};

constexpr Comma_Places make_comma_places()
{
    Comma_Places places{};
    for (unsigned pattern = 0; pattern < 256; ++pattern) {
        unsigned n = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (pattern & (1u << bit)) {
                places.low[pattern][n] = static_cast<uint16_t>(bit);
                places.high[pattern][n++] = static_cast<uint16_t>(bit + 8);
            }
        }
        places.count[pattern] = static_cast<uint8_t>(n);
    }
    return places;
}

constexpr Comma_Places COMMA_PLACES = make_comma_places();

// Records the commas of one block (bit k: the character at base + k; base in
// every lane) as field ends, eight characters a step whatever their number:
// open is where the end of the field being read goes, and up to sixteen
// entries past it may be written.
inline void take_commas(__m128i base, unsigned commas, uint16_t*& open)
{
    unsigned low = commas & 0xFF, high = (commas >> 8) & 0xFF;
    __m128i places = _mm_load_si128(reinterpret_cast<const __m128i*>(COMMA_PLACES.low[low]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(open), _mm_add_epi16(places, base));
    open += COMMA_PLACES.count[low];
    places = _mm_load_si128(reinterpret_cast<const __m128i*>(COMMA_PLACES.high[high]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(open), _mm_add_epi16(places, base));
    open += COMMA_PLACES.count[high];
}

inline __m128i places_from(uint32_t base)
{
    return _mm_set1_epi16(static_cast<short>(base));
}

// The block's bytes back into the line with the commas picked by is_comma made NULs.
inline void end_fields(char* line, uint32_t base, __m128i block, __m128i is_comma)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + base), _mm_andnot_si128(is_comma, block));
}

// The limit of fields is tested a block at a time; the commas past it are put
// back so the line reads as if the scan had stopped at the first comma too many.
inline bool too_many_fields(const uint16_t* ends, const uint16_t* open)
{
    return open >= ends + FIELD_SPAN_COUNT;
}

int refuse_too_many_fields(char* line, const uint16_t* ends, const uint16_t* open, int32_t* status)
{
    for (const uint16_t* s = ends + FIELD_SPAN_COUNT; s < open; ++s)
        line[*s] = ',';
    *status = PARSE_STATUS_BAD_FRAME;
    return 0;
}
}  // namespace

namespace {
// The block with the star, or else the line's last bytes: only what lies
// before the star counts, and of a last block only the bytes not seen before
// (zero in counted: neither separators nor sum). A short line's block is a
// copy, not the line, so its NULs go in one by one. Then the star ends the
// last field and the checksum's two digits decide.
inline int take_last_block(char* line, uint32_t length, uint32_t base, __m128i places, __m128i block,
                           __m128i counted, unsigned stars, bool copied, __m128i wide, const uint16_t* ends,
                           uint16_t* open, int32_t* status, bool any_case)
{
    unsigned end = stars != 0 ? static_cast<unsigned>(__builtin_ctz(stars)) : 16;
    __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ones + 16 - end));
    __m128i is_comma = _mm_cmpeq_epi8(counted, _mm_set1_epi8(','));
    wide = _mm_xor_si128(wide, _mm_and_si128(counted, before));
    unsigned commas = static_cast<unsigned>(_mm_movemask_epi8(is_comma)) & ((1u << end) - 1);
    take_commas(places, commas, open);
    if (copied) {
        for (; commas != 0; commas &= commas - 1)
            line[base + static_cast<unsigned>(__builtin_ctz(commas))] = '\0';
    } else {
        end_fields(line, base, block, _mm_and_si128(is_comma, before));
    }
    if (too_many_fields(ends, open))
        return refuse_too_many_fields(line, ends, open, status);
    if (stars == 0) {
        *status = PARSE_STATUS_BAD_FRAME;  // no end in sight
        return 0;
    }
    uint32_t at = base + end;
    *open = static_cast<uint16_t>(at);
    line[at] = '\0';
    if (at >= length - 2) {
        *status = PARSE_STATUS_BAD_FRAME;
        return 0;
    }
    if (!checksum_matches(line, at, fold(wide), any_case)) {
        *status = PARSE_STATUS_BAD_CHECKSUM;
        return 0;
    }
    return static_cast<int>(open - ends);
}
}  // namespace

// Sixteen bytes at a time: the separators are found with one comparison each,
// made NULs with one store, and the checksum is kept sixteen lanes wide.
int split(char* line, uint32_t length, Field_Ends* fields, int32_t* status, bool any_case)
{
    if (length > MAX_SPLIT_LENGTH) {
        *status = PARSE_STATUS_BAD_FRAME;
        return 0;
    }
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i star = _mm_set1_epi8('*');
    __m128i wide = _mm_setzero_si128();
    uint16_t* const ends = fields->at;
    ends[0] = 0;  // the '$'
    uint16_t* open = ends + 1;
    uint32_t i = 1;
    __m128i places = places_from(1);  // the block's first place in every lane
    for (; i + 16 <= length; i += 16, places = _mm_add_epi16(places, _mm_set1_epi16(16))) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        unsigned stars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, star)));
        if (stars != 0)
            return take_last_block(line, length, i, places, block, block, stars, false, wide, ends, open, status,
                                   any_case);
        __m128i is_comma = _mm_cmpeq_epi8(block, comma);
        wide = _mm_xor_si128(wide, block);
        take_commas(places, static_cast<unsigned>(_mm_movemask_epi8(is_comma)), open);
        end_fields(line, i, block, is_comma);
        if (too_many_fields(ends, open))
            return refuse_too_many_fields(line, ends, open, status);
    }
    if (i >= length) {
        *status = PARSE_STATUS_BAD_FRAME;
        return 0;
    }
    if (length >= 17) {
        uint32_t base = length - 16;  // the last 16 bytes of the line, overlapping; those before i seen
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + base));
        __m128i counted =
            _mm_and_si128(block, _mm_loadu_si128(reinterpret_cast<const __m128i*>(zeros + 16 - (i - base))));
        unsigned stars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(counted, star)));
        return take_last_block(line, length, base, places_from(base), block, counted, stars, false, wide, ends, open,
                               status, any_case);
    }
    alignas(16) char tail[16] = {};  // a short line: never read beyond it
    std::memcpy(tail, line + i, length - i);
    __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    unsigned stars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, star)));
    return take_last_block(line, length, i, places_from(i), block, block, stars, true, wide, ends, open, status,
                           any_case);
}

#else

int split(char* line, uint32_t length, Field_Ends* fields, int32_t* status, bool any_case)
{
    return split_bytewise(line, length, fields, status, any_case);
}

#endif

namespace {
// The framing rules a character at a time, in one place: when splitting, each
// separator's place is written and it becomes a NUL; else the line is only
// judged and nothing is written.
template <bool Splitting>
int frame_bytewise(const char* line, uint32_t length, uint16_t* ends, int32_t* status, bool any_case)
{
    unsigned char checksum = 0;
    int field_count = 1;
    if (Splitting)
        ends[0] = 0;  // the '$'
    for (uint32_t i = 1; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ',') {
            checksum ^= c;
            if (Splitting) {
                ends[field_count] = static_cast<uint16_t>(i);
                const_cast<char*>(line)[i] = '\0';
            }
            if (++field_count == FIELD_SPAN_COUNT) {
                *status = PARSE_STATUS_BAD_FRAME;
                return 0;
            }
        } else if (c == '*') {
            if (Splitting) {
                ends[field_count] = static_cast<uint16_t>(i);
                const_cast<char*>(line)[i] = '\0';
            }
            if (i >= length - 2) {
                *status = PARSE_STATUS_BAD_FRAME;
                return 0;
            }
            if (!checksum_matches(line, i, checksum, any_case)) {
                *status = PARSE_STATUS_BAD_CHECKSUM;
                return 0;
            }
            return field_count;
        } else {
            checksum ^= c;
        }
    }
    *status = PARSE_STATUS_BAD_FRAME;
    return 0;
}

// A sentence at dollar passes framing and checksum (lowercase digits too).
bool frames_at(const char* dollar, uint32_t length)
{
    int32_t status;
    return frame_bytewise<false>(dollar, length, nullptr, &status, true) != 0;
}
}  // namespace

// One character at a time: the form for processors without SSE2, built and
// tested everywhere.
int split_bytewise(char* line, uint32_t length, Field_Ends* fields, int32_t* status, bool any_case)
{
    if (length > MAX_SPLIT_LENGTH) {
        *status = PARSE_STATUS_BAD_FRAME;
        return 0;
    }
    return frame_bytewise<true>(line, length, fields->at, status, any_case);
}

char* find_sentence(char* text, uint32_t length)
{
    char* end = text + length;
    for (char* from = text; (from = static_cast<char*>(std::memchr(from, '$', static_cast<size_t>(end - from)))) != nullptr;
         ++from) {
        if (frames_at(from, static_cast<uint32_t>(end - from)))
            return from;
    }
    return nullptr;
}



}  // namespace nmea_frame
