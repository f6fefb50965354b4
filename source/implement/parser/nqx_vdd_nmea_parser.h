// The generic sentence parser: framing, checksum and split at the head of the
// chain, dispatch by name through the chain's router, completion of a record
// from several sentences, and the ring the finished records are published into.
#ifndef NQX_VDD_NMEA_PARSER_H
#define NQX_VDD_NMEA_PARSER_H

#include "nqx.h"
#include "nqx_vdd_sentence_parser.h"
#include "record_queue.h"
#include "sentence_router.h"

#include <cstring>

namespace nmea_frame {
// Frames, checksum-tests and splits a line that starts with '$' and has at least 8
// characters: where each field ends. Returns the field count,
// or 0 with status PARSE_STATUS_BAD_FRAME (PARSE_STATUS_BAD_CHECKSUM when only the
// checksum is wrong). any_case takes the checksum's hex
// digits in lowercase too (the standard profile; gpsd and some receivers do).
int split(char* line, uint32_t length, Field_Ends* fields, int32_t* status, bool any_case = false);
// The same, a character at a time (what split is where SSE2 is missing).
int split_bytewise(char* line, uint32_t length, Field_Ends* fields, int32_t* status, bool any_case = false);
// The first '$' of the text from which a sentence passes framing and checksum,
// or null; nothing is changed. For a sentence behind a receiver's binary bytes.
char* find_sentence(char* text, uint32_t length);
// True when a sentence last seen at tick last_seen (0: not yet) has been
// silent for more than the limit at now.
inline bool silent_since(uint32_t last_seen, uint32_t now);
}  // namespace nmea_frame

// A watched sentence silent for longer than this has timed out.
constexpr uint32_t SENTENCE_SILENCE_LIMIT_MS = 120000;

inline bool nmea_frame::silent_since(uint32_t last_seen, uint32_t now)
{
    return last_seen != 0 && now - last_seen > SENTENCE_SILENCE_LIMIT_MS;
}

template <class Record, uint32_t Capacity>
class NQX_VDD_NMEA_Parser : public NQX_VDD_Sentence_Parser {
    // This parser's rows: the constant tables' entries, each with when its
    // sentence was last seen in this run.
    struct Row {
        Sentence_Entry entry{};
        uint32_t last_seen = 0;
    };

public:
    typedef void (*Completion_Step)(NQX_VDD_NMEA_Parser* parser, Record* record);

    // The table's size is the array's: a row too many fails to build.
    template <size_t N>
    NQX_VDD_NMEA_Parser(const Sentence_Entry (&table)[N], uint32_t mask, Completion_Step step)
        : completion_step(step), sentence_count(static_cast<int32_t>(N)), completion_mask(mask)
    {
        static_assert(N <= MAX_TABLE_ENTRIES, "a parser's table holds at most MAX_TABLE_ENTRIES rows");
        std::memset(&current_record, 0, sizeof current_record);
        for (size_t i = 0; i < N; ++i)
            rows_[i].entry = table[i];
    }

    int parse(char* line, uint32_t length, int32_t* status) override
    {
        *status = PARSE_STATUS_OK;
        if (length < 8 || line[0] != '$') {
            // The standard profile finds a sentence behind binary output of the
            // receiver on the same line.
            char* dollar = length >= 8 && standard_.load(std::memory_order_relaxed)
                               ? nmea_frame::find_sentence(line, length)
                               : nullptr;
            if (dollar == nullptr)
                return not_a_sentence(line, length, status);
            length -= static_cast<uint32_t>(dollar - line);
            line = dollar;
            if (length < 8)
                return not_a_sentence(line, length, status);
        }
        Field_Ends ends;
        int field_count = nmea_frame::split(line, length, &ends, status, standard_.load(std::memory_order_relaxed));
        if (field_count == 0)
            return 0;
        router_.refresh(this);
        return router_.route(line, ends.fields(), field_count, status);
    }

    int not_a_sentence(char* line, uint32_t length, int32_t* status)
    {
        *status = PARSE_STATUS_NOT_SENTENCE;
        return next != nullptr ? next->parse(line, length, status) : 1;
    }

    bool is_time_out() override
    {
        bool standard = standard_dispatch_.load(std::memory_order_relaxed);
        if (any_silent(standard ? standard_rows_ : rows_, standard ? standard_count_ : sentence_count,
                       NQX_OS::get_tick()))
            return true;
        NQX_VDD_Sentence_Parser* after = next_sentence_parser.load(std::memory_order_acquire);
        return after != nullptr && after->is_time_out();
    }

    void clear_time_stamps() override
    {
        for (Row& row : rows_)
            row.last_seen = 0;
        for (Row& row : standard_rows_)
            row.last_seen = 0;
        if (NQX_VDD_Sentence_Parser* after = next_sentence_parser.load(std::memory_order_acquire))
            after->clear_time_stamps();
    }

    ~NQX_VDD_NMEA_Parser() override = default;

    // A sentence handed on by a parser before this one.
    int parse_sentence(char* line, Fields spans, int field_count, int32_t* status) override
    {
        *status = PARSE_STATUS_OK;
        router_.refresh(this);
        return router_.route(line, spans, field_count, status);
    }

