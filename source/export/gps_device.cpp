#include "gps_device.h"

#include "nqx_vdd.h"
#include "board_control.h"
#include "caller_buffer.h"
#include "data_source_instance.h"
#include "nqx_vdd_data_source.h"
#include "nqx_vdd_drf_parser.h"
#include "nqx_vdd_gps_parser.h"
#include "nqx_vdd_gsv_parser.h"
#include "nqx_vdd_logfile_player.h"
#include "raw_capture_log.h"
#include "receiver_message.h"
#include "reader_gate.h"
#include "sentence_tap.h"
#include "vdd_config.h"

#include <cstring>

GPS_Device& gps_device()
{
    // A function-local static is constructed exactly once even under concurrent
    // first calls; its destruction is registered at unload of this module.
    static GPS_Device device;
    return device;
}

namespace {

// One of the time service's reports (state, checks) into the caller's output.
template <class Report>
int32_t time_service_out(void* output, int32_t output_length, Report (Time_Service::*report)())
{
    if (output == nullptr || !caller_size_fits(output_length, sizeof(Report)))
        return -1;
    NQX_VDD_GPS_Parser* gps = get_gps_parser();
    if (gps == nullptr)
        return -1;
    Report value = (gps->time().*report)();
    std::memcpy(output, &value, sizeof value);
    return 0;
}

}  // namespace

