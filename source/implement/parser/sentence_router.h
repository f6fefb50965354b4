// Which parser of a linked chain takes a sentence, and with which row: the
// rows of every parser from a head onward in one index, so a sentence is
// found with one lookup instead of being passed from parser to parser. The
// chain stays the truth: the index is made from it, in its order, and again
// whenever a link or a profile changes.
#ifndef SENTENCE_ROUTER_H
#define SENTENCE_ROUTER_H

#include "nqx_vdd_sentence_parser.h"

#include <cstdint>
#include <cstring>

class Sentence_Router {
public:
    // Hands a sentence to the row (a parser's own row type) of the parser.
    typedef int (*Row_Dispatch)(NQX_VDD_Sentence_Parser* parser, void* row, char* line, Fields spans,
                                int field_count, int32_t* status);

    static constexpr int MAX_ROUTES = 64;
    // A name of this many characters at least has eight bytes to read in a
    // split line: the name, its NUL and the two checksum digits.
    static constexpr int32_t MIN_PROBED_LENGTH = 5;
    static constexpr int32_t MAX_PROBED_LENGTH = 7;

    // Routes from head onward, made again when the chain has changed since.
    void refresh(NQX_VDD_Sentence_Parser* head)
    {
        uint32_t now = chain_generation.load(std::memory_order_acquire);
        if (now != generation_ || head != head_)
            rebuild(head, now);
    }

    // ---- for parsers adding their rows, in the chain's order ----
    // A sentence of exactly this name.
    void add_name(const char* name, NQX_VDD_Sentence_Parser* parser, Row_Dispatch dispatch, void* row);
    // A sentence of this three-letter type from any two-letter talker (not a
    // proprietary $P...): five letters, the first two capitals. Names of any
    // length are taken; those the index does not probe are searched.
    void add_type(const char* type, NQX_VDD_Sentence_Parser* parser, Row_Dispatch dispatch, void* row);

    // The sentence to the parser whose row takes its name; a name no row
    // takes goes to the first parser that adds no rows (1 when none). Always
    // inlined, with find: once per sentence, and whether the compiler inlines
    // them of its own accord shifts with code elsewhere (3.9 M instructions
    // of the benchmark corpus, 17 a sentence, came and went so).
    [[gnu::always_inline]] int route(char* line, Fields spans, int field_count, int32_t* status) const
    {
        int found = find(line + spans[0].offset, spans[0].length);
        if (found >= 0) {
            const Route& r = routes_[found];
            return r.dispatch(r.parser, r.row, line, spans, field_count, status);
        }
        return rest_ != nullptr ? rest_->parse_sentence(line, spans, field_count, status) : 1;
    }

    // The route of a name field of the given length (which, when
    // MIN_PROBED_LENGTH or longer, has eight bytes to read); -1 when none. A
    // name is what precedes the first NUL, as a C string; a type takes only a
    // field of five characters. Inlined into route, as route is.
    [[gnu::always_inline]] int find(const char* name, int32_t length) const
    {
        if (length < MIN_PROBED_LENGTH || length > MAX_PROBED_LENGTH || !indexed_)
            return search(name, length);
        uint64_t word;
        std::memcpy(&word, name, 8);
        // A NUL inside the field ends its name early: a name the index keeps
        // out, as it does names shorter or longer than it probes.
        if (holds_nul(word, length))
            return search(name, length);
        if (type_count_ == 0)
            return probe(word);
        if (length == 5 && talker_shaped(word)) {
            uint64_t as_type = (word & ~uint64_t{0xFFFF}) | TYPE_MARK;
            if (types_then_names_) {
                int t = probe(as_type);
                return t >= 0 ? t : probe(word);
            }
            int n = probe(word), t = probe(as_type);
            return n < 0 ? t : (t < 0 || n < t ? n : t);
        }
        return probe(word);
    }

    // The routes are in the index (else every name is searched).
    bool indexed() const { return indexed_; }

private:
    struct Route {
        NQX_VDD_Sentence_Parser* parser;
        Row_Dispatch dispatch;
        void* row;
        const char* name;  // a type's three letters
        bool type;
    };
    struct Key {
        uint64_t value;
        uint64_t mask;
    };
    static constexpr int SLOT_BITS = 6;
    static constexpr uint8_t NO_ROUTE = MAX_ROUTES;  // its key never matches
    // The talker of a type's key: a character no split field holds.
    static constexpr uint64_t TYPE_MARK = 0x2A2A;
    // Five characters and the sixth: a five-letter name's NUL.
    static constexpr uint64_t HASHED = 0xFFFFFFFFFFFFull;

    static bool holds_nul(uint64_t word, int32_t length)
    {
        uint64_t zero = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
        return (zero & (~uint64_t{0} >> (64 - 8 * length))) != 0;
    }
    static bool talker_shaped(uint64_t word)
    {
        return talker_shaped(static_cast<unsigned char>(word & 0xFF), static_cast<unsigned char>((word >> 8) & 0xFF));
    }
    static bool talker_shaped(unsigned first, unsigned second)
    {
        return first != 'P' && first - 'A' < 26u && second - 'A' < 26u;
    }
    int probe(uint64_t word) const
    {
        unsigned slot = static_cast<unsigned>(((word & HASHED) * multiplier_) >> (64 - SLOT_BITS));
        uint8_t r = slot_route_[slot];
        return (word & keys_[r].mask) == keys_[r].value ? r : -1;
    }
    void rebuild(NQX_VDD_Sentence_Parser* head, uint32_t generation);
    void add(const char* name, bool type, NQX_VDD_Sentence_Parser* parser, Row_Dispatch dispatch, void* row);
    int search(const char* name, int32_t length) const;
    bool index();

    Route routes_[MAX_ROUTES] = {};
    Key keys_[MAX_ROUTES + 1] = {};
    uint8_t slot_route_[1 << SLOT_BITS] = {};
    uint64_t multiplier_ = 0;
    int count_ = 0;
    int type_count_ = 0;
    bool indexed_ = false;
    // No name comes before a type that also takes it: the type is tried first.
    bool types_then_names_ = true;
    NQX_VDD_Sentence_Parser* rest_ = nullptr;
    NQX_VDD_Sentence_Parser* head_ = nullptr;
    uint32_t generation_ = 0;
};

#endif
