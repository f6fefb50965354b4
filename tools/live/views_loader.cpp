#include "views.h"

#include "host_module.h"

#include <dlfcn.h>

namespace live {

std::unique_ptr<Views> load_views(const Options& o, std::function<Service_Counts()> service, std::string* why)
{
    why->clear();
    if (o.http.empty() && o.mqtt.empty())
        return nullptr;
    // Beside the driver module: installed, both in the package's folder; in a
    // build tree, both in lib/.
    std::string module = find_module_file();
    std::string library = module.substr(0, module.rfind('/') + 1) + VIEWS_LIBRARY;
    // Kept loaded for the process's life: the views' threads run its code.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        *why = "--http and --mqtt need " + library + ": " + (error != nullptr ? error : "not loaded");
        return nullptr;
    }
    auto make = reinterpret_cast<Make_Views>(dlsym(handle, MAKE_VIEWS));
    if (make == nullptr) {
        *why = library + " is not the views' library of this program";
        return nullptr;
    }
    return std::unique_ptr<Views>(make(&o, &service, why));
}

}  // namespace live
