// Process-wide settings read from "NQX_VDD.conf" beside the driver module.
#ifndef VDD_CONFIG_H
#define VDD_CONFIG_H

#include "nqx_vdd.h"

#include <cstdint>

struct Vdd_Config {
    int32_t RECEIVER_MODE = 3;
    int32_t READ_INTERVAL = 50;
    int32_t USE_PULSE = 0;
    int32_t USE_LOGFILE_PLAYING = 0;
    int32_t USE_GSV_DATA = 1;
    // Minutes the records' date and time lie ahead of UTC (-720 to 840); the
    // unit's own offset is UTC+8.
    int32_t TIME_ZONE_MINUTES = 480;
    // Serial speed; 0 finds it on the line.
    int32_t BAUD_RATE = 19200;
    // 1: NMEA 0183 as the standard defines it (any talker, every
    // constellation, signed positions); 0: the unit's own receiver.
    int32_t STANDARD_NMEA = 0;
};

constexpr int32_t UNIT_TIME_ZONE_MINUTES = 480;
// The speeds a receiver is tried at when BAUD_RATE is 0, most common first;
// the speeds BAUD_RATE takes.
constexpr int32_t HUNTED_BAUD_RATES[] = NQX_VDD_SERIAL_SPEEDS;
bool is_baud_rate(int32_t value);

extern Vdd_Config vdd_config;

// Reads the settings file into vdd_config. 1 when the file was opened, 0 when the
// module path is not available or the file does not open.
int read_config_file();

// Reads the settings from the file at path (the part of read_config_file after
// the file has been located). 1 when the file was opened.
int read_config_from(const char* path);

#endif
