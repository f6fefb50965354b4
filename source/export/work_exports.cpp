// Start and stop of the work, and the serial port description.
#include "data_source_instance.h"
#include "nqx_vdd.h"
#include "nqx_vdd_drf_parser.h"
#include "nqx_vdd_gps_parser.h"
#include "nqx_vdd_gsv_parser.h"
#include "nqx_vdd_serialport_data_receiver.h"
#include "vdd_config.h"

extern "C" {

NQX_VDD_API int32_t NQX_VDD_Start_Work(void)
{
    read_config_file();
    if (vdd_config.USE_GSV_DATA == 1) {
        NQX_VDD_GSV_Parser* gsv = get_gsv_parser();
        NQX_VDD_GPS_Parser* gps = get_gps_parser();
        if (gsv == nullptr || gps == nullptr)
            return -1;
        gps->next_sentence_parser = gsv;
    }
    NQX_VDD_GPS_Parser* gps = get_gps_parser();
    NQX_VDD_DRF_Parser* drf = get_drf_parser();
    if (gps == nullptr || drf == nullptr)
        return -1;
    drf->next_sentence_parser = gps;
    NQX_VDD_Data_Source* source = get_data_source();
    if (source == nullptr)
        return -1;
    source->sink = drf;
    return source->start() ? 0 : -1;
}

NQX_VDD_API int32_t NQX_VDD_Stop_Work(void)
{
    NQX_VDD_Data_Source* source = get_data_source();
    if (source == nullptr)
        return -1;
    return source->stop();
}

NQX_VDD_API void NQX_VDD_Get_SerialPort_Info(SerialPort_Info* info)
{
    if (info == nullptr)
        return;
    info->port_number = SERIAL_PORT_NUMBER;
    info->baud_rate = SERIAL_BAUD_RATE;
    NQX_VDD_Data_Source* source = get_data_source();
    info->port_state = source != nullptr && source->is_open() ? 2 : 0;
}

}  // extern "C"
