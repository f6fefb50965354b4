/* Replays a log through the driver module and prints its first five fixes at
 * full precision (the standard profile's full fixes).
 * Build: cc nqx_vdd_example.c $(pkg-config --cflags --libs nqx-vdd) -o example
 * Run:   ./example APP_FOLDER LOG_FILE
 *        APP_FOLDER holds NQX_DozidodIZ.so (with libNQX.so.0 and
 *        libNQX_SMI.so.0 beside it, or the installed tree it came from) and an
 *        NQX_VDD.conf that says USE_LOGFILE_PLAYING=1 and STANDARD_NMEA=1. */
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>
#include <nqx_vdd.h>

int main(int argc, char** argv)
{
    char path[512];
    if (argc < 3) {
        fprintf(stderr, "usage: %s APP_FOLDER LOG_FILE\n", argv[0]);
        return 2;
    }
    snprintf(path, sizeof path, "%s/NQX_DozidodIZ.so", argv[1]);
    void* module = dlopen(path, RTLD_NOW);
    if (!module) {
        fprintf(stderr, "cannot load the driver: %s\n", dlerror());
        return 1;
    }
    int32_t (*start)(void) = (int32_t (*)(void))dlsym(module, "NQX_VDD_Start_Work");
    int32_t (*stop)(void) = (int32_t (*)(void))dlsym(module, "NQX_VDD_Stop_Work");
    int32_t (*play)(const char*, int32_t, int32_t) =
        (int32_t (*)(const char*, int32_t, int32_t))dlsym(module, "NQX_VDD_Start_Playing_LogFile");
    int32_t (*read)(int32_t, int32_t, void*, int32_t, int32_t*) =
        (int32_t (*)(int32_t, int32_t, void*, int32_t, int32_t*))dlsym(module, "NQX_VDD_GPS_Read");
    int32_t (*ioctl)(int32_t, uint32_t, void*, int32_t, void*, int32_t) =
        (int32_t (*)(int32_t, uint32_t, void*, int32_t, void*, int32_t))dlsym(module, "NQX_VDD_GPS_Ioctl");
    if (start() != 0) {
        fprintf(stderr, "the driver did not start (NQX_VDD_TRACE=stderr says why)\n");
        return 1;
    }
    if (play(argv[2], 0, 0) != 0) {
        fprintf(stderr, "the driver cannot play %s: is it readable, and does %s/NQX_VDD.conf say "
                        "USE_LOGFILE_PLAYING=1? (NQX_VDD_TRACE=stderr says more)\n", argv[2], argv[1]);
        return 1;
    }
    /* A file ends: once no fix has come for half a second, work stops. Reads
     * then hand out the fixes held (128 at most) and return -1 instead of
     * waiting for more. */
    NQX_VDD_Full_Counters counters = {0};
    uint64_t seen = (uint64_t)-1;
    for (int quiet = 0; quiet < 10;) {
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, NULL);
        ioctl(GPS_DEVICE_HANDLE, GPS_IOCTL_GET_FULL_COUNTERS, NULL, 0, &counters, sizeof counters);
        quiet = counters.full_fixes_published == seen ? quiet + 1 : 0;
        seen = counters.full_fixes_published;
    }
    stop();
    int shown = 0;
    GPS_Full_Fix fix;
    while (shown < 5 && read(GPS_DEVICE_HANDLE, GPS_READ_FULL_FIX, &fix, sizeof fix, NULL) == 0) {
        if (!(fix.known & GPS_FULL_FIX_HAS_POSITION) || !(fix.known & GPS_FULL_FIX_HAS_DATE))
            continue;
        time_t seconds = (time_t)(fix.time_ms / 1000);
        struct tm utc;
        gmtime_r(&seconds, &utc);
        printf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ lat %.8f lon %.8f\n", utc.tm_year + 1900, utc.tm_mon + 1,
               utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, (int)(fix.time_ms % 1000), fix.latitude,
               fix.longitude);
        ++shown;
    }
    if (shown < 5)
        fprintf(stderr, "the log held %d fixes with a position%s\n", shown,
                counters.full_fixes_published == 0 ? " (is STANDARD_NMEA=1 set in NQX_VDD.conf?)" : "");
    return shown > 0 ? 0 : 1;
}
