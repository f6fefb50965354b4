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

/* ---- The standard profile's full reading ------------------------------ */

/* One epoch's fix at the precision the receiver wrote (GPS_READ_FULL_FIX, in
 * the standard profile only). Versioned: version and size say which layout
 * the driver wrote; later versions only append members. A read writes the
 * newest layout its size holds: a size of 0 ("not given") gets version 1's
 * 152 bytes, which every caller's buffer holds. A member counts only when its
 * GPS_FULL_FIX_HAS_* bit is set in known. Every cycle of the receiver gives
 * one, those it sent without a time too (mode GPS_MODE_NO_FIX, no HAS_TIME):
 * a receiver working towards its first fix is seen at work. */
#define GPS_FULL_FIX_VERSION 2
#define GPS_FULL_FIX_V1_SIZE 152

#define GPS_FULL_FIX_HAS_TIME        0x00000001u /* time_ms holds at least the time of day */
#define GPS_FULL_FIX_HAS_DATE        0x00000002u /* ... and the date: milliseconds since 1970 */
#define GPS_FULL_FIX_HAS_POSITION    0x00000004u
#define GPS_FULL_FIX_HAS_ALTITUDE    0x00000008u /* altitude_msl */
#define GPS_FULL_FIX_HAS_GEOID       0x00000010u /* geoid_separation (so HAE = msl + separation) */
#define GPS_FULL_FIX_HAS_SPEED       0x00000020u
#define GPS_FULL_FIX_HAS_COURSE      0x00000040u
#define GPS_FULL_FIX_HAS_MAGVAR      0x00000080u
#define GPS_FULL_FIX_HAS_CLIMB       0x00000100u
#define GPS_FULL_FIX_HAS_PDOP        0x00000200u
#define GPS_FULL_FIX_HAS_HDOP        0x00000400u
#define GPS_FULL_FIX_HAS_VDOP        0x00000800u
#define GPS_FULL_FIX_HAS_GDOP        0x00001000u /* with TDOP, XDOP, YDOP: from the used satellites' geometry */
#define GPS_FULL_FIX_HAS_TDOP        0x00002000u
#define GPS_FULL_FIX_HAS_XDOP        0x00004000u
#define GPS_FULL_FIX_HAS_YDOP        0x00008000u
#define GPS_FULL_FIX_HAS_ERROR_XY    0x00010000u /* error_longitude, error_latitude */
#define GPS_FULL_FIX_HAS_ERROR_ALT   0x00020000u /* error_altitude */
#define GPS_FULL_FIX_HAS_SATS_USED   0x00040000u
#define GPS_FULL_FIX_HAS_SATS_SEEN   0x00080000u
#define GPS_FULL_FIX_HAS_ERROR_ELLIPSE 0x00100000u /* error_major, error_minor, error_orientation, error_rms (GST) */
#define GPS_FULL_FIX_HAS_DGPS_AGE    0x00200000u /* version 2: dgps_age (GGA, GNS) */
#define GPS_FULL_FIX_HAS_DGPS_STATION 0x00400000u /* version 2: dgps_station (GGA, GNS) */
#define GPS_FULL_FIX_HAS_TIME_NS     0x00800000u /* version 2: time_ns (UBX NAV-PVT) */
#define GPS_FULL_FIX_HAS_FAILED_SATELLITE 0x01000000u /* version 2: failed_system, failed_number (GBS) */

/* What is known of time_ms beyond HAS_TIME and HAS_DATE (time_flags). */
#define GPS_FULL_FIX_TIME_ROLLOVER_MENDED 0x01u /* a live receiver's date was before the driver was built:
                                                  moved forward by whole 1024-week GPS cycles (its
                                                  week number wrapped) */
#define GPS_FULL_FIX_TIME_LEAP_SECOND     0x02u /* the receiver wrote 23:59:60: time_ms holds the
                                                  next day's 00:00:00.000, the second after */
#define GPS_FULL_FIX_TIME_UNRESOLVED      0x04u /* the receiver says its UTC is not fully resolved
                                                  (UBX NAV-PVT): the whole seconds may be wrong */

/* Fix modes, as gpsd numbers them. */
enum GPS_Fix_Mode {
    GPS_MODE_UNKNOWN = 0,
    GPS_MODE_NO_FIX = 1,
    GPS_MODE_2D = 2,
    GPS_MODE_3D = 3
};

/* What the fix rests on, as gpsd numbers it (GGA quality, RMC/GNS mode letter). */
enum GPS_Fix_Status {
    GPS_STATUS_NO_FIX = 0,
    GPS_STATUS_GPS = 1,            /* autonomous: GGA 1, 'A' */
    GPS_STATUS_DGPS = 2,           /* GGA 2, 'D' */
    GPS_STATUS_RTK_FIXED = 3,      /* GGA 4, 'R' */
    GPS_STATUS_RTK_FLOAT = 4,      /* GGA 5, 'F' */
    GPS_STATUS_DEAD_RECKONING = 5, /* estimated: GGA 6, 'E' */
    GPS_STATUS_MANUAL = 7,         /* GGA 7, 'M' (gpsd: time only) */
    GPS_STATUS_SIMULATED = 8,      /* GGA 8, 'S' */
    GPS_STATUS_PRECISE = 9         /* GGA 3, 'P' (gpsd: PPS fix) */
};

/* Where the error estimates come from. */
enum GPS_Error_Source {
    GPS_ERROR_NONE = 0,
    GPS_ERROR_GST = 1,  /* the receiver's GST: its deviations as written (gpsd passes them on so) */
    GPS_ERROR_DOP = 2,  /* DOP times a user range error: GPS_UERE_* below, 95 % */
    GPS_ERROR_UBX = 3,  /* the receiver's own estimates in UBX NAV-PVT or u-blox's PUBX,00: hAcc
                           (error_longitude and error_latitude are each hAcc / sqrt 2, so together
                           they are hAcc) and vAcc */
    GPS_ERROR_GBS = 4   /* the receiver's GBS: its expected errors in latitude, longitude, altitude */
};
/* What a full fix may carry; a value outside is left out (its HAS bit clear)
 * and counted (NQX_VDD_Full_Counters.values_refused). */
