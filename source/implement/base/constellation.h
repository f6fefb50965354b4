// Satellites of every constellation in the one-byte PRN of the satellite view:
//   GPS 1-32, SBAS 33-64, GLONASS 65-96, Galileo 101-136, BeiDou 141-203,
//   QZSS 204-213, NavIC 214-227 (each the system's own number plus an offset).
// Talkers and the numbers they use: GP (GPS 1-32, SBAS 33-64 or 120-158, QZSS
// 193-202), GL (65-96, or 1-32), GA (1-36, or 101-136, or 301-336), GB and BD (1-63, or
// 201-263 and 401-463), GQ and QZ (1-10 or 193-202), GI (1-14); GN by those ranges.
// Quectel's vendor sentences PQGSV and PQGSA speak for BeiDou (1-63).
#ifndef CONSTELLATION_H
#define CONSTELLATION_H

#include "nqx_vdd.h"

#include <cstdint>

// A talker's or a system ID's system, numbered as the public header numbers
// systems (GNSS_System); none for a GN talker or an unknown one, whose numbers
// are told apart by their ranges.
enum Constellation : int {
    CONSTELLATION_NONE = -1,
    CONSTELLATION_GPS = GNSS_SYSTEM_GPS,
    CONSTELLATION_SBAS = GNSS_SYSTEM_SBAS,
    CONSTELLATION_GALILEO = GNSS_SYSTEM_GALILEO,
    CONSTELLATION_BEIDOU = GNSS_SYSTEM_BEIDOU,
    CONSTELLATION_QZSS = GNSS_SYSTEM_QZSS,
    CONSTELLATION_GLONASS = GNSS_SYSTEM_GLONASS,
    CONSTELLATION_NAVIC = GNSS_SYSTEM_NAVIC,
};

// The constellation a talker speaks for (GP: GPS, PQ: BeiDou); none for GN and
// unknown talkers.
Constellation talker_constellation(const char* talker);
// The constellation of an NMEA 4.10 system ID (GSA field 18): 1 GPS, 2 GLONASS,
// 3 Galileo, 4 BeiDou, 5 QZSS, 6 NavIC; none otherwise.
Constellation system_id_constellation(int64_t system_id);
// The constellation of a sentence's satellites: its system ID (0 when it
// writes none), else its talker's. A vendor's sentence ('P' talker) numbers
// systems its own way (Quectel's PQGSA writes 5 for BeiDou): its talker says.
Constellation sentence_constellation(const char* talker, int64_t system_id);
// The view's PRN of satellite number prn as a talker of constellation c gives
// it (none: judged by its range); 0 when it fits no constellation.
uint8_t sky_prn_of(Constellation c, int64_t prn);
inline uint8_t sky_prn(Constellation c, int64_t prn)
{
    // GPS and SBAS as GP talkers number them, the most common case, inline.
    if (c == CONSTELLATION_GPS && prn >= 1 && prn <= 64)
        return static_cast<uint8_t>(prn);
    return sky_prn_of(c, prn);
}

// A set of the view's PRNs: one bit each.
struct Prn_Set {
    uint64_t bits[4] = {};
    int32_t count = 0;

    bool has(uint8_t prn) const { return (bits[prn >> 6] >> (prn & 63) & 1) != 0; }
    void add(uint8_t prn)
    {
        uint64_t bit = uint64_t{1} << (prn & 63);
        count += (bits[prn >> 6] & bit) == 0;
        bits[prn >> 6] |= bit;
    }
};

#endif
