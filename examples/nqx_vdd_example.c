/* Replays a log through the driver module and prints the first five fixes.
 * Build: cc nqx_vdd_example.c $(pkg-config --cflags --libs nqx-vdd) -o example
 * Run:   ./example APP_FOLDER LOG_FILE
 *        APP_FOLDER holds NQX_DozidodIZ.so (with libNQX.so.0 and
 *        libNQX_SMI.so.0 beside it, or the installed tree it came from) and an
 *        NQX_VDD.conf that says USE_LOGFILE_PLAYING=1. */
#include <dlfcn.h>
#include <stdio.h>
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
    int32_t (*play)(const char*, int32_t, int32_t) =
        (int32_t (*)(const char*, int32_t, int32_t))dlsym(module, "NQX_VDD_Start_Playing_LogFile");
    int32_t (*read)(int32_t, int32_t, void*, int32_t, int32_t*) =
        (int32_t (*)(int32_t, int32_t, void*, int32_t, int32_t*))dlsym(module, "NQX_VDD_GPS_Read");
    if (start() != 0) {
        fprintf(stderr, "the driver did not start (NQX_VDD_TRACE=stderr says why)\n");
        return 1;
    }
    if (play(argv[2], 0, 0) != 0) {
        fprintf(stderr, "the driver cannot play %s: is it readable, and does %s/NQX_VDD.conf say "
                        "USE_LOGFILE_PLAYING=1? (NQX_VDD_TRACE=stderr says more)\n", argv[2], argv[1]);
        return 1;
    }
    for (int i = 0; i < 5; ++i) {
        GPS_Fix_Record fix; /* blocks until a fix exists */
        if (read(GPS_DEVICE_HANDLE, GPS_READ_FIX_RECORD, &fix, sizeof fix, NULL) != 0) {
            fprintf(stderr, "the log held %d fixes\n", i);
            return 1;
        }
        printf("%04d-%02d-%02d %02d:%02d:%02d lat %.6f lon %.6f\n", fix.year, fix.month, fix.day, fix.hour,
               fix.minute, fix.second, fix.latitude / 9216000.0, fix.longitude / 9216000.0);
    }
    return 0; /* process exit stops the driver */
}