#define GPS_MAX_SPEED 2000.0          /* m/s over ground, and up or down (climb) */
#define GPS_MIN_ALTITUDE -1000.0      /* metres above mean sea level */
#define GPS_MAX_ALTITUDE 100000.0
#define GPS_MAX_GEOID_SEPARATION 200.0 /* metres, either way */
#define GPS_MAX_ERROR 1000000.0       /* metres, of any error estimate */
#define GPS_MAX_DGPS_AGE 86400.0      /* seconds since a differential correction */
#define GPS_MAX_DGPS_STATION 1023     /* a reference station's id */

/* The user range errors (metres, 95 %) the DOP-based estimates assume, as gpsd does. */
#define GPS_UERE_HORIZONTAL 15.0
#define GPS_UERE_VERTICAL 23.0
#define GPS_UERE_HORIZONTAL_DGPS 3.75
#define GPS_UERE_VERTICAL_DGPS 5.75

typedef struct GPS_Full_Fix {
    uint16_t version;            /* GPS_FULL_FIX_VERSION */
    uint16_t size;               /* sizeof the layout written */
    uint32_t known;              /* GPS_FULL_FIX_HAS_* */
    int64_t time_ms;             /* UTC: ms since 1970-01-01 with HAS_DATE, else ms of the day;
                                    without HAS_TIME (a cycle the receiver sent with no time, and
                                    so no fix) a negative number naming the cycle, for GET_SKY */
    double latitude;             /* degrees, north positive */
    double longitude;            /* degrees, east positive */
    double altitude_msl;         /* metres above mean sea level */
    double geoid_separation;     /* metres, ellipsoid above mean sea level */
    double speed;                /* m/s over ground */
    double course;               /* degrees from true north, 0..360 */
    double magnetic_variation;   /* degrees, east positive */
    double climb;                /* m/s, from successive altitudes */
    float pdop, hdop, vdop;      /* as written */
    float gdop, tdop, xdop, ydop;/* computed */
    float error_longitude;       /* metres (gpsd's epx); see error_source */
    float error_latitude;        /* metres (epy) */
    float error_altitude;        /* metres (epv) */
    float error_major;           /* GST: semi-major axis, 1 sigma, metres */
    float error_minor;           /* GST: semi-minor axis, 1 sigma, metres */
    float error_orientation;     /* GST: degrees from true north */
    float error_rms;             /* GST: RMS of the range residuals, metres */
    uint8_t mode;                /* GPS_Fix_Mode */
    uint8_t status;              /* GPS_Fix_Status */
    uint8_t error_source;        /* GPS_Error_Source */
    uint8_t gga_quality;         /* as written; 255 without GGA */
    char mode_indicator;         /* RMC's or GNS's first letter; 0 without */
    uint8_t reserved_141[3];
    uint16_t satellites_used;
    uint16_t satellites_seen;
    int32_t antenna_status;      /* an Antenna_Status */
    /* version 2 */
    float dgps_age;              /* s since the differential correction the fix used (gpsd's dgpsAge) */
    int32_t dgps_station;        /* the correction's reference station, 0..1023 (gpsd's dgpsSta) */
    int32_t time_ns;             /* the solution's time is time_ms and this many ns (NAV-PVT), +-500000 */
    uint8_t failed_system;       /* GBS: the satellite most likely failed, a GNSS_System ... */
    uint8_t time_flags;          /* GPS_FULL_FIX_TIME_* */
    uint16_t failed_number;      /* ... and its own number */
} GPS_Full_Fix;

/* One satellite of the whole sky: one entry per satellite, its strongest
 * signal's SNR. */
#define GPS_SKY_SATELLITE_USED          0x01u
#define GPS_SKY_SATELLITE_HAS_ELEVATION 0x02u
#define GPS_SKY_SATELLITE_HAS_AZIMUTH   0x04u
#define GPS_SKY_SATELLITE_HAS_SNR       0x08u
/* The receiver's own signal quality (UBX NAV-SAT qualityInd, 0-7: 0 no
 * signal ... 4 code locked, 5-7 code and carrier locked) in bits 4-6 when
 * HAS_QUALITY is set: (flags & GPS_SKY_SATELLITE_QUALITY_MASK) >> 4. */
#define GPS_SKY_SATELLITE_QUALITY_MASK  0x70u
#define GPS_SKY_SATELLITE_HAS_QUALITY   0x80u

/* Systems, as gpsd numbers them (its gnssid). */
enum GNSS_System {
    GNSS_SYSTEM_GPS = 0,
    GNSS_SYSTEM_SBAS = 1,
    GNSS_SYSTEM_GALILEO = 2,
    GNSS_SYSTEM_BEIDOU = 3,
    GNSS_SYSTEM_QZSS = 5,
    GNSS_SYSTEM_GLONASS = 6,
    GNSS_SYSTEM_NAVIC = 7
};

typedef struct GPS_Sky_Satellite {
    uint8_t system;              /* GNSS_System */
    uint8_t flags;               /* GPS_SKY_SATELLITE_* */
    uint16_t number;             /* the system's own number (SBAS: its PRN, 120-158) */
    int8_t elevation;            /* degrees */
    uint8_t snr;                 /* dB-Hz, the strongest of its signals */
    uint16_t azimuth;            /* degrees from true north */
    uint16_t signals;            /* bit n: NMEA 4.10 signal ID n was heard (bit 0: no ID given) */
    uint8_t signal;              /* the signal ID of the strongest; 0 when not given */
    uint8_t health;              /* 0 unknown (NMEA gives none), 1 healthy, 2 unhealthy (UBX NAV-SAT) */
} GPS_Sky_Satellite;

/* One signal of a satellite (version 2 of GPS_Sky): a multi-band receiver
 * hears each satellite on two or three bands, each with its own C/N0. */
