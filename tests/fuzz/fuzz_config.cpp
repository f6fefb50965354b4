// The settings reader on arbitrary file contents: lines of any length, NULs,
// keys anywhere, numbers of any size. The file is a memory file, so that a run
// costs no disk. After a read every setting must hold a value it accepts.
#include "vdd_config.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("NQX_VDD.conf", 0);
    static char path[64];
    if (fd < 0)
        std::abort();
    if (path[0] == '\0')
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    vdd_config = Vdd_Config();
    if (read_config_from(path) != 1)
        std::abort();
    const Vdd_Config& c = vdd_config;
    if (c.RECEIVER_MODE < 1 || c.RECEIVER_MODE > 3 || c.READ_INTERVAL == 0 || c.READ_INTERVAL == -1 ||
        (c.USE_PULSE != 0 && c.USE_PULSE != 1) || (c.USE_LOGFILE_PLAYING != 0 && c.USE_LOGFILE_PLAYING != 1) ||
        (c.USE_GSV_DATA != 0 && c.USE_GSV_DATA != 1))
        std::abort();
    return 0;
}
