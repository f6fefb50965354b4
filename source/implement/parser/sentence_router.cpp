/*
 * Builds the routing table from a parser chain and holds the slow lookup behind it. A rebuild
 * walks the chain from its head, each parser adding its rows through add_name or add_type, until
 * one declines and becomes the destination for unmatched names. Route order is therefore chain
 * order, and the lowest matching route wins. The routes are then packed into eight-byte keys under
 * a collision-free multiplier; if none is found, lookups use the linear search.
 */
#include "sentence_router.h"

#include "vdd_trace.h"

// Starts at 1 while a router's generation_ starts at 0, so its first refresh rebuilds.
std::atomic<uint32_t> chain_generation{1};

void Sentence_Router::add_name(const char* name, NQX_VDD_Sentence_Parser* parser, Row_Dispatch dispatch, void* row)
{
    add(name, false, parser, dispatch, row);
}

void Sentence_Router::add_type(const char* type, NQX_VDD_Sentence_Parser* parser, Row_Dispatch dispatch, void* row)
{
    if (std::strlen(type) != 3) {
        vdd_trace("sentence type %s is not three letters: not routed\n", type);
        return;
    }
    add(type, true, parser, dispatch, row);
}

void Sentence_Router::add(const char* name, bool type, NQX_VDD_Sentence_Parser* parser, Row_Dispatch dispatch,
                          void* row)
{
    if (count_ == MAX_ROUTES) {
        vdd_trace("more than %d sentence routes: %s not routed\n", MAX_ROUTES, name);
        return;
    }
    // The first of two alike is the one the chain would reach.
    for (int i = 0; i < count_; ++i)
        if (routes_[i].type == type && std::strcmp(routes_[i].name, name) == 0)
            return;
    // Only pointers are kept: name and row must stay valid while the route is in use.
    routes_[count_++] = Route{parser, dispatch, row, name, type};
    type_count_ += type;
}

int Sentence_Router::search(const char* name, int32_t length) const
{
    bool typed = length == 5 && talker_shaped(static_cast<unsigned char>(name[0]), static_cast<unsigned char>(name[1]));
    for (int i = 0; i < count_; ++i) {
        const Route& r = routes_[i];
        // A type is compared past the talker: GPGGA + 2 is GGA.
        if (r.type ? typed && std::strcmp(r.name, name + 2) == 0 : std::strcmp(r.name, name) == 0)
            return i;
    }
    return -1;
}

bool Sentence_Router::index()
{
    // A word masked with 0 is never 1, so an empty slot misses without a separate test.
    keys_[NO_ROUTE] = Key{1, 0};
    // Turns false when, say, GPGGA is added before type GGA; find then probes both and takes the
    // lower route.
    types_then_names_ = true;
    for (int i = 0; i < count_; ++i) {
        const Route& r = routes_[i];
        // The name and its NUL, and a mask over those bytes, in the byte order
        // of a word read from a line; names the index cannot hold never match
        // it (the search finds them).
        unsigned char bytes[8] = {}, mask[8] = {};
        size_t n = std::strlen(r.name);
        if (r.type) {
            // The same two bytes as TYPE_MARK, which find writes over the talker before probing.
            bytes[0] = bytes[1] = '*';
            std::memcpy(bytes + 2, r.name, 3);
            std::memset(mask, 0xFF, 6);
        } else if (n >= static_cast<size_t>(MIN_PROBED_LENGTH) && n <= static_cast<size_t>(MAX_PROBED_LENGTH)) {
            std::memcpy(bytes, r.name, n);
            // The mask covers the NUL too, so a five-letter key cannot match a longer name
            // beginning alike.
            std::memset(mask, 0xFF, n + 1);
            // A name before a type that also takes it wins over the type.
            if (n == 5 && talker_shaped(static_cast<unsigned char>(r.name[0]), static_cast<unsigned char>(r.name[1])))
                for (int k = i + 1; k < count_; ++k)
                    if (routes_[k].type && std::strcmp(routes_[k].name, r.name + 2) == 0)
                        types_then_names_ = false;
        } else {
            keys_[i] = keys_[NO_ROUTE];
            continue;
        }
        std::memcpy(&keys_[i].value, bytes, 8);
        std::memcpy(&keys_[i].mask, mask, 8);
    }
    // Odd multipliers from a fixed sequence until the keys land in distinct slots.
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        state += 0x9E3779B97F4A7C15u;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        multiplier_ = (z ^ (z >> 31)) | 1;
        std::memset(slot_route_, NO_ROUTE, sizeof slot_route_);
        bool distinct = true;
        for (int i = 0; i < count_ && distinct; ++i) {
            if (keys_[i].mask == 0)
                continue;
            unsigned slot = static_cast<unsigned>(((keys_[i].value & HASHED) * multiplier_) >> (64 - SLOT_BITS));
            distinct = slot_route_[slot] == NO_ROUTE;
            slot_route_[slot] = static_cast<uint8_t>(i);
        }
        if (distinct)
            return true;
    }
    // Names sharing their first six bytes collide under every multiplier, so such a table ends
    // here.
    return false;
}

void Sentence_Router::rebuild(NQX_VDD_Sentence_Parser* head, uint32_t generation)
{
    count_ = 0;
    type_count_ = 0;
    rest_ = nullptr;
    for (NQX_VDD_Sentence_Parser* p = head; p != nullptr; p = p->next_sentence_parser.load(std::memory_order_acquire)) {
        if (!p->add_routes(*this)) {
            rest_ = p;
            break;
        }
    }
    indexed_ = index();
    head_ = head;
    // The generation read before the walk: if it moves on meanwhile, the next refresh rebuilds.
    generation_ = generation;
}