typedef struct GPS_Sky_Signal {
    uint8_t id;                  /* the NMEA 4.10 signal ID; 0 when the sentence gave none */
    uint8_t snr;                 /* dB-Hz; 0 when heard without one */
} GPS_Sky_Signal;

#define GPS_SKY_VERSION 2
#define GPS_SKY_CAPACITY 160
#define GPS_SKY_SIGNALS 4        /* signals held of each satellite, the strongest first */
#define GPS_SKY_V1_SIZE (24 + 12 * GPS_SKY_CAPACITY)

/* The whole sky of one epoch (GPS_IOCTL_GET_SKY, standard profile).
 * Versioned as GPS_Full_Fix is: version 2 appends each satellite's signals;
 * a buffer of GPS_SKY_V1_SIZE (up to the whole of version 2) gets version 1. */
typedef struct GPS_Sky {
    uint16_t version;            /* GPS_SKY_VERSION, or 1 */
    uint16_t size;               /* the layout written: sizeof(GPS_Sky), or GPS_SKY_V1_SIZE */
    uint16_t count;              /* entries filled */
    uint16_t used;               /* satellites used in the fix */
    uint32_t known;              /* GPS_FULL_FIX_HAS_TIME / HAS_DATE for time_ms */
    uint32_t reserved_12;
    int64_t time_ms;             /* the epoch, as in its GPS_Full_Fix */
    GPS_Sky_Satellite satellites[GPS_SKY_CAPACITY];
    /* Version 2: satellites[k]'s signals, the strongest first; id 0 and snr 0
     * past the last (a satellite whose sentences gave no signal ID has one
     * entry of id 0). */
    GPS_Sky_Signal signals[GPS_SKY_CAPACITY][GPS_SKY_SIGNALS];
} GPS_Sky;

/* One line as the receiver sent it (GPS_READ_SENTENCE, once the tap is on),
 * or a binary frame the receiver sent between its lines (standard profile).
 * What is longer than text holds comes in consecutive pieces, numbered from 0,
 * the last with more 0 (a line's pieces are each NUL-terminated and marked
 * truncated). */
#define GPS_SENTENCE_TEXT_SIZE 248
#define GPS_SENTENCE_NMEA 0      /* a line of text */
#define GPS_SENTENCE_UBX 1       /* a UBX frame, checksum good, sync bytes to checksum */
#define GPS_SENTENCE_RTCM3 2     /* an RTCM3 frame, CRC-24Q good, preamble to CRC */
typedef struct GPS_Sentence {
    uint32_t length;             /* bytes in text: a line without its end, or the frame's bytes */
    uint8_t truncated;           /* 1 on each piece of a line longer than text holds */
    uint8_t kind;                /* GPS_SENTENCE_NMEA, _UBX or _RTCM3 */
    uint8_t piece;               /* a frame's piece, from 0 */
    uint8_t more;                /* a frame's pieces still to come after this one */
    int64_t received_ms;         /* the system tick when it arrived */
    char text[GPS_SENTENCE_TEXT_SIZE]; /* a line NUL-terminated; a frame's bytes as they came */
} GPS_Sentence;

NQX_VDD_STATIC_ASSERT(sizeof(GPS_Full_Fix) == 168, "GPS_Full_Fix is 168 bytes");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Full_Fix, dgps_age) == GPS_FULL_FIX_V1_SIZE, "version 2 appends");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Full_Fix, time_ms) == 8, "time_ms");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Full_Fix, latitude) == 16, "latitude");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Full_Fix, pdop) == 80, "pdop");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Full_Fix, mode) == 136, "mode");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Full_Fix, satellites_used) == 144, "satellites_used");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Full_Fix, antenna_status) == 148, "antenna_status");
NQX_VDD_STATIC_ASSERT(sizeof(GPS_Sky_Satellite) == 12, "GPS_Sky_Satellite is 12 bytes");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Sky_Satellite, azimuth) == 6, "azimuth");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Sky_Satellite, signal) == 10, "signal");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Sky, time_ms) == 16, "time_ms");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Sky, satellites) == 24, "satellites");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Sky, signals) == GPS_SKY_V1_SIZE, "version 2 appends");
NQX_VDD_STATIC_ASSERT(sizeof(GPS_Sky) == GPS_SKY_V1_SIZE + 2 * GPS_SKY_SIGNALS * GPS_SKY_CAPACITY, "GPS_Sky");
NQX_VDD_STATIC_ASSERT(sizeof(GPS_Sentence) == 264, "GPS_Sentence is 264 bytes");

/* ---- Constants -------------------------------------------------------- */

/* The serial speeds BAUD_RATE takes, in the order BAUD_RATE=0 ("find it on
 * the line") tries them: an initializer for an array of int32_t. */
#define NQX_VDD_SERIAL_SPEEDS {9600, 4800, 19200, 38400, 57600, 115200, 230400, 460800, 921600}

/* The units of GPS_Fix_Record. */
#define GPS_FIX_POSITION_UNITS_PER_ARC_SECOND 2560.0
#define GPS_FIX_POSITION_UNITS_PER_DEGREE (3600.0 * GPS_FIX_POSITION_UNITS_PER_ARC_SECOND)
#define GPS_FIX_COURSE_UNITS_PER_TURN 65536.0 /* counted from east, counterclockwise */
#define GPS_FIX_COURSE_NORTH 16384
#define GPS_FIX_SPEED_UNITS_PER_KMH 10.0      /* 0.1 km/h */

/* The requests the driver sends the navigation board's driver "NIF1:"
 * (a 4-byte little-endian code; the answer 1 accepts it). */
