#include "host_module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#ifndef NQX_LIBRARY_SONAMES
#define NQX_LIBRARY_SONAMES "libNQX.so.0", "libNQX_SMI.so.0"
#endif

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The private folders are named for the process that made them.
const char FOLDER_PREFIX[] = "nqx-vdd-";

// Removes the private folders in tmp that processes of this user left when
// they were killed: only folders of ours, of a process that no longer runs,
// and only the two files this program puts there.
void remove_stale_folders(const std::string& tmp)
{
    DIR* dir = opendir(tmp.c_str());
    if (dir == nullptr)
        return;
    while (dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (std::strncmp(name, FOLDER_PREFIX, sizeof FOLDER_PREFIX - 1) != 0)
            continue;
        char* end = nullptr;
        long pid = std::strtol(name + sizeof FOLDER_PREFIX - 1, &end, 10);
        if (end == name + sizeof FOLDER_PREFIX - 1 || *end != '-' || pid <= 0 || pid == getpid())
            continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;  // alive, or not ours to ask about
        int folder = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        struct stat st;
        if (fstat(folder, &st) == 0 && st.st_uid == geteuid()) {
            unlinkat(folder, "NQX_DozidodIZ.so", 0);
            unlinkat(folder, "NQX_VDD.conf", 0);
            unlinkat(dirfd(dir), name, AT_REMOVEDIR);
        }
        close(folder);
    }
    closedir(dir);
}

}  // namespace

std::string program_folder()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

std::string find_module_file()
{
    if (const char* explicit_path = getenv("NQX_VDD_MODULE"))
        return explicit_path;
#ifndef NQX_MODULE_RELATIVE
#define NQX_MODULE_RELATIVE "/../lib/nqx-vdd/NQX_DozidodIZ.so"
#endif
    std::string here = program_folder();
    for (const char* relative : {NQX_MODULE_RELATIVE, "/NQX_DozidodIZ.so", "/../lib/NQX_DozidodIZ.so"}) {
        std::string candidate = here + relative;
        if (exists(candidate))
            return candidate;
    }
    return here + "/NQX_DozidodIZ.so";
}

void Host_Module::preload_libraries(const std::string& module)
{
    char resolved[PATH_MAX];
    if (realpath(module.c_str(), resolved) == nullptr)
        return;
    std::string folder(resolved);
    folder = folder.substr(0, folder.rfind('/'));
    // Installed: the libraries are one folder up; in a build tree, beside it.
    for (const char* name : {NQX_LIBRARY_SONAMES}) {
        for (const std::string& candidate : {folder + "/../" + name, folder + "/" + name}) {
            if (!exists(candidate))
                continue;
            if (void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_GLOBAL))
                libraries_.push_back(library);
            break;
        }
    }
}

Host_Module::~Host_Module()
{
    remove_folder();
}

void Host_Module::unload()
{
    remove_folder();
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    for (void* library : libraries_)
        dlclose(library);
    libraries_.clear();
}

void Host_Module::remove_folder()
{
    if (folder_.empty())
        return;
    unlink((folder_ + "/NQX_DozidodIZ.so").c_str());
    unlink((folder_ + "/NQX_VDD.conf").c_str());
    rmdir(folder_.c_str());
    folder_.clear();
}

bool Host_Module::load(const std::string& settings, std::string* error)
{
    std::string module = find_module_file();
    std::ifstream in(module, std::ios::binary);
    if (!in) {
        *error = "cannot read the driver module " + module + ": " + strerror(errno);
        return false;
    }
    const char* tmp_env = getenv("TMPDIR");
    std::string tmp = tmp_env != nullptr && *tmp_env != '\0' ? tmp_env : "/tmp";
    remove_stale_folders(tmp);
    std::string pattern = tmp + "/" + FOLDER_PREFIX + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        *error = "cannot create a private folder in " + pattern + ": " + strerror(errno);
        return false;
    }
    folder_ = buffer.data();
    {
        std::ofstream out(folder_ + "/NQX_DozidodIZ.so", std::ios::binary);
        out << in.rdbuf();
        std::ofstream conf(folder_ + "/NQX_VDD.conf");
        conf << settings;
        if (!out || !conf) {
            *error = "cannot write to the private folder " + folder_;
            return false;
        }
    }
    preload_libraries(module);
    handle_ = dlopen((folder_ + "/NQX_DozidodIZ.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        *error = std::string("cannot load the driver module: ") + dlerror();
        return false;
    }
    bool ok = true;
    auto resolve = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle_, name));
        if (slot == nullptr && ok) {
            ok = false;
            *error = std::string("the driver module lacks ") + name;
        }
    };
    resolve(exports_.Start_Work, "NQX_VDD_Start_Work");
    resolve(exports_.Stop_Work, "NQX_VDD_Stop_Work");
    resolve(exports_.Get_SerialPort_Info, "NQX_VDD_Get_SerialPort_Info");
    resolve(exports_.GPS_Open, "NQX_VDD_GPS_Open");
    resolve(exports_.GPS_Read, "NQX_VDD_GPS_Read");
    resolve(exports_.GPS_Ioctl, "NQX_VDD_GPS_Ioctl");
    resolve(exports_.Sensor_Open, "NQX_VDD_Sensor_Open");
    resolve(exports_.Sensor_Read, "NQX_VDD_Sensor_Read");
    resolve(exports_.Start_Playing_LogFile, "NQX_VDD_Start_Playing_LogFile");
    resolve(exports_.Stop_Playing_LogFile, "NQX_VDD_Stop_Playing_LogFile");
    resolve(exports_.Pause_Playing_LogFile, "NQX_VDD_Pause_Playing_LogFile");
    resolve(exports_.Continue_Playing_LogFile, "NQX_VDD_Continue_Playing_LogFile");
    return ok;
}
