#include "constellation.h"

#include <iterator>

Constellation talker_constellation(const char* t)
{
    switch (t[0] << 8 | t[1]) {
    case 'G' << 8 | 'P': return CONSTELLATION_GPS;
    case 'G' << 8 | 'L': return CONSTELLATION_GLONASS;
    case 'G' << 8 | 'A': return CONSTELLATION_GALILEO;
    case 'G' << 8 | 'B':
    case 'B' << 8 | 'D':
    case 'P' << 8 | 'Q': return CONSTELLATION_BEIDOU;  // PQ: Quectel's PQGSV and PQGSA
    case 'G' << 8 | 'Q':
    case 'Q' << 8 | 'Z': return CONSTELLATION_QZSS;  // QZ: some receivers' own talker
    case 'G' << 8 | 'I': return CONSTELLATION_NAVIC;
    default: return CONSTELLATION_NONE;
    }
}

Constellation system_id_constellation(int64_t id)
{
    // NMEA 4.10's system IDs, 1 to 6.
    constexpr Constellation BY_ID[] = {CONSTELLATION_GPS,    CONSTELLATION_GLONASS, CONSTELLATION_GALILEO,
                                       CONSTELLATION_BEIDOU, CONSTELLATION_QZSS,    CONSTELLATION_NAVIC};
    return id >= 1 && id <= static_cast<int64_t>(std::size(BY_ID)) ? BY_ID[id - 1] : CONSTELLATION_NONE;
}

Constellation sentence_constellation(const char* talker, int64_t system_id)
{
    Constellation named = talker[0] == 'P' ? CONSTELLATION_NONE : system_id_constellation(system_id);
    return named != CONSTELLATION_NONE ? named : talker_constellation(talker);
}

namespace {
uint8_t offset_into(int64_t n, int64_t first, int64_t last, int offset)
{
    return n >= first && n <= last ? static_cast<uint8_t>(n + offset) : 0;
}
}  // namespace

uint8_t sky_prn_of(Constellation c, int64_t prn)
{
    switch (c) {
    case CONSTELLATION_GPS:
        if (prn >= 1 && prn <= 64)
            return static_cast<uint8_t>(prn);  // GPS, and SBAS as 33-64
        if (prn >= 120 && prn <= 151)
            return static_cast<uint8_t>(prn - 87);  // SBAS by its own number
        return offset_into(prn, 193, 202, 204 - 193);  // QZSS
    case CONSTELLATION_SBAS:
        return prn >= 120 && prn <= 151 ? static_cast<uint8_t>(prn - 87) : offset_into(prn, 33, 64, 0);
    case CONSTELLATION_GLONASS:
        return prn >= 65 && prn <= 96 ? static_cast<uint8_t>(prn) : offset_into(prn, 1, 32, 64);
    case CONSTELLATION_GALILEO:
        if (prn >= 101 && prn <= 136)
            return static_cast<uint8_t>(prn);  // as some receivers number them
        return prn >= 301 && prn <= 336 ? static_cast<uint8_t>(prn - 200) : offset_into(prn, 1, 36, 100);
    case CONSTELLATION_BEIDOU:
        if (prn >= 201 && prn <= 263)
            return static_cast<uint8_t>(prn - 60);
        if (prn >= 401 && prn <= 463)
            return static_cast<uint8_t>(prn - 260);
        return offset_into(prn, 1, 63, 140);
    case CONSTELLATION_QZSS:
        return prn >= 193 && prn <= 202 ? static_cast<uint8_t>(prn + 11) : offset_into(prn, 1, 10, 203);
    case CONSTELLATION_NAVIC:
        return offset_into(prn, 1, 14, 213);
    case CONSTELLATION_NONE:
        // GN: the ranges the systems' numbers keep apart.
        if (prn >= 1 && prn <= 96)
            return static_cast<uint8_t>(prn);
        if (prn >= 120 && prn <= 151)
            return static_cast<uint8_t>(prn - 87);
        if (prn >= 193 && prn <= 202)
            return static_cast<uint8_t>(prn + 11);
        if (prn >= 201 && prn <= 263)
            return static_cast<uint8_t>(prn - 60);
        if (prn >= 301 && prn <= 336)
            return static_cast<uint8_t>(prn - 200);
        if (prn >= 401 && prn <= 463)
            return static_cast<uint8_t>(prn - 260);
        return 0;
    }
    return 0;
}
