// The driver module loaded from a private folder, as a navigation application
// loads it: the folder holds a copy of the module and an NQX_VDD.conf written
// for this run, and is removed afterwards. The copy's own libraries are loaded
// first from beside the original, since its relative search path points
// nowhere from the private folder.
#ifndef HOST_MODULE_H
#define HOST_MODULE_H

#include "nqx_vdd.h"

#include <string>
#include <vector>

struct Host_Exports {
    int32_t (*Start_Work)(void);
    int32_t (*Stop_Work)(void);
    void (*Get_SerialPort_Info)(SerialPort_Info*);
    int32_t (*GPS_Open)(void);
    int32_t (*GPS_Read)(int32_t, int32_t, void*, int32_t, int32_t*);
    int32_t (*GPS_Ioctl)(int32_t, uint32_t, void*, int32_t, void*, int32_t);
    int32_t (*Sensor_Open)(void);
    int32_t (*Sensor_Read)(int32_t, int32_t, void*, int32_t, int32_t*);
    int32_t (*Start_Playing_LogFile)(const char*, int32_t, int32_t);
    int32_t (*Stop_Playing_LogFile)(void);
    int32_t (*Pause_Playing_LogFile)(void);
    int32_t (*Continue_Playing_LogFile)(void);
};

class Host_Module {
public:
    Host_Module() = default;
    ~Host_Module();
    // Prepares the folder and loads the module; false with the reason in error.
    bool load(const std::string& settings, std::string* error);
    const Host_Exports& operator*() const { return exports_; }
    const Host_Exports* operator->() const { return &exports_; }
    // Removes the private folder (the loaded module stays mapped).
    void remove_folder();
    // Unloads the module (its threads end) and removes the folder.
    void unload();

private:
    void preload_libraries(const std::string& module);

    void* handle_ = nullptr;
    std::vector<void*> libraries_;
    std::string folder_;
    Host_Exports exports_{};
};

// Where the module is: $NQX_VDD_MODULE, or beside this program, or in ../lib.
std::string find_module_file();
// The folder that holds this program.
std::string program_folder();

#endif
