// The standard profile's full reading through the loaded module: full fixes,
// the whole sky by epoch, the sentences as received, their sizes and counters.
#include "module_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test_support::sentence;

namespace {

const char* STANDARD = "USE_LOGFILE_PLAYING=1\nSTANDARD_NMEA=1\nTIME_ZONE_MINUTES=0\n";

// n epochs of a 20 Hz receiver, 50 ms apart from 12:00:00.000.
std::string twenty_hertz(int n)
{
    std::string log;
    for (int k = 0; k < n; ++k) {
        int ms = k * 50;
        char time[32];
        std::snprintf(time, sizeof time, "1200%02d.%03d", ms / 1000, ms % 1000);
        log += sentence(std::string("GNRMC,") + time + ",A,4807.038,N,01131.000,E,1.0,45.0,010125,,,A") + "\r\n";
        log += sentence(std::string("GNGGA,") + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\r\n";
        log += sentence("GPGSV,1,1,04,01,40,083,46,02,17,308,41,03,07,344,39,04,75,120,44,1") + "\r\n";
        log += sentence("GNGSA,A,3,01,02,03,04,,,,,,,,,1.5,0.9,1.2,1") + "\r\n";
    }
    return log;
}

// Waits until the player has published n full fixes.
bool wait_published(const Module_Exports& m, uint64_t n)
{
    for (int i = 0; i < 2000; ++i) {
        NQX_VDD_Full_Counters c{};
        m.GPS_Ioctl(0, GPS_IOCTL_GET_FULL_COUNTERS, nullptr, 0, &c, sizeof c);
        if (c.full_fixes_published >= n)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

}  // namespace

TEST(FullReading, AReaderAwayForFiveSecondsAtTwentyHertzLosesNothing)
{
    test_support::Temp_Dir dir;
    dir.write("fast.nmea", twenty_hertz(100));
    Loaded_Module m(dir.path(), STANDARD);
    ASSERT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    // Nobody reads while 5 s of epochs are played.
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("fast.nmea").c_str(), 0, 0), 0);
    ASSERT_TRUE(wait_published(*m, 100));
    std::vector<GPS_Full_Fix> fixes;
    for (int k = 0; k < 100; ++k) {
        GPS_Full_Fix f{};
        int32_t count = 0;
        ASSERT_EQ(m->GPS_Read(0, GPS_READ_FULL_FIX, &f, sizeof f, &count), 0) << k;
        EXPECT_EQ(count, static_cast<int32_t>(sizeof f));
        EXPECT_EQ(f.version, GPS_FULL_FIX_VERSION);
        fixes.push_back(f);
    }
    for (size_t k = 0; k < fixes.size(); ++k) {
        EXPECT_EQ(fixes[k].time_ms % 86400000, 12 * 3600000 + static_cast<int64_t>(k) * 50) << k;
        // Its own epoch's sky, asked for by its time.
        int64_t when = fixes[k].time_ms;
        GPS_Sky sky{};
        ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_SKY, &when, sizeof when, &sky, sizeof sky), 0) << k;
        EXPECT_EQ(sky.time_ms, when);
        EXPECT_EQ(sky.count, 4);
        EXPECT_EQ(sky.used, 4);
    }
    NQX_VDD_Full_Counters c{};
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_FULL_COUNTERS, nullptr, 0, &c, sizeof c), 0);
    EXPECT_EQ(c.full_fixes_published, 100u);
    EXPECT_EQ(c.full_fixes_overwritten, 0u);
    EXPECT_EQ(c.skies_published, 100u);
    // The 40-byte records follow the same epochs in a ring of their own.
    GPS_Fix_Record r{};
    ASSERT_EQ(m->GPS_Read(0, GPS_READ_FIX_RECORD, &r, sizeof r, nullptr), 0);
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.unload());
}

namespace {

// What a listener was handed: each epoch's time, and its sky's time and
// count (-1 when it came without one).
struct Handed_Over {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::array<int64_t, 3>> epochs;

