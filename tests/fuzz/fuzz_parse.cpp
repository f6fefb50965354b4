// Feeds every line of the input through the parser chain (sensor, GPS fix,
// satellite view), each line in a buffer of exactly its own length so that any
// read or write beyond the line is caught. The first byte picks the settings.
#include "nqx_vdd_drf_parser.h"
#include "nqx_vdd_gps_parser.h"
#include "nqx_vdd_gsv_parser.h"
#include "vdd_config.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NQX_VDD_DRF_Parser* drf = [] {
        setenv("NQX_DEVICE_DIR", "/nonexistent", 1);  // antenna reports reach no board
        NQX_VDD_DRF_Parser* head = get_drf_parser();
        NQX_VDD_GPS_Parser* gps = get_gps_parser();
        head->next_sentence_parser = gps;
        gps->next_sentence_parser = get_gsv_parser();
        return head;
    }();
    if (size > 0) {
        vdd_config.USE_PULSE = data[0] & 1;
        vdd_config.USE_GSV_DATA = (data[0] >> 1) & 1;
    }
    size_t start = 0;
    while (start <= size) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + start, '\n', size - start));
        size_t length = end != nullptr ? static_cast<size_t>(end - (data + start)) : size - start;
        char* line = static_cast<char*>(std::malloc(length ? length : 1));
        std::memcpy(line, data + start, length);
        int32_t status = -1;
        int result = drf->parse(line, static_cast<uint32_t>(length), &status);
        if ((result != 0 && result != 1) || status < 0 || status > 2 || (result == 1 && status != 0))
            std::abort();
        std::free(line);
        if (end == nullptr)
            break;
        start += length + 1;
    }
    return 0;
}
