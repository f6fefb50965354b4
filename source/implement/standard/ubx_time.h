// u-blox's time messages, laid out once as u-blox's public protocol
// descriptions (u-blox 8 / M8, F9 HPG) give them: payload offsets, little
// endian. Each reader takes a payload at least LENGTH bytes long.
#ifndef UBX_TIME_H
#define UBX_TIME_H

#include "ubx_fields.h"

#include <cstdint>

namespace ubx_time {

using ubx_fields::i32;

// What a receiver says of leap seconds.
struct Leap_Report {
    bool known = false;          // current holds GPS - UTC
    int32_t current = 0;
    bool event_known = false;    // change and seconds_to_event are told
    int change = 0;              // +1 a second inserted, -1 deleted, 0 none scheduled
    int64_t seconds_to_event = 0;
};

// UBX-NAV-TIMELS: the leap second now and the next one announced.
struct Nav_Timels {
    static constexpr uint8_t CLASS = 0x01, ID = 0x26;
    static constexpr uint16_t LENGTH = 24;
    static constexpr int VERSION = 4, SRC_OF_CURR_LS = 8, CURR_LS = 9, SRC_OF_LS_CHANGE = 10, LS_CHANGE = 11,
                         TIME_TO_LS_EVENT = 12, VALID = 23;
    static constexpr uint8_t VALID_CURR_LS = 0x01, VALID_TIME_TO_LS_EVENT = 0x02;

    static Leap_Report read(const uint8_t* p)
    {
        Leap_Report r;
        r.known = (p[VALID] & VALID_CURR_LS) != 0;
        r.current = static_cast<int8_t>(p[CURR_LS]);
        r.event_known = (p[VALID] & VALID_TIME_TO_LS_EVENT) != 0;
        r.change = static_cast<int8_t>(p[LS_CHANGE]);
        r.seconds_to_event = i32(p + TIME_TO_LS_EVENT);
        return r;
    }
};

// UBX-NAV-TIMEGPS: GPS time, with the leap seconds the receiver applies.
struct Nav_Timegps {
    static constexpr uint8_t CLASS = 0x01, ID = 0x20;
    static constexpr uint16_t LENGTH = 16;
    static constexpr int ITOW = 0, FTOW = 4, WEEK = 8, LEAP_S = 10, VALID = 11, T_ACC = 12;
    static constexpr uint8_t VALID_LEAP_S = 0x04;

    static Leap_Report read(const uint8_t* p)
    {
        Leap_Report r;
        r.known = (p[VALID] & VALID_LEAP_S) != 0;
        r.current = static_cast<int8_t>(p[LEAP_S]);
        return r;
    }
};

}  // namespace ubx_time

#endif
