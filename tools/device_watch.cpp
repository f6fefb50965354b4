#include "device_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

Device_Watch::Device_Watch(const std::string& path) : path_(path)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 &&
        inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB) < 0) {
        close(fd_);
        fd_ = -1;
    }
}

Device_Watch::~Device_Watch()
{
    if (fd_ >= 0)
        close(fd_);
}

void Device_Watch::drain()
{
    char events[4096];
    while (fd_ >= 0 && read(fd_, events, sizeof events) > 0) {
    }
}

bool Device_Watch::present() const
{
    struct stat st;
    return stat(path_.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}
