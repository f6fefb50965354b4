// MediaTek's PMTK commands (and the receivers that speak them: Quectel L76/L80,
// GlobalTop PA6H, Adafruit's Ultimate GPS), laid out once as MediaTek's public
// "PMTK command packet" manual gives them. Each is an NMEA sentence; a
// command is answered with PMTK001,COMMAND,FLAG.
#ifndef PMTK_COMMANDS_H
#define PMTK_COMMANDS_H

namespace pmtk {

constexpr const char* ACK = "PMTK001";
// FLAG of PMTK001: 0 invalid command, 1 unsupported, 2 valid but failed, 3 done.
constexpr int ACK_DONE = 3;

constexpr const char* QUERY_RELEASE = "PMTK605";
constexpr const char* RELEASE = "PMTK705";  // release, build id, model, …

constexpr int SET_FIX_INTERVAL = 220;     // PMTK220,MILLISECONDS
constexpr const char* QUERY_FIX_CONTROL = "PMTK400";
constexpr const char* FIX_CONTROL = "PMTK500";  // MILLISECONDS,0,0,0,0

constexpr int SET_OUTPUT = 314;  // PMTK314, 19 rates in OUTPUT_FIELDS' order
constexpr const char* QUERY_OUTPUT = "PMTK414";
constexpr const char* OUTPUT = "PMTK514";
constexpr int OUTPUT_COUNT = 19;
// The sentence each of PMTK314's fields gives; the rest are reserved or MediaTek's own.
struct Output_Field {
    const char* sentence;
    int index;
};
constexpr Output_Field OUTPUT_FIELDS[] = {{"GLL", 0}, {"RMC", 1}, {"VTG", 2}, {"GGA", 3},
                                          {"GSA", 4}, {"GSV", 5}, {"GST", 7}, {"ZDA", 17}};

constexpr int SET_SPEED = 251;  // PMTK251,BITS_PER_SECOND; not acknowledged

}  // namespace pmtk

#endif
