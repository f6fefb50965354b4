#include "reception_watchdog.h"

#include "board_control.h"
#include "board_request_queue.h"
#include "nqx.h"
#include "nqx_vdd_gps_parser.h"

Reception_Watchdog& reception_watchdog()
{
    static Reception_Watchdog watchdog;
    return watchdog;
}

void Reception_Watchdog::reset()
{
    reset_tick = 0;
    reset_count = 0;
    bad_sentence_count = 0;
    fw_request_count = 0;
    fw_request_tick = 0;
}

void Reception_Watchdog::on_good_sentence()
{
    bad_sentence_count.store(0, std::memory_order_relaxed);  // once per line: no fence
}

void Reception_Watchdog::request_reset()
{
    board_request_queue().post(BOARD_REQUEST_RESET, BOARD_CODE_GPS_RESET);
    ++reset_count;
    reset_tick = NQX_OS::get_tick();
}

bool Reception_Watchdog::in_grace_period(NQX_VDD_Data_Parser* sink)
{
    if (NQX_OS::get_tick() - reset_tick < RESET_GRACE_MS)
        return true;
    reset_tick = 0;
    bad_sentence_count = 0;
    if (sink != nullptr)
        sink->clear_time_stamps();
    return false;
}

void Reception_Watchdog::on_bad_sentence(NQX_VDD_Data_Parser* sink)
{
    ++bad_sentence_count;
    if (reset_count >= MAX_RESETS)
        return;
    if (reset_tick != 0) {
        in_grace_period(sink);
        return;
    }
    if (bad_sentence_count < BAD_SENTENCE_RESET_COUNT)
        reset_count = 0;
    else
        request_reset();
}

void Reception_Watchdog::check_silence(NQX_VDD_Data_Parser* sink)
{
    if (reset_count >= MAX_RESETS)
        return;
    if (reset_tick == 0) {
        if (sink != nullptr && sink->is_time_out())
            request_reset();
        else
            reset_count = 0;
        return;
    }
    in_grace_period(sink);
}

void Reception_Watchdog::request_firmware_version(NQX_VDD_Data_Source* source)
{
    NQX_VDD_GPS_Parser* gps = get_gps_parser();
    if (gps != nullptr && gps->firmware_version_received.load(std::memory_order_acquire))
        return;
    // 'S' is the unit's own request; nothing unasked goes to another receiver.
    if (gps != nullptr && gps->standard_profile())
        return;
    if (fw_request_count >= MAX_FW_REQUESTS)
        return;
    uint32_t now = NQX_OS::get_tick();
    if (fw_request_tick == 0) {
        fw_request_tick = now;
        return;
    }
    if (now - fw_request_tick < FW_REQUEST_SPACING_MS)
        return;
    ++fw_request_count;
    if (source != nullptr)
        source->send_command('S');
    fw_request_tick = NQX_OS::get_tick();
}