    static void take(void* context, const GPS_Full_Fix* fix, const GPS_Sky* sky)
    {
        auto* self = static_cast<Handed_Over*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->epochs.push_back({fix->time_ms, sky != nullptr ? sky->time_ms : -1, sky != nullptr ? sky->count : -1});
        self->arrived.notify_all();
    }
    bool wait_for(size_t n)
    {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, 20s, [&] { return epochs.size() >= n; });
    }
};

}  // namespace

TEST(FullReading, AListenerTakesEachEpochWithItsSkyInPlaceOfTheQueue)
{
    // 100 epochs at 20 Hz; the odd ones bring no GSV, so no sky of their own.
    std::string log;
    std::istringstream lines(twenty_hertz(100));
    int epoch = -1;
    for (std::string line; std::getline(lines, line);) {
        epoch += line.compare(3, 3, "RMC") == 0;
        if (line.compare(3, 3, "GSV") != 0 || epoch % 2 == 0)
            log += line + "\n";
    }
    test_support::Temp_Dir dir;
    dir.write("fast.nmea", log);
    Loaded_Module m(dir.path(), STANDARD);
    Handed_Over listened;
    NQX_VDD_Epoch_Listener listener{&Handed_Over::take, &listened};
    NQX_VDD_Epoch_Listener no_call{nullptr, &listened};
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_EPOCH_LISTENER, &no_call, sizeof no_call, nullptr, 0), -1);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_EPOCH_LISTENER, &listener, sizeof listener - 1, nullptr, 0), -1);
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_EPOCH_LISTENER, &listener, sizeof listener, nullptr, 0), 0);

    ASSERT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("fast.nmea").c_str(), 0, 0), 0);
    ASSERT_TRUE(listened.wait_for(100));
    EXPECT_EQ(m->Stop_Work(), 0);
    {
        std::lock_guard<std::mutex> hold(listened.lock);
        ASSERT_EQ(listened.epochs.size(), 100u);
        for (size_t k = 0; k < 100; ++k) {
            const auto& [time_ms, sky_time_ms, sky_count] = listened.epochs[k];
            EXPECT_EQ(time_ms % 86400000, 12 * 3600000 + static_cast<int64_t>(k) * 50) << k;
            EXPECT_EQ(sky_time_ms, k % 2 == 0 ? time_ms : -1) << k;
            EXPECT_EQ(sky_count, k % 2 == 0 ? 4 : -1) << k;
        }
    }
    GPS_Full_Fix f{};
    EXPECT_EQ(m->GPS_Read(0, GPS_READ_FULL_FIX, &f, sizeof f, nullptr), -1) << "nothing went to the queue";

    // Removed, the queue has the epochs again and the listener hears no more.
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_EPOCH_LISTENER, nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(m->Start_Work(), 0);
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("fast.nmea").c_str(), 0, 0), 0);
    ASSERT_EQ(m->GPS_Read(0, GPS_READ_FULL_FIX, &f, sizeof f, nullptr), 0);
    EXPECT_EQ(f.time_ms % 86400000, 12 * 3600000);
    EXPECT_EQ(m->Stop_Work(), 0);
    {
        std::lock_guard<std::mutex> hold(listened.lock);
        EXPECT_EQ(listened.epochs.size(), 100u);
    }
    EXPECT_TRUE(m.unload());
}

