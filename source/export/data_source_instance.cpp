#include "data_source_instance.h"

#include "nqx_vdd_logfile_player.h"
#include "nqx_vdd_serialport_data_receiver.h"
#include "reader_gate.h"
#include "shared_instance.h"
#include "vdd_config.h"

namespace {

struct Data_Source_Factory {
    static NQX_VDD_Data_Source* create();
    static bool before_destroy() { return true; }
};

using Data_Source_Instance = Shared_Instance<NQX_VDD_Data_Source, Data_Source_Factory>;

NQX_VDD_Data_Source* Data_Source_Factory::create()
{
    shared_instance::before_parser_destroyed.store(end_work_for_unload);
    if (vdd_config.USE_LOGFILE_PLAYING == 1)
        return new (std::nothrow) NQX_VDD_LogFile_Player;
    return new (std::nothrow) NQX_VDD_SerialPort_Data_Receiver;
}

}  // namespace

bool end_work_for_unload()
{
    if (NQX_VDD_Data_Source* source = Data_Source_Instance::peek()) {
        source->stop();
        source->sink = nullptr;
    }
    return reader_gate().release_for_unload(UNLOAD_READER_DRAIN_MS);
}

NQX_VDD_Data_Source* get_data_source()
{
    return Data_Source_Instance::get();
}

NQX_VDD_Data_Source* peek_data_source()
{
    return Data_Source_Instance::peek();
}
