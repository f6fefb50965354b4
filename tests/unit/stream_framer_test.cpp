// The receiver's byte stream cut into lines and binary frames.
#include "stream_framer.h"

#include "correction_forwarder.h"
#include "sky.h"

#include "chain.h"
#include "nqx_vdd_nmea_parser.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using test_support::ubx_frame;

namespace {

struct Unit {
    int kind;  // GPS_SENTENCE_NMEA for a line
    std::string bytes;
    bool operator==(const Unit&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Unit& u)
{
    out << u.kind << ":";
    for (unsigned char c : u.bytes)
        if (c >= 0x20 && c < 0x7F)
            out << c;
        else
            out << "\\x" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
    return out;
}

class Collect : public Stream_Framer::Sink {
public:
    std::vector<Unit> units;
    void on_line(char* line, uint32_t length, const NQX_OS::Time_Stamp&) override
    {
        EXPECT_EQ(line[length], '\0');
        units.push_back({GPS_SENTENCE_NMEA, std::string(line, length)});
    }
    void on_frame(int kind, const uint8_t* frame, uint32_t length, const NQX_OS::Time_Stamp&) override
    {
        units.push_back({kind, std::string(reinterpret_cast<const char*>(frame), length)});
    }
};


std::string rtcm3(const std::string& payload)
{
    std::string f = {'\xD3', static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size() & 0xFF)};
    f += payload;
    uint32_t crc = binary_frame::crc24q(reinterpret_cast<const uint8_t*>(f.data()), f.size());
    f += static_cast<char>(crc >> 16);
    f += static_cast<char>(crc >> 8);
    f += static_cast<char>(crc);
    return f;
}

std::vector<Unit> frame_all(const std::string& stream, size_t chunk = 0)
{
    Collect sink;
    Stream_Framer framer;
    size_t step = chunk == 0 ? stream.size() : chunk;
    for (size_t at = 0; at < stream.size(); at += step)
        framer.feed(stream.data() + at, std::min(step, stream.size() - at), {}, sink);
    framer.flush(sink);
    return sink.units;
}

const std::string GGA = "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76";
const std::string RMC = "$GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*43";

}  // namespace

TEST(StreamFramer, KnownChecksums)
{
    // CRC-24Q of "123456789" and a u-blox poll of MON-VER (B5 62 0A 04 00 00 0E 34).
    const char* digits = "123456789";
    EXPECT_EQ(binary_frame::crc24q(reinterpret_cast<const uint8_t*>(digits), 9), 0xCDE703u);
    const uint8_t poll[] = {0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34};
    EXPECT_TRUE(binary_frame::ubx_valid(poll, sizeof poll));
    char name[8];
    binary_frame::count_name(GPS_SENTENCE_UBX, poll, name);
    EXPECT_STREQ(name, "UBX0A04");
    std::string f = rtcm3(std::string("\x3E\xD0\x00", 3));
    binary_frame::count_name(GPS_SENTENCE_RTCM3, reinterpret_cast<const uint8_t*>(f.data()), name);
    EXPECT_STREQ(name, "R3-1005");
}

