// Requests to the navigation board's driver, the device "NIF1:".
#ifndef BOARD_CONTROL_H
#define BOARD_CONTROL_H

#include <cstdint>

constexpr uint32_t BOARD_CODE_GPS_RESET = 0x80002100;
constexpr uint32_t BOARD_CODE_GPS_CONTROL_15 = 0x80002101;
constexpr uint32_t BOARD_CODE_GPS_CONTROL_16 = 0x80002102;
constexpr uint32_t BOARD_CODE_ANTENNA_SHORT = 0x8000210D;
constexpr uint32_t BOARD_CODE_ANTENNA_OPEN = 0x8000210E;
constexpr uint32_t BOARD_CODE_ANTENNA_OK = 0x8000210F;

constexpr const char BOARD_DEVICE_NAME[] = "NIF1:";

// Opens the board device, sends the code without data, closes. True when the
// board driver accepted the code.
bool send_board_control(uint32_t code);

#endif
