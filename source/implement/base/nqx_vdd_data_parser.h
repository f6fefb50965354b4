// Base of the parser chain.
#ifndef NQX_VDD_DATA_PARSER_H
#define NQX_VDD_DATA_PARSER_H

#include "nqx.h"

#include <cstdint>

enum Parse_Status : int32_t {
    PARSE_STATUS_OK = 0,
    PARSE_STATUS_BAD_FRAME = 1,
    PARSE_STATUS_REJECTED = 2,
    PARSE_STATUS_NOT_SENTENCE = 3,  // with 1: no sentence in the line, passed on
    PARSE_STATUS_BAD_CHECKSUM = 4,  // framed, but the checksum does not match
};

// A line whose frame or checksum is broken: what the reception watchdog and
// the speed hunt count as noise on the line.
inline bool is_broken_line(int32_t status)
{
    return status == PARSE_STATUS_BAD_FRAME || status == PARSE_STATUS_BAD_CHECKSUM;
}

class NQX_VDD_Data_Parser {
public:
    NQX_VDD_Data_Parser() = default;
    NQX_VDD_Data_Parser(const NQX_VDD_Data_Parser&) = delete;
    NQX_VDD_Data_Parser& operator=(const NQX_VDD_Data_Parser&) = delete;

    // One received line (writable, not necessarily NUL-terminated, modified in
    // place). 1 when accepted, ignored or passed on; 0 with the reason in status.
    virtual int parse(char* line, uint32_t length, int32_t* status);
    virtual bool is_time_out();
    virtual void clear_time_stamps();
    // The input has ended (a replayed file, a stop): what waits for more is
    // complete now.
    virtual void end_of_input() {}
    // The line parsed next began to arrive at this moment (a serial port's
    // lines; a log's have none).
    virtual void line_arrived(const NQX_OS::Time_Stamp&) {}
    // A PPS edge was seen (on the PPS reader's thread, at any time).
    virtual void pps_edge(const NQX_OS::Time_Stamp&) {}
    // A whole binary frame whose checksum holds (GPS_SENTENCE_UBX, _RTCM3),
    // between the lines, on the data source's thread. False when a parser
    // reads its message and refused it (a payload shorter than the message's
    // layout): counted as refused.
    virtual bool frame_arrived(int, const uint8_t*, uint32_t) { return true; }
    virtual ~NQX_VDD_Data_Parser();

    // Receives lines that are not NMEA sentences.
    NQX_VDD_Data_Parser* next = nullptr;
};

#endif
