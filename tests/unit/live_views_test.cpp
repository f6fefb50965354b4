// The live views apart from their listeners: the board's windows and queue,
// the metrics' text, the broker's address and the state published.
#include "live_board.h"
#include "metrics_text.h"
#include "mqtt_publisher.h"

#include "gpsd_objects.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

namespace {

using namespace std::chrono_literals;

GPS_Full_Fix fix_at(int64_t second, uint16_t used)
{
    GPS_Full_Fix f{};
    f.size = sizeof f;
    f.version = GPS_FULL_FIX_VERSION;
    f.known = GPS_FULL_FIX_HAS_TIME | GPS_FULL_FIX_HAS_DATE | GPS_FULL_FIX_HAS_POSITION;
    f.time_ms = 1735689600000LL + second * 1000;
    f.mode = GPS_MODE_3D;
    f.status = GPS_STATUS_GPS;
    f.latitude = 52.0;
    f.longitude = 4.0;
    f.satellites_used = used;
    return f;
}

nlohmann::json page_of(live::Board& board, uint64_t* version)
{
    std::shared_ptr<const std::string> page = board.page(0, *version, 10s, version);
    return page ? nlohmann::json::parse(*page) : nlohmann::json();
}

TEST(LiveBoard, ThePageShowsTheLatestHalfToWholeWindowAndNoMore)
{
    live::Board::Settings settings;
    settings.window_epochs = 10;
    settings.interval = 1ms;
    live::Board board(settings);
    Report_Sink& sink = board.add_device("/dev/ttyACM0", false, [] { return live::Device_Status{}; });
    board.start();
    uint64_t version = 0;
    for (int n = 1; n <= 35; ++n) {
        sink.epoch(fix_at(n, 7), nullptr);
        // Each epoch waited for: the page of the cycle that took it.
        nlohmann::json data;
        do {
            data = page_of(board, &version);
            ASSERT_FALSE(data.is_null()) << "epoch " << n << " never made a page";
        } while (data["summary"]["end"] != nlohmann::json(gpsd::iso_time_ms(fix_at(n, 7).time_ms, GPS_FULL_FIX_HAS_DATE)));
        int shown = data["summary"]["epochs"];
        if (n <= 10)
            EXPECT_EQ(shown, n) << "the first window holds every epoch so far";
        else
            EXPECT_TRUE(shown >= 5 && shown <= 10) << "epoch " << n << ": " << shown << " shown";
    }
    std::vector<live::Device_State> states = board.states();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].epochs, 35u) << "the state counts every epoch, whatever the windows hold";
    EXPECT_EQ(states[0].used, 7u);
    EXPECT_EQ(states[0].fix, report::Fix_Class::fix_3d);
    EXPECT_TRUE(std::isnan(states[0].hdop)) << "no HDOP given: none";
    board.stop();
}

TEST(LiveBoard, RecordsBeyondTheQueueAreDroppedAndCountedNeverWaitedFor)
{
    live::Board::Settings settings;
    settings.queue_limit = 4;
    settings.interval = 1ms;
    live::Board board(settings);
    Report_Sink& sink = board.add_device("a", false, nullptr);
    // Not started: nothing takes them.
    for (int n = 0; n < 10; ++n)
        sink.epoch(fix_at(n, 5), nullptr);
    board.start();
    uint64_t version = 0;
    nlohmann::json data = page_of(board, &version);
    ASSERT_FALSE(data.is_null());
    EXPECT_EQ(data["summary"]["epochs"], 4);
    EXPECT_EQ(board.states()[0].records_dropped, 6u);
    board.stop();
}

TEST(LiveBoard, AWindowsCountsAreWhatTheDriverCountedSinceItBegan)
{
    report::Driver_Counts then{}, now{};
    then.sentences.refused_checksum = 3;
    then.sentences.name_count = 2;
    std::strcpy(then.sentences.names[0].name, "GPGGA");
    then.sentences.names[0].count = 10;
    std::strcpy(then.sentences.names[1].name, "GPRMC");
    then.sentences.names[1].count = 9;
    now = then;
    now.sentences.refused_checksum = 5;
    // A name taken since, and the old ones in other places.
    now.sentences.name_count = 3;
    std::strcpy(now.sentences.names[0].name, "GPRMC");
    now.sentences.names[0].count = 19;
    std::strcpy(now.sentences.names[1].name, "GPGGA");
    now.sentences.names[1].count = 20;
    std::strcpy(now.sentences.names[2].name, "GPGSV");
    now.sentences.names[2].count = 4;
    report::Driver_Counts d = live::counts_since(now, then);
    EXPECT_EQ(d.sentences.refused_checksum, 2u);
    EXPECT_EQ(d.sentences.names[0].count, 10u);
    EXPECT_EQ(d.sentences.names[1].count, 10u);
    EXPECT_EQ(d.sentences.names[2].count, 4u);
}