// Each epoch's integrity state, asked for by its time, under the rules the
// caller set: a receiver at 0.5 m/s on a platform allowed 0.1 is beyond it.
TEST(FullReading, EachEpochsIntegrityByItsTimeUnderTheCallersRules)
{
    test_support::Temp_Dir dir;
    dir.write("log.nmea", twenty_hertz(40));
    Loaded_Module m(dir.path(), STANDARD);
    NQX_VDD_Integrity_Rules bad[] = {{-1, 0, 0, 0, 0, 0}, {0, NAN, 0, 0, 0, 0}, {0, 0, 0, -5, 0, 0}, {0, 0, 0, 0, 256, 0}};
    for (NQX_VDD_Integrity_Rules& r : bad)
        EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_INTEGRITY_RULES, &r, sizeof r, nullptr, 0), -1);
    NQX_VDD_Integrity_Rules slow{0.1, 0, 0, 0, 0, 0};
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_INTEGRITY_RULES, &slow, sizeof slow - 1, nullptr, 0), -1) << "short";
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_INTEGRITY_RULES, &slow, sizeof slow, nullptr, 0), 0);
    ASSERT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    GPS_Integrity state{};
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_INTEGRITY, nullptr, 0, &state, sizeof state), -1) << "before any epoch";
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("log.nmea").c_str(), 0, 0), 0);
    ASSERT_TRUE(wait_published(*m, 40));
    for (int k = 0; k < 40; ++k) {
        GPS_Full_Fix f{};
        ASSERT_EQ(m->GPS_Read(0, GPS_READ_FULL_FIX, &f, sizeof f, nullptr), 0) << k;
        int64_t when = f.time_ms;
        ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_INTEGRITY, &when, sizeof when, &state, sizeof state), 0) << k;
        EXPECT_EQ(state.version, GPS_INTEGRITY_VERSION);
        EXPECT_EQ(state.size, sizeof state);
        EXPECT_EQ(state.time_ms, when);
        EXPECT_EQ(state.known & (GPS_INTEGRITY_HAS_TIME | GPS_INTEGRITY_HAS_DATE),
                  GPS_INTEGRITY_HAS_TIME | GPS_INTEGRITY_HAS_DATE);
        EXPECT_EQ(state.signs, GPS_INTEGRITY_RULE_MOTION) << k;
        EXPECT_EQ(state.level, GPS_INTEGRITY_DEGRADED) << k;
        EXPECT_EQ(state.satellites_heard, 4) << k;
        EXPECT_NEAR(state.cn0_mean, (46 + 41 + 39 + 44) / 4.0, 0.01);
    }
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_INTEGRITY, nullptr, 0, &state, 0), 0) << "the last, size not given";
    EXPECT_EQ(state.level_epochs, 40u);
    // Too small, a short time, a time no epoch had: refused, nothing written.
    int64_t never = 1;
    struct Case {
        const char* what;
        void* input;
        int32_t input_length, output_length;
    } cases[] = {
        {"into 63", nullptr, 0, 63}, {"a 4-byte time", &never, 4, sizeof state}, {"no such epoch", &never, 8, sizeof state}};
    for (const Case& c : cases) {
        std::vector<unsigned char> buffer(sizeof state, 0xAA);
        EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_INTEGRITY, c.input, c.input_length, buffer.data(), c.output_length), -1)
            << c.what;
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAA), static_cast<long>(sizeof state)) << c.what;
    }
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.unload());
}

// The player says how far its file is and when it was played to its end, by
// which time every epoch of it has been handed out; a loop never ends.
TEST(FullReading, ThePlayerTellsItsProgressAndItsEnd)
{
    test_support::Temp_Dir dir;
    std::string log = twenty_hertz(10);
    dir.write("log.nmea", log);
    Loaded_Module m(dir.path(), STANDARD);
    ASSERT_EQ(m->Start_Work(), 0);
    NQX_VDD_Playing_State s{};
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_PLAYING_STATE, nullptr, 0, &s, sizeof s), 0);
    EXPECT_EQ(s.plays_started, 0u);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_PLAYING_STATE, nullptr, 0, &s, 31), -1) << "too small";
    auto state = [&] {
        NQX_VDD_Playing_State now{};
        EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_PLAYING_STATE, nullptr, 0, &now, sizeof now), 0);
        return now;
    };
    auto wait_for = [&](auto condition) {
        for (int i = 0; i < 20000 && !condition(state()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition(state());
    };
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("log.nmea").c_str(), 0, 0), 0);
    ASSERT_TRUE(wait_for([](const NQX_VDD_Playing_State& p) { return p.plays_ended == 1; }));
    s = state();
    EXPECT_EQ(s.plays_started, 1u);
    EXPECT_EQ(s.state, NQX_VDD_PLAYING_IDLE);
    EXPECT_EQ(s.bytes_total, log.size());
    EXPECT_EQ(s.bytes_played, log.size());
    NQX_VDD_Full_Counters c{};
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_FULL_COUNTERS, nullptr, 0, &c, sizeof c), 0);
    EXPECT_EQ(c.full_fixes_published, 10u) << "the last epoch is out before the end is told";
    // Looped and paused: playing, never ended.
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("log.nmea").c_str(), 5, 1), 0);
    ASSERT_TRUE(wait_for([](const NQX_VDD_Playing_State& p) { return p.plays_started == 2 && p.state == NQX_VDD_PLAYING; }));
    ASSERT_EQ(m->Pause_Playing_LogFile(), 0);
    ASSERT_TRUE(wait_for([](const NQX_VDD_Playing_State& p) { return p.state == NQX_VDD_PLAYING_PAUSED; }));
    EXPECT_EQ(state().plays_ended, 1u);
    ASSERT_EQ(m->Stop_Playing_LogFile(), 0);
    EXPECT_EQ(state().plays_ended, 1u) << "a stop is no end";
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.unload());
}

