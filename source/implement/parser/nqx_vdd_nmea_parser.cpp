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
// Records the commas of one block (bit k: line[base + k]) as field ends; open
// is where the end of the field being read goes.
inline void take_commas(char* line, uint32_t base, unsigned commas, int32_t*& open)
{
    while (commas != 0) {
        uint32_t at = base + static_cast<unsigned>(__builtin_ctz(commas));
        *open++ = static_cast<int32_t>(at);
        line[at] = '\0';
        commas &= commas - 1;
    }
}

// The limit of fields is tested a block at a time; the commas past it are put
// back so the line reads as if the scan had stopped at the first comma too many.
inline bool too_many_fields(const int32_t* ends, const int32_t* open)
{
    return open >= ends + FIELD_SPAN_COUNT;
}

int refuse_too_many_fields(char* line, const int32_t* ends, const int32_t* open, int32_t* status)
{
    for (const int32_t* s = ends + FIELD_SPAN_COUNT; s < open; ++s)
        line[*s] = ',';
    *status = PARSE_STATUS_BAD_FRAME;
    return 0;
}
}  // namespace

// Sixteen bytes at a time: the separators are found with one comparison each
// and the checksum is kept sixteen lanes wide.
int split(char* line, uint32_t length, Field_Ends* fields, int32_t* status, bool any_case)
{
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i star = _mm_set1_epi8('*');
    __m128i wide = _mm_setzero_si128();
    int32_t* const ends = fields->at;
    ends[0] = 0;  // the '$'
    int32_t* open = ends + 1;
    uint32_t i = 1;
    // The block covers line[base, base + 16); its bytes before i were seen.
    uint32_t base;
    __m128i block;
    unsigned commas, stars;
    for (;; i += 16) {
        if (length - i < 16)
            break;
        base = i;
        block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, comma)));
        stars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, star)));
        if (stars != 0)
            goto found_star;
        wide = _mm_xor_si128(wide, block);
        take_commas(line, base, commas, open);
        if (too_many_fields(ends, open))
            return refuse_too_many_fields(line, ends, open, status);
    }
    if (i >= length) {
        *status = PARSE_STATUS_BAD_FRAME;
        return 0;
    }
    if (length >= 17) {
        base = length - 16;  // the last 16 bytes of the line, overlapping
        block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + base));
        block = _mm_and_si128(block, _mm_loadu_si128(reinterpret_cast<const __m128i*>(zeros + 16 - (i - base))));
    } else {
        alignas(16) char tail[16] = {};  // a short line: never read beyond it
        std::memcpy(tail, line + i, length - i);
        base = i;
        block = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    }
    {
        unsigned unseen = ~((1u << (i - base)) - 1);
        commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, comma))) & unseen;
        stars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, star))) & unseen;
    }
    if (stars == 0) {
        // No end in sight: only the field limit may still speak first.
        take_commas(line, base, commas, open);
        if (too_many_fields(ends, open))
            return refuse_too_many_fields(line, ends, open, status);
        *status = PARSE_STATUS_BAD_FRAME;
        return 0;
    }
found_star:
    {
        unsigned end = static_cast<unsigned>(__builtin_ctz(stars));
        take_commas(line, base, commas & ((1u << end) - 1), open);
        if (too_many_fields(ends, open))
            return refuse_too_many_fields(line, ends, open, status);
        __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ones + 16 - end));
        wide = _mm_xor_si128(wide, _mm_and_si128(block, before));
        uint32_t at = base + end;
        *open = static_cast<int32_t>(at);
        line[at] = '\0';
        unsigned char checksum = fold(wide);
        if (at >= length - 2) {
            *status = PARSE_STATUS_BAD_FRAME;
            return 0;
        }
        if (!checksum_matches(line, at, checksum, any_case)) {
            *status = PARSE_STATUS_BAD_CHECKSUM;
            return 0;
        }
        return static_cast<int>(open - ends);
    }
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
int frame_bytewise(const char* line, uint32_t length, int32_t* ends, int32_t* status, bool any_case)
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
                ends[field_count] = static_cast<int32_t>(i);
                const_cast<char*>(line)[i] = '\0';
            }
            if (++field_count == FIELD_SPAN_COUNT) {
                *status = PARSE_STATUS_BAD_FRAME;
                return 0;
            }
        } else if (c == '*') {
            if (Splitting) {
                ends[field_count] = static_cast<int32_t>(i);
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
