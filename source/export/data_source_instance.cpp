#include "data_source_instance.h"

#include "nqx_vdd_logfile_player.h"
#include "nqx_vdd_serialport_data_receiver.h"
#include "shared_instance.h"
#include "vdd_config.h"

namespace {

struct Data_Source_Factory {
    static NQX_VDD_Data_Source* create();
    static void before_destroy() {}
};

using Data_Source_Instance = Shared_Instance<NQX_VDD_Data_Source, Data_Source_Factory>;

// Ends delivery into the chain: the source's thread is joined and it forgets
// the chain, so a parser can be destroyed safely.
void stop_delivery()
{
    if (NQX_VDD_Data_Source* source = Data_Source_Instance::peek()) {
        source->stop();
        source->sink = nullptr;
    }
}

NQX_VDD_Data_Source* Data_Source_Factory::create()
{
    shared_instance::before_parser_destroyed.store(stop_delivery);
    if (vdd_config.USE_LOGFILE_PLAYING == 1)
        return new (std::nothrow) NQX_VDD_LogFile_Player;
    return new (std::nothrow) NQX_VDD_SerialPort_Data_Receiver;
}

}  // namespace

NQX_VDD_Data_Source* get_data_source()
{
    return Data_Source_Instance::get();
}