TEST(StreamFramer, FramesBetweenLinesComeWholeAndTheLinesAsBefore)
{
    // Payloads that hold what would end or start a line.
    const std::string pvt = ubx_frame(0x01, 0x07, std::string("\n$GPGGA,\r\n\xB5\x62\xD3\x00", 14) + std::string(78, '\n'));
    const std::string msm = rtcm3(std::string("\x43\x50\n\n$\xD3\x00\x05", 8) + std::string(200, '\xB5'));
    const std::string empty_ubx = ubx_frame(0x0A, 0x04, "");
    struct Case {
        const char* what;
        std::string stream;
        std::vector<Unit> expected;
    } cases[] = {
        {"lines only", GGA + "\r\n" + RMC + "\r\n",
         {{GPS_SENTENCE_NMEA, GGA}, {GPS_SENTENCE_NMEA, RMC}}},
        {"UBX between lines", GGA + "\r\n" + pvt + RMC + "\r\n",
         {{GPS_SENTENCE_NMEA, GGA}, {GPS_SENTENCE_UBX, pvt}, {GPS_SENTENCE_NMEA, RMC}}},
        {"RTCM3 then UBX back to back", msm + empty_ubx + GGA + "\n",
         {{GPS_SENTENCE_RTCM3, msm}, {GPS_SENTENCE_UBX, empty_ubx}, {GPS_SENTENCE_NMEA, GGA}}},
        {"a frame cuts a line short", GGA.substr(0, 20) + pvt + RMC + "\r\n",
         {{GPS_SENTENCE_NMEA, GGA.substr(0, 20)}, {GPS_SENTENCE_UBX, pvt}, {GPS_SENTENCE_NMEA, RMC}}},
        {"a line ends without a line end", GGA + "\r\n" + RMC,
         {{GPS_SENTENCE_NMEA, GGA}, {GPS_SENTENCE_NMEA, RMC}}},
        {"a frame's last byte ends the stream", GGA + "\n" + pvt,
         {{GPS_SENTENCE_NMEA, GGA}, {GPS_SENTENCE_UBX, pvt}}},
        {"noise before a sentence", std::string("\x01\x24\x80xx", 5) + GGA + "\r\n",
         {{GPS_SENTENCE_NMEA, GGA}}},
        {"binary with a '$' of its own ahead of a sentence", std::string("$A\xFF\x03@\x00", 6) + GGA + "\r\n",
         {{GPS_SENTENCE_NMEA, GGA}}},
    };
    for (const Case& c : cases) {
        // Whole, and a byte at a time and in odd chunks: the same.
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}, size_t{64}})
            EXPECT_EQ(frame_all(c.stream, chunk), c.expected) << c.what << " in chunks of " << chunk;
    }
}

TEST(StreamFramer, AFalseFrameCostsAtMostItself)
{
    std::string good = ubx_frame(0x01, 0x07, std::string(92, '\x11'));
    std::string bad_checksum = good;
    bad_checksum.back() ^= 1;
    std::string bad_crc = rtcm3(std::string(30, '\x22'));
    bad_crc[10] ^= 4;
    struct Case {
        const char* what;
        std::string stream;
    } cases[] = {
        // A sync pair and a length that swallows the lines after it, checksum wrong.
        {"UBX with a wrong checksum", bad_checksum},
        {"RTCM3 with a wrong CRC", bad_crc},
        {"a sync pair claiming 8 KiB", std::string("\xB5\x62\x01\x07\x00\x20", 6)},
        {"a length past the largest frame", std::string("\xB5\x62\x01\x07\xFF\xFF", 6)},
        {"a preamble with reserved bits", std::string("\xD3\xFF\x10", 3)},
        {"a lone sync byte", std::string("\xB5", 1)},
    };
    for (const Case& c : cases) {
        std::string stream = GGA + "\r\n" + c.stream + RMC + "\r\n" + GGA + "\r\n" + good + RMC + "\r\n";
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{13}}) {
            std::vector<Unit> got = frame_all(stream, chunk);
            // Every sentence and the good frame, in order; the false frame's
            // bytes at most in one line of their own (with the RMC behind them).
            std::vector<Unit> sentences;
            for (const Unit& u : got) {
                if (u.kind != GPS_SENTENCE_NMEA)
                    sentences.push_back(u);
                else if (u.bytes.size() >= 4 && u.bytes.compare(u.bytes.size() - 3, 1, "*") == 0)
                    sentences.push_back({u.kind, u.bytes.substr(u.bytes.rfind('$'))});
            }
            std::vector<Unit> expected = {{GPS_SENTENCE_NMEA, GGA}, {GPS_SENTENCE_NMEA, RMC}, {GPS_SENTENCE_NMEA, GGA},
                                          {GPS_SENTENCE_UBX, good}, {GPS_SENTENCE_NMEA, RMC}};
            EXPECT_EQ(sentences, expected) << c.what << " in chunks of " << chunk;
            EXPECT_LE(got.size(), expected.size() + 1) << c.what;
        }
    }
}