TEST(LiveMetrics, EachFigureASampleOfItsDeviceAndNoneForWhatWasNotGiven)
{
    live::Device_State s;
    s.name = "/dev/gps \"0\"\\x\n";
    s.present = true;
    s.epochs = 12;
    s.mode = 3;
    s.fix = report::Fix_Class::rtk_fixed;
    s.used = 9;
    s.seen = 14;
    s.hdop = 0.8;
    s.integrity = GPS_INTEGRITY_JAMMED;
    std::string text = live::metrics_text({s}, live::Service_Counts{3, 2});
    const std::string device = "{device=\"/dev/gps \\\"0\\\"\\\\x\\n\"";
    for (const std::string& line :
         {"nqx_vdd_epochs_total" + device + "} 12", "nqx_vdd_satellites_used" + device + "} 9",
          "nqx_vdd_hdop" + device + "} 0.8", "nqx_vdd_fix_class" + device + ",class=\"RTK fixed\"} 1",
          "nqx_vdd_fix_class" + device + ",class=\"3D\"} 0", "nqx_vdd_integrity_level" + device + ",level=\"jammed\"} 1",
          std::string("nqx_vdd_clients 3"), std::string("nqx_vdd_page_viewers 2"),
          std::string("# TYPE nqx_vdd_epochs_total counter")})
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    for (const char* absent : {"nqx_vdd_pdop{", "nqx_vdd_correction_age_seconds{", "nqx_vdd_time_offset_seconds{",
                               "nqx_vdd_latitude_degrees{", "nqx_vdd_cn0_mean_dbhz{"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << " was not given";
    // A device that sent nothing yet says no fix mode, no satellites.
    live::Device_State quiet;
    quiet.name = "b";
    std::string none = live::metrics_text({quiet}, {});
    EXPECT_EQ(none.find("nqx_vdd_satellites_used{"), std::string::npos);
    EXPECT_EQ(none.find("nqx_vdd_fix_mode{"), std::string::npos);
    EXPECT_NE(none.find("nqx_vdd_device_present{device=\"b\"} 0\n"), std::string::npos);
}

TEST(LiveMqtt, BrokerAddresses)
{
    struct Case {
        const char* url;
        bool taken;
        const char* host;
        int port;
        const char* user;
        const char* prefix;
        bool tls;
    };
    const Case cases[] = {
        {"mqtt://broker", true, "broker", 1883, "", "nqx-vdd", false},
        {"mqtt://broker:1884/fleet/north", true, "broker", 1884, "", "fleet/north", false},
        {"mqtts://ha@broker.lan/", true, "broker.lan", 8883, "ha", "nqx-vdd", true},
        {"mqtt://[::1]:1999", true, "::1", 1999, "", "nqx-vdd", false},
        {"mqtt://[fe80::1]", true, "fe80::1", 1883, "", "nqx-vdd", false},
        {"mqtt://ha:secret@broker", false, "", 0, "", "", false},  // a password for every ps to read
        {"mqtt://broker/fleet/+", false, "", 0, "", "", false},      // a wildcard makes it a filter
        {"mqtt://broker:0", false, "", 0, "", "", false},
        {"mqtt://broker:65536", false, "", 0, "", "", false},
        {"mqtt://broker:x", false, "", 0, "", "", false},
        {"mqtt://:1883", false, "", 0, "", "", false},
        {"http://broker", false, "", 0, "", "", false},
    };
    for (const Case& c : cases) {
        live::Mqtt_Settings s;
        std::string why;
        bool taken = live::parse_mqtt_url(c.url, &s, &why);
        EXPECT_EQ(taken, c.taken) << c.url << ": " << why;
        if (!taken || !c.taken) {
            EXPECT_FALSE(why.empty()) << c.url;
            continue;
        }
        EXPECT_EQ(s.host, c.host) << c.url;
        EXPECT_EQ(s.port, c.port) << c.url;
        EXPECT_EQ(s.user, c.user) << c.url;
        EXPECT_EQ(s.prefix, c.prefix) << c.url;
        EXPECT_EQ(s.tls, c.tls) << c.url;
    }
    EXPECT_EQ(live::topic_level("/dev/serial/by-id/usb-u-blox_GNSS+receiver-if00"),
              "dev_serial_by-id_usb-u-blox_GNSS_receiver-if00");
}

TEST(LiveMqtt, AStateSaysNullForWhatTheReceiverDidNotGive)
{
    live::Device_State s;
    s.name = "/dev/ttyACM0";
    s.epochs = 3;
    s.fix = report::Fix_Class::dgps;
    s.used = 8;
    s.latitude = 52.5;
    s.longitude = 13.25;
    s.error_horizontal = 1.5;
    s.integrity = GPS_INTEGRITY_OK;
    nlohmann::json j = nlohmann::json::parse(live::Mqtt_Publisher::state_json(s));
    EXPECT_EQ(j["fix"], "DGPS");
    EXPECT_EQ(j["used"], 8);
    EXPECT_EQ(j["latitude"], 52.5);
    EXPECT_EQ(j["gps_accuracy"], 1.5) << "Home Assistant's tracker reads its accuracy by this name";
    EXPECT_EQ(j["integrity"], "ok");
    EXPECT_TRUE(j["hdop"].is_null());
    EXPECT_TRUE(j["time_offset"].is_null());
    EXPECT_TRUE(j["time"].is_null());
}

}  // namespace
