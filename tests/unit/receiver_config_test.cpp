// Configuring receivers: the messages built byte for byte as the makers'
// documents give them, real answers from recorded logs read through the
// layouts, settings in the user's words, and the safe order of a change.
#include "receiver/pmtk_commands.h"
#include "receiver/receiver_session.h"
#include "receiver/ubx_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

using namespace receiver;

namespace {

Bytes from_hex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string text(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// Every frame and sentence of a recorded log, as the reader finds them.
std::vector<Message> messages_of(const std::string& log)
{
    std::ifstream in(std::string(NQX_TEST_DATA_DIR) + "/real/" + log, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Message> out;
    Message_Reader reader;
    reader.feed(data.data(), data.size(), &out);
    return out;
}

const Message& first(const std::vector<Message>& all, uint8_t cls, uint8_t id)
{
    for (const Message& m : all)
        if (m.is(cls, id))
            return m;
    throw std::runtime_error("no such frame");
}

// A receiver that answers each message written with what the test gave for
// it, or what its responder makes of it.
class Script_Link : public Link {
public:
    // Keyed by the message's bytes as text (a map keyed by the vector itself
    // sets off a false warning of GCC 12's link-time optimiser).
    std::map<std::string, Bytes> answers;
    static std::string key(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
    std::function<Bytes(const Bytes&)> responder;
    std::vector<Bytes> written;
    bool write(const Bytes& bytes, std::string*) override
    {
        written.push_back(bytes);
        auto it = answers.find(key(bytes));
        Bytes answer = it != answers.end() ? it->second : responder ? responder(bytes) : Bytes{};
        waiting_.insert(waiting_.end(), answer.begin(), answer.end());
        return true;
    }
    uint32_t speed() const override { return 9600; }
    bool set_speed(uint32_t bps, std::string*) override { return bps == 9600; }
    bool can_change_speed(std::string*) const override { return true; }
    std::string name() const override { return "script"; }

protected:
    bool read_some(Clock::time_point) override
    {
        if (waiting_.empty())
            return false;
        take(waiting_.data(), waiting_.size());
        waiting_.clear();
        return true;
    }

private:
    Bytes waiting_;
};

Bytes ack(uint8_t cls, uint8_t id, bool good = true)
{
    return ubx_frame(0x05, good ? 0x01 : 0x00, {cls, id});
}

Bytes join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(ReceiverMessages, BuiltAsTheMakersDocumentsShowThem)
{
    // u-blox's poll examples and MediaTek's command examples, as printed.
    EXPECT_EQ(hex(ubx_frame(0x06, 0x08, {})), "b5 62 06 08 00 00 0e 30");  // CFG-RATE poll
    EXPECT_EQ(hex(ubx_frame(0x0A, 0x04, {})), "b5 62 0a 04 00 00 0e 34");  // MON-VER poll
    EXPECT_EQ(hex(ubx_frame(0x06, 0x00, {0x01})), "b5 62 06 00 01 00 01 08 22");  // CFG-PRT poll, UART1
    EXPECT_EQ(text(nmea_sentence("PMTK220,100")), "$PMTK220,100*2F\r\n");
    EXPECT_EQ(text(nmea_sentence("PMTK251,38400")), "$PMTK251,38400*27\r\n");
    EXPECT_EQ(text(nmea_sentence("PMTK314,0,1,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0")),
              "$PMTK314,0,1,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0*28\r\n");
    EXPECT_EQ(text(nmea_sentence(pmtk::QUERY_RELEASE)), "$PMTK605*31\r\n");
}

TEST(ReceiverMessages, RealAnswersReadThroughTheLayouts)
{
    using namespace ubx_config;
    // A u-blox 7's answers to gpsd's queries, recorded among its sentences.
    std::vector<Message> all = messages_of("ublox7-gr701w_gp-ubx-pubx-mixed.nmea");
    const Message& prt = first(all, Cfg_Prt::CLASS, Cfg_Prt::ID);
    ASSERT_EQ(prt.payload.size(), Cfg_Prt::LENGTH);
    EXPECT_EQ(prt.payload[Cfg_Prt::PORT_ID], Cfg_Prt::PORT_UART1);
    EXPECT_EQ(get_le(prt.payload, Cfg_Prt::BAUD_RATE, 4), 9600u);
    EXPECT_EQ(get_le(prt.payload, Cfg_Prt::MODE, 4), 0x8C0u);  // 8 bits, no parity, 1 stop bit
    EXPECT_EQ(get_le(prt.payload, Cfg_Prt::IN_PROTO, 2), 0x07u);
    EXPECT_EQ(get_le(prt.payload, Cfg_Prt::OUT_PROTO, 2), 0x03u);  // UBX and NMEA
    const Message& ack_ack = first(all, Acknowledgement::CLASS, Acknowledgement::ID_ACK);
    EXPECT_EQ(ack_ack.payload, (Bytes{0x06, 0x00}));
    const Message& ver = first(all, Mon_Ver::CLASS, Mon_Ver::ID);
    ASSERT_EQ(ver.payload.size(), Mon_Ver::LENGTH + 2 * Mon_Ver::EXTENSION_SIZE);
    EXPECT_STREQ(reinterpret_cast<const char*>(ver.payload.data() + Mon_Ver::SW_VERSION), "1.00 (59842)");
    EXPECT_STREQ(reinterpret_cast<const char*>(ver.payload.data() + Mon_Ver::HW_VERSION), "00070000");
    EXPECT_STREQ(reinterpret_cast<const char*>(ver.payload.data() + Mon_Ver::EXTENSION), "PROTVER 14.00");

    // A u-blox 8's CFG-GNSS: seven systems, which of them on.
    std::vector<Message> m8 = messages_of("ublox8-gn803g_gn-ubx-garbage-mixed.nmea");
    const Message& gnss = first(m8, Cfg_Gnss::CLASS, Cfg_Gnss::ID);
    ASSERT_EQ(gnss.payload[Cfg_Gnss::NUM_BLOCKS], 7);
    std::string on;
    for (size_t at = Cfg_Gnss::LENGTH; at + Cfg_Gnss::BLOCK <= gnss.payload.size(); at += Cfg_Gnss::BLOCK)
        on += (get_le(gnss.payload, at + Cfg_Gnss::FLAGS, 4) & Cfg_Gnss::ENABLE) ? '1' : '0';
    EXPECT_EQ(on, "1100011");  // GPS SBAS, not Galileo BeiDou IMES, QZSS GLONASS
}

TEST(ReceiverMessages, ReaderFindsWholeCheckedMessagesAcrossPieces)
{
    Bytes frame = ubx_frame(0x05, 0x01, {0x06, 0x8A});
    Bytes bad = frame;
    bad.back() ^= 1;
    // Noise, a frame whose checksum fails, an answer, a sentence whose checksum fails, a frame.
    Bytes stream = join(join(join(Bytes{'x', 0xB5}, bad), nmea_sentence("PMTK001,220,3")),
                        join(Bytes{'$', 'G', 'P', '*', '0', '0', '\r', '\n'}, frame));
    // Fed a byte at a time, as a slow line gives them.
    Message_Reader reader;
    std::vector<Message> out;
    for (uint8_t b : stream)
        reader.feed(&b, 1, &out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].is("PMTK001"));
    EXPECT_EQ(out[0].fields(), (std::vector<std::string>{"220", "3"}));
    EXPECT_TRUE(out[1].is(0x05, 0x01));
}

TEST(ReceiverSettings, TheUsersWordsInTheReceiversUnits)
{
    struct Case {
        const char* word;
        std::string described;  // empty: refused
    };
    const Case cases[] = {
        {"rate=5", "rate=5Hz (200 ms)"},
        {"rate=200ms", "rate=5Hz (200 ms)"},
        {"rate=0.5Hz", "rate=0.5Hz (2000 ms)"},
        {"rate=3", ""},  // 333.3 ms is no whole period
        {"rate=0", ""},
        {"systems=gps,galileo", "systems=gps,galileo"},
        {"systems=sbas,qzss", ""},  // neither gives a position alone
        {"systems=gps,mars", ""},
        {"model=automotive", "model=automotive"},
        {"model=boat", ""},
        {"nmea.gsv=0", "nmea.GSV=0"},
        {"nmea.XYZ=1", ""},
        {"ubx.NAV-PVT=1", "ubx.NAV-PVT=1"},
        {"speed=115200", "speed=115200"},
        {"nmea-version=4.11", "nmea-version=4.11"},
        {"talker=gn", "talker=GN"},
        {"pps=1Hz,100ms,falling", "pps=1Hz,100ms,falling"},
        {"pps=1Hz,2s", ""},  // wider than its period
        {"time-mode=survey,300s,2m", "time-mode=survey,300s,2m"},
        {"time-mode=fixed,50.8466,4.3528,80m,2cm", "time-mode=fixed,50.8466,4.3528,80m,0.02m"},
        {"time-mode=fixed,95,0,0", ""},
        {"colour=blue", ""},
        {"rate", ""},
    };
    for (const Case& c : cases) {
        Settings s;
        std::string error;
        bool taken = parse_setting(c.word, &s, &error);
        EXPECT_EQ(taken, !c.described.empty()) << c.word << ": " << error;
        if (taken)
            EXPECT_EQ(describe(s).at(0), c.described) << c.word;
        else
            EXPECT_FALSE(error.empty()) << c.word;
    }
    Settings all;
    std::string error;
    ASSERT_TRUE(parse_setting("nmea=GGA,RMC", &all, &error));
    EXPECT_EQ(all.nmea.at("GGA"), 1u);
    EXPECT_EQ(all.nmea.at("GSV"), 0u);  // a list turns the others off
}

TEST(ReceiverSettings, NamedSetsOfAFile)
{
    std::string path = ::testing::TempDir() + "receiver_sets.conf";
    std::ofstream(path) << "# two sets\n[boat]\nrate=2\nmodel=sea  # at sea\n\n[bench]\nrate=1\nbogus=1\n";
    Settings s;
    std::string error;
    ASSERT_TRUE(read_settings_file(path, "boat", &s, &error)) << error;
    EXPECT_EQ(describe(s), (std::vector<std::string>{"rate=2Hz (500 ms)", "model=sea"}));
    EXPECT_FALSE(read_settings_file(path, "bench", &s, &error));
    EXPECT_NE(error.find(":8: "), std::string::npos) << error;  // the line that is wrong
    EXPECT_FALSE(read_settings_file(path, "", &s, &error));       // two sets: which?
    EXPECT_FALSE(read_settings_file(path, "car", &s, &error));
}

TEST(ReceiverSession, KeysWrittenToRamAsTheInterfaceDescriptionLaysThemOut)
{
    // A generation 9 receiver's VALSET for rate=5: version 0, RAM, then
    // CFG-RATE-MEAS (U2) 200 and CFG-RATE-NAV (U2) 1.
    Script_Link link;
    Bytes mon_ver_answer;
    {
        Bytes p(40, 0);
        std::string ext = "PROTVER=27.31";
        p.insert(p.end(), ext.begin(), ext.end());
        p.resize(70, 0);
        mon_ver_answer = ubx_frame(0x0A, 0x04, p);
    }
    link.answers[Script_Link::key(ubx_frame(0x0A, 0x04, {}))] = mon_ver_answer;
    // What it holds: 1 Hz, GGA and RMC on UART1 at 9600, NMEA out; a VALSET
    // acknowledged and not kept, as after a restart.
    std::map<uint32_t, uint32_t> held = {{0x30210001, 1000}, {0x30210002, 1}, {0x10740002, 1}, {0x40520001, 9600}};
    for (const auto& m : ubx_config::OUTPUT_MESSAGES)
        if (m.msgout_i2c != 0)
            held[m.msgout_i2c + 1] = std::string(m.name) == "GGA" || std::string(m.name) == "RMC";
    link.responder = [&held](const Bytes& frame) {
        if (frame[3] == 0x8A)
            return ack(0x06, 0x8A);
        Bytes answer = {1, 0, 0, 0};
        for (size_t at = 10; at + 4 <= frame.size() - 2; at += 4) {
            uint32_t key = get_le(frame, at, 4);
            if (!held.count(key))
                return ack(0x06, 0x8B, false);
            append_le(&answer, 4, key);
            append_le(&answer, ubx_config::key_value_size(key), held[key]);
        }
        return join(ubx_frame(0x06, 0x8B, answer), ack(0x06, 0x8B));
    };
    Bytes valset = from_hex("b5 62 06 8a 10 00 00 01 00 00 01 00 21 30 c8 00 02 00 21 30 01 00 0f 4d");
    link.answers[Script_Link::key(valset)] = ack(0x06, 0x8A);
    Session_Options options;
    options.patience = std::chrono::milliseconds(50);
    std::vector<std::string> said;
    Session session(link, options, [&](const std::string& l) { said.push_back(l); }, [](const std::string&) {});
    ASSERT_TRUE(session.start());
    EXPECT_EQ(session.identity().family, "ubx9");
    Settings wanted;
    std::string error;
    ASSERT_TRUE(parse_setting("rate=5", &wanted, &error));
    // The receiver takes it but reads back 1000 ms: the old value is put back.
    EXPECT_EQ(session.apply(wanted), RECEIVER_FAILED);
    ASSERT_GE(link.written.size(), 4u);
    EXPECT_EQ(std::count(link.written.begin(), link.written.end(), valset), 1);
    EXPECT_EQ(hex(link.written.back()), hex(ubx_frame(0x06, 0x8A, from_hex("00 01 00 00 01 00 21 30 e8 03 02 00 21 30 01 00"))));
    EXPECT_NE(std::find(said.begin(), said.end(), "read back rate=1Hz (1000 ms), not 5Hz (200 ms)"), said.end());
}

TEST(ReceiverSession, NothingWrittenForWhatTheReceiverHolds)
{
    // A MediaTek receiver at 5 Hz already: asked for 5 Hz, only the queries go.
    Script_Link link;
    link.answers[Script_Link::key(nmea_sentence("PMTK605"))] = nmea_sentence("PMTK705,AXN_2.31_3339_13101700,5632,PA6H,1.0");
    link.answers[Script_Link::key(nmea_sentence("PMTK400"))] = nmea_sentence("PMTK500,200,0,0,0,0");
    link.answers[Script_Link::key(nmea_sentence("PMTK414"))] = nmea_sentence("PMTK514,0,1,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    Session_Options options;
    options.patience = std::chrono::milliseconds(50);
    Session session(link, options, [](const std::string&) {}, [](const std::string&) {});
    ASSERT_TRUE(session.start());
    Settings wanted;
    std::string error;
    ASSERT_TRUE(parse_setting("rate=5", &wanted, &error));
    EXPECT_EQ(session.apply(wanted), RECEIVER_DONE);
    for (const Bytes& w : link.written)
        EXPECT_TRUE(text(w).rfind("$PMTK605", 0) == 0 || text(w).rfind("$PMTK400", 0) == 0 ||
                    text(w).rfind("$PMTK414", 0) == 0 || w == ubx_frame(0x0A, 0x04, {}))
            << text(w);
}

TEST(ReceiverSession, AChangeAltersOnlyItsFieldOfWhatTheReceiverSent)
{
    // A u-blox 7 as recorded: its MON-VER and its CFG-PRT (9600, UBX and NMEA
    // out). speed=115200 is its CFG-PRT with the baud rate alone changed.
    std::vector<Message> all = messages_of("ublox7-gr701w_gp-ubx-pubx-mixed.nmea");
    const Message& ver = first(all, 0x0A, 0x04);
    const Message& prt = first(all, 0x06, 0x00);
    Script_Link link;
    link.answers[Script_Link::key(ubx_frame(0x0A, 0x04, {}))] = ubx_frame(0x0A, 0x04, ver.payload);
    link.responder = [&prt](const Bytes& frame) -> Bytes {
        if (frame[2] != 0x06)
            return {};
        uint8_t id = frame[3];
        Bytes request(frame.begin() + 6, frame.end() - 2);
        Bytes answer;
        if (id == 0x00)
            answer = prt.payload;
        else if (id == 0x08)
            answer = from_hex("e8 03 01 00 01 00");
        else if (id == 0x01 && request.size() == 2)  // GGA and RMC on UART1 and USB
            answer = {request[0], request[1], 0, request[0] == 0xF0 && (request[1] == 0 || request[1] == 4), 0,
                      request[0] == 0xF0 && (request[1] == 0 || request[1] == 4), 0, 0};
        else
            return ack(0x06, id, false);
        return join(ubx_frame(0x06, id, answer), ack(0x06, id));
    };
    Session_Options options;
    options.patience = std::chrono::milliseconds(50);
    options.dry_run = true;
    std::vector<std::string> said;
    Session session(link, options, [&](const std::string& l) { said.push_back(l); }, [](const std::string&) {});
    ASSERT_TRUE(session.start());
    EXPECT_EQ(session.identity().family, "ubx8");
    EXPECT_EQ(session.identity().protocol, "14.00");
    Settings wanted;
    std::string error;
    ASSERT_TRUE(parse_setting("speed=115200", &wanted, &error));
    ASSERT_EQ(session.apply(wanted), RECEIVER_DONE);
    Bytes changed = prt.payload;
    put_le(&changed, ubx_config::Cfg_Prt::BAUD_RATE, 4, 115200);
    EXPECT_EQ(said.back(), "would write speed=115200: " + hex(ubx_frame(0x06, 0x00, changed)));
    // A dry run: queries only (polls of two bytes at most, MediaTek's release query).
    for (const Bytes& w : link.written)
        EXPECT_TRUE(w == nmea_sentence("PMTK605") || (w[0] == 0xB5 && w.size() <= 10)) << hex(w);
}