TEST(StreamFramer, OverlongTextComesInPiecesAndASentenceBehindIsCarried)
{
    std::string noise(3000, 'x');
    std::vector<Unit> got = frame_all(noise + GGA + "\r\n");
    ASSERT_GE(got.size(), 2u);
    for (const Unit& u : got)
        EXPECT_LE(u.bytes.size(), Stream_Framer::MAX_LINE);
    EXPECT_EQ(got.back(), (Unit{GPS_SENTENCE_NMEA, GGA}));
    // The noise in order, up to what was ahead of the sentence on its line.
    std::string joined;
    for (size_t i = 0; i + 1 < got.size(); ++i)
        joined += got[i].bytes;
    EXPECT_GE(joined.size(), 2 * Stream_Framer::MAX_LINE);
    EXPECT_TRUE(noise.starts_with(joined));
}

namespace {
// The sentences whose checksum holds, in order.
std::vector<std::string> sentences_of(const std::vector<Unit>& units)
{
    std::vector<std::string> out;
    for (const Unit& u : units) {
        if (u.kind != GPS_SENTENCE_NMEA)
            continue;
        std::string line = u.bytes;
        if (char* at = nmea_frame::find_sentence(line.data(), static_cast<uint32_t>(line.size())))
            out.emplace_back(at);
    }
    return out;
}
}  // namespace

TEST(StreamFramer, RecordedLogsGiveEverySentenceALineSplitterFinds)
{
    // Cut at each line end, a log's sentences are found behind any binary
    // output; framed, the same sentences come, and the frames besides.
    for (const char* log : {"casic-quectel-l76k_gn-binary-interleaved.nmea", "ublox8-gn803g_gn-ubx-garbage-mixed.nmea",
                            "ublox9-zedf9r_gn-ubx-rtcm3-binary-mixed.nmea", "ublox10-neof10t_gn-nul-byte-ubx.nmea",
                            "ashtech-ac12_gp-pashr-binary-mixed.nmea", "ublox9-zedf9p_gn-split-lines.nmea"}) {
        std::ifstream in(std::string(NQX_TEST_DATA_DIR) + "/real/" + log, std::ios::binary);
        ASSERT_TRUE(in) << log;
        std::string stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<Unit> lines;
        for (size_t at = 0; at < stream.size();) {
            size_t end = stream.find('\n', at);
            end = end == std::string::npos ? stream.size() : end;
            size_t cut = end;
            while (cut > at && stream[cut - 1] == '\r')
                --cut;
            lines.push_back({GPS_SENTENCE_NMEA, stream.substr(at, cut - at)});
            at = end + 1;
        }
        std::vector<std::string> expected = sentences_of(lines);
        EXPECT_GT(expected.size(), 40u) << log;
        for (size_t chunk : {size_t{1}, size_t{511}, size_t{4096}}) {
            std::vector<std::string> got = sentences_of(frame_all(stream, chunk));
            EXPECT_EQ(got.size(), expected.size()) << log << " in chunks of " << chunk;
            for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
                if (got[i] != expected[i]) {
                    ADD_FAILURE() << log << ": sentence " << i << " is " << got[i] << ", a line splitter finds "
                                  << expected[i];
                    break;
                }
        }
    }
}

