// The interface of the two data sources: they deliver received lines, one at a
// time and on a thread of their own, to the head of the parser chain.
#ifndef NQX_VDD_DATA_SOURCE_H
#define NQX_VDD_DATA_SOURCE_H

#include "nqx_vdd_data_parser.h"
#include "sentence_counts.h"

#include <atomic>
#include <cstdint>

enum Data_Source_Kind : int32_t {
    SOURCE_KIND_SERIAL_PORT = 1,
    SOURCE_KIND_LOG_FILE = 2,
};

class NQX_VDD_Data_Source {
public:
    explicit NQX_VDD_Data_Source(int32_t kind) : source_kind(kind) {}
    NQX_VDD_Data_Source(const NQX_VDD_Data_Source&) = delete;
    NQX_VDD_Data_Source& operator=(const NQX_VDD_Data_Source&) = delete;

    virtual bool start() = 0;
    virtual int32_t stop() = 0;
    virtual bool is_open() = 0;
    // Its thread runs: between a start that succeeded and the next stop.
    virtual bool is_running() = 0;
    // One command byte to the GPS module; does nothing unless a source can send.
    virtual void send_command(char) {}
    // Corrections for the receiver (correction_forwarder.h); false when this
    // source has no receiver to write to.
    virtual bool send_corrections(const uint8_t*, size_t) { return false; }
    // One message to the receiver (checked by the caller), in one write.
    virtual bool send_to_receiver(const uint8_t*, size_t) { return false; }
    virtual bool correction_state(NQX_VDD_Correction_State*) { return false; }
    // The serial speed in use; 0 when the source has none.
    virtual int32_t line_speed() { return 0; }
    // Where PPS edges are read (pps_reader.h); false when this source reads
    // none, or the source cannot be read.
    virtual bool set_pps_source(const char*) { return false; }
    virtual ~NQX_VDD_Data_Source() = default;

    // Counts a line, as parsed (its name still in place), by what the parser
    // chain made of it.
    void count_line(const char* line, uint32_t length, int parsed, int32_t status)
    {
        line_counts.count(line, length, parsed, status);
    }
    Sentence_Counts line_counts;

    // Set by an application that would rather hold a replay back than miss
    // records: true while its readers are behind. Read by the source's thread.
    std::atomic<bool (*)()> readers_behind{nullptr};

    // The head of the parser chain; set before start, read by the source's thread.
    std::atomic<NQX_VDD_Data_Parser*> sink{nullptr};
    const int32_t source_kind;
};

#endif