#define NQX_BOARD_CODE_GPS_RESET 0x80002100u
#define NQX_BOARD_CODE_GPS_CONTROL_15 0x80002101u
#define NQX_BOARD_CODE_GPS_CONTROL_16 0x80002102u
#define NQX_BOARD_CODE_ANTENNA_SHORT 0x8000210Du
#define NQX_BOARD_CODE_ANTENNA_OPEN 0x8000210Eu
#define NQX_BOARD_CODE_ANTENNA_OK 0x8000210Fu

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
#define GPS_READ_FULL_FIX 2     /* a GPS_Full_Fix (standard profile) */
#define GPS_READ_SENTENCE 3     /* a GPS_Sentence from the tap (GPS_IOCTL_SET_SENTENCE_TAP) */
#define GPS_READ_TIME_SAMPLE 4  /* a GPS_Time_Sample (standard profile) */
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
#define GPS_IOCTL_WRITE_CAPTURE 8      /* input: NUL-terminated file path (input_length 0, or a length
                                          that holds its NUL); -1 when the file cannot be created or
                                          written (0 with nothing to write) */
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
#define GPS_IOCTL_GET_SKY 18           /* output: GPS_Sky (output_length 0, or >= GPS_SKY_V1_SIZE: the
                                          newest layout it holds, 0 the whole) of the last
                                          whole epoch; with input an int64_t epoch time (a GPS_Full_Fix's
                                          time_ms; input_length 0 or >= 8), that epoch's sky while it is
                                          among the last 128, else -1; -1 outside the standard profile */
#define GPS_IOCTL_SET_SENTENCE_TAP 19  /* input: (void*)1 keeps every received line for
                                          GPS_READ_SENTENCE, (void*)0 stops and empties the tap */
#define GPS_IOCTL_GET_FULL_COUNTERS 20 /* output: NQX_VDD_Full_Counters; output_length 0 or >= its size */
#define GPS_IOCTL_GET_SENTENCE_COUNTS 21 /* output: NQX_VDD_Sentence_Counts; output_length 0 or >= its size */
#define GPS_IOCTL_SET_REPLAY_WAITS 22  /* input: (void*)1 has the log-file player hold each line back
                                          while the fix readers' queue (full fixes in the standard
                                          profile, the 40-byte records in the unit's) is half full or
                                          more, so that a replay at any interval loses none; (void*)0
                                          plays at its interval again (the default) */
#define GPS_IOCTL_GET_TIME_STATE 23    /* output: NQX_VDD_Time_State; output_length 0 or >= its size */
#define GPS_IOCTL_SET_TIME_DELAY 24    /* input: an int64_t, the receiver's delay in ns (input_length 0
                                          or >= 8): its first byte of a second arrives this long after
                                          the second begins; null input: learn it (the default) */
#define GPS_IOCTL_SET_PPS_SOURCE 25    /* input: NUL-terminated text: a kernel PPS device ("/dev/pps0"),
                                          or "dcd", "cts" or "ri" for the serial port's own modem line;
                                          either with ":assert" or ":clear" naming the transition that
                                          begins the second (else the one after the cycle's long part:
                                          a pulse under 400 ms wide either way up); null input stops
                                          reading PPS. -1 when the device does not open or is not a PPS
                                          source, or the line is not the port's */
#define GPS_IOCTL_SEND_CORRECTIONS 26  /* input: bytes of an RTCM3 correction stream (an NTRIP caster's),
                                          input_length > 0, in pieces of any size: each whole frame
                                          whose CRC-24Q holds is written to the receiver's port in one
                                          write, never inside a command's; other bytes are dropped and
                                          counted. Blocks while the port takes a frame (2 s at most each).
                                          -1 when work has not started or its source is not a port */
#define GPS_IOCTL_GET_CORRECTION_STATE 27 /* output: NQX_VDD_Correction_State */
#define GPS_IOCTL_SET_EPOCH_LISTENER 28 /* input: NQX_VDD_Epoch_Listener (input_length 0 or >= its size),
                                          or null to remove it. While one is set, each full fix goes to
                                          it, not to GPS_READ_FULL_FIX's queue (standard profile). Returns
                                          once a call in progress has returned; -1 for a listener whose
                                          call is null. From within the listener's call, the calls that
                                          would wait on its own thread (every read, Start_Work,
                                          Stop_Work, this code) return -1 at once */
#define GPS_IOCTL_SET_TIME_RULES 29    /* input: NQX_VDD_Time_Rules (input_length 0 or >= its size);
                                          null input: the defaults. Kept across work starts */
#define GPS_IOCTL_GET_TIME_CHECKS 30   /* output: NQX_VDD_Time_Checks; output_length 0 or >= its size */
#define GPS_IOCTL_GET_INTEGRITY 31     /* output: GPS_Integrity (output_length 0 or >= its size) of the
                                          last epoch; with input an int64_t time_ms (input_length 0 or
                                          >= 8), of the epoch of that time while it is among the last
                                          128 (-1 otherwise, and before any epoch; standard profile) */
#define GPS_IOCTL_SET_INTEGRITY_RULES 32 /* input: NQX_VDD_Integrity_Rules (input_length 0 or >= its
                                          size); null: the defaults. Kept until the module is unloaded */
#define GPS_IOCTL_GET_PLAYING_STATE 33 /* output: NQX_VDD_Playing_State (output_length 0 or >= its size);
                                          -1 when the source is the serial port */
#define GPS_IOCTL_SEND_TO_RECEIVER 34  /* input: one whole UBX frame (checksum good) or one NMEA sentence
                                          ("$...*hh", CR LF added when missing), input_length 8 to
                                          GPS_RECEIVER_MESSAGE_MAX: written to the receiver's port in one
                                          write, never inside a correction frame. Blocks while the port
                                          takes it (2 s at most). -1 when it is neither, work has not
                                          started, its source is not a port, or the write failed */
#define GPS_RECEIVER_MESSAGE_MAX 1024

/* What the driver has done since it was loaded (GPS_IOCTL_GET_COUNTERS). A fix
 * or sensor record published while its ring was full pushed out the oldest one
 * unread: the overwritten count says how many a reader missed. */
