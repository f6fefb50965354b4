// Keeps the GPS module talking: resets it through the board when reception goes
// bad or silent, and asks for its firmware version until it answers.
#ifndef RECEPTION_WATCHDOG_H
#define RECEPTION_WATCHDOG_H

#include "nqx_vdd_data_parser.h"
#include "nqx_vdd_data_source.h"

#include <atomic>
#include <cstdint>

constexpr int32_t BAD_SENTENCE_RESET_COUNT = 1601;
constexpr uint32_t RESET_GRACE_MS = 120000;
constexpr int32_t MAX_RESETS = 4;
constexpr int32_t MAX_FW_REQUESTS = 5;
constexpr uint32_t FW_REQUEST_SPACING_MS = 3000;

// Changed only from the serial receiver's callbacks, which never run at the same
// time; the values are atomic so that other threads may look at them.
class Reception_Watchdog {
public:
    void reset();
    void on_good_sentence();
    void on_bad_sentence(NQX_VDD_Data_Parser* sink);
    void check_silence(NQX_VDD_Data_Parser* sink);
    void request_firmware_version(NQX_VDD_Data_Source* source);

    std::atomic<uint32_t> reset_tick{0};
    std::atomic<int32_t> reset_count{0};
    std::atomic<int32_t> bad_sentence_count{0};
    std::atomic<int32_t> fw_request_count{0};
    std::atomic<uint32_t> fw_request_tick{0};

private:
    void request_reset();
    // True when a pending reset's grace period is still running; ends it otherwise.
    bool in_grace_period(NQX_VDD_Data_Parser* sink);
};

Reception_Watchdog& reception_watchdog();

#endif
