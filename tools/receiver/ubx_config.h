// u-blox's configuration messages, laid out once as u-blox's public protocol
// descriptions give them: "u-blox 8 / u-blox M8 Receiver Description"
// (UBX-13003221) for the messages of generation 8 and older, and the
// interface descriptions of generation 9 and 10 ("u-blox F9 HPG 1.32",
// UBX-22008968; "u-blox M10 SPG 5.10", UBX-21035062) for VALSET/VALGET and the
// configuration keys. Payload offsets, little endian.
#ifndef UBX_CONFIG_H
#define UBX_CONFIG_H

#include <cstdint>

namespace ubx_config {

// UBX-ACK-ACK and -NAK: the class and id of the message answered.
struct Acknowledgement {
    static constexpr uint8_t CLASS = 0x05, ID_ACK = 0x01, ID_NAK = 0x00;
    static constexpr uint16_t LENGTH = 2;
    static constexpr int CLASS_ID = 0, MSG_ID = 1;
};

// UBX-MON-VER: 30 characters of software, 10 of hardware, then 30 for each
// extension ("PROTVER=27.10", "MOD=ZED-F9P"); polled with no payload.
struct Mon_Ver {
    static constexpr uint8_t CLASS = 0x0A, ID = 0x04;
    static constexpr uint16_t LENGTH = 40;
    static constexpr int SW_VERSION = 0, SW_SIZE = 30, HW_VERSION = 30, HW_SIZE = 10, EXTENSION = 40,
                         EXTENSION_SIZE = 30;
};

// UBX-CFG-PRT: one port's settings; polled with its port id alone.
struct Cfg_Prt {
    static constexpr uint8_t CLASS = 0x06, ID = 0x00;
    static constexpr uint16_t LENGTH = 20;
    static constexpr int PORT_ID = 0, MODE = 4, BAUD_RATE = 8, IN_PROTO = 12, OUT_PROTO = 14;
    static constexpr uint16_t PROTO_UBX = 0x01, PROTO_NMEA = 0x02, PROTO_RTCM3 = 0x20;
    static constexpr uint8_t PORT_UART1 = 1, PORT_UART2 = 2, PORT_USB = 3;
};

// UBX-CFG-MSG: a message's rate on each of the six ports; polled with its
// class and id.
struct Cfg_Msg {
    static constexpr uint8_t CLASS = 0x06, ID = 0x01;
    static constexpr uint16_t LENGTH = 8;
    static constexpr int MSG_CLASS = 0, MSG_ID = 1, RATES = 2;  // RATES + port id
};

// UBX-CFG-RATE: the measurement period, solutions per measurement, time reference.
struct Cfg_Rate {
    static constexpr uint8_t CLASS = 0x06, ID = 0x08;
    static constexpr uint16_t LENGTH = 6;
    static constexpr int MEAS_RATE = 0, NAV_RATE = 2, TIME_REF = 4;
};

// UBX-CFG-CFG: clear, save and load masks.
struct Cfg_Cfg {
    static constexpr uint8_t CLASS = 0x06, ID = 0x09;
    static constexpr uint16_t LENGTH = 12;
    static constexpr int CLEAR_MASK = 0, SAVE_MASK = 4, LOAD_MASK = 8;
    // ioPort, msgConf, infMsg, navConf, rxmConf, senConf, rinvConf, antConf, logConf, ftsConf.
    static constexpr uint32_t ALL = 0x00001F1F;
};

// UBX-CFG-NMEA (version 1, 20 bytes): the NMEA version and talker.
struct Cfg_Nmea {
    static constexpr uint8_t CLASS = 0x06, ID = 0x17;
    static constexpr uint16_t LENGTH = 20;
    static constexpr int NMEA_VERSION = 1, MAIN_TALKER = 9;
};

// UBX-CFG-NAV5: the navigation engine; mask bit 0 applies dynModel.
struct Cfg_Nav5 {
    static constexpr uint8_t CLASS = 0x06, ID = 0x24;
    static constexpr uint16_t LENGTH = 36;
    static constexpr int MASK = 0, DYN_MODEL = 2;
    static constexpr uint16_t APPLY_DYNAMICS = 0x0001;
};

// UBX-CFG-TP5: a time pulse. Period and length in microseconds when flags
// say so (isFreq clear, isLength set).
struct Cfg_Tp5 {
    static constexpr uint8_t CLASS = 0x06, ID = 0x31;
    static constexpr uint16_t LENGTH = 32;
    static constexpr int TP_INDEX = 0, FREQ_PERIOD = 8, FREQ_PERIOD_LOCK = 12, PULSE_LEN = 16,
                         PULSE_LEN_LOCK = 20, FLAGS = 28;
    static constexpr uint32_t ACTIVE = 0x01, LOCK_GNSS_FREQ = 0x02, IS_FREQ = 0x08, IS_LENGTH = 0x10,
                              ALIGN_TO_TOW = 0x20, POLARITY_RISING = 0x40;
};

// UBX-CFG-GNSS: a block of 8 bytes per system after a 4-byte header.
struct Cfg_Gnss {
    static constexpr uint8_t CLASS = 0x06, ID = 0x3E;
    static constexpr uint16_t LENGTH = 4;
    static constexpr int NUM_BLOCKS = 3, BLOCK = 8;
    // In a block:
    static constexpr int GNSS_ID = 0, FLAGS = 4;
    static constexpr uint32_t ENABLE = 0x01;
    // gnssId
    static constexpr uint8_t GPS = 0, SBAS = 1, GALILEO = 2, BEIDOU = 3, IMES = 4, QZSS = 5, GLONASS = 6;
};

// UBX-CFG-TMODE3: a timing receiver's own position.
struct Cfg_Tmode3 {
    static constexpr uint8_t CLASS = 0x06, ID = 0x71;
    static constexpr uint16_t LENGTH = 40;
    static constexpr int FLAGS = 2, X_OR_LAT = 4, Y_OR_LON = 8, Z_OR_ALT = 12, FIXED_POS_ACC = 20,
                         SVIN_MIN_DUR = 24, SVIN_ACC_LIMIT = 28;
    static constexpr uint16_t MODE_MASK = 0x00FF, LLA = 0x0100;
};

// UBX-CFG-VALSET: version 0, the layers, then key and value pairs.
struct Cfg_Valset {
    static constexpr uint8_t CLASS = 0x06, ID = 0x8A;
    static constexpr uint16_t LENGTH = 4;
    static constexpr int VERSION = 0, LAYERS = 1, ITEMS = 4;
    static constexpr uint8_t RAM = 0x01, BBR = 0x02, FLASH = 0x04;
};

// UBX-CFG-VALGET: polled with version 0, one layer and the keys; answered
// with version 1 and the keys with their values.
struct Cfg_Valget {
    static constexpr uint8_t CLASS = 0x06, ID = 0x8B;
    static constexpr uint16_t LENGTH = 4;
    static constexpr int VERSION = 0, LAYER = 1, POSITION = 2, ITEMS = 4;
    static constexpr uint8_t LAYER_RAM = 0, LAYER_BBR = 1, LAYER_FLASH = 2, LAYER_DEFAULT = 7;
};

// A configuration key's value size, from the key itself (bits 28-30).
constexpr int key_value_size(uint32_t key)
{
    switch (key >> 28 & 0x7) {
    case 1:  // one bit, held in a byte
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
        return 4;
    case 5:
        return 8;
    default:
        return 0;
    }
}

// The generation 9+ keys used here.
namespace keys {
constexpr uint32_t RATE_MEAS = 0x30210001, RATE_NAV = 0x30210002;
constexpr uint32_t NAVSPG_DYNMODEL = 0x20110021;
constexpr uint32_t SIGNAL_GPS_ENA = 0x1031001f, SIGNAL_SBAS_ENA = 0x10310020, SIGNAL_GAL_ENA = 0x10310021,
                   SIGNAL_BDS_ENA = 0x10310022, SIGNAL_QZSS_ENA = 0x10310024, SIGNAL_GLO_ENA = 0x10310025;
constexpr uint32_t UART1_BAUDRATE = 0x40520001, UART2_BAUDRATE = 0x40530001;
constexpr uint32_t UART1OUTPROT_NMEA = 0x10740002, UART2OUTPROT_NMEA = 0x10760002, USBOUTPROT_NMEA = 0x10780002;
constexpr uint32_t NMEA_PROTVER = 0x20930001, NMEA_MAINTALKERID = 0x20930031;
constexpr uint32_t TP_PULSE_DEF = 0x20050023, TP_PULSE_LENGTH_DEF = 0x20050030, TP_PERIOD_TP1 = 0x40050002,
                   TP_PERIOD_LOCK_TP1 = 0x40050003, TP_LEN_TP1 = 0x40050004, TP_LEN_LOCK_TP1 = 0x40050005,
                   TP_TP1_ENA = 0x10050007, TP_POL_TP1 = 0x1005000b;
constexpr uint32_t TMODE_MODE = 0x20030001, TMODE_POS_TYPE = 0x20030002, TMODE_LAT = 0x40030009,
                   TMODE_LON = 0x4003000a, TMODE_HEIGHT = 0x4003000b, TMODE_FIXED_POS_ACC = 0x4003000f,
                   TMODE_SVIN_MIN_DUR = 0x40030010, TMODE_SVIN_ACC_LIMIT = 0x40030011;
// CFG-MSGOUT keys come five to a message, one a port, from the I2C one:
// I2C, UART1, UART2, USB, SPI.
constexpr uint32_t PORT_OFFSET_UART1 = 1, PORT_OFFSET_UART2 = 2, PORT_OFFSET_USB = 3;
}  // namespace keys

// A message by name: its class and id (CFG-MSG) and its first CFG-MSGOUT key
// (0 where generation 9 has none used here).
struct Output_Message {
    const char* name;
    uint8_t cls, id;
    uint32_t msgout_i2c;
};
constexpr Output_Message OUTPUT_MESSAGES[] = {
    {"GGA", 0xF0, 0x00, 0x209100ba},        {"GLL", 0xF0, 0x01, 0x209100c9},
    {"GSA", 0xF0, 0x02, 0x209100bf},        {"GSV", 0xF0, 0x03, 0x209100c4},
    {"RMC", 0xF0, 0x04, 0x209100ab},        {"VTG", 0xF0, 0x05, 0x209100b0},
    {"GST", 0xF0, 0x07, 0x209100d3},        {"ZDA", 0xF0, 0x08, 0x209100d8},
    {"GNS", 0xF0, 0x0D, 0x209100b5},        {"NAV-PVT", 0x01, 0x07, 0x20910006},
    {"NAV-SAT", 0x01, 0x35, 0x20910015},    {"NAV-STATUS", 0x01, 0x03, 0x2091001a},
    {"NAV-SIG", 0x01, 0x43, 0x20910345},    {"NAV-TIMELS", 0x01, 0x26, 0x20910060},
    {"TIM-TP", 0x0D, 0x01, 0x2091017d},     {"MON-RF", 0x0A, 0x38, 0x20910359},
    {"MON-HW", 0x0A, 0x09, 0},
};

}  // namespace ubx_config

#endif