typedef struct NQX_VDD_Counters {
    uint64_t sentences_parsed;   /* sentences taken or ignored by the parsers */
    uint64_t lines_rejected;     /* sentences refused: bad frame, checksum or fields (and UBX
                                    messages shorter than their layout) */
    uint64_t lines_other;        /* lines with no sentence in them */
    uint64_t fixes_published;
    uint64_t fixes_overwritten;
    uint64_t sensor_published;
    uint64_t sensor_overwritten;
    uint64_t reserved;           /* 0 */
} NQX_VDD_Counters;
NQX_VDD_STATIC_ASSERT(sizeof(NQX_VDD_Counters) == 64, "NQX_VDD_Counters is 64 bytes");

/* The full reading's queues (GPS_IOCTL_GET_FULL_COUNTERS): each keeps its
 * newest records and drops the oldest unread when full. */
typedef struct NQX_VDD_Full_Counters {
    uint64_t full_fixes_published;
    uint64_t full_fixes_overwritten;
    uint64_t sentences_tapped;
    uint64_t sentences_overwritten;
    uint64_t skies_published;
    uint64_t values_refused;       /* values no receiver can write (a speed past GPS_MAX_SPEED, a
                                      magnetic variation past 180 degrees, ...), left out of the full fix */
    uint64_t frames_ubx;           /* UBX frames received whole, checksum good (standard profile) */
    uint64_t frames_rtcm3;         /* RTCM3 frames received whole, CRC-24Q good (standard profile) */
} NQX_VDD_Full_Counters;
NQX_VDD_STATIC_ASSERT(sizeof(NQX_VDD_Full_Counters) == 64, "NQX_VDD_Full_Counters is 64 bytes");

/* The sentences and binary frames received, by name, and the lines refused,
 * by reason (GPS_IOCTL_GET_SENTENCE_COUNTS), since the module was loaded. The
 * sentences' counts add up to NQX_VDD_Counters.sentences_parsed; frames are
 * counted by message among the names, and in NQX_VDD_Full_Counters. */
#define NQX_VDD_SENTENCE_NAMES 32
typedef struct NQX_VDD_Sentence_Count {
    char name[8];                  /* the address field, "GPGGA", "PUBX"; a binary frame's protocol and
                                      message, "UBX0107" (class and id in hex), "R3-1005": NUL-padded,
                                      at most 7 */
    uint64_t count;
} NQX_VDD_Sentence_Count;
typedef struct NQX_VDD_Sentence_Counts {
    uint64_t refused_frame;        /* no end, no checksum digits, too many fields */
    uint64_t refused_checksum;     /* framed, the checksum does not match */
    uint64_t refused_fields;       /* a sentence the driver reads, with fields it cannot read, or a
                                      UBX message it reads, shorter than its layout */
    uint64_t lines_other;          /* lines with no sentence in them */
    uint64_t other_names;          /* sentences past the NQX_VDD_SENTENCE_NAMES names held */
    uint32_t name_count;           /* entries of names filled, in no order */
    uint32_t reserved;
    NQX_VDD_Sentence_Count names[NQX_VDD_SENTENCE_NAMES];
} NQX_VDD_Sentence_Counts;
NQX_VDD_STATIC_ASSERT(sizeof(NQX_VDD_Sentence_Counts) == 48 + 16 * NQX_VDD_SENTENCE_NAMES,
                      "NQX_VDD_Sentence_Counts");

/* ---- Time --------------------------------------------------------------- */

/* One epoch's time against the local clocks (GPS_READ_TIME_SAMPLE, standard
 * profile): what a time service (NTP shared memory, chrony's SOCK) or an
 * application's own discipline reads. The receiver's second began at
 * arrival - delay_ns on the local clock. Only a serial port's epochs give
 * samples (a log's lines have no arrival). Versioned as GPS_Full_Fix. */
#define GPS_TIME_SAMPLE_VERSION 1

/* What a sample may be used for; only GPS_TIME_GOOD feeds a clock. */
enum GPS_Time_Quality {
    GPS_TIME_GOOD = 0,        /* a valid fix, a full date, steps that agree with the local clock's */
    GPS_TIME_NO_FIX = 1,      /* the receiver has no valid fix */
    GPS_TIME_NO_DATE = 2,     /* no full date yet, or one before the driver was made */
    GPS_TIME_HELD = 3,        /* after work starts: held until two steps in a row agree with
                                 the monotonic clock's */
    GPS_TIME_JUMPED = 4,      /* the time stepped against the monotonic clock: held until the new
                                 timeline has held for NQX_VDD_Time_Rules.settle_ns (or the old
                                 one comes back) */
    GPS_TIME_CLOCK_DISAGREES = 5, /* the local clock is synchronised (the kernel says so, and its
                                 maximum error is within the bound) and disagrees with the
                                 receiver by more than NQX_VDD_Time_Rules.clock_bound_ns */
    GPS_TIME_LEAP_SECOND = 6, /* the leap second itself (23:59:60, or 23:59:59 written twice):
                                 no time of its own to feed */
    GPS_TIME_UNRESOLVED = 7,  /* the receiver says its UTC is not fully resolved */
    GPS_TIME_SPOOFED = 8      /* the epoch's integrity level is GPS_INTEGRITY_SPOOFED */
};

#define GPS_TIME_SAMPLE_HAS_PPS       0x0001u /* pps_*: the edge that began this second */
#define GPS_TIME_SAMPLE_DELAY_SET     0x0002u /* delay_ns was set (GPS_IOCTL_SET_TIME_DELAY) */
#define GPS_TIME_SAMPLE_DELAY_LEARNED 0x0004u /* delay_ns was learned; neither flag: 0, not learned yet */
#define GPS_TIME_SAMPLE_HAS_MEASURED  0x0008u /* measured_delay_ns holds this epoch's own delay */
#define GPS_TIME_SAMPLE_MEASURED_PPS  0x0010u /* ... measured after the PPS edge (else after the
                                                 synchronised local clock's second) */
