// The NTRIP client's pieces: addresses, credentials, answers, chunked
// transfer, and the position it sends upstream.
#include "ntrip/gga_sentence.h"
#include "ntrip/sourcetable.h"
#include "ntrip/ntrip_client.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

TEST(NtripSource, AddressesAsUsersWriteThem)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host = "";
        const char* port = "";
        const char* mount = "";
        const char* user = "";
        const char* password = "";
    } cases[] = {
        {"ntrip://caster.example:2101/MNT", true, "caster.example", "2101", "MNT", "", ""},
        {"ntrip://rtk2go.com/BASE1", true, "rtk2go.com", "2101", "BASE1", "", ""},
        {"ntrip://me%40mail:p@ss:w@host:2102/M", true, "host", "2102", "M", "me%40mail", "p@ss:w"},
        {"ntrip://user@host/M", true, "host", "2101", "M", "user", ""},
        {"ntrip://[::1]:2101/M", true, "::1", "2101", "M", "", ""},
        {"ntrip://host:2101", true, "host", "2101", "", "", ""},
        {"http://host/M", false},
        {"ntrip://:2101/M", false},
        {"ntrip://host:99999/M", false},
        {"ntrip://host:21x/M", false},
        {"ntrip://host/M M", false},
        {"ntrip://[::1/M", false},
    };
    for (const Case& c : cases) {
        Ntrip_Source s;
        std::string why;
        ASSERT_EQ(parse_ntrip_url(c.text, &s, &why), c.ok) << c.text << ": " << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(s.host, c.host) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
        EXPECT_EQ(s.mount, c.mount) << c.text;
        EXPECT_EQ(s.user, c.user) << c.text;
        EXPECT_EQ(s.password, c.password) << c.text;
        EXPECT_EQ(s.shown().find(c.password[0] != '\0' ? c.password : "\x01"), std::string::npos) << c.text;
    }
}

