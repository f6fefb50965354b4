// Steering the replay of a recorded file when the log-file player is the source.
#include "data_source_instance.h"
#include "nqx_vdd.h"
#include "nqx_vdd_logfile_player.h"
#include "vdd_trace.h"

#include <string>

namespace {

NQX_VDD_LogFile_Player* player()
{
    NQX_VDD_Data_Source* source = get_data_source();
    if (source == nullptr || source->source_kind != SOURCE_KIND_LOG_FILE) {
        vdd_trace("log-file player: the data source is the serial port (USE_LOGFILE_PLAYING=1 in NQX_VDD.conf "
                  "beside the module selects the player)\n");
        return nullptr;
    }
    return static_cast<NQX_VDD_LogFile_Player*>(source);
}

}  // namespace

extern "C" {

NQX_VDD_API int32_t NQX_VDD_Start_Playing_LogFile(const char* path, int32_t interval, int32_t loop)
{
    NQX_VDD_LogFile_Player* p = player();
    if (p == nullptr || path == nullptr)
        return -1;
    std::string copy(path);
    return p->start_playing(copy.c_str(), static_cast<uint32_t>(interval), loop != 0) ? 0 : -1;
}

NQX_VDD_API int32_t NQX_VDD_Stop_Playing_LogFile(void)
{
    NQX_VDD_LogFile_Player* p = player();
    return p != nullptr && p->stop_playing() ? 0 : -1;
}

NQX_VDD_API int32_t NQX_VDD_Pause_Playing_LogFile(void)
{
    NQX_VDD_LogFile_Player* p = player();
    return p != nullptr && p->pause_playing() ? 0 : -1;
}

NQX_VDD_API int32_t NQX_VDD_Continue_Playing_LogFile(void)
{
    NQX_VDD_LogFile_Player* p = player();
    return p != nullptr && p->continue_playing() ? 0 : -1;
}

NQX_VDD_API int32_t NQX_VDD_Set_Playing_Interval(int32_t interval)
{
    NQX_VDD_LogFile_Player* p = player();
    if (p == nullptr)
        return -1;
    p->set_playing_interval(static_cast<uint32_t>(interval));
    return 0;
}

NQX_VDD_API int32_t NQX_VDD_Set_Is_Loop_Playing(int32_t loop)
{
    NQX_VDD_LogFile_Player* p = player();
    if (p == nullptr)
        return -1;
    p->set_loop_playing(loop != 0);
    return 0;
}

NQX_VDD_API int32_t NQX_VDD_Get_LogFile_Record_Count(void)
{
    return 0;
}

}  // extern "C"
