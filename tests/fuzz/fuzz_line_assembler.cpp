// The serial receivers' line assembly over arbitrary splits of the stream into
// reads, with every delivered line handed to the parser chain as the serial
// data receiver does. The input's first bytes choose the receiver and the read
// sizes; the rest is the stream. However the stream is cut into reads, the
// lines delivered must be the ones the whole stream gives: NUL-terminated,
// without LF or line-ending CRs, in pieces of at most the bound, and for the
// sentence receivers from their first '$'.
#include "chain.h"
#include "nqx_smi.h"
#include "parse_contract.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Chain_Client : public NQX_IClient_Serial_Port_Receiver {
public:
    int on_receive_data(char* line, uint32_t length) override
    {
        if (length > NQX_SMI_MAX_LINE || line[length] != '\0')
            std::abort();
        lines.emplace_back(line, length);
        int32_t status = -1;
        int result = head->parse(line, length, &status);
        if (!answer_keeps_contract(result, status))
            std::abort();
        return 0;
    }
    NQX_VDD_Data_Parser* head = nullptr;
    std::vector<std::string> lines;
};

// Feeds bytes straight into the assembler, as a read of the port would.
template <class Receiver>
class Fed : public Receiver {
public:
    explicit Fed(NQX_IClient_Serial_Port_Receiver* client) : Receiver(client) {}
    void feed(const char* data, size_t size) { this->take_bytes(data, size); }
};

// The lines of the whole stream, one byte at a time.
std::vector<std::string> expected_lines(const char* stream, size_t size, bool sentences_only)
{
    std::vector<std::string> lines;
    std::string line;
    auto deliver = [&](std::string piece) {
        if (sentences_only) {
            size_t dollar = piece.find('$');
            if (dollar != std::string::npos)
                piece.erase(0, dollar);
        }
        lines.push_back(piece);
    };
    for (size_t i = 0; i < size; ++i) {
        if (stream[i] == '\n') {
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            deliver(line);
            line.clear();
            continue;
        }
        line += stream[i];
        if (line.size() == NQX_SMI_MAX_LINE) {
            deliver(line);
            line.clear();
        }
    }
    return lines;
}

template <class Receiver>
void run(const uint8_t* splits, size_t split_count, const char* stream, size_t size, bool sentences_only)
{
    static NQX_VDD_DRF_Parser* head = linked_chain();
    Chain_Client client;
    client.head = head;
    Fed<Receiver> receiver(&client);
    size_t at = 0, k = 0;
    while (at < size) {
        // Reads of 1 to 256 bytes, cycling through the chosen sizes.
        size_t n = split_count == 0 ? size : static_cast<size_t>(splits[k++ % split_count]) + 1;
        if (n > size - at)
            n = size - at;
        // Each read in a buffer of its own size: the assembler must copy, not keep.
        char* read = static_cast<char*>(std::malloc(n));
        std::memcpy(read, stream + at, n);
        receiver.feed(read, n);
        std::free(read);
        at += n;
    }
    if (client.lines != expected_lines(stream, size, sentences_only))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    bool sentences_only = data[0] & 1;
    size_t split_count = data[1] % 8;
    if (size < 2 + split_count)
        return 0;
    const uint8_t* splits = data + 2;
    const char* stream = reinterpret_cast<const char*>(data + 2 + split_count);
    size_t stream_size = size - 2 - split_count;
    if (sentences_only)
        run<NQX_Serial_Port_NMEA_Receiver>(splits, split_count, stream, stream_size, true);
    else
        run<NQX_Serial_Port_Receiver>(splits, split_count, stream, stream_size, false);
    return 0;
}
