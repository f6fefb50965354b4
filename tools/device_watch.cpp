#include "device_watch.h"

#include <dirent.h>
#include <algorithm>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

Device_Watch::Device_Watch(const std::string& path) : path_(path)
{
    size_t slash = path.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (!path.empty() && path.back() == '*') {
        pattern_ = true;
        prefix_ = path.substr(slash == std::string::npos ? 0 : slash + 1);
        prefix_.pop_back();
    }
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    rearm();
}

void Device_Watch::rearm()
{
    if (fd_ < 0)
        return;
    constexpr uint32_t FOLDER = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB;
    // Unlinking a node changes its link count (IN_ATTRIB) at once, though
    // the driver holds it open and the inode lives on.
    constexpr uint32_t NODE = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    struct stat st;
    bool present = !pattern_ && stat(path_.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    bool link = present && lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (present) {
        node_wd_ = inotify_add_watch(fd_, path_.c_str(), NODE);
    } else if (node_wd_ >= 0) {
        inotify_rm_watch(fd_, node_wd_);
        node_wd_ = -1;
    }
    bool folder = pattern_ || !present || link || node_wd_ < 0;
    if (folder && folder_wd_ < 0) {
        folder_wd_ = inotify_add_watch(fd_, folder_.c_str(), FOLDER);
    } else if (!folder && folder_wd_ >= 0) {
        inotify_rm_watch(fd_, folder_wd_);
        folder_wd_ = -1;
    }
}

Device_Watch::~Device_Watch()
{
    if (fd_ >= 0)
        close(fd_);
}

void Device_Watch::drain()
{
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = read(fd_, events, sizeof events)) > 0) {
        // A watch the kernel ended (its node or folder gone) is set again below.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if (e->mask & IN_IGNORED) {
                if (e->wd == node_wd_)
                    node_wd_ = -1;
                if (e->wd == folder_wd_)
                    folder_wd_ = -1;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    rearm();
}

namespace {

bool character_device(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Names in the order people number them: gps2 before gps10.
bool numbered_before(const std::string& a, const std::string& b)
{
    size_t i = a.find_first_of("0123456789"), k = b.find_first_of("0123456789");
    if (i != std::string::npos && k != std::string::npos && a.compare(0, i, b, 0, k) == 0) {
        std::string na = a.substr(i), nb = b.substr(k);
        if (na.size() != nb.size())
            return na.size() < nb.size();
    }
    return a < b;
}

}  // namespace

bool Device_Watch::present() const
{
    return !current().empty();
}

std::vector<std::string> Device_Watch::matches() const
{
    if (!pattern_)
        return character_device(path_) ? std::vector<std::string>{path_} : std::vector<std::string>{};
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder_.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.compare(0, prefix_.size(), prefix_) != 0 || name == "." || name == "..")
                continue;
            if (character_device(folder_ + (folder_ == "/" ? "" : "/") + name))
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end(), numbered_before);
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(folder_ + (folder_ == "/" ? "" : "/") + name);
    return paths;
}

std::string Device_Watch::current() const
{
    std::vector<std::string> all = matches();
    return all.empty() ? std::string() : all.front();
}
