// Requests to the navigation board's driver, the device "NIF1:".
#ifndef BOARD_CONTROL_H
#define BOARD_CONTROL_H

#include "nqx_vdd.h"

#include <cstdint>

constexpr uint32_t BOARD_CODE_GPS_RESET = NQX_BOARD_CODE_GPS_RESET;
constexpr uint32_t BOARD_CODE_GPS_CONTROL_15 = NQX_BOARD_CODE_GPS_CONTROL_15;
constexpr uint32_t BOARD_CODE_GPS_CONTROL_16 = NQX_BOARD_CODE_GPS_CONTROL_16;
constexpr uint32_t BOARD_CODE_ANTENNA_SHORT = NQX_BOARD_CODE_ANTENNA_SHORT;
constexpr uint32_t BOARD_CODE_ANTENNA_OPEN = NQX_BOARD_CODE_ANTENNA_OPEN;
constexpr uint32_t BOARD_CODE_ANTENNA_OK = NQX_BOARD_CODE_ANTENNA_OK;

constexpr const char BOARD_DEVICE_NAME[] = "NIF1:";

// Opens the board device, sends the code without data, closes. True when the
// board driver accepted the code.
bool send_board_control(uint32_t code);

#endif