extern "C" {

NQX_VDD_API int32_t NQX_VDD_GPS_Open(void)
{
    GPS_Device& device = gps_device();
    device.handle.store(GPS_DEVICE_HANDLE);
    return GPS_DEVICE_HANDLE;
}

NQX_VDD_API int32_t NQX_VDD_GPS_Close(int32_t handle)
{
    if (handle == -1)
        return -1;
    gps_device().handle.store(-1);
    return 0;
}

namespace {

// The standard profile's reads: each from a queue of its own with its own
// lock, so a reader of one never waits behind a reader of another.
int32_t read_full(int32_t type, void* buffer, int32_t size, int32_t* count)
{
    if (type == GPS_READ_FULL_FIX) {
        if (buffer == nullptr || !caller_size_fits(size, GPS_FULL_FIX_V1_SIZE))
            return -1;
        NQX_VDD_GPS_Parser* parser = get_gps_parser();
        GPS_Full_Fix fix;
        if (parser == nullptr || !parser->full_fixes.take(&fix))
            return -1;
        // The newest layout the caller's buffer holds; version 1 when its size
        // was not given.
        if (size < static_cast<int32_t>(sizeof fix)) {
            fix.version = 1;
            fix.size = GPS_FULL_FIX_V1_SIZE;
        }
        std::memcpy(buffer, &fix, fix.size);
        if (count != nullptr)
            *count = fix.size;
        return 0;
    }
    if (type == GPS_READ_TIME_SAMPLE) {
        if (buffer == nullptr || !caller_size_fits(size, sizeof(GPS_Time_Sample)))
            return -1;
        NQX_VDD_GPS_Parser* parser = get_gps_parser();
        return parser != nullptr && parser->time().samples.take_to(buffer, count) ? 0 : -1;
    }
    Sentence_Tap* tap = existing_sentence_tap();
    if (buffer == nullptr || !caller_size_fits(size, sizeof(GPS_Sentence)) || tap == nullptr || !tap->is_on())
        return -1;
    return tap->queue.take_to(buffer, count) ? 0 : -1;
}

}  // namespace

NQX_VDD_API int32_t NQX_VDD_GPS_Read(int32_t, int32_t type, void* buffer, int32_t size, int32_t* count)
{
    if (NQX_VDD_GPS_Parser::in_epoch_listener())
        return -1;
    Reader_Gate::Visit visit(reader_gate());
    if (visit.refused())
        return -1;
    GPS_Device& device = gps_device();
    if (type == GPS_READ_FULL_FIX || type == GPS_READ_SENTENCE || type == GPS_READ_TIME_SAMPLE) {
        if (device.handle.load() == -1) {
            reader_gate().pause(CLOSED_GPS_READ_DELAY_MS);
            return -1;
        }
        return read_full(type, buffer, size, count);
    }
    // The unit's readers of fixes take them one at a time, in the order they
    // came, each until it has its record: the lock is held across the wait.
    NQX_Mutex_Guard hold(device.mutex);
    int32_t result = -1;
    if (buffer == nullptr || !caller_size_fits(size, sizeof(GPS_Fix_Record))) {
        // nothing to read into
    } else if (device.handle.load() == -1) {
        reader_gate().pause(CLOSED_GPS_READ_DELAY_MS);
    } else if (type == GPS_READ_FIX_RECORD) {
        if (NQX_VDD_GPS_Parser* parser = get_gps_parser())
            result = parser->take_to(buffer, count) ? 0 : -1;
    }
    return result;
}

NQX_VDD_API int32_t NQX_VDD_GPS_Write(int32_t handle, int32_t, const void*, int32_t, int32_t*)
{
    return handle == -1 ? -1 : 0;
}

namespace {

// Has the data source send one command byte; the send itself is not reported.
int32_t send_to_module(char c)
{
    NQX_VDD_Data_Source* source = get_data_source();
    if (source == nullptr)
        return -1;
    source->send_command(c);
    return 0;
}

int32_t board_request(uint32_t code)
{
    return send_board_control(code) ? 0 : -1;
}

// Half a queue unread: the reader is behind, and the other half is room for
// what the line being parsed may still publish.
bool fix_readers_behind()
{
    // A tap that is read is held back for too: a replay's raw output is whole.
    if (Sentence_Tap* tap = existing_sentence_tap())
        if (tap->is_on() && tap->queue.count() >= static_cast<int32_t>(SENTENCE_TAP_SIZE / 2))
            return true;
    NQX_VDD_GPS_Parser* gps = get_gps_parser();
    if (gps == nullptr)
        return false;
    if (gps->standard_profile())
        return gps->full_fixes.count() >= static_cast<int32_t>(FULL_FIX_QUEUE_SIZE / 2);
    return gps->held_count() >= FIX_RING_SIZE / 2;
}

}  // namespace

NQX_VDD_API int32_t NQX_VDD_GPS_Ioctl(int32_t, uint32_t code, void* input, int32_t input_length, void* output,
                                      int32_t output_length)
{
    gps_device();
    switch (code) {
    case GPS_IOCTL_RECORD_COUNT:
        return 0;
    case GPS_IOCTL_CHECK_INFO_SIZE:
        return input_length == static_cast<int32_t>(sizeof(SerialPort_Info)) ? 0 : -1;
    case GPS_IOCTL_SET_ANTENNA_CALLBACK: {
        NQX_VDD_GPS_Parser* gps = get_gps_parser();
        if (gps == nullptr)
            return -1;
        gps->antenna_status_callback.store(reinterpret_cast<NQX_VDD_Antenna_Callback>(input));
        return 0;
    }
    case GPS_IOCTL_GET_ANTENNA_STATUS: {
        if (output == nullptr || !caller_size_fits(output_length, sizeof(int32_t)))
            return -1;
        NQX_VDD_GPS_Parser* gps = get_gps_parser();
        if (gps == nullptr)
            return -1;
        int32_t status = gps->antenna_status.load();
        std::memcpy(output, &status, sizeof status);
        return 0;
    }
    case GPS_IOCTL_GET_SATELLITES: {
        if (output == nullptr || !caller_size_fits(output_length, sizeof(GSV_Record)))
            return -1;
        NQX_VDD_GSV_Parser* gsv = get_gsv_parser();
        if (gsv == nullptr)
            return -1;
        // Only the unit's receiver knows 'G'; another would take it as noise.
        if (vdd_config.USE_GSV_DATA == 1 && !gsv->standard_profile())
            send_to_module('G');
        GSV_Record record;
        NQX_VDD_GPS_Parser* gps = gsv->standard_profile() ? get_gps_parser() : nullptr;
        if (gps == nullptr || !gps->sky().copy_view(&record))
            gsv->copy_satellite_record(&record, true);
        std::memcpy(output, &record, sizeof record);
        return 0;
    }
    case GPS_IOCTL_GET_SKY: {
        if (output == nullptr || !caller_size_fits(output_length, GPS_SKY_V1_SIZE))
            return -1;
        NQX_VDD_GPS_Parser* gps = get_gps_parser();
        if (gps == nullptr || !gps->standard_profile())
            return -1;
        GPS_Sky sky;
        if (input == nullptr) {
            gps->sky().copy_sky(&sky);
        } else {
            if (!caller_size_fits(input_length, sizeof(int64_t)))
                return -1;
            int64_t time_ms;
            std::memcpy(&time_ms, input, sizeof time_ms);
            if (!gps->sky().copy_sky_of(time_ms, &sky))
                return -1;
        }
        // The newest layout the buffer holds: a caller of version 1's header has its 1,944 bytes.
        if (output_length != 0 && static_cast<size_t>(output_length) < sizeof sky) {
            sky.version = 1;
            sky.size = GPS_SKY_V1_SIZE;
            std::memcpy(output, &sky, GPS_SKY_V1_SIZE);
            return 0;
        }
        std::memcpy(output, &sky, sizeof sky);
        return 0;
    }
    case GPS_IOCTL_SET_SENTENCE_TAP: {
        intptr_t value = reinterpret_cast<intptr_t>(input);
        if (value != 0 && value != 1)
            return -1;
        bool made_now = value == 1 && existing_sentence_tap() == nullptr;
        Sentence_Tap* tap = value == 1 ? sentence_tap() : existing_sentence_tap();
        if (value == 1 && tap == nullptr)
            return -1;
        // Made while work is stopped: its reads must not block either.
        if (made_now && reader_gate().released())
            tap->queue.release_readers();
        if (tap != nullptr)
            tap->set_on(value == 1);
        return 0;
    }
    case GPS_IOCTL_GET_FULL_COUNTERS: {
        if (output == nullptr || !caller_size_fits(output_length, sizeof(NQX_VDD_Full_Counters)))
            return -1;
        NQX_VDD_Full_Counters counters{};
        if (NQX_VDD_GPS_Parser* gps = get_gps_parser()) {
            gps->full_fixes.counters(&counters.full_fixes_published, &counters.full_fixes_overwritten);
            counters.skies_published = gps->sky().skies_published();
            counters.values_refused = gps->epochs().values_refused();
        }
        if (Sentence_Tap* tap = existing_sentence_tap())
            tap->queue.counters(&counters.sentences_tapped, &counters.sentences_overwritten);
        if (NQX_VDD_Data_Source* source = peek_data_source()) {
            counters.frames_ubx = source->line_counts.frames_ubx();
            counters.frames_rtcm3 = source->line_counts.frames_rtcm3();
        }
        std::memcpy(output, &counters, sizeof counters);
        return 0;
    }
    case GPS_IOCTL_GET_SENTENCE_COUNTS: {
        if (output == nullptr || !caller_size_fits(output_length, sizeof(NQX_VDD_Sentence_Counts)))
            return -1;
        NQX_VDD_Sentence_Counts counts{};
        if (NQX_VDD_Data_Source* source = peek_data_source())
            source->line_counts.copy(&counts);
        std::memcpy(output, &counts, sizeof counts);
        return 0;
    }
    case GPS_IOCTL_SET_REPLAY_WAITS: {
        intptr_t value = reinterpret_cast<intptr_t>(input);
        if (value != 0 && value != 1)
            return -1;
        NQX_VDD_Data_Source* source = get_data_source();
        if (source == nullptr)
            return -1;
        source->readers_behind.store(value == 1 ? &fix_readers_behind : nullptr);
        return 0;
    }
    case GPS_IOCTL_GET_TIME_STATE:
        return time_service_out(output, output_length, &Time_Service::state);
    case GPS_IOCTL_GET_TIME_CHECKS:
        return time_service_out(output, output_length, &Time_Service::checks);
    case GPS_IOCTL_GET_INTEGRITY: {
        if (output == nullptr || !caller_size_fits(output_length, sizeof(GPS_Integrity)))
            return -1;
        NQX_VDD_GPS_Parser* gps = get_gps_parser();
        if (gps == nullptr || !gps->standard_profile())
            return -1;
        GPS_Integrity state;
        if (input == nullptr) {
            if (!gps->integrity().copy(&state))
                return -1;
        } else {
            if (!caller_size_fits(input_length, sizeof(int64_t)))
                return -1;
            int64_t time_ms;
            std::memcpy(&time_ms, input, sizeof time_ms);
            if (!gps->integrity().copy_of(time_ms, &state))
                return -1;
        }
        std::memcpy(output, &state, sizeof state);
        return 0;
    }
    case GPS_IOCTL_GET_PLAYING_STATE: {
        if (output == nullptr || !caller_size_fits(output_length, sizeof(NQX_VDD_Playing_State)))
            return -1;
        NQX_VDD_Data_Source* source = peek_data_source();
        if (source == nullptr || source->source_kind != SOURCE_KIND_LOG_FILE)
            return -1;
        auto* player = static_cast<NQX_VDD_LogFile_Player*>(source);
        NQX_VDD_LogFile_Player::Progress p = player->progress();
        Play_State now = player->state();
        NQX_VDD_Playing_State state{};
        state.state = now == PLAY_PAUSED ? NQX_VDD_PLAYING_PAUSED : now == PLAY_PLAYING ? NQX_VDD_PLAYING : NQX_VDD_PLAYING_IDLE;
        state.plays_started = p.plays_started;
        state.plays_ended = p.plays_ended;
        state.bytes_played = p.bytes_played;
        state.bytes_total = p.bytes_total;
        std::memcpy(output, &state, sizeof state);
        return 0;
    }
    case GPS_IOCTL_SET_INTEGRITY_RULES: {
        NQX_VDD_GPS_Parser* gps = get_gps_parser();
        if (gps == nullptr || (input != nullptr && !caller_size_fits(input_length, sizeof(NQX_VDD_Integrity_Rules))))
            return -1;
        NQX_VDD_Integrity_Rules rules{};
        if (input != nullptr) {
            std::memcpy(&rules, input, sizeof rules);
            // NaN and negative limits are no limits.
            if (!(rules.max_speed >= 0) || !(rules.max_climb >= 0) || !(rules.max_acceleration >= 0) ||
                !(rules.max_altitude >= 0) || rules.jam_indicator > 255)
                return -1;
        }
        gps->integrity().set_rules(input != nullptr ? &rules : nullptr);
        return 0;
    }
    case GPS_IOCTL_SET_TIME_RULES: {
        NQX_VDD_GPS_Parser* gps = get_gps_parser();
        if (gps == nullptr || (input != nullptr && !caller_size_fits(input_length, sizeof(NQX_VDD_Time_Rules))))
            return -1;
        NQX_VDD_Time_Rules rules{};
        if (input != nullptr) {
            std::memcpy(&rules, input, sizeof rules);
            if (rules.settle_ns < 0 || rules.clock_bound_ns < 0)
                return -1;
        }
        gps->time().set_rules(input != nullptr ? &rules : nullptr);
        return 0;
    }
    case GPS_IOCTL_SET_TIME_DELAY: {
        NQX_VDD_GPS_Parser* gps = get_gps_parser();
        if (gps == nullptr || (input != nullptr && !caller_size_fits(input_length, sizeof(int64_t))))
            return -1;
        if (input == nullptr) {
            gps->time().learn_delay();
        } else {
            int64_t delay_ns;
            std::memcpy(&delay_ns, input, sizeof delay_ns);
            if (delay_ns < Time_Service::MIN_DELAY_NS || delay_ns > Time_Service::MAX_DELAY_NS)
                return -1;
            gps->time().set_delay(delay_ns);
        }
        return 0;
    }
    case GPS_IOCTL_SET_PPS_SOURCE: {
        const char* source = static_cast<const char*>(input);
        if (source != nullptr && input_length != 0 && (input_length < 0 || !memchr(source, '\0', static_cast<size_t>(input_length))))
            return -1;
        NQX_VDD_Data_Source* data = get_data_source();
        return data != nullptr && data->set_pps_source(source) ? 0 : -1;
    }
    case GPS_IOCTL_SEND_CORRECTIONS: {
        if (input == nullptr || input_length <= 0)
            return -1;
        NQX_VDD_Data_Source* data = peek_data_source();
        return data != nullptr && data->send_corrections(static_cast<const uint8_t*>(input),
                                                         static_cast<size_t>(input_length))
                   ? 0
                   : -1;
    }
    case GPS_IOCTL_SEND_TO_RECEIVER: {
        uint8_t message[GPS_RECEIVER_MESSAGE_MAX + 2];
        size_t size = 0;
        if (input == nullptr || input_length <= 0 || input_length > GPS_RECEIVER_MESSAGE_MAX ||
            !receiver_message(static_cast<const uint8_t*>(input), static_cast<size_t>(input_length), message,
                              sizeof message, &size))
            return -1;
        NQX_VDD_Data_Source* data = peek_data_source();
        return data != nullptr && data->send_to_receiver(message, size) ? 0 : -1;
    }
    case GPS_IOCTL_GET_CORRECTION_STATE: {
        if (output == nullptr || !caller_size_fits(output_length, sizeof(NQX_VDD_Correction_State)))
            return -1;
        NQX_VDD_Correction_State state;
        NQX_VDD_Data_Source* data = peek_data_source();
        if (data == nullptr || !data->correction_state(&state))
            return -1;
        std::memcpy(output, &state, sizeof state);
        return 0;
    }
    case GPS_IOCTL_SET_EPOCH_LISTENER: {
        if (NQX_VDD_GPS_Parser::in_epoch_listener())
            return -1;
        NQX_VDD_Epoch_Listener listener{};
        if (input != nullptr) {
            if (!caller_size_fits(input_length, sizeof listener))
                return -1;
            std::memcpy(&listener, input, sizeof listener);
            if (listener.call == nullptr)
                return -1;
        }
        NQX_VDD_GPS_Parser* gps = get_gps_parser();
        if (gps == nullptr)
            return -1;
        gps->set_epoch_listener(input != nullptr ? &listener : nullptr);
        return 0;
    }
    case GPS_IOCTL_CREATE_CAPTURE:
        return raw_capture_log().create_capture() ? 0 : -1;
    case GPS_IOCTL_DESTROY_CAPTURE:
        raw_capture_log().destroy_capture();
        return 0;
    case GPS_IOCTL_WRITE_CAPTURE: {
        if (input == nullptr || input_length < 0)
            return -1;
        const char* path = static_cast<const char*>(input);
        // A length given bounds the path: its NUL must lie within it.
        if (input_length > 0 && std::memchr(path, '\0', static_cast<size_t>(input_length)) == nullptr)
            return -1;
        return raw_capture_log().write_capture(path) ? 0 : -1;
    }
    case GPS_IOCTL_ENABLE_CAPTURE: {
        intptr_t value = reinterpret_cast<intptr_t>(input);
        if (value != 0 && value != 1)
            return -1;
        return raw_capture_log().set_capture_enabled(value == 1) ? 0 : -1;
    }
    case GPS_IOCTL_SEND_A:
        return send_to_module('A');
    case GPS_IOCTL_RESET_MODULE:
        return board_request(BOARD_CODE_GPS_RESET);
    case GPS_IOCTL_GET_FIRMWARE: {
        // Any positive length takes the text cut to fit; 0 writes nothing.
        if (output == nullptr || output_length < 0)
            return -1;
        NQX_VDD_GPS_Parser* gps = get_gps_parser();
        if (gps == nullptr)
            return -1;
        gps->copy_firmware_version(static_cast<char*>(output), static_cast<uint32_t>(output_length));
        return 0;
    }
    case GPS_IOCTL_REQUEST_FIRMWARE:
        return send_to_module('S');
    case GPS_IOCTL_SET_FIRMWARE_CALLBACK: {
        NQX_VDD_GPS_Parser* gps = get_gps_parser();
        if (gps == nullptr)
            return -1;
        gps->firmware_version_callback.store(reinterpret_cast<NQX_VDD_Firmware_Callback>(input));
        return 0;
    }
    case GPS_IOCTL_GET_COUNTERS: {
        if (output == nullptr || !caller_size_fits(output_length, sizeof(NQX_VDD_Counters)))
            return -1;
        NQX_VDD_Counters counters{};
        if (NQX_VDD_Data_Source* source = peek_data_source()) {
            counters.sentences_parsed = source->line_counts.sentences();
            counters.lines_rejected = source->line_counts.refused();
            counters.lines_other = source->line_counts.lines_other();
        }
        uint64_t published = 0, overwritten = 0;
        if (NQX_VDD_GPS_Parser* gps = get_gps_parser()) {
            gps->ring_counters(&published, &overwritten);
            counters.fixes_published = published;
            counters.fixes_overwritten = overwritten;
        }
        if (NQX_VDD_DRF_Parser* drf = get_drf_parser()) {
            drf->ring_counters(&published, &overwritten);
            counters.sensor_published = published;
            counters.sensor_overwritten = overwritten;
        }
        std::memcpy(output, &counters, sizeof counters);
        return 0;
    }
    case GPS_IOCTL_BOARD_15:
        return board_request(BOARD_CODE_GPS_CONTROL_15);
    case GPS_IOCTL_BOARD_16:
        return board_request(BOARD_CODE_GPS_CONTROL_16);
    default:
        return -1;
    }
}

}  // extern "C"
