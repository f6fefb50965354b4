// Whether a serial device is there, told when it comes or goes, by inotify:
// while it is there, a watch on the device node itself (and on the folder of
// the path when the path is a link, which can go while the node stays), else
// on the folder its path lies in, so that neither waiting for a receiver nor
// serving one wakes for other devices (a terminal opened elsewhere). A path
// ending in '*' ("/dev/gps*", the links the package's udev rule gives known
// receivers) stands for any device of that folder whose name begins so: the
// receiver is served on whatever port it lands; its folder is watched.
#ifndef DEVICE_WATCH_H
#define DEVICE_WATCH_H

#include <string>
#include <vector>

class Device_Watch {
public:
    explicit Device_Watch(const std::string& path);
    ~Device_Watch();
    Device_Watch(const Device_Watch&) = delete;
    Device_Watch& operator=(const Device_Watch&) = delete;

    // Readable when the device or its folder changed; -1 when nothing can
    // be watched (the device and its folder are not there).
    int fd() const { return node_wd_ >= 0 || folder_wd_ >= 0 ? fd_ : -1; }
    // The inotify descriptor itself, which fd() is while anything is watched.
    int descriptor() const { return fd_; }
    // Takes what made fd readable, and watches what is there now.
    void drain();
    // The path leads to a character device now (for a pattern: one does).
    bool present() const;
    // The device to serve: the path itself, or for a pattern the first of
    // its devices in name order (gps0 before gps1, gps2 before gps10); empty
    // when there is none.
    std::string current() const;
    // Every device there now, in that order (the path itself, when it is no pattern).
    std::vector<std::string> matches() const;
    bool is_pattern() const { return pattern_; }

private:
    std::string path_;
    std::string folder_;
    std::string prefix_;  // a pattern's name before its '*'
    bool pattern_ = false;
    int fd_ = -1;
    int folder_wd_ = -1, node_wd_ = -1;
    // The watches for what is there now.
    void rearm();
};

#endif
