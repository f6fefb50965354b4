// A receiver that answers anything: whatever bytes come back to the receiver
// command's queries and changes, read through every family's layouts, and
// settings in words from anyone's command line or file.
#include "receiver/receiver_session.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace receiver;

// Each write is answered with the next piece of the input.
class Fuzz_Link : public Link {
public:
    Fuzz_Link(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool write(const Bytes&, std::string*) override
    {
        // The piece's length from the input itself, so that the fuzzer cuts it.
        if (at_ < size_) {
            size_t n = 1 + data_[at_++] * 4u;
            pending_ = std::min(n, size_ - at_);
        }
        return true;
    }
    uint32_t speed() const override { return 9600; }
    bool set_speed(uint32_t, std::string*) override { return true; }
    bool can_change_speed(std::string*) const override { return true; }
    std::string name() const override { return "fuzz"; }

protected:
    bool read_some(Clock::time_point) override
    {
        if (pending_ == 0)
            return false;
        take(data_ + at_, pending_);
        at_ += pending_;
        pending_ = 0;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0, pending_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the family (or as the receiver says) and what is asked.
    const char* families[] = {"", "ubx9", "ubx8", "mtk"};
    Session_Options options;
    options.family = families[data[0] & 3];
    options.port = (data[0] & 4) ? "usb" : "uart1";
    options.patience = std::chrono::milliseconds(0);
    Fuzz_Link link(data + 1, size - 1);
    Session session(link, options, [](const std::string&) {}, [](const std::string&) {});
    if (session.start()) {
        if (data[0] & 8) {
            session.show();
        } else {
            Settings wanted;
            std::string error;
            for (const char* word : {"rate=5", "systems=gps,galileo", "model=sea", "nmea=GGA,RMC", "speed=115200",
                                     "pps=1Hz,100ms", "time-mode=survey,60s,2m", "talker=GN", "nmea-version=4.11"})
                parse_setting(word, &wanted, &error);
            session.apply(wanted);
        }
    }
    // The same bytes as words, as a settings file's lines give them.
    Settings s;
    std::string error;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find('\n', from);
        parse_setting(text.substr(from, to == std::string::npos ? std::string::npos : to - from), &s, &error);
        if (to == std::string::npos)
            break;
        from = to + 1;
    }
    describe(s);
    bytes_per_second(s);
    return 0;
}