TEST(FullReading, TheSentencesAsReceivedWhileTheTapIsOn)
{
    test_support::Temp_Dir dir;
    const std::string overlong = "$GPTXT," + std::string(300, 'x') + "*00";
    dir.write("log.nmea", sentence("GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\r\n" +
                              "not a sentence\r\n" + overlong + "\r\n" +
                              sentence("GPRMC,120000.00,A,4807.038,N,01131.000,E,1.0,45.0,010125,,,A") + "\n");
    Loaded_Module m(dir.path(), STANDARD);
    ASSERT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    GPS_Sentence line{};
    EXPECT_EQ(m->GPS_Read(0, GPS_READ_SENTENCE, &line, sizeof line, nullptr), -1) << "the tap is off: no wait";
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_SENTENCE_TAP, reinterpret_cast<void*>(1), 0, nullptr, 0), 0);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_SENTENCE_TAP, reinterpret_cast<void*>(2), 0, nullptr, 0), -1);
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("log.nmea").c_str(), 0, 0), 0);
    std::vector<GPS_Sentence> got;
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(m->GPS_Read(0, GPS_READ_SENTENCE, &line, sizeof line, nullptr), 0) << k;
        got.push_back(line);
    }
    EXPECT_STREQ(got[0].text, sentence("GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,").c_str())
        << "as received, before parsing splits it, without its line end";
    EXPECT_STREQ(got[1].text, "not a sentence");
    // A line longer than a record holds comes whole, in pieces.
    EXPECT_EQ(got[2].length, GPS_SENTENCE_TEXT_SIZE - 1);
    EXPECT_EQ(std::strlen(got[2].text), GPS_SENTENCE_TEXT_SIZE - 1);
    for (int k : {2, 3}) {
        EXPECT_EQ(got[k].truncated, 1u) << k;
        EXPECT_EQ(got[k].kind, GPS_SENTENCE_NMEA) << k;
        EXPECT_EQ(got[k].piece, k - 2) << k;
        EXPECT_EQ(got[k].more, 3 - k) << k;
    }
    EXPECT_EQ(std::string(got[2].text) + got[3].text, overlong);
    EXPECT_EQ(got[4].text[0], '$');
    EXPECT_EQ(got[4].truncated, 0u);
    // A buffer shorter than the record takes nothing.
    std::vector<unsigned char> small(sizeof(GPS_Sentence) - 1, 0xAA);
    EXPECT_EQ(m->GPS_Read(0, GPS_READ_SENTENCE, small.data(), static_cast<int32_t>(small.size()), nullptr), -1);
    EXPECT_EQ(std::count(small.begin(), small.end(), 0xAA), static_cast<long>(small.size()));
    NQX_VDD_Full_Counters c{};
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_FULL_COUNTERS, nullptr, 0, &c, sizeof c), 0);
    EXPECT_GE(c.sentences_tapped, 4u);
    EXPECT_EQ(c.sentences_overwritten, 0u);
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_SENTENCE_TAP, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.unload());
}