TEST(StreamFramer, HostileBytesNeverOverrunOrLoseTheSentences)
{
    // Runs of sync bytes and random lengths between real sentences.
    std::mt19937 random(7);
    const char alphabet[] = {'\xB5', '\x62', '\xD3', '\x00', '\x01', '\x20', '\n', '$', 'G', '\xFF'};
    for (int round = 0; round < 200; ++round) {
        std::string stream;
        int sentences = 0;
        for (int k = 0; k < 6; ++k) {
            size_t noise = random() % 300;
            for (size_t i = 0; i < noise; ++i)
                stream += alphabet[random() % sizeof alphabet];
            stream += "\r\n" + GGA + "\r\n";
            ++sentences;
        }
        int found = 0;
        for (const Unit& u : frame_all(stream, 1 + random() % 40))
            found += u.kind == GPS_SENTENCE_NMEA && u.bytes == GGA;
        EXPECT_EQ(found, sentences) << "round " << round;
    }
}

namespace {
struct Port {
    std::vector<std::string> writes;
    bool takes = true;
    static bool write(void* self, const uint8_t* bytes, uint32_t size)
    {
        auto* port = static_cast<Port*>(self);
        if (port->takes)
            port->writes.emplace_back(reinterpret_cast<const char*>(bytes), size);
        return port->takes;
    }
};

// An MSM7 (1077) or station coordinates (1005) of station 2003, the rest filler.
std::string rtcm3_of(uint32_t message, uint32_t station, size_t filler)
{
    std::string payload = {static_cast<char>(message >> 4), static_cast<char>(((message & 15) << 4) | (station >> 8)),
                           static_cast<char>(station & 0xFF)};
    return rtcm3(payload + std::string(filler, '\x5A'));
}
}  // namespace

TEST(CorrectionForwarder, OnlyWholeFramesReachThePortEachInOneWrite)
{
    const std::string msm = rtcm3_of(1077, 2003, 300), arp = rtcm3_of(1005, 2003, 16),
                      ephemeris = rtcm3_of(1019, 17, 58);
    std::string bad = rtcm3_of(1077, 2003, 40);
    bad[20] ^= 1;
    const std::string junk = "HTTP/1.1 200 OK\r\n";
    // CRC-valid frames of numbers no correction has: 0 (receivers' own
    // commands travel so), 1000, 1300, 4096, and one too short for a number.
    const std::string unknown = rtcm3_of(0, 0, 8) + rtcm3_of(1000, 2003, 8) + rtcm3_of(1300, 2003, 8) +
                                rtcm3_of(4096, 0, 8) + rtcm3(std::string(1, '\x3E'));
    const std::string stream =
        junk + arp + bad + unknown + msm + ubx_frame(0x01, 0x07, "xy") + ephemeris + msm.substr(0, 100);
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{64}, stream.size()}) {
        Correction_Forwarder forwarder;
        Port port;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            std::string piece = stream.substr(at, chunk);
            forwarder.send(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), &Port::write, &port);
        }
        EXPECT_EQ(port.writes, (std::vector<std::string>{arp, msm, ephemeris})) << "in chunks of " << chunk;
        NQX_VDD_Correction_State s = forwarder.state(NQX_OS::get_tick());
        EXPECT_EQ(s.bytes_received, stream.size());
        EXPECT_EQ(s.frames_written, 3u);
        EXPECT_EQ(s.bytes_written, arp.size() + msm.size() + ephemeris.size());
        // The junk, the broken frame, the unknown numbers and the UBX frame;
        // the part frame is still held.
        EXPECT_EQ(s.bytes_dropped, junk.size() + bad.size() + unknown.size() + 10) << "in chunks of " << chunk;
        EXPECT_EQ(s.frames_unwritten, 0u);
        EXPECT_GE(s.age_ms, 0);
        EXPECT_EQ(s.station_id, 2003) << "1019 names no station";
        ASSERT_EQ(s.message_count, 3u);
        EXPECT_EQ(s.messages[0], 1005);
        EXPECT_EQ(s.messages[1], 1077);
        EXPECT_EQ(s.messages[2], 1019);
    }
    // A port that takes nothing: counted, never claimed written.
    Correction_Forwarder forwarder;
    Port gone;
    gone.takes = false;
    forwarder.send(reinterpret_cast<const uint8_t*>(msm.data()), msm.size(), &Port::write, &gone);
    NQX_VDD_Correction_State s = forwarder.state(NQX_OS::get_tick());
    EXPECT_EQ(s.frames_unwritten, 1u);
    EXPECT_EQ(s.frames_written, 0u);
    EXPECT_EQ(s.age_ms, -1);
    EXPECT_EQ(s.station_id, -1);
}

