// u-blox's navigation messages the standard profile reads beside the
// sentences, laid out once as u-blox's public protocol descriptions (u-blox
// 8 / M8, F9 HPG, M10 SPG) give them: payload offsets, little endian. Each
// reader takes a payload at least LENGTH bytes long.
#ifndef UBX_NAVIGATION_H
#define UBX_NAVIGATION_H

#include "ubx_fields.h"

#include <cstdint>

namespace ubx_navigation {

// UBX-NAV-PVT: the solution's time and the receiver's own accuracy estimates.
struct Nav_Pvt {
    static constexpr uint8_t CLASS = 0x01, ID = 0x07;
    static constexpr uint16_t LENGTH = 92;
    static constexpr int HOUR = 8, MIN = 9, SEC = 10, VALID = 11, NANO = 16, H_ACC = 40, V_ACC = 44;
    static constexpr uint8_t VALID_TIME = 0x02, FULLY_RESOLVED = 0x04;

    struct Reading {
        bool time_valid;     // validTime
        bool resolved;       // fullyResolved: no seconds uncertainty
        int hour, minute, second;
        int32_t nano;        // ns to add to the second, of either sign
        uint32_t h_acc_mm, v_acc_mm;
    };
    static Reading read(const uint8_t* p)
    {
        return {(p[VALID] & VALID_TIME) != 0,
                (p[VALID] & FULLY_RESOLVED) != 0,
                p[HOUR],
                p[MIN],
                p[SEC],
                ubx_fields::i32(p + NANO),
                ubx_fields::u32(p + H_ACC),
                ubx_fields::u32(p + V_ACC)};
    }
};

// UBX-NAV-SAT: each satellite as the receiver sees it.
struct Nav_Sat {
    static constexpr uint8_t CLASS = 0x01, ID = 0x35;
    static constexpr uint16_t LENGTH = 8;  // the header; BLOCK bytes follow per satellite
    static constexpr int VERSION = 4, NUM_SVS = 5, BLOCK = 12;
    // In a satellite's block:
    static constexpr int GNSS_ID = 0, SV_ID = 1, CNO = 2, ELEV = 3, AZIM = 4, FLAGS = 8;
    static constexpr uint32_t QUALITY_MASK = 0x07, SV_USED = 0x08, HEALTH_SHIFT = 4, HEALTH_MASK = 0x03;

    struct Satellite {
        uint8_t system;   // u-blox's gnssId, the same numbers as GNSS_System
        uint8_t number;   // svId
        uint8_t cn0;      // dB-Hz
        int8_t elevation; // degrees
        int16_t azimuth;  // degrees
        uint8_t quality;  // qualityInd, 0 none .. 7 code and carrier locked
        uint8_t health;   // 0 unknown, 1 healthy, 2 unhealthy
        bool used;        // in the solution
    };
    // The satellites the payload holds whole, of those it says it has.
    static int satellites(const uint8_t* p, uint32_t length)
    {
        return ubx_fields::whole_blocks(p[NUM_SVS], length, LENGTH, BLOCK);
    }
    static Satellite read(const uint8_t* p, int satellite)
    {
        const uint8_t* q = p + LENGTH + BLOCK * satellite;
        uint32_t flags = ubx_fields::u32(q + FLAGS);
        return {q[GNSS_ID],
                q[SV_ID],
                q[CNO],
                static_cast<int8_t>(q[ELEV]),
                static_cast<int16_t>(ubx_fields::u16(q + AZIM)),
                static_cast<uint8_t>(flags & QUALITY_MASK),
                static_cast<uint8_t>(flags >> HEALTH_SHIFT & HEALTH_MASK),
                (flags & SV_USED) != 0};
    }
};

}  // namespace ubx_navigation

#endif