TEST(FullReading, SizesAndTheUnitProfile)
{
    test_support::Temp_Dir dir;
    dir.write("log.nmea", twenty_hertz(3));
    {
        Loaded_Module m(dir.path(), STANDARD);
        ASSERT_EQ(m->Start_Work(), 0);
        m->GPS_Open();
        ASSERT_EQ(m->Start_Playing_LogFile(dir.file("log.nmea").c_str(), 0, 0), 0);
        ASSERT_TRUE(wait_published(*m, 3));
        struct Case {
            const char* what;
            int32_t length;
            size_t real;
            std::function<int32_t(void*, int32_t)> call;
        } cases[] = {
            {"full fix into 151", 151, 151, [&](void* b, int32_t n) { return m->GPS_Read(0, GPS_READ_FULL_FIX, b, n, nullptr); }},
            {"full fix, negative", -1, sizeof(GPS_Full_Fix),
             [&](void* b, int32_t n) { return m->GPS_Read(0, GPS_READ_FULL_FIX, b, n, nullptr); }},
            {"sky into 100", 100, 100, [&](void* b, int32_t n) { return m->GPS_Ioctl(0, GPS_IOCTL_GET_SKY, nullptr, 0, b, n); }},
            {"sky of a 4-byte time", static_cast<int32_t>(sizeof(GPS_Sky)), sizeof(GPS_Sky),
             [&](void* b, int32_t n) {
                 int64_t when = 0;
                 return m->GPS_Ioctl(0, GPS_IOCTL_GET_SKY, &when, 4, b, n);
             }},
            {"counters into 63", 63, 63,
             [&](void* b, int32_t n) { return m->GPS_Ioctl(0, GPS_IOCTL_GET_FULL_COUNTERS, nullptr, 0, b, n); }},
        };
        for (const Case& c : cases) {
            std::vector<unsigned char> buffer(c.real, 0xAA);
            EXPECT_EQ(c.call(buffer.data(), c.length), -1) << c.what;
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAA), static_cast<long>(c.real)) << c.what;
        }
        // Version 1's bytes for a size not given or of version 1; nothing past them.
        for (int32_t given : {0, GPS_FULL_FIX_V1_SIZE}) {
            std::vector<unsigned char> buffer(sizeof(GPS_Full_Fix), 0xAA);
            int32_t count = 0;
            EXPECT_EQ(m->GPS_Read(0, GPS_READ_FULL_FIX, buffer.data(), given, &count), 0) << given;
            GPS_Full_Fix v1;
            std::memcpy(&v1, buffer.data(), sizeof v1);
            EXPECT_EQ(v1.version, 1) << given;
            EXPECT_EQ(v1.size, GPS_FULL_FIX_V1_SIZE) << given;
            EXPECT_EQ(count, GPS_FULL_FIX_V1_SIZE) << given;
            EXPECT_EQ(std::count(buffer.begin() + GPS_FULL_FIX_V1_SIZE, buffer.end(), 0xAA),
                      static_cast<long>(sizeof(GPS_Full_Fix) - GPS_FULL_FIX_V1_SIZE)) << given;
        }
        GPS_Sky sky{};
        EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_SKY, nullptr, 0, &sky, 0), 0);
        EXPECT_EQ(sky.count, 4);
        EXPECT_EQ(sky.version, GPS_SKY_VERSION) << "a size not given: the whole";
        // The sky likewise: a buffer of version 1's size (a caller of the old
        // header) gets version 1's bytes and nothing past them.
        for (int32_t given : {GPS_SKY_V1_SIZE, static_cast<int32_t>(sizeof(GPS_Sky)) - 1}) {
            std::vector<unsigned char> buffer(sizeof(GPS_Sky), 0xAA);
            EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_SKY, nullptr, 0, buffer.data(), given), 0) << given;
            GPS_Sky v1;
            std::memcpy(&v1, buffer.data(), sizeof v1);
            EXPECT_EQ(v1.version, 1) << given;
            EXPECT_EQ(v1.size, GPS_SKY_V1_SIZE) << given;
            EXPECT_EQ(v1.count, 4) << given;
            EXPECT_EQ(std::count(buffer.begin() + GPS_SKY_V1_SIZE, buffer.end(), 0xAA),
                      static_cast<long>(sizeof(GPS_Sky) - GPS_SKY_V1_SIZE)) << given;
        }
        GPS_Sky whole{};
        EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_SKY, nullptr, 0, &whole, sizeof whole), 0);
        EXPECT_EQ(whole.version, 2);
        EXPECT_EQ(whole.size, sizeof whole);
        EXPECT_EQ(std::memcmp(whole.satellites, sky.satellites, sizeof sky.satellites), 0);
        EXPECT_EQ(m->Stop_Work(), 0);
        GPS_Full_Fix f{};
        EXPECT_EQ(m->GPS_Read(0, GPS_READ_FULL_FIX, &f, sizeof f, nullptr), 0) << "held fixes are handed out";
        EXPECT_EQ(m->GPS_Read(0, GPS_READ_FULL_FIX, &f, sizeof f, nullptr), -1) << "then -1 at once";
        EXPECT_TRUE(m.unload());
    }
    Loaded_Module unit(dir.path(), "USE_LOGFILE_PLAYING=1\n");
    ASSERT_EQ(unit->Start_Work(), 0);
    GPS_Sky sky{};
    EXPECT_EQ(unit->GPS_Ioctl(0, GPS_IOCTL_GET_SKY, nullptr, 0, &sky, sizeof sky), -1) << "the unit's profile has none";
    EXPECT_EQ(unit->Stop_Work(), 0);
    EXPECT_TRUE(unit.unload());
}

