// The standard profile's framing of a receiver's bytes into lines and UBX and
// RTCM3 frames, over arbitrary splits of the stream into reads, every line and
// frame handed to the parser chain. However the stream is cut, the same lines
// and frames come; lines are NUL-terminated and within the bound; every
// frame's checksum holds.
#include "chain.h"
#include "parse_contract.h"
#include "stream_framer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class Checked_Sink : public Stream_Framer::Sink {
public:
    void on_line(char* line, uint32_t length, const NQX_OS::Time_Stamp&) override
    {
        if (length > Stream_Framer::MAX_LINE || line[length] != '\0')
            std::abort();
        units.push_back("L" + std::string(line, length));
        int32_t status = -1;
        if (!answer_keeps_contract(head->parse(line, length, &status), status))
            std::abort();
    }
    void on_frame(int kind, const uint8_t* frame, uint32_t length, const NQX_OS::Time_Stamp&) override
    {
        bool valid = kind == GPS_SENTENCE_UBX ? binary_frame::ubx_valid(frame, length)
                                              : kind == GPS_SENTENCE_RTCM3 && binary_frame::rtcm3_valid(frame, length);
        if (!valid)
            std::abort();
        units.push_back(std::string(1, static_cast<char>('0' + kind)) +
                        std::string(reinterpret_cast<const char*>(frame), length));
        // The UBX messages the standard profile reads (time, accuracy,
        // satellites, integrity) take what the framer lets through.
        head->frame_arrived(kind, frame, length);
    }
    NQX_VDD_Data_Parser* head = nullptr;
    std::vector<std::string> units;
};

std::vector<std::string> framed(const uint8_t* splits, size_t split_count, const char* stream, size_t size)
{
    static NQX_VDD_DRF_Parser* head = [] {
        NQX_VDD_DRF_Parser* chain = linked_chain();
        set_chain_profile(true);
        return chain;
    }();
    Checked_Sink sink;
    sink.head = head;
    auto framer = std::make_unique<Stream_Framer>();
    size_t at = 0, k = 0;
    while (at < size) {
        size_t n = split_count == 0 ? size : static_cast<size_t>(splits[k++ % split_count]) + 1;
        if (n > size - at)
            n = size - at;
        // Each read in a buffer of its own size: the framer must copy, not keep.
        char* read = static_cast<char*>(std::malloc(n));
        std::memcpy(read, stream + at, n);
        framer->feed(read, n, {}, sink);
        std::free(read);
        at += n;
    }
    framer->flush(sink);
    return sink.units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t split_count = data[0] % 8;
    if (size < 1 + split_count)
        return 0;
    const char* stream = reinterpret_cast<const char*>(data + 1 + split_count);
    size_t stream_size = size - 1 - split_count;
    if (framed(data + 1, split_count, stream, stream_size) != framed(nullptr, 0, stream, stream_size))
        std::abort();
    return 0;
}
