/*
 * NQX VDD: the GPS receiver driver module NQX_DozidodIZ.so.
 *
 * Load the module, call NQX_VDD_Start_Work once, open the devices, read records
 * in your own threads (reads block until a record exists), and call
 * NQX_VDD_Stop_Work at the end. Results are 0 for success and -1 for failure
 * unless a function says otherwise. All records are little-endian fixed layouts.
 */
#ifndef NQX_VDD_H
#define NQX_VDD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define NQX_VDD_STATIC_ASSERT(c, m) static_assert(c, m)
class NQX_Bitset_Event_Manager;
extern "C" {
#else
#define NQX_VDD_STATIC_ASSERT(c, m) _Static_assert(c, m)
typedef struct NQX_Bitset_Event_Manager NQX_Bitset_Event_Manager;
#endif

#define NQX_VDD_API __attribute__((visibility("default")))

/* ---- Records ---------------------------------------------------------- */

/* One GPS fix. Date and time at TIME_ZONE_MINUTES from UTC (UTC+8 unless
 * NQX_VDD.conf says otherwise). Positions: magnitudes in the unit's profile;
 * signed in the standard profile (STANDARD_NMEA=1), south and west negative. */
typedef struct GPS_Fix_Record {
    int16_t year;            /* 2000 + two-digit year */
    int8_t month;            /* 1..12 */
    int8_t day;              /* 1..31 */
    int8_t hour;             /* 0..23 */
    int8_t minute;
    int8_t second;
    int8_t reserved_7;       /* always 0 */
    int32_t longitude;       /* 1/2560 arc-second (standard profile: east positive) */
    int32_t latitude;        /* 1/2560 arc-second (standard profile: north positive) */
    int16_t speed;           /* 0.1 km/h */
    int16_t course;          /* 65536 per turn: 16384 north, 0 east, -16384 south, -32768 west */
    int32_t altitude;        /* metres, truncated toward zero */
    int8_t fix_quality;      /* 0 no fix, 1 GPS, 2 differential */
    int8_t satellites_used;  /* 0..99 */
    char fix_mode;           /* 'A' or 'M' */
    char fix_type;           /* '1' no fix, '2' 2D, '3' 3D */
    int16_t pdop;            /* truncated toward zero */
    int16_t hdop;
    int16_t vdop;
    int16_t reserved_34;     /* always 0 */
    int32_t antenna_status;  /* an Antenna_Status */
} GPS_Fix_Record;

/* One satellite of the satellite view. In the standard profile one byte holds
 * the satellites of every system: GPS 1-32, SBAS 33-64, GLONASS 65-96,
 * Galileo 101-136, BeiDou 141-203, QZSS 204-213, NavIC 214-227 (the system's
 * own number plus the start of its range, less one). */
typedef struct GSV_Satellite {
    uint8_t prn;
    uint8_t elevation;       /* degrees */
    uint16_t azimuth;        /* degrees */
    uint8_t snr;             /* 0 when not tracked */
    uint8_t reserved[3];
    int32_t sat_status;      /* 0 no data, 1 position known, 2 received, 3 used in the fix */
} GSV_Satellite;

/* The satellite view: up to 12 satellites. */
typedef struct GSV_Record {
    int32_t used_count;      /* satellites used in the fix, 0..12 (standard profile: all of them, even past 12) */
    int32_t satellite_count; /* slots filled, 0..12 */
    GSV_Satellite satellites[12];
} GSV_Record;

/* One GPDRF sensor sentence. */
typedef struct Sensor_Record {
    uint16_t value_1;
    uint16_t reserved_2;
    uint32_t value_2;        /* pulses scaled by 1047.6, or the value times 100 */
    uint8_t value_3;
    uint8_t reserved_9;
    int16_t value_4;
    uint8_t value_5;
    uint8_t reserved_13[3];
} Sensor_Record;

/* A key event: 8 bytes the library never interprets. */
typedef struct Key_Event {
    uint8_t bytes[8];
} Key_Event;

/* Where the Key device reports waiting events (Key Ioctl code 1). */
typedef struct Key_Notify_Target {
    NQX_Bitset_Event_Manager* manager; /* null turns notification off */
    int32_t event_id;
    uint32_t mask;                     /* bits set while events wait */
} Key_Notify_Target;

typedef struct SerialPort_Info {
    int32_t port_number;     /* 1 */
    int32_t baud_rate;       /* the speed in use; the configured one (19200 by default) while closed */
    int32_t port_state;      /* 2 when the data source is open, else 0 */
} SerialPort_Info;

NQX_VDD_STATIC_ASSERT(sizeof(GPS_Fix_Record) == 40, "GPS_Fix_Record is 40 bytes");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, month) == 2, "month");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, day) == 3, "day");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, hour) == 4, "hour");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, minute) == 5, "minute");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, second) == 6, "second");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, longitude) == 8, "longitude");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, latitude) == 12, "latitude");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, speed) == 16, "speed");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, course) == 18, "course");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, altitude) == 20, "altitude");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, fix_quality) == 24, "fix_quality");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, satellites_used) == 25, "satellites_used");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, fix_mode) == 26, "fix_mode");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, fix_type) == 27, "fix_type");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, pdop) == 28, "pdop");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, hdop) == 30, "hdop");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, vdop) == 32, "vdop");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Fix_Record, antenna_status) == 36, "antenna_status");
NQX_VDD_STATIC_ASSERT(sizeof(GSV_Satellite) == 12, "GSV_Satellite is 12 bytes");
NQX_VDD_STATIC_ASSERT(offsetof(GSV_Satellite, elevation) == 1, "elevation");
NQX_VDD_STATIC_ASSERT(offsetof(GSV_Satellite, azimuth) == 2, "azimuth");
NQX_VDD_STATIC_ASSERT(offsetof(GSV_Satellite, snr) == 4, "snr");
NQX_VDD_STATIC_ASSERT(offsetof(GSV_Satellite, sat_status) == 8, "sat_status");
NQX_VDD_STATIC_ASSERT(sizeof(GSV_Record) == 152, "GSV_Record is 152 bytes");
NQX_VDD_STATIC_ASSERT(offsetof(GSV_Record, satellite_count) == 4, "satellite_count");
NQX_VDD_STATIC_ASSERT(offsetof(GSV_Record, satellites) == 8, "satellites");
NQX_VDD_STATIC_ASSERT(sizeof(Sensor_Record) == 16, "Sensor_Record is 16 bytes");
NQX_VDD_STATIC_ASSERT(offsetof(Sensor_Record, value_2) == 4, "value_2");
NQX_VDD_STATIC_ASSERT(offsetof(Sensor_Record, value_3) == 8, "value_3");
NQX_VDD_STATIC_ASSERT(offsetof(Sensor_Record, value_4) == 10, "value_4");
NQX_VDD_STATIC_ASSERT(offsetof(Sensor_Record, value_5) == 12, "value_5");
NQX_VDD_STATIC_ASSERT(sizeof(Key_Event) == 8, "Key_Event is 8 bytes");
NQX_VDD_STATIC_ASSERT(sizeof(SerialPort_Info) == 12, "SerialPort_Info is 12 bytes");
NQX_VDD_STATIC_ASSERT(offsetof(SerialPort_Info, baud_rate) == 4, "baud_rate");
NQX_VDD_STATIC_ASSERT(offsetof(SerialPort_Info, port_state) == 8, "port_state");
NQX_VDD_STATIC_ASSERT(offsetof(Key_Notify_Target, event_id) == sizeof(void*), "event_id");
NQX_VDD_STATIC_ASSERT(offsetof(Key_Notify_Target, mask) == sizeof(void*) + 4, "mask");

