// u-blox's integrity messages and NAV-SIG's signals read from real receivers'
// frames, held field by field against a second reading of the same logs
// (tests/tools/ubx_integrity_fields.py, its output in
// tests/data/ubx/integrity_fields.txt).
#include "test_support.h"
#include "ubx_integrity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using test_support::Ubx_Frame;
using test_support::ubx_frames;

namespace {

// What the driver's layouts read, in the second reading's words. The raw
// antenna state is compared through the driver's own mapping of it.
std::string block_line(const std::string& log, const char* message, int n, int block, const ubx_integrity::Rf_Block& b)
{
    std::ostringstream line;
    line << log << ' ' << message << ' ' << n << " block=" << block << " jamming=" << int(b.jamming_state)
         << " antenna=" << b.antenna << " noise=" << b.noise_per_ms << " agc=" << b.agc << " jam=" << int(b.jam_indicator);
    return line.str();
}

std::vector<std::string> driver_lines(const std::string& log, const std::string& path)
{
    std::vector<std::string> out;
    std::map<std::string, int> count;
    for (const Ubx_Frame& f : ubx_frames(test_support::read_file(path))) {
        const uint8_t* p = f.payload.data();
        uint32_t length = static_cast<uint32_t>(f.payload.size());
        using namespace ubx_integrity;
        if (f.message_class == Mon_Hw::CLASS && f.id == Mon_Hw::ID && length == Mon_Hw::LENGTH) {
            out.push_back(block_line(log, "MON-HW", count["MON-HW"]++, 0, Mon_Hw::read(p)));
        } else if (f.message_class == Mon_Rf::CLASS && f.id == Mon_Rf::ID && length >= Mon_Rf::LENGTH) {
            // u-blox's 24 bytes a block, or the F9R's 20.
            int size = Mon_Rf::block_size(p, length);
            EXPECT_TRUE(size == Mon_Rf::BLOCK || (size == 20 && log.find("zedf9r") != std::string::npos)) << log;
            int n = count["MON-RF"]++;
            for (int b = 0; b < Mon_Rf::blocks(p, length); ++b)
                out.push_back(block_line(log, "MON-RF", n, b, Mon_Rf::read(p, length, b)));
        } else if (f.message_class == Nav_Sig::CLASS && f.id == Nav_Sig::ID && length >= Nav_Sig::LENGTH) {
            EXPECT_EQ(length, Nav_Sig::LENGTH + Nav_Sig::BLOCK * p[Nav_Sig::NUM_SIGS]) << log;
            EXPECT_EQ(p[Nav_Sig::VERSION], 0) << log;
            int n = count["NAV-SIG"]++;
            for (int k = 0; k < Nav_Sig::signals(p, length); ++k) {
                Nav_Sig::Signal g = Nav_Sig::read(p, k);
                std::ostringstream line;
                line << log << " NAV-SIG " << n << " signal=" << k << " gnss=" << int(g.system) << " sv=" << int(g.number)
                     << " sig=" << int(g.signal) << " cno=" << int(g.cn0) << " quality=" << int(g.quality);
                out.push_back(line.str());
            }
        } else if (f.message_class == Nav_Status::CLASS && f.id == Nav_Status::ID && length == Nav_Status::LENGTH) {
            out.push_back(log + " NAV-STATUS " + std::to_string(count["NAV-STATUS"]++) +
                          " spoofing=" + std::to_string(Nav_Status::spoofing_state(p)));
        }
    }
    return out;
}

// The second reading's line with its raw antenna state as the driver maps it.
std::string mapped(std::string line)
{
    size_t at = line.find(" antenna=");
    if (at == std::string::npos)
        return line;
    size_t from = at + 9, to = line.find(' ', from);
    int raw = std::stoi(line.substr(from, to - from));
    return line.substr(0, from) + std::to_string(ubx_integrity::antenna_of(static_cast<uint8_t>(raw))) + line.substr(to);
}

}  // namespace

TEST(UbxIntegrity, EveryFieldOfRealFramesAsASecondReadingFoundIt)
{
    std::map<std::string, std::vector<std::string>> expected;
    std::ifstream in(std::string(NQX_TEST_DATA_DIR) + "/ubx/integrity_fields.txt");
    for (std::string line; std::getline(in, line);)
        expected[line.substr(0, line.find(' '))].push_back(mapped(line));
    ASSERT_EQ(expected.size(), 7u);
    for (const auto& [log, lines] : expected) {
        std::string folder = log.rfind("ublox9-", 0) == 0 ? "/real/" : "/ubx/";
        std::vector<std::string> got = driver_lines(log, std::string(NQX_TEST_DATA_DIR) + folder + log);
        EXPECT_EQ(got, lines) << log;
    }
    // The receivers said what their logs' notes say: clean skies.
    EXPECT_EQ(expected["u-blox-m8t-time.log"].size(), 151u);
    EXPECT_EQ(expected["navisys-gr701w.log"].size(), 21u);
}

// No log holds SEC-SIG: its layout is checked against frames written as
// u-blox's description gives version 1 (detector flag in bit 0, state above).
TEST(UbxIntegrity, SecSigStatesAndADetectorSwitchedOff)
{
    using ubx_integrity::Sec_Sig;
    struct Case {
        uint8_t jam_flags, spoof_flags;
        uint8_t jamming, spoofing;
    } cases[] = {
        {0x03, 0x03, GPS_JAMMING_NONE, GPS_SPOOFING_NONE},
        {0x05, 0x05, GPS_JAMMING_WARNING, GPS_SPOOFING_INDICATED},
        {0x07, 0x07, GPS_JAMMING_CRITICAL, GPS_SPOOFING_CONFIRMED},
        {0x06, 0x06, GPS_JAMMING_UNKNOWN, GPS_SPOOFING_UNKNOWN},  // detectors off
        {0x01, 0x0F, GPS_JAMMING_UNKNOWN, GPS_SPOOFING_UNKNOWN},  // a state u-blox does not name
    };
    for (const Case& c : cases) {
        uint8_t p[Sec_Sig::LENGTH] = {1};
        p[Sec_Sig::JAM_FLAGS] = c.jam_flags;
        p[Sec_Sig::SPF_FLAGS] = c.spoof_flags;
        EXPECT_EQ(Sec_Sig::jamming_state(p), c.jamming) << int(c.jam_flags);
        EXPECT_EQ(Sec_Sig::spoofing_state(p), c.spoofing) << int(c.spoof_flags);
    }
}