    // The standard profile: sentences of any two-letter talker are found by
    // their type in the standard table, vendors' sentences there by their
    // whole name; only the unit's entries kept in both profiles are found by
    // their exact names.
    bool add_routes(Sentence_Router& router) override
    {
        if (standard_dispatch_.load(std::memory_order_relaxed)) {
            for (int32_t i = 0; i < standard_count_; ++i) {
                const char* name = standard_rows_[i].entry.name;
                if (std::strlen(name) == 3)
                    router.add_type(name, this, &dispatch_row, standard_rows_ + i);
                else
                    router.add_name(name, this, &dispatch_row, standard_rows_ + i);
            }
            for (int32_t i = 0; i < sentence_count; ++i)
                if (rows_[i].entry.in_both_profiles && std::strlen(rows_[i].entry.name) == 5)
                    router.add_name(rows_[i].entry.name, this, &dispatch_row, rows_ + i);
        } else {
            for (int32_t i = 0; i < sentence_count; ++i)
                router.add_name(rows_[i].entry.name, this, &dispatch_row, rows_ + i);
        }
        return true;
    }

    // The finished records, for the device reads (record_queue.h): publishing
    // never waits for a reader; a full ring drops its oldest record.
    void publish(const Record& record) { queue_.publish(record); }
    bool take(Record* out) { return queue_.take(out); }
    bool take_to(void* buffer, int32_t* size) { return queue_.take_to(buffer, size); }
    void release_readers() { queue_.release_readers(); }
    void admit_readers() { queue_.admit_readers(); }
    void ring_counters(uint64_t* published, uint64_t* overwritten) { queue_.counters(published, overwritten); }
    int32_t held_count() { return queue_.count(); }
    // Readers asleep waiting for a record.
    int32_t readers_waiting() { return queue_.waiting(); }

    Record* record_in_assembly() { return &current_record; }

    // Set by work start.
    void set_standard_profile(bool on)
    {
        standard_.store(on, std::memory_order_relaxed);
        // A parser without sentence types keeps its exact names, so it keeps the
        // exact-name dispatch too.
        standard_dispatch_.store(on && standard_count_ > 0, std::memory_order_relaxed);
        chain_changed();
    }
    bool standard_profile() const { return standard_.load(std::memory_order_relaxed); }

protected:
    // Entries named by the three letters of a sentence type ("GGA").
    template <size_t N>
    void set_standard_table(const Sentence_Entry (&table)[N])
    {
        static_assert(N <= MAX_STANDARD_ENTRIES, "the standard table holds at most MAX_STANDARD_ENTRIES rows");
        standard_count_ = static_cast<int32_t>(N);
        for (size_t i = 0; i < N; ++i)
            standard_rows_[i].entry = table[i];
        chain_changed();
    }

private:
    static int dispatch_row(NQX_VDD_Sentence_Parser* parser, void* row, char* line, Fields spans,
                            int field_count, int32_t* status)
    {
        return static_cast<NQX_VDD_NMEA_Parser*>(parser)->dispatch(static_cast<Row*>(row), line, spans, field_count,
                                                                    status);
    }

    int dispatch(Row* row, char* line, Fields spans, int field_count,
                                           int32_t* status)
    {
        const Sentence_Entry* entry = &row->entry;
        bool complete = true;
        // Seen, even when its fields are refused: the receiver still speaks.
        if (entry->watched)
            row->last_seen = NQX_OS::get_tick();
        if (field_count < entry->min_fields) {
            *status = PARSE_STATUS_REJECTED;
            return 0;
        }
        if (entry->handler(this, line, spans, field_count, &complete) == 0) {
            *status = PARSE_STATUS_REJECTED;
            return 0;
        }
        if (complete) {
            seen_bits |= entry->completion_bit;
            if (seen_bits == completion_mask) {
                if (completion_step != nullptr)
                    completion_step(this, &current_record);
                publish(current_record);
                std::memset(&current_record, 0, sizeof current_record);
                seen_bits = 0;
            }
        }
        return 1;
    }

protected:
    Completion_Step completion_step;
    Record current_record;
    Record_Queue<Record, Capacity> queue_;
    static constexpr size_t MAX_TABLE_ENTRIES = 16;
    int32_t sentence_count;
    uint32_t completion_mask;
    uint32_t seen_bits = 0;

private:
    static constexpr size_t MAX_STANDARD_ENTRIES = 16;
    std::atomic<bool> standard_{false};
    std::atomic<bool> standard_dispatch_{false};
    static bool any_silent(const Row* rows, int32_t count, uint32_t now)
    {
        for (int32_t i = 0; i < count; ++i)
            if (rows[i].entry.watched && nmea_frame::silent_since(rows[i].last_seen, now))
                return true;
        return false;
    }
    Row rows_[MAX_TABLE_ENTRIES];
    Row standard_rows_[MAX_STANDARD_ENTRIES];
    int32_t standard_count_ = 0;
    Sentence_Router router_;
};

#endif