TEST(NtripSource, PasswordsLeaveTheCommandLineAndBasicAuthentication)
{
    char a0[] = "nqx-vdd", a1[] = "--ntrip", a2[] = "ntrip://rover:s3cr@t@host:2101/VRS", a3[] = "ntrip://u@h/M";
    char* argv[] = {a0, a1, a2, a3};
    hide_ntrip_passwords(4, argv);
    EXPECT_STREQ(a2, "ntrip://rover:******@host:2101/VRS");
    EXPECT_STREQ(a3, "ntrip://u@h/M");
    // RFC 7617's example.
    EXPECT_EQ(base64("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(base64("a"), "YQ==");
    EXPECT_EQ(base64("ab"), "YWI=");
    EXPECT_EQ(base64(""), "");
}

TEST(NtripAnswer, EachCasterAnswerIsToldApart)
{
    struct Case {
        const char* head;
        Ntrip_Answer::Kind kind;
        bool chunked;
    } cases[] = {
        {"ICY 200 OK\r\n", Ntrip_Answer::STREAM, false},
        {"HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n",
         Ntrip_Answer::STREAM, true},
        {"HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\n", Ntrip_Answer::SOURCETABLE, false},
        {"SOURCETABLE 200 OK\r\n", Ntrip_Answer::SOURCETABLE, false},
        {"HTTP/1.0 401 Unauthorized\r\n", Ntrip_Answer::UNAUTHORIZED, false},
        {"HTTP/1.1 404 Not Found\r\n\r\n", Ntrip_Answer::NOT_FOUND, false},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n", Ntrip_Answer::WEB_PAGE, false},
        {"HTTP/1.1 503 Service Unavailable\r\n\r\n", Ntrip_Answer::REFUSED, false},
        {"\x01\x02garbage\r\n\r\n", Ntrip_Answer::GARBAGE, false},
        {"", Ntrip_Answer::GARBAGE, false},
    };
    for (const Case& c : cases) {
        Ntrip_Answer a = classify_answer(c.head);
        EXPECT_EQ(a.kind, c.kind) << c.head;
        EXPECT_EQ(a.chunked, c.chunked) << c.head;
        for (char ch : a.status)
            EXPECT_TRUE(ch >= ' ' && ch < 0x7F) << c.head;
        EXPECT_NE(a.explained("X").find("X: "), std::string::npos);
    }
}

TEST(ChunkedDecoder, ChunksInAnyPiecesAndMalformedStreams)
{
    const std::string body = std::string("4\r\n\xD3\x00\x13\n\r\n", 9) + "a;ext=1\r\n0123456789\r\n" +
                             "0\r\nTrailer: x\r\n\r\n";
    for (size_t piece : {size_t{1}, size_t{3}, body.size()}) {
        Chunked_Decoder d;
        std::string out;
        for (size_t at = 0; at < body.size(); at += piece)
            ASSERT_TRUE(d.feed(body.data() + at, std::min(piece, body.size() - at), &out)) << piece;
        EXPECT_EQ(out, std::string("\xD3\x00\x13\n0123456789", 14)) << piece;
        EXPECT_TRUE(d.ended()) << piece;
    }
    for (const char* bad : {"x\r\n", "4\r\nabcdX", "4\n", "ffffffffffffffff0\r\n"}) {
        Chunked_Decoder d;
        std::string out;
        EXPECT_FALSE(d.feed(bad, std::strlen(bad), &out)) << bad;
    }
}

// A source table as casters write it, and as a hostile one might: only STR
// lines become mount points, each field printable and bounded; a line of
// megabytes is no STR line.
TEST(Sourcetable, MountPointsPrintableAndBoundedWhateverTheCasterSent)
{
    std::string table =
        "SOURCETABLE 200 OK\r\n"
        "CAS;caster.example;2101;Example;Example Org;0;DEU;50.09;8.66;0.0.0.0;0;http://example\r\n"
        "NET;EXAMPLE;Example Org;B;N;http://example;none;info@example;none\r\n"
        "STR;MUNICH0;Munich;RTCM 3.3;1005(10),1077(1);2;GPS+GLO+GAL+BDS;EXAMPLE;DEU;48.15;11.58;1;0;sNTRIP;none;B;N;"
        "5000;\r\n"
        "STR;\x1b[2Jowned\x07;x;" + std::string(100, 'R') + ";;2;GPS;EX;\x9b" "31m;1.0;2.0;0;0;g;n;N;N;1;\n"
        "STR;SHORT;only;a;few;fields\r\n"
        "STR;" + std::string(5 << 20, 'A') + ";Z;RTCM;;2;GPS;EX;DEU;1;2;0;0;g;n;N;N;1;\n"
        "ENDSOURCETABLE\r\n";
    std::vector<Mount_Point> m = mount_points(table);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].name, "MUNICH0");
    EXPECT_EQ(m[0].format, "RTCM 3.3");
    EXPECT_EQ(m[0].systems, "GPS+GLO+GAL+BDS");
    EXPECT_EQ(m[0].country, "DEU");
    EXPECT_EQ(m[0].latitude, "48.15");
    EXPECT_EQ(m[0].longitude, "11.58");
    EXPECT_TRUE(m[0].needs_position);
    EXPECT_TRUE(m[0].needs_credentials);
    EXPECT_EQ(m[1].name, "?[2Jowned?");
    EXPECT_EQ(m[1].format.size(), SOURCETABLE_FIELD_MAX);
    EXPECT_EQ(m[1].country, "?31m");
    EXPECT_FALSE(m[1].needs_position);
    EXPECT_FALSE(m[1].needs_credentials);
    for (const Mount_Point& p : m)
        for (const std::string* f : {&p.name, &p.format, &p.systems, &p.country, &p.latitude, &p.longitude})
            for (char c : *f)
                EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << int(c);
}