#define GPS_TIME_SAMPLE_HAS_LEAP      0x0020u /* leap_seconds holds GPS - UTC as the receiver gave it */
#define GPS_TIME_SAMPLE_LEAP_INSERT   0x0040u /* the receiver announces a second inserted at the end
                                                 of this UTC day */
#define GPS_TIME_SAMPLE_LEAP_DELETE   0x0080u /* ... a second deleted */
#define GPS_TIME_SAMPLE_DATE_MENDED   0x0100u /* the date was moved forward by 1024-week cycles
                                                 (GPS_FULL_FIX_TIME_ROLLOVER_MENDED) */

typedef struct GPS_Time_Sample {
    uint16_t version;             /* GPS_TIME_SAMPLE_VERSION */
    uint16_t size;
    uint8_t quality;              /* GPS_Time_Quality */
    uint8_t fix_status;           /* GPS_Fix_Status of the epoch */
    uint16_t flags;               /* GPS_TIME_SAMPLE_* */
    int64_t utc_ns;               /* the epoch the receiver wrote: ns since 1970-01-01 UTC */
    int64_t arrival_realtime_ns;  /* CLOCK_REALTIME when the first byte of the epoch's first
                                     sentence was read */
    int64_t arrival_monotonic_ns; /* CLOCK_MONOTONIC at the same moment */
    int64_t pps_realtime_ns;      /* HAS_PPS: the edge on CLOCK_REALTIME */
    int64_t pps_monotonic_ns;     /* ... and on CLOCK_MONOTONIC */
    int64_t delay_ns;             /* the receiver's delay applied (see flags) */
    int64_t measured_delay_ns;    /* HAS_MEASURED: this epoch's first byte after the second began */
    int32_t leap_seconds;         /* HAS_LEAP */
    uint32_t held;                /* samples not GOOD since work started */
} GPS_Time_Sample;
NQX_VDD_STATIC_ASSERT(sizeof(GPS_Time_Sample) == 72, "GPS_Time_Sample is 72 bytes");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Time_Sample, utc_ns) == 8, "utc_ns");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Time_Sample, delay_ns) == 48, "delay_ns");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Time_Sample, leap_seconds) == 64, "leap_seconds");

/* The time service's state (GPS_IOCTL_GET_TIME_STATE). */
typedef struct NQX_VDD_Time_State {
    int64_t delay_ns;             /* applied now */
    int64_t learned_delay_ns;     /* median of the delays measured lately; 0 until learned */
    int64_t jitter_ns;            /* their standard deviation */
    uint32_t delay_flags;         /* GPS_TIME_SAMPLE_DELAY_SET / _LEARNED / _MEASURED_PPS as applied now */
    uint32_t delays_measured;     /* delays measured since work started */
    uint64_t samples;             /* samples published */
    uint64_t held;                /* of them not GOOD */
    uint64_t pps_edges;           /* PPS edges seen */
    uint64_t pps_paired;          /* edges paired with a GOOD sample */
    uint64_t pps_refused;         /* edges not used: two in one second, or no trusted time near */
    uint64_t reserved[3];         /* 0 */
} NQX_VDD_Time_State;
NQX_VDD_STATIC_ASSERT(sizeof(NQX_VDD_Time_State) == 96, "NQX_VDD_Time_State is 96 bytes");

/* A delay is learned against the local clock only while the kernel says it is
 * synchronised with a maximum error at most this. */
#define NQX_VDD_LEARN_MAX_CLOCK_ERROR_NS 100000000LL

/* The rules a sample must pass before it is GOOD (GPS_IOCTL_SET_TIME_RULES). */
#define NQX_VDD_TIME_SETTLE_NS_DEFAULT 300000000000LL     /* 5 minutes */
#define NQX_VDD_TIME_CLOCK_BOUND_NS_DEFAULT 1000000000LL  /* 1 s */
typedef struct NQX_VDD_Time_Rules {
    int64_t settle_ns;            /* how long a new timeline must hold after a jump; 0 the default */
    int64_t clock_bound_ns;       /* how far the receiver may disagree with a synchronised local
                                     clock; 0 the default */
} NQX_VDD_Time_Rules;
NQX_VDD_STATIC_ASSERT(sizeof(NQX_VDD_Time_Rules) == 16, "NQX_VDD_Time_Rules is 16 bytes");

/* Why samples were held, and what the checks see now (GPS_IOCTL_GET_TIME_CHECKS),
 * since work started. */
typedef struct NQX_VDD_Time_Checks {
    uint64_t held[8];             /* samples of each GPS_Time_Quality (held[0]: GOOD ones) */
    uint64_t jumps;               /* new timelines seen */
    uint64_t jumps_taken;         /* of them fed after holding settle_ns */
    uint64_t leaps;               /* leap seconds passed without a jump (the timeline moved by
                                     one second at the end of a month, or an announced day) */
    uint64_t dates_mended;        /* samples whose date was moved forward by 1024-week cycles */
    int64_t pending_step_ns;      /* the timeline settling now, against the one fed; 0 when none */
    int64_t pending_for_ns;       /* how long it has held */
    int64_t clock_offset_ns;      /* the last sample's: the local clock when its second began
                                     (arrival less the delay) minus the receiver's time */
    int64_t clock_max_error_ns;   /* the kernel's maximum error of the local clock then */
    int64_t settle_ns;            /* the rules in force */
    int64_t clock_bound_ns;
    int64_t leap_event_utc_s;     /* an announced leap second's end-of-day, 0 when none */
    int32_t leap_seconds;         /* GPS - UTC as the receiver last gave it; 0 unknown */
    int8_t leap_change;           /* +1 insert, -1 delete at leap_event_utc_s; 0 */
    uint8_t clock_synchronised;   /* the kernel's word at the last sample */
    uint8_t leap_known;           /* leap_seconds was given */
    uint8_t reserved;
    uint64_t held_spoofed;        /* samples GPS_TIME_SPOOFED (held[] stops at 7) */
    uint64_t reserved2[3];        /* 0 */
} NQX_VDD_Time_Checks;
NQX_VDD_STATIC_ASSERT(sizeof(NQX_VDD_Time_Checks) == 192, "NQX_VDD_Time_Checks is 192 bytes");

