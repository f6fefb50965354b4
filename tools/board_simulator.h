// A navigation board driver for a desk: listens on $NQX_DEVICE_DIR/NIF1 and
// accepts the six board codes, saying what each means.
#ifndef BOARD_SIMULATOR_H
#define BOARD_SIMULATOR_H

#include <atomic>
#include <cstdint>
#include <string>

const char* board_code_meaning(uint32_t code);

// Runs until stop becomes true or seconds pass (0: no limit). Returns the exit code.
int run_board_simulator(std::atomic<bool>& stop, double seconds, bool json);

#endif