TEST(GgaSentence, TheFixAsACasterReadsIt)
{
    GPS_Full_Fix f{};
    f.known = GPS_FULL_FIX_HAS_TIME | GPS_FULL_FIX_HAS_POSITION | GPS_FULL_FIX_HAS_ALTITUDE | GPS_FULL_FIX_HAS_GEOID |
              GPS_FULL_FIX_HAS_HDOP | GPS_FULL_FIX_HAS_SATS_USED;
    f.time_ms = 1554905467000 + 250;  // 2019-04-10 14:11:07.25
    f.latitude = 39.794205833;
    f.longitude = -105.153336167;
    f.altitude_msl = 1710.3;
    f.geoid_separation = -21.5;
    f.hdop = 0.69f;
    f.satellites_used = 12;
    f.mode = GPS_MODE_3D;
    f.gga_quality = 5;
    std::string gga = gga_sentence(f);
    EXPECT_EQ(gga.substr(0, 67), "$GPGGA,141107.25,3947.6523500,N,10509.2001700,W,5,12,0.7,1710.300,M");
    ASSERT_GE(gga.size(), 5u);
    EXPECT_EQ(gga.substr(gga.size() - 2), "\r\n");
    unsigned sum = 0;
    size_t star = gga.find('*');
    for (size_t i = 1; i < star; ++i)
        sum ^= static_cast<unsigned char>(gga[i]);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum);
    EXPECT_EQ(gga.substr(star + 1, 2), digits);
    f.mode = GPS_MODE_NO_FIX;
    EXPECT_EQ(gga_sentence(f), "") << "no position, nothing to send";
    f.mode = GPS_MODE_2D;
    f.latitude = -0.5;
    f.longitude = 179.9999999999;
    EXPECT_NE(gga_sentence(f).find(",0030.0000000,S,18000.0000000,E,"), std::string::npos) << gga_sentence(f);
}

namespace {

// A caster on a port of the loopback that answers as NTRIP 2.0 and then
// sends what body() gives, a piece every few milliseconds, until stopped.
class Endless_Caster {
public:
    explicit Endless_Caster(std::string (*body)()) : body_(body)
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd_, 4) != 0 ||
            getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Endless_Caster()
    {
        stop_ = true;
        shutdown(listen_fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        close(listen_fd_);
    }
    int port() const { return port_; }

private:
    void serve()
    {
        while (!stop_) {
            int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd < 0)
                return;
            char request[2048];
            if (recv(fd, request, sizeof request, 0) > 0) {
                const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n";
                send(fd, head.data(), head.size(), MSG_NOSIGNAL);
                while (!stop_) {
                    std::string piece = body_();
                    if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            close(fd);
        }
    }
    std::string (*body_)();
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// A stream kept busy with bytes that never make a correction frame (endless
// chunk extensions) is silence: the client connects again, and says why.
TEST(NtripClient, BytesThatMakeNoFrameAreSilence)
{
    Endless_Caster caster([] { return std::string("5;ext=aaaaaaaa"); });
    ASSERT_GT(caster.port(), 0);
    Ntrip_Client::Settings settings;
    std::string why;
    ASSERT_TRUE(parse_ntrip_url("ntrip://127.0.0.1:" + std::to_string(caster.port()) + "/M", &settings.source, &why))
        << why;
    settings.gga_interval = std::chrono::seconds(0);
    settings.silence = std::chrono::milliseconds(300);
    settings.first_retry = std::chrono::milliseconds(10);
    std::mutex lock;
    std::condition_variable said;
    std::vector<std::string> log;
    std::atomic<uint64_t> pieces{0};
    Ntrip_Client client(
        settings, [&](const uint8_t*, size_t) { return ++pieces, false; }, [] { return std::string(); },
        [&](const std::string& line) {
            std::lock_guard<std::mutex> hold(lock);
            log.push_back(line);
            said.notify_all();
        });
    ASSERT_TRUE(client.start());
    std::unique_lock<std::mutex> hold(lock);
    bool silence_told = said.wait_for(hold, std::chrono::seconds(30), [&] {
        for (const std::string& l : log)
            if (l.find("no correction frame for") != std::string::npos)
                return true;
        return false;
    });
    hold.unlock();
    client.stop();
    EXPECT_TRUE(silence_told);
    EXPECT_EQ(pieces.load(), 0u) << "no chunk data ever came";
}

