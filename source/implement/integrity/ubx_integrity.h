// u-blox's messages of the receiver's own integrity checks (and its signals'
// C/N0, which the rules judge when no GSV gives them), laid out once as
// u-blox's public protocol descriptions give them (u-blox 8 / M8, F9 HPG, M10
// SPG): payload offsets, little endian. Each reader takes a payload at least
// LENGTH bytes long.
#ifndef UBX_INTEGRITY_H
#define UBX_INTEGRITY_H

#include "nqx_vdd.h"
#include "ubx_fields.h"

#include <cstdint>

namespace ubx_integrity {

// One RF front end as the receiver sees it.
struct Rf_Block {
    uint8_t jamming_state = GPS_JAMMING_UNKNOWN;  // GPS_Jamming_State
    int32_t antenna = ANTENNA_STATUS_NONE;        // an Antenna_Status
    uint16_t noise_per_ms = 0;
    uint16_t agc = 0;                              // 0..AGC_MAX
    uint8_t jam_indicator = 0;                     // CW interference, 0 none .. 255 strong
};

constexpr uint16_t AGC_MAX = 8191;

// u-blox's antenna states (aStatus) are the driver's own from 1 on; its 0
// (being set up) is a state not known yet.
inline int32_t antenna_of(uint8_t status)
{
    return status >= ANTENNA_STATUS_DONTKNOW && status <= ANTENNA_STATUS_OPEN ? int32_t{status} : int32_t{ANTENNA_STATUS_DONTKNOW};
}

// A block from where a message lays its fields out.
inline Rf_Block rf_block(uint8_t jamming_state, uint8_t antenna, const uint8_t* noise_per_ms, const uint8_t* agc,
                         uint8_t jam_indicator)
{
    Rf_Block b;
    b.jamming_state = jamming_state;
    b.antenna = antenna_of(antenna);
    b.noise_per_ms = ubx_fields::u16(noise_per_ms);
    b.agc = ubx_fields::u16(agc);
    b.jam_indicator = jam_indicator;
    return b;
}

// UBX-MON-HW: the one RF block of older receivers (u-blox 6 to M8).
struct Mon_Hw {
    static constexpr uint8_t CLASS = 0x0A, ID = 0x09;
    static constexpr uint16_t LENGTH = 60;
    static constexpr int NOISE_PER_MS = 16, AGC_CNT = 18, A_STATUS = 20, A_POWER = 21, FLAGS = 22, JAM_IND = 45;
    static constexpr int JAMMING_STATE_SHIFT = 2;  // flags bits 2-3

    static Rf_Block read(const uint8_t* p)
    {
        return rf_block(static_cast<uint8_t>(p[FLAGS] >> JAMMING_STATE_SHIFT & 3), p[A_STATUS], p + NOISE_PER_MS,
                        p + AGC_CNT, p[JAM_IND]);
    }
};

// UBX-MON-RF: each RF block of newer receivers (F9, M10), one per band.
// u-blox lays a block out in 24 bytes; the ZED-F9R of the corpus writes 20
// (its payload 44 bytes for 2 blocks). Every field read lies in the first 17
// of either, so a block's size is what the payload gives each.
struct Mon_Rf {
    static constexpr uint8_t CLASS = 0x0A, ID = 0x38;
    static constexpr uint16_t LENGTH = 4;  // the header; the blocks follow
    static constexpr int VERSION = 0, N_BLOCKS = 1, BLOCK = 24, LEAST_BLOCK = 17;
    // In a block:
    static constexpr int BLOCK_ID = 0, FLAGS = 1, ANT_STATUS = 2, ANT_POWER = 3, NOISE_PER_MS = 12, AGC_CNT = 14,
                         JAM_IND = 16;

