#include "board_simulator.h"

#include "gpsd_objects.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

const char* board_code_meaning(uint32_t code)
{
    switch (code) {
    case NQX_BOARD_CODE_GPS_RESET: return "GPS module reset";
    case NQX_BOARD_CODE_GPS_CONTROL_15: return "GPS control 15";
    case NQX_BOARD_CODE_GPS_CONTROL_16: return "GPS control 16";
    case NQX_BOARD_CODE_ANTENNA_SHORT: return "antenna short";
    case NQX_BOARD_CODE_ANTENNA_OPEN: return "antenna open";
    case NQX_BOARD_CODE_ANTENNA_OK: return "antenna OK";
    default: return nullptr;
    }
}

namespace {
double now_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}
}  // namespace

int run_board_simulator(std::atomic<bool>& stop, double seconds, bool json)
{
    const char* dir = getenv("NQX_DEVICE_DIR");
    std::string folder = dir != nullptr && *dir != '\0' ? dir : "/run/nqx";
    // A folder made here goes again at the end.
    bool made_folder = mkdir(folder.c_str(), 0755) == 0;
    std::string path = folder + "/NIF1";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "nqx-vdd board: the socket path %s is too long\n", path.c_str());
        return 2;
    }
    std::strcpy(address.sun_path, path.c_str());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        std::fprintf(stderr, "nqx-vdd board: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
        if (listener >= 0)
            close(listener);
        if (made_folder)
            rmdir(folder.c_str());
        return 2;
    }
    if (!json)
        std::printf("board driver listening on %s\n", path.c_str());
    std::fflush(stdout);
    std::vector<int> clients;
    double end = seconds > 0 ? now_s() + seconds : 0;
    while (!stop.load() && (end == 0 || now_s() < end)) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                clients.push_back(c);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            int c = fds[i].fd;
            unsigned char request[4];
            if (recv(c, request, sizeof request, MSG_WAITALL) != 4) {
                close(c);
                clients.erase(clients.begin() + static_cast<long>(i - 1));
                break;
            }
            uint32_t code = request[0] | request[1] << 8 | request[2] << 16 | static_cast<uint32_t>(request[3]) << 24;
            const char* meaning = board_code_meaning(code);
            unsigned char reply[4] = {static_cast<unsigned char>(meaning != nullptr ? 1 : 0), 0, 0, 0};
            send(c, reply, sizeof reply, MSG_NOSIGNAL);
            if (json) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%08X", code);
                gpsd::Json report;
                report["class"] = "BOARD";
                report["code"] = hex;
                report["meaning"] = meaning != nullptr ? meaning : "unknown";
                report["accepted"] = meaning != nullptr;
                std::fputs(gpsd::line(report).c_str(), stdout);
            } else
                std::printf("board code 0x%08X: %s\n", code, meaning != nullptr ? meaning : "unknown code, refused");
            std::fflush(stdout);
        }
    }
    for (int c : clients)
        close(c);
    close(listener);
    unlink(path.c_str());
    if (made_folder)
        rmdir(folder.c_str());
    return 0;
}
