// Process-wide settings read from "NQX_VDD.conf" beside the driver module.
#ifndef VDD_CONFIG_H
#define VDD_CONFIG_H

#include <cstdint>

struct Vdd_Config {
    int32_t RECEIVER_MODE = 3;
    int32_t READ_INTERVAL = 50;
    int32_t USE_PULSE = 0;
    int32_t USE_LOGFILE_PLAYING = 0;
    int32_t USE_GSV_DATA = 1;
};

extern Vdd_Config vdd_config;

// Reads the settings file into vdd_config. 1 when the file was opened, 0 when the
// module path is not available or the file does not open.
int read_config_file();

// Reads the settings from the file at path (the part of read_config_file after
// the file has been located). 1 when the file was opened.
int read_config_from(const char* path);

#endif
