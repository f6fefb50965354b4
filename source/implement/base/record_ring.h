// Fixed-capacity ring of records that overwrites its oldest record when full.
#ifndef RECORD_RING_H
#define RECORD_RING_H

#include <cstdint>

template <class Record, uint32_t Capacity>
struct Record_Ring {
    static_assert(Capacity > 0);

    Record slots[Capacity]{};
    uint32_t read_index = 0;
    uint32_t write_index = Capacity - 1;
    int32_t count = 0;

    // Returns true when the oldest record was dropped to make room.
    bool push(const Record& record)
    {
        bool dropped = false;
        if (count == static_cast<int32_t>(Capacity)) {
            read_index = read_index + 1 == Capacity ? 0 : read_index + 1;
            dropped = true;
        } else {
            ++count;
        }
        write_index = write_index + 1 == Capacity ? 0 : write_index + 1;
        slots[write_index] = record;
        return dropped;
    }

    // Requires count > 0.
    void pop(Record* out)
    {
        *out = slots[read_index];
        read_index = read_index + 1 == Capacity ? 0 : read_index + 1;
        --count;
    }
};

#endif
