// Start and stop of the work, and the serial port description.
#include "board_request_queue.h"
#include "data_source_instance.h"
#include "nqx_vdd.h"
#include "nqx_vdd_drf_parser.h"
#include "nqx_vdd_gps_parser.h"
#include "nqx_vdd_gsv_parser.h"
#include "nqx_vdd_serialport_data_receiver.h"
#include "reader_gate.h"
#include "vdd_config.h"
#include "vdd_trace.h"

extern "C" {

NQX_VDD_API int32_t NQX_VDD_Start_Work(void)
{
    if (NQX_VDD_GPS_Parser::in_epoch_listener())
        return -1;
    // Work already runs: its settings stay as they are (the data thread reads
    // them), and so does the chain.
    if (NQX_VDD_Data_Source* running = peek_data_source(); running != nullptr && running->is_running())
        return 0;
    read_config_file();
    NQX_VDD_GPS_Parser* gps = get_gps_parser();
    NQX_VDD_DRF_Parser* drf = get_drf_parser();
    if (gps == nullptr || drf == nullptr)
        return -1;
    // Every run reads its settings afresh: a GSV parser linked by an earlier
    // run goes when this one says USE_GSV_DATA=0.
    if (vdd_config.USE_GSV_DATA == 1) {
        NQX_VDD_GSV_Parser* gsv = get_gsv_parser();
        if (gsv == nullptr)
            return -1;
        gps->next_sentence_parser = gsv;
    } else {
        gps->next_sentence_parser = nullptr;
    }
    // A new run is a new receiver, perhaps: nothing learned of the last one's
    // time (its timeline, delay, leap seconds) carries over.
    gps->start_run();
    bool standard = vdd_config.STANDARD_NMEA == 1;
    gps->set_standard_profile(standard);
    drf->set_standard_profile(standard);
    if (standard || vdd_config.USE_GSV_DATA == 1) {
        if (NQX_VDD_GSV_Parser* gsv = get_gsv_parser())
            gsv->set_standard_profile(standard);
    }
    drf->next_sentence_parser = gps;
    NQX_VDD_Data_Source* source = get_data_source();
    if (source == nullptr)
        return -1;
    source->sink = drf;
    board_request_queue().start();
    if (!source->start()) {
        vdd_trace("Start_Work: the %s did not start\n",
                  source->source_kind == SOURCE_KIND_LOG_FILE ? "log-file player" : "serial port");
        return -1;
    }
    reader_gate().admit_readers();
    return 0;
}

NQX_VDD_API int32_t NQX_VDD_Stop_Work(void)
{
    // From the listener, on the data thread: the stop would wait for itself.
    if (NQX_VDD_GPS_Parser::in_epoch_listener())
        return -1;
    NQX_VDD_Data_Source* source = get_data_source();
    if (source == nullptr)
        return -1;
    int32_t result = source->stop();
    // The source's thread has ended: the epoch it left open is whole.
    if (NQX_VDD_Data_Parser* head = source->sink.load())
        head->end_of_input();
    // Nothing more arrives: readers waiting for records are let go.
    reader_gate().release_readers();
    return result;
}

NQX_VDD_API void NQX_VDD_Get_SerialPort_Info(SerialPort_Info* info)
{
    if (info == nullptr)
        return;
    info->port_number = SERIAL_PORT_NUMBER;
    NQX_VDD_Data_Source* source = get_data_source();
    int32_t speed = source != nullptr ? source->line_speed() : 0;
    // Closed: the speed the settings ask for (0 while it is to be found).
    info->baud_rate = speed != 0 ? speed : vdd_config.BAUD_RATE;
    info->port_state = source != nullptr && source->is_open() ? 2 : 0;
}

}  // extern "C"