/* ---- Replay ------------------------------------------------------------- */

/* The log-file player (GPS_IOCTL_GET_PLAYING_STATE): how far the file being
 * played is, and whether one was played to its end. A file's end is told
 * (plays_ended counts it) only once its last epoch has been handed out. */
#define NQX_VDD_PLAYING_IDLE 0
#define NQX_VDD_PLAYING 2
#define NQX_VDD_PLAYING_PAUSED 3
typedef struct NQX_VDD_Playing_State {
    int32_t state;                /* NQX_VDD_PLAYING_IDLE, _PLAYING or _PAUSED */
    uint32_t plays_started;       /* files started since the module's player was made */
    uint32_t plays_ended;         /* ... and played to their end (a loop never ends) */
    uint32_t reserved;            /* 0 */
    uint64_t bytes_played;        /* of the file being played (or played last) */
    uint64_t bytes_total;         /* its size when it was opened */
} NQX_VDD_Playing_State;
NQX_VDD_STATIC_ASSERT(sizeof(NQX_VDD_Playing_State) == 32, "NQX_VDD_Playing_State is 32 bytes");

/* ---- Integrity ---------------------------------------------------------- */

/* Whether what the receiver says can be trusted, one state an epoch
 * (GPS_IOCTL_GET_INTEGRITY, standard profile): the receiver's own word where
 * it gives one (u-blox MON-HW, MON-RF, NAV-STATUS, SEC-SIG), and signs any
 * receiver shows, each judged by a rule of the driver's. Versioned as
 * GPS_Full_Fix. docs/INTEGRITY.md gives each rule and its thresholds. */
#define GPS_INTEGRITY_VERSION 1

enum GPS_Integrity_Level {
    GPS_INTEGRITY_OK = 0,        /* no sign, or none for long enough */
    GPS_INTEGRITY_DEGRADED = 1,  /* a sign alone (interference, an antenna fault, one sign of
                                    spoofing, the receiver's jamming warning): use with care */
    GPS_INTEGRITY_JAMMED = 2,    /* the signals are drowned: C/N0 fell together, or the receiver
                                    says jamming is critical */
    GPS_INTEGRITY_SPOOFED = 3    /* the signals are not the satellites': the receiver says so, or
                                    two kinds of sign agree; time samples are held meanwhile */
};

/* The receiver's own states, as u-blox numbers them. */
enum GPS_Jamming_State {
    GPS_JAMMING_UNKNOWN = 0,     /* not told, or the receiver's detector is off */
    GPS_JAMMING_NONE = 1,
    GPS_JAMMING_WARNING = 2,     /* interference that may degrade the fix */
    GPS_JAMMING_CRITICAL = 3     /* interference that prevents a fix */
};
enum GPS_Spoofing_State {
    GPS_SPOOFING_UNKNOWN = 0,
    GPS_SPOOFING_NONE = 1,
    GPS_SPOOFING_INDICATED = 2,
    GPS_SPOOFING_CONFIRMED = 3   /* several indications (NAV-STATUS), or affirmed (SEC-SIG) */
};

/* Signs seen in the epoch (signs). The receiver's word: */
#define GPS_INTEGRITY_RECEIVER_JAMMING    0x0001u /* jamming state warning or critical */
#define GPS_INTEGRITY_RECEIVER_SPOOFING   0x0002u /* spoofing indicated or confirmed */
#define GPS_INTEGRITY_RECEIVER_INTERFERENCE 0x0004u /* the jamming indicator at or above
                                                      NQX_VDD_Integrity_Rules.jam_indicator */
#define GPS_INTEGRITY_RECEIVER_ANTENNA    0x0008u /* the antenna short or open */
/* ... and the driver's rules: */
#define GPS_INTEGRITY_RULE_CN0_FALL       0x0100u /* C/N0 fell together below the learnt levels */
#define GPS_INTEGRITY_RULE_CN0_UNIFORM    0x0200u /* C/N0 alike across the sky, or risen together */
#define GPS_INTEGRITY_RULE_POSITION       0x0400u /* a step or drift the speed and errors do not explain */
#define GPS_INTEGRITY_RULE_TIME           0x0800u /* the time jumped, or disagrees with a
                                                     synchronised local clock (live input only) */
#define GPS_INTEGRITY_RULE_MOTION         0x1000u /* a speed, climb, acceleration or altitude
                                                     beyond the platform's */
#define GPS_INTEGRITY_RULE_SATELLITES_LOST 0x2000u /* most used satellites gone while C/N0 stays high */
#define GPS_INTEGRITY_RECEIVER_SIGNS      0x00FFu
#define GPS_INTEGRITY_RULE_SIGNS          0xFF00u

#define GPS_INTEGRITY_HAS_RF        0x0001u /* jam_indicator, agc, noise_per_ms (MON-HW or MON-RF) */
#define GPS_INTEGRITY_HAS_CN0       0x0002u /* cn0_mean, cn0_spread: satellites_heard > 0 */
#define GPS_INTEGRITY_HAS_BASELINE  0x0004u /* cn0_fall: the sky's levels are learnt */
#define GPS_INTEGRITY_HAS_POSITION  0x0008u /* position_excess_m */
#define GPS_INTEGRITY_HAS_TIME      0x0010u /* time_ms holds the time of day, as the fix's HAS_TIME */
#define GPS_INTEGRITY_HAS_DATE      0x0020u /* ... and the date, as the fix's HAS_DATE */

