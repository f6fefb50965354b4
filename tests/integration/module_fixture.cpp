/*
 * Puts a private copy of the driver module, with optional settings, into a folder, loads it with
 * dlopen and fills the table of function pointers that tests call through. Unloading closes the
 * handle and then asks the loader whether the module is really gone. The thread counts come from
 * /proc, so a test can compare the number before loading with the number after unloading. Once the
 * module is unloaded, the table's pointers must not be called.
 */
#include "module_fixture.h"

#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

Loaded_Module::Loaded_Module(const std::string& folder, const char* conf) : path_(folder + "/NQX_DozidodIZ.so")
{
    {
        // The inner block closes both streams, so the copy is complete before dlopen maps it.
        std::ifstream in(NQX_MODULE_PATH, std::ios::binary);
        std::ofstream out(path_, std::ios::binary);
        out << in.rdbuf();
    }
    if (conf != nullptr) {
        std::ofstream out(folder + "/NQX_VDD.conf");
        out << conf;
    }
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error(std::string("dlopen: ") + dlerror());
    auto resolve = [&](auto& slot, const char* name) {
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr)
            throw std::runtime_error(std::string("missing export ") + name);
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
#define NQX_RESOLVE(name) resolve(exports_.name, "NQX_VDD_" #name)
    NQX_RESOLVE(Start_Work);
    NQX_RESOLVE(Stop_Work);
    NQX_RESOLVE(Get_SerialPort_Info);
    NQX_RESOLVE(GPS_Open);
    NQX_RESOLVE(GPS_Close);
    NQX_RESOLVE(GPS_Read);
    NQX_RESOLVE(GPS_Write);
    NQX_RESOLVE(GPS_Ioctl);
    NQX_RESOLVE(Sensor_Open);
    NQX_RESOLVE(Sensor_Close);
    NQX_RESOLVE(Sensor_Read);
    NQX_RESOLVE(Sensor_Write);
    NQX_RESOLVE(Sensor_Ioctl);
    NQX_RESOLVE(Key_Open);
    NQX_RESOLVE(Key_Close);
    NQX_RESOLVE(Key_Read);
    NQX_RESOLVE(Key_Write);
    NQX_RESOLVE(Key_Ioctl);
    NQX_RESOLVE(Start_Playing_LogFile);
    NQX_RESOLVE(Stop_Playing_LogFile);
    NQX_RESOLVE(Pause_Playing_LogFile);
    NQX_RESOLVE(Continue_Playing_LogFile);
    NQX_RESOLVE(Set_Playing_Interval);
    NQX_RESOLVE(Set_Is_Loop_Playing);
    NQX_RESOLVE(Get_LogFile_Record_Count);
#undef NQX_RESOLVE
}

Loaded_Module::~Loaded_Module()
{
    unload();
}

bool Loaded_Module::unload()
{
    if (handle_ == nullptr)
        return true;
    dlclose(handle_);
    handle_ = nullptr;
    // RTLD_NOLOAD loads nothing: it gives a handle only if the module is still resident. That
    // handle holds a reference of its own, so it is closed again.
    void* still = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) {
        dlclose(still);
        return false;
    }
    return true;
}

int thread_count()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        // Skips "." and ".."; the other entries are one per thread.
        while (dirent* entry = readdir(dir))
            n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

int thread_count_settled(int n)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int now = thread_count();
    while (now > n && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = thread_count();
    }
    return now;
}