namespace {

// The fixes a reader gets while the player runs, and what the driver counted.
struct Replay_Outcome {
    int read = 0;
    NQX_VDD_Full_Counters full{};
    NQX_VDD_Counters unit{};
};

// Plays the log as fast as the driver parses while the reader first stays
// away, then reads until nothing is left.
Replay_Outcome replay_with_late_reader(const std::string& folder, const std::string& log, uint64_t lines,
                                       const char* settings, bool waits)
{
    Replay_Outcome out;
    Loaded_Module m(folder, settings);
    EXPECT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    bool full = std::strstr(settings, "STANDARD_NMEA=1") != nullptr;
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_REPLAY_WAITS, reinterpret_cast<void*>(waits ? 1 : 0), 0, nullptr, 0), 0);
    EXPECT_EQ(m->Start_Playing_LogFile(log.c_str(), 0, 0), 0);
    auto give_up = std::chrono::steady_clock::now() + 60s;
    // Held back, the player cannot finish before the reader comes: the reader
    // stays away a while. Free, it stays away until the whole file is parsed.
    if (waits) {
        std::this_thread::sleep_for(300ms);
    } else {
        NQX_VDD_Counters c{};
        while (c.sentences_parsed + c.lines_rejected < lines && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(5ms);
            m->GPS_Ioctl(0, GPS_IOCTL_GET_COUNTERS, nullptr, 0, &c, sizeof c);
        }
    }
    for (;;) {
        // Done when the whole file was parsed and nothing published is left.
        m->GPS_Ioctl(0, GPS_IOCTL_GET_FULL_COUNTERS, nullptr, 0, &out.full, sizeof out.full);
        m->GPS_Ioctl(0, GPS_IOCTL_GET_COUNTERS, nullptr, 0, &out.unit, sizeof out.unit);
        uint64_t published = full ? out.full.full_fixes_published : out.unit.fixes_published;
        uint64_t lost = full ? out.full.full_fixes_overwritten : out.unit.fixes_overwritten;
        if (published - lost == static_cast<uint64_t>(out.read)) {
            // Nothing held: done once the whole file was parsed.
            if (out.unit.sentences_parsed + out.unit.lines_rejected >= lines || std::chrono::steady_clock::now() > give_up)
                break;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        GPS_Full_Fix f;
        GPS_Fix_Record r;
        bool got = full ? m->GPS_Read(0, GPS_READ_FULL_FIX, &f, sizeof f, nullptr) == 0
                        : m->GPS_Read(0, GPS_READ_FIX_RECORD, &r, sizeof r, nullptr) == 0;
        EXPECT_TRUE(got);
        if (!got)
            break;
        ++out.read;
    }
    m->GPS_Ioctl(0, GPS_IOCTL_GET_FULL_COUNTERS, nullptr, 0, &out.full, sizeof out.full);
    m->GPS_Ioctl(0, GPS_IOCTL_GET_COUNTERS, nullptr, 0, &out.unit, sizeof out.unit);
    m->Stop_Work();
    EXPECT_TRUE(m.unload());
    return out;
}

}  // namespace

