// Loads the driver module the way a navigation application does: from a folder
// of its own that also holds its NQX_VDD.conf, with dlopen, through the exports.
#ifndef MODULE_FIXTURE_H
#define MODULE_FIXTURE_H

#include "nqx_vdd.h"

#include <string>

struct Module_Exports {
    int32_t (*Start_Work)(void);
    int32_t (*Stop_Work)(void);
    void (*Get_SerialPort_Info)(SerialPort_Info*);
    int32_t (*GPS_Open)(void);
    int32_t (*GPS_Close)(int32_t);
    int32_t (*GPS_Read)(int32_t, int32_t, void*, int32_t, int32_t*);
    int32_t (*GPS_Write)(int32_t, int32_t, const void*, int32_t, int32_t*);
    int32_t (*GPS_Ioctl)(int32_t, uint32_t, void*, int32_t, void*, int32_t);
    int32_t (*Sensor_Open)(void);
    int32_t (*Sensor_Close)(int32_t);
    int32_t (*Sensor_Read)(int32_t, int32_t, void*, int32_t, int32_t*);
    int32_t (*Sensor_Write)(int32_t, int32_t, const void*, int32_t, int32_t*);
    int32_t (*Sensor_Ioctl)(int32_t, uint32_t, void*, int32_t, void*, int32_t);
    int32_t (*Key_Open)(void);
    int32_t (*Key_Close)(int32_t);
    int32_t (*Key_Read)(int32_t, int32_t, void*, int32_t, int32_t*);
    int32_t (*Key_Write)(int32_t, int32_t, const void*, int32_t, int32_t*);
    int32_t (*Key_Ioctl)(int32_t, uint32_t, void*, int32_t, void*, int32_t);
    int32_t (*Start_Playing_LogFile)(const char*, int32_t, int32_t);
    int32_t (*Stop_Playing_LogFile)(void);
    int32_t (*Pause_Playing_LogFile)(void);
    int32_t (*Continue_Playing_LogFile)(void);
    int32_t (*Set_Playing_Interval)(int32_t);
    int32_t (*Set_Is_Loop_Playing)(int32_t);
    int32_t (*Get_LogFile_Record_Count)(void);
};

class Loaded_Module {
public:
    // Copies the built module into folder, writes conf there as NQX_VDD.conf
    // (none when conf is null) and loads it.
    Loaded_Module(const std::string& folder, const char* conf);
    ~Loaded_Module();
    const Module_Exports& operator*() const { return exports_; }
    const Module_Exports* operator->() const { return &exports_; }
    // dlclose; true when the module is gone from the process afterwards.
    bool unload();
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::string path_;
    Module_Exports exports_{};
};

// Threads of this process.
int thread_count();
// The process's thread count once it has come down to n, or after 5 s. A
// joined thread may still be listed a moment: the kernel wakes the joiner
// before it has taken the thread off the process's list.
int thread_count_settled(int n);

#endif
