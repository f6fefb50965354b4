// The fixes the standard profile gives for every recorded log in
// tests/data/real: the number, and the first and last (UTC, 1/2560
// arc-second, 0.1 km/h, 65536 to a turn from east, metres). Worked out from the logs'
// sentences by tests/tools/standard_fixes.py, a second reading of the
// profile's rules written apart from the driver's code.
#ifndef RECORDED_FIXES_H
#define RECORDED_FIXES_H

#include "nqx_vdd.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace recorded_fixes {

struct Fix {
    int year, month, day, hour, minute, second;
    int32_t latitude, longitude;
    int16_t speed, course;
    int32_t altitude;
    bool positioned;
};

struct Log {
    const char* log;
    size_t fixes;
    Fix first, last;
};

inline constexpr Log LOGS[] = {
    {"aerorust-nmea1_gp-gl-airborne-dgps.nmea", 993,
     {2017, 3, 31, 11, 1, 24, 507698840, 359207013, 2826, 692, 2177, true},
     {2017, 3, 31, 11, 19, 7, 507709168, 358663877, 14, -24048, 115, true}},
    {"android-gpsdforwarder_pglor-bad-checksums.nmea", 51,
     {2020, 2, 2, 0, 1, 45, 406137907, -1118030460, 0, 16384, 1133, true},
     {2020, 2, 2, 0, 2, 35, 406137907, -1118030460, 0, 16384, 1128, true}},
    {"ashtech-ac12_gp-pashr-binary-mixed.nmea", 5,
     {2007, 12, 23, 18, 35, 30, 190119951, -802417720, 0, 16494, 72, true},
     {2007, 12, 23, 18, 35, 34, 190119951, -802417705, 0, 16494, 72, true}},
    {"casic-quectel-l76k_gn-binary-interleaved.nmea", 130,
     {2026, 8, 6, 7, 15, 51, 439252614, -1127359760, 0, 29792, 77, true},
     {2026, 8, 6, 7, 18, 0, 439252610, -1127359890, 0, 29792, 77, true}},
    {"casic-quectel-l76k_gn-gptxt-antenna-ok.nmea", 151,
     {2026, 8, 5, 5, 52, 34, 439252823, -1127360044, 0, 29792, 0, true},
     {2026, 8, 5, 5, 53, 4, 439252792, -1127360030, 0, 16384, 76, true}},
    {"furuno-gt88_gn-perd-vendor.nmea", 16,
     {2022, 7, 31, 12, 2, 13, 552500152, 101474749, 0, 16384, 168, true},
     {2022, 7, 31, 12, 2, 28, 552500152, 101474749, 0, 16384, 168, true}},
    {"hp58534a_gp-no-checksums.nmea", 0, {}, {}},
    {"magellan-ec10_gp-lowercase-checksums.nmea", 38,
     {0, 0, 0, 20, 51, 50, 0, 0, 0, 0, 0, false},
     {2005, 6, 9, 20, 53, 4, 0, 0, 0, 0, 0, false}},
    {"marine-gofree_gp-ais-garbled-lines.nmea", 142,
     {2014, 4, 16, 19, 57, 19, 490108646, 50027904, 0, 16384, -2, true},
     {2014, 4, 16, 19, 59, 40, 490109353, 50028426, 0, 16384, 10, true}},
    {"mtk3301-fvm11_gp-powerup-pmtk-nochecksum.nmea", 11,
     {1980, 1, 5, 23, 59, 46, 0, 0, 0, 0, 0, false},
     {2008, 8, 23, 8, 14, 39, 481226009, 63452880, 3, 16384, 102, true}},
    {"quectel-ec21_gp-fix-loss.nmea", 34,
     {2020, 10, 7, 2, 20, 21, -338651039, 1610353591, 0, 26961, 56, true},
     {2020, 10, 7, 2, 21, 2, -338651057, 1610353598, 0, 26961, 56, true}},
    {"quectel-lc79d_gn-dualband-pglor-overlong.nmea", 30,
     {2020, 11, 30, 11, 50, 33, 461177441, 184140074, 0, 16384, 246, true},
     {2020, 11, 30, 11, 51, 2, 461177441, 184140074, 0, 16384, 245, true}},
    {"quectel_gn-pqgsv-pqgsa-vendor.nmea", 36,
     {2022, 4, 13, 5, 23, 45, 388680566, 228151739, 0, 16384, 171, true},
     {2022, 4, 13, 5, 24, 21, 388680611, 228152151, 0, 16384, 173, true}},
    {"se4100l-gp320fw_gp-coldboot-corrupt.nmea", 15,
     {0, 0, 0, 0, 3, 43, 443750292, 106764257, 0, 16384, 460, true},
     {1999, 8, 22, 0, 4, 35, 0, 0, 0, 0, 0, false}},
    {"signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea", 1202,
     {2014, 4, 3, 8, 54, 11, 482660582, 45247150, 10, -29371, 16, true},
     {2014, 4, 3, 9, 14, 12, 482659461, 45248179, 0, 16384, 1, true}},
    {"sirf2-haicom305n_gp-walk.nmea", 74,
     {2007, 4, 8, 9, 52, 55, 0, 0, 0, 0, 0, false},
     {2007, 4, 8, 9, 54, 15, -250773565, 1410527232, 39, -1248, 3, true}},
    {"sirf4-bu353s4_gp-dgps.nmea", 81,
     {2018, 8, 8, 14, 7, 12, 366743117, -969093489, 0, 5851, 0, true},
     {2018, 8, 8, 14, 23, 15, 366743240, -969093381, 0, 16384, 1716, true}},
    {"st-teseo-liv3f_gn-pstm-vendor.nmea", 30,
     {0, 0, 0, 20, 34, 51, 389387909, -812833677, 0, 16384, 0, true},
     {2026, 3, 16, 20, 35, 20, 389387889, -812833571, 1, 16384, 234, true}},
    {"telit-he910_gp-static-1hz.nmea", 187,
     {2019, 3, 12, 10, 51, 53, 468543314, 40062966, 2, 26652, 109, true},
     {2019, 3, 12, 10, 54, 59, 468543375, 40062382, 0, 16384, 102, true}},
    {"telit-pls83w_multitalker-cr-cr-lf.nmea", 10,
     {2025, 9, 4, 4, 35, 39, 401386016, 13458183, 0, 16384, 250, true},
     {2025, 9, 4, 4, 35, 48, 401386004, 13458183, 0, 16384, 250, true}},
    {"trimble_gn-rtk-overlong.nmea", 122,
     {2020, 3, 18, 13, 28, 19, 383154886, -864005271, 2, -6351, 278, true},
     {2020, 3, 18, 13, 39, 1, 383155477, -864005509, 0, 32163, 280, true}},
    {"ublox-antaris4-bt451_gp-gptxt-antstatus-car.nmea", 15,
     {2009, 12, 9, 15, 25, 4, 514225316, 217212107, 0, 16384, 0, true},
     {2009, 12, 9, 14, 33, 8, 514070988, 217298041, 597, -23946, 0, true}},
    {"ublox10-neof10t_gn-nul-byte-ubx.nmea", 46,
     {2023, 5, 12, 16, 1, 17, 366744108, -969093059, 0, 16384, 1705, true},
     {2023, 5, 12, 16, 2, 2, 366743811, -969093280, 0, 16384, 1709, true}},
    {"ublox5-lea5h_gp-gptxt-antstatus-ok.nmea", 20,
     {2010, 8, 21, 8, 37, 23, 478549159, 42187581, 3, 16384, -4, true},
     {2010, 8, 21, 8, 55, 20, 478548967, 42187395, 0, 16384, 0, true}},
    {"ublox5-neo5q-firefly2_gp-bad-checksums.nmea", 23,
     {2010, 7, 8, 0, 59, 47, 343397622, -1123994250, 0, 16384, 0, true},
     {2010, 7, 8, 1, 0, 9, 343397514, -1123994097, 0, 16384, 0, true}},
    {"ublox5-nl551e_gp-gptxt-antstatus.nmea", 17,
     {2012, 7, 4, 19, 14, 18, 0, 0, 0, 0, 0, false},
     {2012, 7, 4, 19, 14, 46, 479258289, 55630034, 0, 16384, 21, true}},
    {"ublox7-gr701w_gp-ubx-pubx-mixed.nmea", 60,
     {2018, 8, 7, 14, 1, 24, 0, 0, 0, 0, 0, false},
     {2018, 8, 7, 14, 2, 23, 366743599, -969093441, 0, 16384, 1713, true}},
    {"ublox8-bu353w10_gn-gntxt-startup.nmea", 63,
     {2018, 8, 27, 17, 53, 1, 366743794, -969093071, 1, 16384, 1719, true},
     {2018, 8, 27, 19, 51, 40, 366743504, -969093873, 0, 16384, 1708, true}},
    {"ublox8-camm8q_gnrmc-pubx-vendor.nmea", 302,
     {2021, 8, 20, 18, 2, 29, 0, 0, 0, 0, 0, false},
     {2021, 8, 20, 18, 7, 30, 0, 0, 0, 0, 0, false}},
    {"ublox8-gn803g_gn-ubx-garbage-mixed.nmea", 61,
     {2018, 8, 7, 13, 56, 27, 366743559, -969093452, 0, 16384, 1708, true},
     {2018, 8, 7, 13, 57, 27, 366743562, -969093163, 0, 16384, 1709, true}},
    {"ublox8-maxm8q_gn-truncated-last-line.nmea", 72,
     {2017, 1, 10, 0, 9, 41, 406138962, -1118032325, 0, 16384, 1144, true},
     {2017, 1, 10, 0, 10, 52, 406140028, -1118032733, 0, 16384, 1112, true}},
    {"ublox8-nl8002u_gn-gntxt-antstatus-drive.nmea", 9,
     {2015, 10, 10, 9, 12, 32, 444373018, 77547986, 0, 16384, 765, true},
     {2015, 10, 10, 9, 34, 53, 444402893, 77616061, 0, 30751, 723, true}},
    {"ublox9-neom9n_gn-four-constellation-gsv.nmea", 61,
     {2020, 7, 11, 22, 37, 45, 351226313, -1130129483, 0, 16384, 83, true},
     {2020, 7, 11, 22, 38, 45, 351226377, -1130129722, 0, 16384, 81, true}},
    {"ublox9-zedf9p-simplertk2b_gn-rtk-rover.nmea", 60,
     {2019, 4, 10, 14, 11, 7, 366743401, -969093146, 0, 16384, 1710, true},
     {2019, 4, 10, 14, 12, 6, 366743401, -969093146, 0, 16384, 1710, true}},
    {"ublox9-zedf9p_gn-multiband-gsv.nmea", 29,
     {2019, 4, 12, 0, 39, 56, -422807659, 1571329026, 0, 16384, 14, true},
     {2019, 4, 12, 0, 40, 24, -422807644, 1571329029, 0, 16384, 14, true}},
    {"ublox9-zedf9p_gn-split-lines.nmea", 64,
     {2019, 6, 6, 17, 29, 20, 366743653, -969093380, 0, 16384, 1707, true},
     {2019, 6, 6, 17, 30, 23, 366743648, -969093384, 0, 16384, 1708, true}},
    {"ublox9-zedf9r_gn-ubx-rtcm3-binary-mixed.nmea", 30,
     {2025, 4, 11, 23, 14, 8, 415326155, 70585909, 0, 16384, 257, true},
     {2025, 4, 11, 23, 14, 37, 415326158, 70586011, 0, 16384, 256, true}},
    {"unicore-um621_gn-invalid-talkers-overlong.nmea", 20,
     {2024, 6, 9, 0, 6, 53, 406138359, -1118030766, 0, 16384, 1109, true},
     {2024, 6, 9, 0, 7, 12, 406138098, -1118030935, 12, 16384, 1108, true}},
};

// A fix record against its row.
inline void expect_fix(const GPS_Fix_Record& f, const Fix& e, const std::string& what)
{
    EXPECT_EQ(f.year, e.year) << what;
    EXPECT_EQ(f.month, e.month) << what;
    EXPECT_EQ(f.day, e.day) << what;
    EXPECT_EQ(f.hour, e.hour) << what;
    EXPECT_EQ(f.minute, e.minute) << what;
    EXPECT_EQ(f.second, e.second) << what;
    EXPECT_EQ(f.latitude, e.latitude) << what;
    EXPECT_EQ(f.longitude, e.longitude) << what;
    EXPECT_EQ(f.speed, e.speed) << what;
    EXPECT_EQ(f.course, e.course) << what;
    EXPECT_EQ(f.altitude, e.altitude) << what;
    EXPECT_EQ(f.fix_type != '1', e.positioned) << what;
}

}  // namespace recorded_fixes

#endif