namespace {
uint32_t u32_at(const std::string& s, size_t at)
{
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
}  // namespace

TEST(UbxReading, NavPvtGivesTheFixTheReceiversOwnAccuracy)
{
    // The ZED-F9R log through the standard profile's chain: each epoch's full
    // fix carries its NAV-PVT's hAcc and vAcc, and says so.
    std::ifstream in(std::string(NQX_TEST_DATA_DIR) + "/real/ublox9-zedf9r_gn-ubx-rtcm3-binary-mixed.nmea",
                     std::ios::binary);
    ASSERT_TRUE(in);
    std::string stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<int64_t, std::pair<double, double>> pvt_by_second;  // hAcc, vAcc by second of the day
    std::map<int64_t, int32_t> nano_by_second;
    for (const Unit& u : frame_all(stream)) {
        if (u.kind != GPS_SENTENCE_UBX || u.bytes[2] != 0x01 || u.bytes[3] != 0x07)
            continue;
        const std::string p = u.bytes.substr(6);
        int64_t second = (static_cast<uint8_t>(p[8]) * 60 + static_cast<uint8_t>(p[9])) * 60 + static_cast<uint8_t>(p[10]);
        pvt_by_second[second] = {u32_at(p, 40) / 1000.0, u32_at(p, 44) / 1000.0};
        nano_by_second[second] = static_cast<int32_t>(u32_at(p, 16));
    }
    ASSERT_EQ(pvt_by_second.size(), 30u);

    NQX_VDD_DRF_Parser* head = linked_chain();
    set_chain_profile(true);
    NQX_VDD_GPS_Parser* gps = get_gps_parser();
    gps->start_run();
    gps->sky().reset();
    gps->full_fixes.clear();
    struct Feed : Stream_Framer::Sink {
        NQX_VDD_Data_Parser* head;
        void on_line(char* line, uint32_t length, const NQX_OS::Time_Stamp&) override
        {
            int32_t status;
            head->parse(line, length, &status);
        }
        void on_frame(int kind, const uint8_t* frame, uint32_t length, const NQX_OS::Time_Stamp&) override
        {
            head->frame_arrived(kind, frame, length);
        }
    } feed;
    feed.head = head;
    auto framer = std::make_unique<Stream_Framer>();
    framer->feed(stream.data(), stream.size(), {}, feed);
    framer->flush(feed);
    head->end_of_input();
    int compared = 0;
    GPS_Full_Fix f;
    while (gps->full_fixes.count() > 0 && gps->full_fixes.take(&f)) {
        auto it = pvt_by_second.find(f.time_ms % 86400000 / 1000);
        ASSERT_NE(it, pvt_by_second.end());
        EXPECT_EQ(f.error_source, GPS_ERROR_UBX);
        EXPECT_NEAR(std::hypot(f.error_latitude, f.error_longitude), it->second.first, 1e-6);
        EXPECT_NEAR(f.error_altitude, it->second.second, 1e-6);
        EXPECT_TRUE(f.known & GPS_FULL_FIX_HAS_ERROR_ELLIPSE) << "GST's ellipse stays";
        ASSERT_TRUE(f.known & GPS_FULL_FIX_HAS_TIME_NS);
        int32_t nano = nano_by_second[f.time_ms % 86400000 / 1000];
        EXPECT_EQ(static_cast<int64_t>(f.time_ms % 1000) * 1000000 + f.time_ns, nano) << "the solution's time to the ns";
        ++compared;
    }
    EXPECT_EQ(compared, 30);
    set_chain_profile(false);
}

TEST(UbxReading, NavSatGivesTheSkyEachSatellitesHealthAndSignalQuality)
{
    // A NAV-SAT of three satellites: GPS 5 healthy at quality 7, GLONASS 3
    // unhealthy at quality 4, and a Galileo satellite the sky does not hold.
    std::string payload(8, '\0');
    payload[5] = 3;
    auto sat = [&](uint8_t system, uint8_t number, uint8_t health, uint8_t quality) {
        std::string s(12, '\0');
        s[0] = static_cast<char>(system);
        s[1] = static_cast<char>(number);
        s[8] = static_cast<char>(health << 4 | quality);
        payload += s;
    };
    sat(GNSS_SYSTEM_GPS, 5, 1, 7);
    sat(GNSS_SYSTEM_GLONASS, 3, 2, 4);
    sat(GNSS_SYSTEM_GALILEO, 99, 1, 7);  // no such Galileo number: ignored
    Sky sky;
    sky.nav_sat(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()));
    for (const char* gsv : {"$GPGSV,1,1,02,05,40,100,45,07,30,200,38*", "$GLGSV,1,1,01,67,20,300,33*"}) {
        std::string line = std::string(gsv) + "00";
        Field_Ends ends;
        int32_t status;
        char buffer[128];
        std::memcpy(buffer, line.c_str(), line.size() + 1);
        // The checksum is not what is tested here: split as a sentence with any.
        int fields = nmea_frame::split_bytewise(buffer, static_cast<uint32_t>(line.size()), &ends, &status);
        if (fields == 0) {
            uint8_t sum = 0;
            for (size_t i = 1; i < line.size() - 3; ++i)
                sum ^= static_cast<uint8_t>(line[i]);
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", sum);
            line.replace(line.size() - 2, 2, digits);
            std::memcpy(buffer, line.c_str(), line.size() + 1);
            fields = nmea_frame::split_bytewise(buffer, static_cast<uint32_t>(line.size()), &ends, &status);
        }
        ASSERT_GT(fields, 4) << line;
        sky.add_gsv(buffer, ends.fields(), fields);
    }
    Prn_Set used;
    used.add(5);
    sky.end_epoch(used, 1000, GPS_FULL_FIX_HAS_TIME);
    GPS_Sky out;
    ASSERT_TRUE(sky.copy_sky(&out));
    ASSERT_EQ(out.count, 3);
    std::map<std::pair<int, int>, GPS_Sky_Satellite> by;
    for (int i = 0; i < out.count; ++i)
        by[{out.satellites[i].system, out.satellites[i].number}] = out.satellites[i];
    const GPS_Sky_Satellite& g5 = by[{GNSS_SYSTEM_GPS, 5}];
    EXPECT_EQ(g5.health, 1);
    EXPECT_TRUE(g5.flags & GPS_SKY_SATELLITE_HAS_QUALITY);
    EXPECT_EQ((g5.flags & GPS_SKY_SATELLITE_QUALITY_MASK) >> 4, 7u);
    EXPECT_TRUE(g5.flags & GPS_SKY_SATELLITE_USED);
    const GPS_Sky_Satellite& r3 = by[{GNSS_SYSTEM_GLONASS, 3}];
    EXPECT_EQ(r3.health, 2);
    EXPECT_EQ((r3.flags & GPS_SKY_SATELLITE_QUALITY_MASK) >> 4, 4u);
    const GPS_Sky_Satellite& g7 = by[{GNSS_SYSTEM_GPS, 7}];
    EXPECT_EQ(g7.health, 0) << "the receiver said nothing of it";
    EXPECT_FALSE(g7.flags & GPS_SKY_SATELLITE_HAS_QUALITY);
    // Every PRN range back and forth.
    for (int prn = 1; prn < 256; ++prn) {
        uint8_t system;
        uint16_t number;
        if (Sky::system_of(static_cast<uint8_t>(prn), &system, &number)) {
            EXPECT_EQ(Sky::prn_of(system, number), prn);
        }
    }
}
