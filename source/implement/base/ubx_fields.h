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

}  // namespace ubx_fields

#endif