TEST(ReplayWaits, AReplayHeldBackForItsReaderLosesNoFixInEitherProfile)
{
    test_support::Temp_Dir dir;
    std::string log;
    // 400 epochs a unit's receiver reads too: GPGGA, GPGSA, GPRMC each second.
    for (int k = 0; k < 400; ++k) {
        char time[16];
        std::snprintf(time, sizeof time, "%02d%02d%02d.00", 10 + k / 3600, k / 60 % 60, k % 60);
        log += sentence(std::string("GPGGA,") + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\r\n";
        log += sentence("GPGSA,A,3,01,02,03,04,,,,,,,,,1.5,0.9,1.2") + "\r\n";
        log += sentence(std::string("GPRMC,") + time + ",A,4807.038,N,01131.000,E,1.0,45.0,010125,,,A") + "\r\n";
        log += sentence("GPGSV,1,1,04,01,40,083,46,02,17,308,41,03,07,344,39,04,75,120,44") + "\r\n";
    }
    dir.write("log.nmea", log);
    const char* UNIT = "USE_LOGFILE_PLAYING=1\n";
    for (const char* settings : {STANDARD, UNIT}) {
        SCOPED_TRACE(settings);
        bool full = settings == STANDARD;
        Replay_Outcome held = replay_with_late_reader(dir.path(), dir.file("log.nmea"), 1600, settings, true);
        EXPECT_EQ(held.read, 400);
        EXPECT_EQ(held.unit.sentences_parsed, 1600u);
        EXPECT_EQ(full ? held.full.full_fixes_overwritten : held.unit.fixes_overwritten, 0u);
        EXPECT_EQ(full ? held.full.full_fixes_published : held.unit.fixes_published, 400u);
        // Without the wait the same reader misses most of them: the test can tell.
        Replay_Outcome free = replay_with_late_reader(dir.path(), dir.file("log.nmea"), 1600, settings, false);
        EXPECT_GT(full ? free.full.full_fixes_overwritten : free.unit.fixes_overwritten, 0u);
    }
}

TEST(SentenceCounts, SentencesByNameAndLinesRefusedByReason)
{
    test_support::Temp_Dir dir;
    std::string good_gga = sentence("GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    std::string bad_sum = good_gga;
    bad_sum[bad_sum.size() - 1] = bad_sum[bad_sum.size() - 1] == '0' ? '1' : '0';
    dir.write("log.nmea", good_gga + "\r\n" + bad_sum + "\r\n" +                          // checksum
                              "$GPGGA,1,2,3\r\n" +                                           // no star: frame
                              sentence("GPGGA,12") + "\r\n" +                                // too few fields
                              "hello\r\n" +                                                  // no sentence
                              sentence("GNRMC,120000.00,A,4807.038,N,01131.000,E,1.0,45.0,010125,,,A") + "\r\n" +
                              sentence("PUBX,00,120000.00") + "\r\n" + sentence("GPGGA,120001.00,,,,,0,00,,,M,,M,,") +
                              "\r\n");
    for (const char* settings : {STANDARD, "USE_LOGFILE_PLAYING=1\n"}) {
        SCOPED_TRACE(settings);
        Loaded_Module m(dir.path(), settings);
        ASSERT_EQ(m->Start_Work(), 0);
        ASSERT_EQ(m->Start_Playing_LogFile(dir.file("log.nmea").c_str(), 0, 0), 0);
        NQX_VDD_Counters c{};
        for (int i = 0; i < 400 && c.sentences_parsed + c.lines_rejected + c.lines_other < 8; ++i) {
            std::this_thread::sleep_for(5ms);
            m->GPS_Ioctl(0, GPS_IOCTL_GET_COUNTERS, nullptr, 0, &c, sizeof c);
        }
        NQX_VDD_Sentence_Counts counts{};
        std::vector<unsigned char> small(sizeof counts - 1, 0xAA);
        EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_SENTENCE_COUNTS, nullptr, 0, small.data(),
                               static_cast<int32_t>(small.size())),
                  -1);
        ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_SENTENCE_COUNTS, nullptr, 0, &counts, sizeof counts), 0);
        EXPECT_EQ(counts.refused_checksum, 1u);
        EXPECT_EQ(counts.refused_frame, 1u);
        EXPECT_EQ(counts.refused_fields, 1u);
        EXPECT_EQ(counts.lines_other, 1u);
        EXPECT_EQ(counts.other_names, 0u);
        std::map<std::string, uint64_t> names;
        uint64_t sum = 0;
        for (uint32_t i = 0; i < counts.name_count; ++i) {
            names[counts.names[i].name] = counts.names[i].count;
            sum += counts.names[i].count;
        }
        EXPECT_EQ(names, (std::map<std::string, uint64_t>{{"GPGGA", 2}, {"GNRMC", 1}, {"PUBX", 1}}))
            << "taken or passed over, each by its own name";
        EXPECT_EQ(sum, c.sentences_parsed);
        EXPECT_EQ(m->Stop_Work(), 0);
        EXPECT_TRUE(m.unload());
    }
}

