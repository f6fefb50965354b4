// Whether a serial device is there, told when it comes or goes: an inotify
// watch on the folder its path lies in (a device node, or udev's link to one),
// so that waiting for a receiver costs no wake-ups.
#ifndef DEVICE_WATCH_H
#define DEVICE_WATCH_H

#include <string>

class Device_Watch {
public:
    explicit Device_Watch(const std::string& path);
    ~Device_Watch();
    Device_Watch(const Device_Watch&) = delete;
    Device_Watch& operator=(const Device_Watch&) = delete;

    // Readable when something in the folder changed; -1 when the folder
    // cannot be watched (it is not there).
    int fd() const { return fd_; }
    // Takes what made fd readable.
    void drain();
    // The path leads to a character device now.
    bool present() const;

private:
    std::string path_;
    int fd_ = -1;
};

#endif
