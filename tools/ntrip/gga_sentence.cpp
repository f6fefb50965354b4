#include "gga_sentence.h"

#include <cmath>
#include <cstdio>

namespace {

// Degrees as NMEA writes them: degrees and minutes to 1e-7 minute.
std::string angle(double degrees, int degree_digits)
{
    double a = std::fabs(degrees);
    int whole = static_cast<int>(a);
    double minutes = (a - whole) * 60.0;
    if (minutes >= 59.99999995) {
        whole += 1;
        minutes = 0;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%0*d%010.7f", degree_digits, whole, minutes);
    return text;
}

}  // namespace

std::string gga_sentence(const GPS_Full_Fix& f)
{
    if (!has_gga_position(f))
        return "";
    char time[16] = "";
    if (f.known & GPS_FULL_FIX_HAS_TIME) {
        int64_t ms = ((f.time_ms % 86400000) + 86400000) % 86400000;
        std::snprintf(time, sizeof time, "%02d%02d%02d.%02d", static_cast<int>(ms / 3600000),
                      static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                      static_cast<int>(ms % 1000 / 10));
    }
    int quality = f.gga_quality != 255 ? f.gga_quality : 1;
    char body[160];
    char hdop[16] = "", altitude[24] = "", geoid[24] = "";
    if (f.known & GPS_FULL_FIX_HAS_HDOP)
        std::snprintf(hdop, sizeof hdop, "%.1f", static_cast<double>(f.hdop));
    if (f.known & GPS_FULL_FIX_HAS_ALTITUDE)
        std::snprintf(altitude, sizeof altitude, "%.3f", f.altitude_msl);
    if (f.known & GPS_FULL_FIX_HAS_GEOID)
        std::snprintf(geoid, sizeof geoid, "%.3f", f.geoid_separation);
    int used = (f.known & GPS_FULL_FIX_HAS_SATS_USED) ? (f.satellites_used > 99 ? 99 : f.satellites_used) : 0;
    std::snprintf(body, sizeof body, "GPGGA,%s,%s,%c,%s,%c,%d,%02d,%s,%s,M,%s,M,,", time,
                  angle(f.latitude, 2).c_str(), f.latitude < 0 ? 'S' : 'N', angle(f.longitude, 3).c_str(),
                  f.longitude < 0 ? 'W' : 'E', quality, used, hdop, altitude, geoid);
    unsigned sum = 0;
    for (const char* p = body; *p != '\0'; ++p)
        sum ^= static_cast<unsigned char>(*p);
    char sentence[192];
    std::snprintf(sentence, sizeof sentence, "$%s*%02X\r\n", body, sum);
    return sentence;
}
