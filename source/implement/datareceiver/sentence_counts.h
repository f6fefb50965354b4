// What the parser chain made of each line a data source delivered: sentences
// by name, refused lines by reason, lines without a sentence. Written only by
// the source's thread (no locked increment); read by any.
#ifndef SENTENCE_COUNTS_H
#define SENTENCE_COUNTS_H

#include "nqx_vdd.h"
#include "nqx_vdd_data_parser.h"
#include "stream_framer.h"

#include <atomic>
#include <cstdint>
#include <cstring>

class Sentence_Counts {
public:
    // One line and what the parser chain made of it.
    void count(const char* line, uint32_t length, int parsed, int32_t status)
    {
        if (parsed != 1) {
            bump(status == PARSE_STATUS_BAD_CHECKSUM ? refused_checksum_
                 : is_broken_line(status)            ? refused_frame_
                                                     : refused_fields_);
            return;
        }
        if (status == PARSE_STATUS_NOT_SENTENCE) {
            bump(lines_other_);
            return;
        }
        bump(sentences_);
        count_name(line, length);
    }

    // A whole binary frame (GPS_SENTENCE_UBX or _RTCM3), counted under its
    // protocol and message.
    void count_frame(int kind, const uint8_t* frame)
    {
        bump(kind == GPS_SENTENCE_UBX ? frames_ubx_ : frames_rtcm3_);
        char name[8];
        binary_frame::count_name(kind, frame, name);
        uint64_t key;
        std::memcpy(&key, name, sizeof key);
        count_key(key);
    }
    // A frame of a message the parsers read, too short for its layout.
    void count_refused_frame() { bump(refused_fields_); }
    uint64_t frames_ubx() const { return frames_ubx_.load(std::memory_order_relaxed); }
    uint64_t frames_rtcm3() const { return frames_rtcm3_.load(std::memory_order_relaxed); }

    // Sentences taken or ignored by the parsers (their names' counts add up to it).
    uint64_t sentences() const { return sentences_.load(std::memory_order_relaxed); }
    uint64_t refused() const
    {
        return refused_frame_.load(std::memory_order_relaxed) + refused_checksum_.load(std::memory_order_relaxed) +
               refused_fields_.load(std::memory_order_relaxed);
    }
    uint64_t lines_other() const { return lines_other_.load(std::memory_order_relaxed); }

    void copy(NQX_VDD_Sentence_Counts* out) const
    {
        std::memset(out, 0, sizeof *out);
        out->refused_frame = refused_frame_.load(std::memory_order_relaxed);
        out->refused_checksum = refused_checksum_.load(std::memory_order_relaxed);
        out->refused_fields = refused_fields_.load(std::memory_order_relaxed);
        out->lines_other = lines_other_.load(std::memory_order_relaxed);
        out->other_names = other_names_.load(std::memory_order_relaxed);
        uint32_t filled = 0;
        for (const Slot& slot : slots_) {
            uint64_t key = slot.key.load(std::memory_order_acquire);
            if (key == 0)
                continue;
            std::memcpy(out->names[filled].name, &key, sizeof key);
            out->names[filled].count = slot.count.load(std::memory_order_relaxed);
            ++filled;
        }
        out->name_count = filled;
    }

private:
    static constexpr int SLOT_BITS = 5;
    static_assert(1u << SLOT_BITS == NQX_VDD_SENTENCE_NAMES, "one slot per name held");

    struct Slot {
        std::atomic<uint64_t> key{0};  // the name's bytes, NUL-padded
        std::atomic<uint64_t> count{0};
    };

    static void bump(std::atomic<uint64_t>& counter)
    {
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    void count_name(const char* line, uint32_t length)
    {
        const char* start = line[0] == '$' ? line : static_cast<const char*>(std::memchr(line, '$', length));
        if (start == nullptr)
            return;
        // The split ended the name with a NUL in place of its comma or star:
        // eight bytes at once, cut at the first NUL (at most seven kept).
        const char* name = start + 1;
        uint64_t key = 0;
        if (name + sizeof key <= line + length) {
            std::memcpy(&key, name, sizeof key);
            uint64_t zeros = (key - 0x0101010101010101ull) & ~key & 0x8080808080808080ull;
            zeros |= 0x8000000000000000ull;  // the eighth byte never counts
            key &= (zeros & -zeros) - 1;     // the bytes below the first NUL
            key &= 0x00FFFFFFFFFFFFFFull;
        } else {
            size_t n = 0;
            while (n < 7 && name + n < line + length && name[n] != '\0' && name[n] != ',' && name[n] != '*')
                ++n;
            std::memcpy(&key, name, n);
        }
        count_key(key);
    }

    void count_key(uint64_t key)
    {
        if (key == 0)
            return;
        uint32_t at = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - SLOT_BITS));
        for (uint32_t probe = 0; probe < NQX_VDD_SENTENCE_NAMES; ++probe) {
            Slot& slot = slots_[(at + probe) % NQX_VDD_SENTENCE_NAMES];
            uint64_t held = slot.key.load(std::memory_order_relaxed);
            if (held == key) {
                bump(slot.count);
                return;
            }
            if (held == 0) {
                slot.count.store(1, std::memory_order_relaxed);
                slot.key.store(key, std::memory_order_release);
                return;
            }
        }
        bump(other_names_);
    }

    Slot slots_[NQX_VDD_SENTENCE_NAMES];
    std::atomic<uint64_t> sentences_{0};
    std::atomic<uint64_t> refused_frame_{0};
    std::atomic<uint64_t> refused_checksum_{0};
    std::atomic<uint64_t> refused_fields_{0};
    std::atomic<uint64_t> lines_other_{0};
    std::atomic<uint64_t> other_names_{0};
    std::atomic<uint64_t> frames_ubx_{0};
    std::atomic<uint64_t> frames_rtcm3_{0};
};

#endif