/* ---- Constants -------------------------------------------------------- */

enum Antenna_Status {
    ANTENNA_STATUS_NONE = 0,     /* no report yet */
    ANTENNA_STATUS_DONTKNOW = 1,
    ANTENNA_STATUS_OK = 2,
    ANTENNA_STATUS_SHORT = 3,
    ANTENNA_STATUS_OPEN = 4
};

#define GPS_DEVICE_HANDLE 4273
#define SENSOR_DEVICE_HANDLE 4274
#define GPS_READ_FIX_RECORD 1
#define KEY_READ_EVENT 1
#define KEY_WRITE_EVENT 2
#define KEY_IOCTL_SET_NOTIFY_TARGET 1

/* GPS control codes (NQX_VDD_GPS_Ioctl). */
#define GPS_IOCTL_RECORD_COUNT 1       /* always 0 */
#define GPS_IOCTL_CHECK_INFO_SIZE 2    /* 0 when input_length is 12 */
#define GPS_IOCTL_SET_ANTENNA_CALLBACK 3 /* input: NQX_VDD_Antenna_Callback or null */
#define GPS_IOCTL_GET_ANTENNA_STATUS 4 /* output: int32_t; output_length 0 or >= 4 */
#define GPS_IOCTL_GET_SATELLITES 5     /* output: GSV_Record (152 bytes); output_length 0 or >= 152 */
#define GPS_IOCTL_CREATE_CAPTURE 6     /* -1 when the 1 MiB area cannot be allocated */
#define GPS_IOCTL_DESTROY_CAPTURE 7
#define GPS_IOCTL_WRITE_CAPTURE 8      /* input: NUL-terminated file path; -1 when the file
                                          cannot be created or written (0 with nothing to write) */
