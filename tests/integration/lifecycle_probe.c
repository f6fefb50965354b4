/* An application in C that leaves the driver in the ways real applications do,
 * while its reader threads are blocked in the module:
 *   lifecycle_probe exit MODULE              exit(0) with a GPS and a Sensor reader blocked
 *   lifecycle_probe close-stop-exit MODULE   close both devices, stop work, exit(0)
 *   lifecycle_probe stop-dlclose MODULE      stop work, dlclose, then join the readers
 * MODULE is the module file in a folder whose NQX_VDD.conf selects the player.
 * Prints "ready" once the readers are waiting; exit status 0 when all went as
 * it should, 2 on a setup failure, 3 when a reader did not return -1. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "nqx_vdd.h"

typedef int32_t (*Void_Fn)(void);
typedef int32_t (*Handle_Fn)(int32_t);
typedef int32_t (*Read_Fn)(int32_t, int32_t, void*, int32_t, int32_t*);

static Read_Fn gps_read;
static Read_Fn sensor_read;

static void* read_gps(void* result)
{
    GPS_Fix_Record record;
    *(int32_t*)result = gps_read(GPS_DEVICE_HANDLE, GPS_READ_FIX_RECORD, &record, sizeof record, NULL);
    return NULL;
}

static void* read_sensor(void* result)
{
    Sensor_Record record;
    *(int32_t*)result = sensor_read(SENSOR_DEVICE_HANDLE, 1, &record, sizeof record, NULL);
    return NULL;
}

static void* symbol(void* module, const char* name)
{
    void* s = dlsym(module, name);
    if (s == NULL)
        fprintf(stderr, "lifecycle_probe: missing %s\n", name);
    return s;
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const char* scenario = argv[1];
    void* module = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "lifecycle_probe: %s\n", dlerror());
        return 2;
    }
    Void_Fn start = (Void_Fn)symbol(module, "NQX_VDD_Start_Work");
    Void_Fn stop = (Void_Fn)symbol(module, "NQX_VDD_Stop_Work");
    Void_Fn gps_open = (Void_Fn)symbol(module, "NQX_VDD_GPS_Open");
    Void_Fn sensor_open = (Void_Fn)symbol(module, "NQX_VDD_Sensor_Open");
    Handle_Fn gps_close = (Handle_Fn)symbol(module, "NQX_VDD_GPS_Close");
    Handle_Fn sensor_close = (Handle_Fn)symbol(module, "NQX_VDD_Sensor_Close");
    gps_read = (Read_Fn)symbol(module, "NQX_VDD_GPS_Read");
    sensor_read = (Read_Fn)symbol(module, "NQX_VDD_Sensor_Read");
    if (!start || !stop || !gps_open || !sensor_open || !gps_close || !sensor_close || !gps_read || !sensor_read)
        return 2;
    if (start() != 0)
        return 2;
    gps_open();
    sensor_open();

    static int32_t results[2] = {1, 1};
    pthread_t readers[2];
    if (pthread_create(&readers[0], NULL, read_gps, &results[0]) != 0 ||
        pthread_create(&readers[1], NULL, read_sensor, &results[1]) != 0)
        return 2;
    struct timespec settle = {0, 200 * 1000 * 1000};
    nanosleep(&settle, NULL);  /* both are waiting for records that never come */
    printf("ready\n");
    fflush(stdout);

    if (strcmp(scenario, "exit") == 0)
        return 0;  /* returning from main is exit(0) */
    if (strcmp(scenario, "close-stop-exit") == 0) {
        gps_close(GPS_DEVICE_HANDLE);
        sensor_close(SENSOR_DEVICE_HANDLE);
        stop();
        return 0;
    }
    if (strcmp(scenario, "stop-dlclose") == 0) {
        stop();
        dlclose(module);
        pthread_join(readers[0], NULL);
        pthread_join(readers[1], NULL);
        return results[0] == -1 && results[1] == -1 ? 0 : 3;
    }
    return 2;
}

/* Leaving with reader threads still running is the point of this program. */
const char* __tsan_default_options(void)
{
    return "report_thread_leaks=0";
}