typedef struct GPS_Integrity {
    uint16_t version;            /* GPS_INTEGRITY_VERSION */
    uint16_t size;
    uint8_t level;               /* GPS_Integrity_Level */
    uint8_t jamming_state;       /* GPS_Jamming_State: the receiver's, the worst of its RF blocks */
    uint8_t spoofing_state;      /* GPS_Spoofing_State: the receiver's */
    uint8_t reserved_7;
    uint32_t signs;              /* GPS_INTEGRITY_RECEIVER_* and _RULE_* seen in this epoch */
    uint32_t level_signs;        /* the signs that hold the level (seen within the hold) */
    int64_t time_ms;             /* the epoch, as in its GPS_Full_Fix */
    uint32_t known;              /* GPS_INTEGRITY_HAS_* */
    int32_t antenna_status;      /* an Antenna_Status: MON-HW's or MON-RF's, else the text reports' */
    uint16_t jam_indicator;      /* 0 (none) .. 255 (strong), the highest RF block's */
    uint16_t agc;                /* the AGC count, 0..8191, of the same block */
    uint16_t noise_per_ms;
    uint16_t satellites_heard;   /* satellites with a C/N0 in the epoch's sky */
    float cn0_mean;              /* dB-Hz, over satellites_heard */
    float cn0_spread;            /* their standard deviation, dB-Hz */
    float cn0_fall;              /* dB: the median of each satellite's learnt level less its C/N0
                                    now (a satellite listed without one counts as 0 dB-Hz) */
    float position_excess_m;     /* how far the position is from where speed and errors allow,
                                    the most over the last minute; <= 0 when explained */
    uint32_t level_epochs;       /* epochs at this level in a row */
    uint32_t reserved_60;
} GPS_Integrity;
NQX_VDD_STATIC_ASSERT(sizeof(GPS_Integrity) == 64, "GPS_Integrity is 64 bytes");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Integrity, time_ms) == 16, "time_ms");
NQX_VDD_STATIC_ASSERT(offsetof(GPS_Integrity, cn0_mean) == 40, "cn0_mean");

/* What the rules judge against (GPS_IOCTL_SET_INTEGRITY_RULES); 0 in a member:
 * its default. The platform's limits default to any aircraft's. */
#define NQX_VDD_INTEGRITY_MAX_SPEED_DEFAULT 500.0        /* m/s */
#define NQX_VDD_INTEGRITY_MAX_CLIMB_DEFAULT 100.0        /* m/s, up or down */
#define NQX_VDD_INTEGRITY_MAX_ACCELERATION_DEFAULT 40.0  /* m/s^2, about 4 g */
#define NQX_VDD_INTEGRITY_MAX_ALTITUDE_DEFAULT 50000.0   /* metres */
#define NQX_VDD_INTEGRITY_JAM_INDICATOR_DEFAULT 100      /* of 255 */
typedef struct NQX_VDD_Integrity_Rules {
    double max_speed;
    double max_climb;
    double max_acceleration;
    double max_altitude;
    uint32_t jam_indicator;
    uint32_t reserved;           /* 0 */
} NQX_VDD_Integrity_Rules;
NQX_VDD_STATIC_ASSERT(sizeof(NQX_VDD_Integrity_Rules) == 40, "NQX_VDD_Integrity_Rules is 40 bytes");

/* The corrections handed to the receiver (GPS_IOCTL_GET_CORRECTION_STATE),
 * since the module was loaded. */
#define NQX_VDD_CORRECTION_MESSAGES 16
typedef struct NQX_VDD_Correction_State {
    uint64_t bytes_received;      /* handed in through GPS_IOCTL_SEND_CORRECTIONS */
    uint64_t bytes_dropped;       /* not in an RTCM3 frame whose CRC holds and whose message number
                                     a correction has, 1001-1299 or 4001-4095 (and not still held) */
    uint64_t frames_written;      /* whole RTCM3 frames written to the receiver */
    uint64_t bytes_written;
    uint64_t frames_unwritten;    /* whole frames the port did not take (gone, or blocked 2 s) */
    int64_t age_ms;               /* since the last frame was written; -1 before the first */
    int32_t station_id;           /* the reference station of the last frame that names one; -1 none */
    uint32_t message_count;       /* entries of messages filled */
    uint16_t messages[NQX_VDD_CORRECTION_MESSAGES]; /* RTCM3 message numbers written, first seen first */
} NQX_VDD_Correction_State;
NQX_VDD_STATIC_ASSERT(sizeof(NQX_VDD_Correction_State) == 88, "NQX_VDD_Correction_State is 88 bytes");

/* Called on the library's data-source thread. */
typedef void (*NQX_VDD_Antenna_Callback)(int32_t antenna_status);
typedef void (*NQX_VDD_Firmware_Callback)(const char* firmware_version);
/* An epoch as it is assembled, with its sky (null when the epoch brought
 * none), on the thread that reads the port or plays the log (or that stops
 * work, for the last open epoch). Both are valid only during the call. It must
 * return soon, as the port waits meanwhile; what it calls of the module that
 * would wait on its own thread returns -1 (GPS_IOCTL_SET_EPOCH_LISTENER). */
typedef void (*NQX_VDD_Epoch_Callback)(void* context, const GPS_Full_Fix* fix, const GPS_Sky* sky);
typedef struct NQX_VDD_Epoch_Listener {
    NQX_VDD_Epoch_Callback call;
    void* context;
} NQX_VDD_Epoch_Listener;

/* ---- Work ------------------------------------------------------------- */

/* Reads NQX_VDD.conf beside the module, links the parser chain and starts the
 * data source: 0 when it started, -1 when it did not (port not open, ...).
 * While work runs a second call changes nothing and returns 0: the settings
 * are read again at the first start after NQX_VDD_Stop_Work. */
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
 * buffer, a size under 40 or negative (nothing is taken), an unknown read type,
 * or a closed device (after 1 s, or at once when work stops). The other read
 * types (GPS_READ_FULL_FIX, GPS_READ_SENTENCE, GPS_READ_TIME_SAMPLE) read their
 * own queues the same way, with their own record's size. After NQX_VDD_Stop_Work the read never blocks: it hands out the fixes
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
 * player, path is null, the player is busy, or the file does not open or is
 * not a regular file (a folder, a FIFO, a device: refused at once, never
 * waited on). */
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