#define GPS_IOCTL_ENABLE_CAPTURE 9     /* input: (void*)1 on, (void*)0 off; -1 when capture is
                                          on without an area (it could not be allocated) */
#define GPS_IOCTL_SEND_A 10            /* command byte 'A' to the module */
#define GPS_IOCTL_RESET_MODULE 11      /* board: reset the GPS module */
#define GPS_IOCTL_GET_FIRMWARE 12      /* output: text, at most min(51, output_length) bytes;
                                          output_length 0 writes nothing, negative is -1 */
#define GPS_IOCTL_REQUEST_FIRMWARE 13  /* command byte 'S' to the module */
#define GPS_IOCTL_SET_FIRMWARE_CALLBACK 14 /* input: NQX_VDD_Firmware_Callback or null */
#define GPS_IOCTL_BOARD_15 15
#define GPS_IOCTL_BOARD_16 16
#define GPS_IOCTL_GET_COUNTERS 17      /* output: NQX_VDD_Counters (64 bytes); output_length 0 or >= 64 */

/* What the driver has done since it was loaded (GPS_IOCTL_GET_COUNTERS). A fix
 * or sensor record published while its ring was full pushed out the oldest one
 * unread: the overwritten count says how many a reader missed. */
typedef struct NQX_VDD_Counters {
    uint64_t sentences_parsed;   /* sentences taken or ignored by the parsers */
    uint64_t lines_rejected;     /* sentences refused: bad frame, checksum or fields */
    uint64_t lines_other;        /* lines with no sentence in them */
    uint64_t fixes_published;
    uint64_t fixes_overwritten;
    uint64_t sensor_published;
    uint64_t sensor_overwritten;
    uint64_t reserved;           /* 0 */
} NQX_VDD_Counters;
NQX_VDD_STATIC_ASSERT(sizeof(NQX_VDD_Counters) == 64, "NQX_VDD_Counters is 64 bytes");

/* Called on the library's data-source thread. */
typedef void (*NQX_VDD_Antenna_Callback)(int32_t antenna_status);
typedef void (*NQX_VDD_Firmware_Callback)(const char* firmware_version);

/* ---- Work ------------------------------------------------------------- */

/* Reads NQX_VDD.conf beside the module, links the parser chain and starts the
 * data source: 0 when it started, -1 when it did not (port not open, ...). */
NQX_VDD_API int32_t NQX_VDD_Start_Work(void);
/* Stops the data source (its thread ends) and releases every thread blocked in
 * NQX_VDD_GPS_Read or NQX_VDD_Sensor_Read: those reads return -1. Returns 0. */
NQX_VDD_API int32_t NQX_VDD_Stop_Work(void);
/* Fills info (port 1, 19200 baud, state 2 when the source is open); null: nothing. */
NQX_VDD_API void NQX_VDD_Get_SerialPort_Info(SerialPort_Info* info);

/* ---- GPS device ------------------------------------------------------- */

/* Returns GPS_DEVICE_HANDLE. */
NQX_VDD_API int32_t NQX_VDD_GPS_Open(void);
/* -1 when handle is -1, else 0 (the device is closed). */
NQX_VDD_API int32_t NQX_VDD_GPS_Close(int32_t handle);
/* Blocks until a fix exists and copies the oldest into buffer (40 bytes; size 0
 * or at least 40); stores 40 through count when it is not null. -1 for a null
 * buffer, a size under 40 or negative (nothing is taken), a read type other
 * than GPS_READ_FIX_RECORD, or a closed device (after 1 s, or at once when work
 * stops). After NQX_VDD_Stop_Work the read never blocks: it hands out the fixes
 * still held, then returns -1 at once, until the next NQX_VDD_Start_Work. A read
 * blocked when work stops, or when the module is unloaded or the process exits,
 * returns -1. */
NQX_VDD_API int32_t NQX_VDD_GPS_Read(int32_t handle, int32_t type, void* buffer, int32_t size,
                                     int32_t* count);
