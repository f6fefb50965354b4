// Sentence level of the parser chain: parsers linked by next_sentence_parser,
// the first whose rows take a name gets the sentence (found by the head's
// router, sentence_router.h).
#ifndef NQX_VDD_SENTENCE_PARSER_H
#define NQX_VDD_SENTENCE_PARSER_H

#include "nqx_vdd_data_parser.h"

#include <atomic>
#include <cstddef>
#include <string_view>

// Where one field lies in the split line; each field is also NUL-terminated there.
struct Field_Span {
    int32_t offset;
    int32_t length;
};

// A sentence has at most this many fields, the name included.
constexpr int MAX_SENTENCE_FIELDS = 29;
// The split keeps one more entry than fields, for the field it opens when it
// finds one comma too many.
constexpr int FIELD_SPAN_COUNT = MAX_SENTENCE_FIELDS + 1;
// Room in the split's array: it counts fields a block of sixteen characters at
// a time, so one block may open up to sixteen more.
constexpr int FIELD_SPAN_CAPACITY = FIELD_SPAN_COUNT + 16;

// The fields of a split line, read from where each one ends: the split writes
// one place a separator, the cheapest it can, and a field's start and length
// are worked out when a handler reads them. fields[k] is field k's span;
// fields + k is the fields from the k-th on.
class Fields {
public:
    explicit Fields(const uint16_t* ends) : ends_(ends) {}
    Field_Span operator[](int k) const
    {
        int32_t start = ends_[k] + 1;
        return Field_Span{start, ends_[k + 1] - start};
    }
    // Where the separator (comma or star) that ends field k lies.
    int32_t separator_after(int k) const { return ends_[k + 1]; }
    Fields operator+(int k) const { return Fields(ends_ + k); }
    Fields& operator+=(int k)
    {
        ends_ += k;
        return *this;
    }

private:
    const uint16_t* ends_;
};

// Field k's text in the split line (NUL-terminated there).
inline const char* field_text(const char* line, Fields spans, int k)
{
    return line + spans[k].offset;
}

// The longest line the split takes: its places fit sixteen bits. Lines are
// far shorter (a port hands at most 1,024 characters at a time).
constexpr uint32_t MAX_SPLIT_LENGTH = 65535;

// Where the split writes: at[0] is the '$' (0), at[k + 1] the separator that
// ends field k (its comma, or the star after the last).
struct Field_Ends {
    uint16_t at[FIELD_SPAN_CAPACITY + 1];
    Fields fields() const { return Fields(at); }
};

class NQX_VDD_Sentence_Parser;
class Sentence_Router;

// Changes whenever a parser is linked or changes profile; routers made before
// are made again (sentence_router.cpp).
extern std::atomic<uint32_t> chain_generation;
inline void chain_changed()
{
    chain_generation.fetch_add(1, std::memory_order_acq_rel);
}

// The link to the next sentence parser: set by work start, possibly while the
// data-source thread delivers lines, which then routes by the new chain.
class Chain_Link {
public:
    Chain_Link& operator=(NQX_VDD_Sentence_Parser* next)
    {
        next_.store(next, std::memory_order_release);
        chain_changed();
        return *this;
    }
    NQX_VDD_Sentence_Parser* load(std::memory_order order) const { return next_.load(order); }

private:
    std::atomic<NQX_VDD_Sentence_Parser*> next_{nullptr};
};

// Returns non-zero to accept the sentence. Clearing *complete keeps the
// sentence's completion bit out of the record being assembled.
typedef int (*Sentence_Handler)(NQX_VDD_Sentence_Parser* parser, char* line, Fields spans,
                                int field_count, bool* complete);

// One row of a parser's constant table; when each watched sentence was last
// seen is the parser's own (per run), kept apart from the rows.
struct Sentence_Entry {
    const char* name;
    Sentence_Handler handler;
    uint32_t completion_bit;
    bool watched;
    // Found by its exact name in the standard profile too (GPDRF, GPSFW).
    bool in_both_profiles = false;
    // Fewer fields, the name included, and the sentence is refused unread.
    uint8_t min_fields = 0;
};

// A table the router takes whole, checked where the table is written:
// every row named, no name twice, and in a table of sentence types (the
// standard profile's) each name the three capitals of a type, or a vendor's
// whole name ("PUBX": a P and capitals).
template <size_t N>
constexpr bool routable_table(const Sentence_Entry (&rows)[N], bool types)
{
    for (size_t i = 0; i < N; ++i) {
        std::string_view name = rows[i].name != nullptr ? rows[i].name : "";
        if (name.empty())
            return false;
        bool capitals = name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == name.npos;
        if (types && !(capitals && (name.size() == 3 || (name.size() > 3 && name[0] == 'P'))))
            return false;
        for (size_t k = 0; k < i; ++k)
            if (name == rows[k].name)
                return false;
    }
    return true;
}

class NQX_VDD_Sentence_Parser : public NQX_VDD_Data_Parser {
public:
    bool is_time_out() override;
    void clear_time_stamps() override;
    ~NQX_VDD_Sentence_Parser() override;
    virtual int parse_sentence(char* line, Fields spans, int field_count, int32_t* status);
    // Adds this parser's rows to a router, in the order it looks them up; false
    // when it has none to add (the router then hands it what the rows before
    // it do not take).
    virtual bool add_routes(Sentence_Router& router);
    // Passed along the sentence parsers.
    void end_of_input() override;
    void line_arrived(const NQX_OS::Time_Stamp& stamp) override;
    void pps_edge(const NQX_OS::Time_Stamp& edge) override;
    bool frame_arrived(int kind, const uint8_t* frame, uint32_t length) override;

    Chain_Link next_sentence_parser;
};

// Binds a member handler of a concrete parser to the Sentence_Handler form.
template <class Parser, int (Parser::*Handler)(char*, Fields, int, bool*)>
int bind_handler(NQX_VDD_Sentence_Parser* parser, char* line, Fields spans, int field_count,
                 bool* complete)
{
    return (static_cast<Parser*>(parser)->*Handler)(line, spans, field_count, complete);
}

#endif