    // The bytes of each block; 0 when the payload does not hold its blocks
    // evenly, each at least LEAST_BLOCK.
    static int block_size(const uint8_t* p, uint32_t length)
    {
        uint32_t n = p[N_BLOCKS];
        if (n == 0 || (length - LENGTH) % n != 0 || (length - LENGTH) / n < LEAST_BLOCK)
            return 0;
        return static_cast<int>((length - LENGTH) / n);
    }
    static int blocks(const uint8_t* p, uint32_t length) { return block_size(p, length) > 0 ? p[N_BLOCKS] : 0; }
    static Rf_Block read(const uint8_t* p, uint32_t length, int block)
    {
        const uint8_t* q = p + LENGTH + block_size(p, length) * block;
        return rf_block(static_cast<uint8_t>(q[FLAGS] & 3), q[ANT_STATUS], q + NOISE_PER_MS, q + AGC_CNT, q[JAM_IND]);
    }
};

// UBX-NAV-STATUS: the fix, and the spoofing detector's state (u-blox M8 on).
struct Nav_Status {
    static constexpr uint8_t CLASS = 0x01, ID = 0x03;
    static constexpr uint16_t LENGTH = 16;
    static constexpr int GPS_FIX = 4, FLAGS = 5, FLAGS2 = 7;
    static constexpr int SPOOF_DET_STATE_SHIFT = 3;  // flags2 bits 3-4

    // 0 not told (or a receiver too old to tell), 1 none, 2 indicated, 3 several.
    static uint8_t spoofing_state(const uint8_t* p)
    {
        return static_cast<uint8_t>(p[FLAGS2] >> SPOOF_DET_STATE_SHIFT & 3);
    }
};

// UBX-SEC-SIG version 1: the receiver's own jamming and spoofing verdicts (F9
// and M10 firmware of 2022 on).
struct Sec_Sig {
    static constexpr uint8_t CLASS = 0x27, ID = 0x09;
    static constexpr uint16_t LENGTH = 12;
    static constexpr int VERSION = 0, JAM_FLAGS = 4, SPF_FLAGS = 8;
    static constexpr uint8_t DETECTION_ENABLED = 0x01;

    // GPS_Jamming_State; unknown while the detector is off.
    static uint8_t jamming_state(const uint8_t* p)
    {
        return (p[JAM_FLAGS] & DETECTION_ENABLED) ? static_cast<uint8_t>(p[JAM_FLAGS] >> 1 & 3) : 0;
    }
    // GPS_Spoofing_State; unknown while the detector is off.
    static uint8_t spoofing_state(const uint8_t* p)
    {
        uint8_t state = static_cast<uint8_t>(p[SPF_FLAGS] >> 1 & 7);
        return (p[SPF_FLAGS] & DETECTION_ENABLED) && state <= 3 ? state : 0;
    }
};

// UBX-NAV-SIG: each signal the receiver tracks (F9, M10), with its C/N0 and
// quality.
struct Nav_Sig {
    static constexpr uint8_t CLASS = 0x01, ID = 0x43;
    static constexpr uint16_t LENGTH = 8;  // the header; BLOCK bytes follow per signal
    static constexpr int VERSION = 4, NUM_SIGS = 5, BLOCK = 16;
    // In a signal's block:
    static constexpr int GNSS_ID = 0, SV_ID = 1, SIG_ID = 2, CNO = 6, QUALITY_IND = 7;

    struct Signal {
        uint8_t system;   // u-blox's gnssId, the same numbers as GNSS_System
        uint8_t number;   // svId
        uint8_t signal;   // sigId
        uint8_t cn0;      // dB-Hz
        uint8_t quality;  // qualityInd, 0 none .. 7 code and carrier locked
    };
    // The signals the payload holds whole, of those it says it has.
    static int signals(const uint8_t* p, uint32_t length)
    {
        return ubx_fields::whole_blocks(p[NUM_SIGS], length, LENGTH, BLOCK);
    }
    static Signal read(const uint8_t* p, int signal)
    {
        const uint8_t* q = p + LENGTH + BLOCK * signal;
        return {q[GNSS_ID], q[SV_ID], q[SIG_ID], q[CNO], static_cast<uint8_t>(q[QUALITY_IND] & 7)};
    }
};

}  // namespace ubx_integrity

#endif