/* Accepts no data: -1 when handle is -1, else 0. */
NQX_VDD_API int32_t NQX_VDD_GPS_Write(int32_t handle, int32_t type, const void* buffer, int32_t size,
                                      int32_t* count);

/* Control code (GPS_IOCTL_*): 0 for success, -1 for failure or an unknown code.
 * Sizes given with buffers, here and in every read and write: 0 means "not
 * given" (the buffer must hold what the call moves); a negative size, or one
 * smaller than what the call moves, fails the call with -1 before anything is
 * read, written, sent or taken. */
NQX_VDD_API int32_t NQX_VDD_GPS_Ioctl(int32_t handle, uint32_t code, void* input, int32_t input_length,
                                      void* output, int32_t output_length);

/* ---- Sensor device ---------------------------------------------------- */

/* Returns SENSOR_DEVICE_HANDLE. */
NQX_VDD_API int32_t NQX_VDD_Sensor_Open(void);
/* -1 when handle is -1, else 0 (the device is closed). */
NQX_VDD_API int32_t NQX_VDD_Sensor_Close(int32_t handle);
/* Blocks until a sensor record exists and copies the oldest (16 bytes; size 0
 * or at least 16); stores 16 through length when it is not null. -1 for a null
 * buffer, a size under 16 or negative (nothing is taken) or a closed
 * device (after 50 ms). The type is not looked at. Work stopped, unload and
 * process exit end the wait as for NQX_VDD_GPS_Read. */
NQX_VDD_API int32_t NQX_VDD_Sensor_Read(int32_t handle, int32_t type, void* buffer, int32_t size,
                                        int32_t* length);
/* Accepts and ignores everything: 0. */
NQX_VDD_API int32_t NQX_VDD_Sensor_Write(int32_t handle, int32_t type, const void* buffer, int32_t size,
                                         int32_t* length);
NQX_VDD_API int32_t NQX_VDD_Sensor_Ioctl(int32_t handle, uint32_t code, void* input, int32_t input_size,
                                         void* output, int32_t output_size);

/* ---- Key device ------------------------------------------------------- */

NQX_VDD_API int32_t NQX_VDD_Key_Open(void);
NQX_VDD_API int32_t NQX_VDD_Key_Close(int32_t handle);
/* Type KEY_READ_EVENT: the oldest event (8 bytes; size 0 or at least 8), or 8
 * zero bytes when none waits; never blocks. 0; -1 for a null buffer or a size
 * under 8 or negative (nothing taken). */
NQX_VDD_API int32_t NQX_VDD_Key_Read(int32_t handle, int32_t type, void* buffer, int32_t size,
                                     int32_t* length);
/* Type KEY_WRITE_EVENT: queues 8 bytes (size 0 or at least 8), dropping the
 * oldest of 10. 0; -1 for a null buffer or a size under 8 or negative (nothing
 * queued). */
NQX_VDD_API int32_t NQX_VDD_Key_Write(int32_t handle, int32_t type, const void* buffer, int32_t size,
                                      int32_t* length);
/* Code KEY_IOCTL_SET_NOTIFY_TARGET: input points to a Key_Notify_Target
 * (input_size 0 or at least its size). 0; -1 for a null input or a shorter or
 * negative input_size (the target stays). */
NQX_VDD_API int32_t NQX_VDD_Key_Ioctl(int32_t handle, uint32_t code, void* input, int32_t input_size,
                                      void* output, int32_t output_size);

/* ---- Log-file playing (USE_LOGFILE_PLAYING=1) ------------------------ */

/* 0 when the file opened and playing started; -1 when the source is not the
 * player, path is null, the player is busy or the file does not open. */
NQX_VDD_API int32_t NQX_VDD_Start_Playing_LogFile(const char* path, int32_t interval_ms, int32_t loop);
/* 0 when playing or paused and the file was closed. Returns at once, whatever
 * the interval. */
NQX_VDD_API int32_t NQX_VDD_Stop_Playing_LogFile(void);
/* 0 when it was playing. */
NQX_VDD_API int32_t NQX_VDD_Pause_Playing_LogFile(void);
/* 0 when it was paused. */
NQX_VDD_API int32_t NQX_VDD_Continue_Playing_LogFile(void);
NQX_VDD_API int32_t NQX_VDD_Set_Playing_Interval(int32_t interval_ms);
NQX_VDD_API int32_t NQX_VDD_Set_Is_Loop_Playing(int32_t loop);
/* Always 0. */
NQX_VDD_API int32_t NQX_VDD_Get_LogFile_Record_Count(void);

#ifdef __cplusplus
}
#endif

#endif
