// Little-endian fields of a UBX payload, as u-blox lays them out.
#ifndef UBX_FIELDS_H
#define UBX_FIELDS_H

#include <cstdint>

namespace ubx_fields {

inline uint16_t u16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline int32_t i32(const uint8_t* p)
{
    return static_cast<int32_t>(u32(p));
}

// Of the blocks a payload says it holds (after a header), those it holds whole.
inline int whole_blocks(uint8_t said, uint32_t length, uint32_t header, uint32_t block)
{
    uint32_t whole = (length - header) / block;
    return static_cast<int>(said < whole ? said : whole);
}

}  // namespace ubx_fields

#endif
