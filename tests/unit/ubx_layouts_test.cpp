// Every u-blox message the driver reads (integrity, signals, navigation),
// read from real receivers' frames through its layout and held field by field
// against a second reading of the same logs (tests/tools/ubx_fields.py, its
// output in tests/data/ubx/ubx_fields.txt).
#include "test_support.h"
#include "ubx_integrity.h"
#include "ubx_navigation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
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
    // An eight-bit integer sent to a stream prints as a character, not a number, so such fields
    // are cast to int. The result must match the second reading's text to the letter, spaces and
    // field order included, since whole lines are compared.
    std::ostringstream line;
    line << log << ' ' << message << ' ' << n << " block=" << block << " jamming=" << int(b.jamming_state)
         << " antenna=" << b.antenna << " noise=" << b.noise_per_ms << " agc=" << b.agc << " jam=" << int(b.jam_indicator);
    return line.str();
}

// Turns one log into text, in the order its frames stand. A frame whose class, id or length
// matches no branch leaves nothing behind. MON-RF and NAV-SIG give a line for each block or
// signal, the other messages one line a frame.
std::vector<std::string> driver_lines(const std::string& log, const std::string& path)
{
    std::vector<std::string> out;
    // Numbers the frames of each message on its own, from 0, as operator[] creates a missing entry
    // at zero. Only frames that pass their length check take a number, so one dropped frame shifts
    // the numbers of all later ones of its kind and the comparison fails.
    std::map<std::string, int> count;
    for (const Ubx_Frame& f : ubx_frames(test_support::read_file(path))) {
        const uint8_t* p = f.payload.data();
        uint32_t length = static_cast<uint32_t>(f.payload.size());
        using namespace ubx_integrity;
        // The length is tested before the layout reads, because read gets only a pointer and
        // cannot check it. Messages with repeated blocks ask for at least their fixed part
        // instead, as their full length varies.
        if (f.message_class == Mon_Hw::CLASS && f.id == Mon_Hw::ID && length == Mon_Hw::LENGTH) {
            out.push_back(block_line(log, "MON-HW", count["MON-HW"]++, 0, Mon_Hw::read(p)));
        } else if (f.message_class == Mon_Rf::CLASS && f.id == Mon_Rf::ID && length >= Mon_Rf::LENGTH) {
            // u-blox's 24 bytes a block, or the F9R's 20.
            int size = Mon_Rf::block_size(p, length);
            EXPECT_TRUE(size == Mon_Rf::BLOCK || (size == 20 && log.find("zedf9r") != std::string::npos)) << log;
            // Taken once, ahead of the loop, so that all blocks of a frame carry the same number.
            int n = count["MON-RF"]++;
            for (int b = 0; b < Mon_Rf::blocks(p, length); ++b)
                out.push_back(block_line(log, "MON-RF", n, b, Mon_Rf::read(p, length, b)));
        } else if (f.message_class == Nav_Sig::CLASS && f.id == Nav_Sig::ID && length >= Nav_Sig::LENGTH) {
            // The payload must be exactly the fixed part plus as many blocks as it announces.
            // EXPECT, because ASSERT returns without a value and does not compile in a function
            // that returns one.
            EXPECT_EQ(length, Nav_Sig::LENGTH + Nav_Sig::BLOCK * p[Nav_Sig::NUM_SIGS]) << log;
            EXPECT_EQ(p[Nav_Sig::VERSION], 0) << log;
            // A frame without signals still uses up a number here, though it adds no line.
            int n = count["NAV-SIG"]++;
            for (int k = 0; k < Nav_Sig::signals(p, length); ++k) {
                Nav_Sig::Signal g = Nav_Sig::read(p, k);
                std::ostringstream line;
                line << log << " NAV-SIG " << n << " signal=" << k << " gnss=" << int(g.system) << " sv=" << int(g.number)
                     << " sig=" << int(g.signal) << " cno=" << int(g.cn0) << " quality=" << int(g.quality);
                out.push_back(line.str());
            }
        } else if (f.message_class == ubx_navigation::Nav_Pvt::CLASS && f.id == ubx_navigation::Nav_Pvt::ID &&
                   length >= ubx_navigation::Nav_Pvt::LENGTH) {
            ubx_navigation::Nav_Pvt::Reading r = ubx_navigation::Nav_Pvt::read(p);
            char line[200];
            // The text starts with a space because the log's name goes in front of it. With every
            // number at its full 32-bit width it takes 154 characters, so the buffer does not cut
            // it off.
            std::snprintf(line, sizeof line, " NAV-PVT %d time=%02d:%02d:%02d nano=%d valid_time=%d resolved=%d hacc=%u vacc=%u",
                          count["NAV-PVT"]++, r.hour, r.minute, r.second, r.nano, r.time_valid, r.resolved, r.h_acc_mm,
                          r.v_acc_mm);
            out.push_back(log + line);
        } else if (f.message_class == ubx_navigation::Nav_Sat::CLASS && f.id == ubx_navigation::Nav_Sat::ID &&
                   length >= ubx_navigation::Nav_Sat::LENGTH) {
            using ubx_navigation::Nav_Sat;
            EXPECT_EQ(length, Nav_Sat::LENGTH + Nav_Sat::BLOCK * p[Nav_Sat::NUM_SVS]) << log;
            std::ostringstream line;
            // The line is begun before the satellites are read, so a frame with none still leaves
            // its number to compare.
            line << log << " NAV-SAT " << count["NAV-SAT"]++;
            for (int k = 0; k < Nav_Sat::satellites(p, length); ++k) {
                Nav_Sat::Satellite s = Nav_Sat::read(p, k);
                line << ' ' << int(s.system) << ':' << int(s.number) << ':' << int(s.cn0) << ':' << int(s.elevation) << ':'
                     << s.azimuth << ':' << int(s.quality) << ':' << int(s.health) << ':' << int(s.used);
            }
            out.push_back(line.str());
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
    // The 9 is the length of " antenna=" with its leading space. In " antenna=2 noise=" from
    // stands on the 2 and to on the space after it. Another field must follow: without that space
    // to would be npos and the last substr would throw.
    size_t from = at + 9, to = line.find(' ', from);
    int raw = std::stoi(line.substr(from, to - from));
    return line.substr(0, from) + std::to_string(ubx_integrity::antenna_of(static_cast<uint8_t>(raw))) + line.substr(to);
}

}  // namespace

TEST(UbxLayouts, EveryFieldOfRealFramesAsASecondReadingFoundIt)
{
    // Keyed by the first word of each line, the log's name. Lines keep the file's order within a
    // log, which the vector comparison below relies on.
    std::map<std::string, std::vector<std::string>> expected;
    std::ifstream in(std::string(NQX_TEST_DATA_DIR) + "/ubx/ubx_fields.txt");
    for (std::string line; std::getline(in, line);)
        expected[line.substr(0, line.find(' '))].push_back(mapped(line));
    // If the file cannot be opened the map stays empty, and the loop below would pass without
    // comparing anything.
    ASSERT_EQ(expected.size(), 8u);
    for (const auto& [log, lines] : expected) {
        // rfind from position 0 can match only at the start: "ublox9-zedf9r..." goes to /real/,
        // "ublox-zed-f9p-hp.log" to /ubx/.
        std::string folder = log.rfind("ublox9-", 0) == 0 ? "/real/" : "/ubx/";
        std::vector<std::string> got = driver_lines(log, std::string(NQX_TEST_DATA_DIR) + folder + log);
        EXPECT_EQ(got, lines) << log;
    }
    // As many frames of each as the logs' notes count (tests/data/ubx/SOURCES.md).
    auto frames = [&](const char* log, const char* message) {
        std::string word = std::string(" ") + message + " ";
        // Each line is cut after its frame number, so "x.log NAV-SIG 4 signal=0" and "x.log
        // NAV-SIG 4 signal=1" both become "x.log NAV-SIG 4" and the set counts them as one frame.
        std::set<std::string> seen;
        for (const std::string& line : expected[log])
            if (line.find(word) != std::string::npos)
                seen.insert(line.substr(0, line.find(' ', line.find(word) + word.size())));
        return seen.size();
    };
    EXPECT_EQ(frames("u-blox-m8t-time.log", "NAV-STATUS"), 151u);
    EXPECT_EQ(frames("u-blox-m8t-time.log", "NAV-SAT"), 151u);
    EXPECT_EQ(frames("navisys-gr701w.log", "MON-HW"), 21u);
    EXPECT_EQ(frames("navisys-gr8013.log", "NAV-PVT"), 35u);
    EXPECT_EQ(frames("ublox9-zedf9r_gn-ubx-rtcm3-binary-mixed.nmea", "NAV-SIG"), 30u);
    EXPECT_EQ(frames("ublox-zed-f9p-hp.log", "NAV-PVT"), 29u);
}

// No log holds SEC-SIG: its layout is checked against frames written as
// u-blox's description gives version 1 (detector flag in bit 0, state above).
TEST(UbxLayouts, SecSigStatesAndADetectorSwitchedOff)
{
    using ubx_integrity::Sec_Sig;
    // The flag bytes split as bit 0 and the rest: 0x05 is detector on, state 2, a warning; 0x06
    // holds state 3 but bit 0 is clear, so the state must be ignored. 0x0F differs from 0x07 only
    // in bit 3, so a reader keeping just two state bits would wrongly find it confirmed.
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
        // Only the first byte, the version, is set to 1; the rest start at zero, anew for each
        // case.
        uint8_t p[Sec_Sig::LENGTH] = {1};
        p[Sec_Sig::JAM_FLAGS] = c.jam_flags;
        p[Sec_Sig::SPF_FLAGS] = c.spoof_flags;
        EXPECT_EQ(Sec_Sig::jamming_state(p), c.jamming) << int(c.jam_flags);
        EXPECT_EQ(Sec_Sig::spoofing_state(p), c.spoofing) << int(c.spoof_flags);
    }
}
