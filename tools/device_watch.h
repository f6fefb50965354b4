// Whether a serial device is there, told when it comes or goes: an inotify
// watch on the folder its path lies in (a device node, or udev's link to one),
// so that waiting for a receiver costs no wake-ups. A path ending in '*'
// ("/dev/gps*", the links the package's udev rule gives known receivers)
// stands for any device of that folder whose name begins so: the receiver
// is served on whatever port it lands.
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
    // The path leads to a character device now (for a pattern: one does).
    bool present() const;
    // The device to serve: the path itself, or for a pattern the first of
    // its devices in name order (gps0 before gps1, gps2 before gps10); empty
    // when there is none.
    std::string current() const;
    bool is_pattern() const { return pattern_; }

private:
    std::string path_;
    std::string folder_;
    std::string prefix_;  // a pattern's name before its '*'
    bool pattern_ = false;
    int fd_ = -1;
};

#endif