namespace {

// A listener that calls back into the module, once: what the call returned.
struct Calling_Back {
    const Module_Exports* m = nullptr;
    int what = 0;
    std::atomic<int> result{1};
    static void call(void* context, const GPS_Full_Fix*, const GPS_Sky*)
    {
        auto* self = static_cast<Calling_Back*>(context);
        if (self->result.load() != 1)
            return;
        GPS_Full_Fix f{};
        Sensor_Record r{};
        NQX_VDD_Epoch_Listener other{&Calling_Back::call, self};
        int32_t got = 0;
        switch (self->what) {
        case 0: got = self->m->GPS_Ioctl(0, GPS_IOCTL_SET_EPOCH_LISTENER, nullptr, 0, nullptr, 0); break;
        case 1: got = self->m->GPS_Ioctl(0, GPS_IOCTL_SET_EPOCH_LISTENER, &other, sizeof other, nullptr, 0); break;
        case 2: got = self->m->Stop_Work(); break;
        case 3: got = self->m->Start_Work(); break;
        case 4: got = self->m->GPS_Read(0, GPS_READ_FULL_FIX, &f, sizeof f, nullptr); break;
        case 5: got = self->m->Sensor_Read(0, 1, &r, sizeof r, nullptr); break;
        }
        self->result.store(got);
    }
};

}  // namespace

// Calls back into the module from the listener that would wait on its own
// thread (it holds the listener's lock, it is the thread a stop joins, it
// is what feeds the queues) are refused at once; work then stops as ever.
TEST(FullReading, AListenerCallingBackIntoTheModuleIsRefusedNotHung)
{
    test_support::Temp_Dir dir;
    dir.write("fast.nmea", twenty_hertz(20));
    Loaded_Module m(dir.path(), STANDARD);
    const char* what[] = {"remove itself", "replace itself", "Stop_Work", "Start_Work", "read a full fix",
                          "read a sensor record"};
    for (int k = 0; k < 6; ++k) {
        Calling_Back back;
        back.m = &*m;
        back.what = k;
        NQX_VDD_Epoch_Listener listener{&Calling_Back::call, &back};
        ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_EPOCH_LISTENER, &listener, sizeof listener, nullptr, 0), 0);
        ASSERT_EQ(m->Start_Work(), 0) << what[k];
        ASSERT_EQ(m->Start_Playing_LogFile(dir.file("fast.nmea").c_str(), 0, 0), 0) << what[k];
        auto give_up = std::chrono::steady_clock::now() + 20s;
        while (back.result.load() == 1 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(back.result.load(), -1) << what[k];
        EXPECT_EQ(m->Stop_Work(), 0) << what[k] << ": work stops as ever afterwards";
        ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_EPOCH_LISTENER, nullptr, 0, nullptr, 0), 0) << what[k];
    }
    EXPECT_TRUE(m.unload());
}
