// The time samples of a receiver on a serial line, through the loaded module,
// and every queue's readers let go at a stop.
#include "module_fixture.h"
#include "test_pty.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <functional>
#include <thread>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using test_support::sentence;

namespace {

int64_t clock_ns(clockid_t which)
{
    timespec t;
    clock_gettime(which, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// One epoch's sentences at utc_ms.
std::string epoch_at(int64_t utc_ms)
{
    time_t seconds = static_cast<time_t>(utc_ms / 1000);
    tm t;
    gmtime_r(&seconds, &t);
    char hms[32], date[32];
    std::snprintf(hms, sizeof hms, "%02d%02d%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(utc_ms % 1000 / 10));
    std::snprintf(date, sizeof date, "%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
    return sentence(std::string("GPRMC,") + hms + ",A,4807.038,N,01131.000,E,0.5,45.0," + date + ",,,A") + "\r\n" +
           sentence(std::string("GPGGA,") + hms + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\r\n" +
           sentence("GPGSA,A,3,01,02,03,04,,,,,,,,,1.5,0.9,1.2") + "\r\n";
}

struct Live_Module {
    test_support::Temp_Dir dir;
    test_support::Pty pty;
    std::unique_ptr<Loaded_Module> m;
    Live_Module()
    {
        setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
        m = std::make_unique<Loaded_Module>(dir.path(), "USE_LOGFILE_PLAYING=0\nSTANDARD_NMEA=1\nTIME_ZONE_MINUTES=0\n"
                                                        "BAUD_RATE=9600\nUSE_GSV_DATA=1\n");
    }
    ~Live_Module() { unsetenv("NQX_SMI_COM1"); }
    const Module_Exports* operator->() const { return &**m; }
};

}  // namespace

TEST(TimeReading, SamplesCarryWhenEachEpochsFirstByteArrivedAndTheDelayApplied)
{
    Live_Module m;
    ASSERT_EQ(m->Start_Work(), 0);
    int64_t delay = 180'000'000;
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_TIME_DELAY, &delay, sizeof delay, nullptr, 0), 0);
    int64_t wild = 5'000'000'000;
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_TIME_DELAY, &wild, sizeof wild, nullptr, 0), -1) << "5 s is no receiver's delay";
    // The receiver's time follows the monotonic clock, however loaded the
    // machine: its steps agree with the local clock's. Dates are today's, as
    // a live receiver's must be.
    struct Written {
        int64_t utc_ms, before_real, before_mono;
    };
    auto write_epochs = [&](int64_t base_ms, uint64_t parsed_before) {
        const int64_t mono0 = clock_ns(CLOCK_MONOTONIC);
        std::vector<Written> written;
        for (int k = 0; k < 6; ++k) {
            // Epochs 20 ms apart on the monotonic clock, and so in the receiver's time.
            while (!written.empty() && clock_ns(CLOCK_MONOTONIC) - written.back().before_mono < 20'000'000)
                std::this_thread::yield();
            int64_t mono = clock_ns(CLOCK_MONOTONIC);
            int64_t utc_ms = base_ms + (mono - mono0) / 1'000'000;
            written.push_back({utc_ms, clock_ns(CLOCK_REALTIME), mono});
            EXPECT_TRUE(m.pty.write(epoch_at(utc_ms)));
            // The next epoch begins once this one was taken: its first byte is its own.
            NQX_VDD_Counters c{};
            auto give_up = std::chrono::steady_clock::now() + 20s;
            uint64_t want = parsed_before + static_cast<uint64_t>(3 * (k + 1));
            while (c.sentences_parsed < want && std::chrono::steady_clock::now() < give_up)
                m->GPS_Ioctl(0, GPS_IOCTL_GET_COUNTERS, nullptr, 0, &c, sizeof c);
            EXPECT_EQ(c.sentences_parsed, want);
        }
        return written;
    };
    const int64_t today_ms = clock_ns(CLOCK_REALTIME) / 1'000'000'000 * 1000;
    std::vector<Written> written = write_epochs(today_ms, 0);
    ASSERT_EQ(written.size(), 6u);
    // Each epoch is whole once its closing sentence (GSA, learned from the
    // first epochs) or the next time comes; each sample has its epoch's time.
    for (int k = 0; k < 6; ++k) {
        GPS_Time_Sample s{};
        int32_t size = 0;
        ASSERT_EQ(m->GPS_Read(0, GPS_READ_TIME_SAMPLE, &s, sizeof s, &size), 0);
        EXPECT_EQ(size, static_cast<int32_t>(sizeof s));
        EXPECT_EQ(s.version, GPS_TIME_SAMPLE_VERSION);
        EXPECT_EQ(s.utc_ns, (written[k].utc_ms - (written[k].utc_ms % 10)) * 1'000'000) << k;
        EXPECT_GE(s.arrival_monotonic_ns, written[k].before_mono) << k;
        if (k + 1 < 6) {
            EXPECT_LT(s.arrival_monotonic_ns, written[k + 1].before_mono) << k << ": before the next epoch was written";
        }
        EXPECT_GE(s.arrival_realtime_ns, written[k].before_real - 1'000'000) << k;
        EXPECT_EQ(s.delay_ns, delay);
        EXPECT_TRUE(s.flags & GPS_TIME_SAMPLE_DELAY_SET);
        EXPECT_FALSE(s.flags & GPS_TIME_SAMPLE_DATE_MENDED);
        EXPECT_EQ(s.quality, k < 2 ? GPS_TIME_HELD : GPS_TIME_GOOD) << k;
    }
    NQX_VDD_Time_State st{};
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_TIME_STATE, nullptr, 0, &st, sizeof st), 0);
    EXPECT_EQ(st.samples, 6u);
    EXPECT_EQ(st.held, 2u);
    EXPECT_EQ(st.delay_ns, delay);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_PPS_SOURCE, const_cast<char*>("dcd"), 0, nullptr, 0), -1)
        << "a pseudo-terminal has no modem lines";
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_PPS_SOURCE, const_cast<char*>("/dev/null"), 0, nullptr, 0), -1);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_PPS_SOURCE, nullptr, 0, nullptr, 0), 0) << "none: nothing to read";
    EXPECT_EQ(m->Stop_Work(), 0);

    // A new run is a new receiver: nothing trusted carries over. This one's
    // week number wrapped: its date is 1024 weeks back, and mended.
    NQX_VDD_Counters before{};
    m->GPS_Ioctl(0, GPS_IOCTL_GET_COUNTERS, nullptr, 0, &before, sizeof before);
    ASSERT_EQ(m->Start_Work(), 0);
    const int64_t cycle_ms = 1024LL * 7 * 86400 * 1000;
    const int64_t now_ms = clock_ns(CLOCK_REALTIME) / 1'000'000'000 * 1000;
    written = write_epochs(now_ms - cycle_ms, before.sentences_parsed);
    for (int k = 0; k < 6; ++k) {
        GPS_Time_Sample s{};
        ASSERT_EQ(m->GPS_Read(0, GPS_READ_TIME_SAMPLE, &s, sizeof s, nullptr), 0);
        EXPECT_EQ(s.utc_ns, (written[k].utc_ms + cycle_ms - (written[k].utc_ms % 10)) * 1'000'000) << k;
        EXPECT_TRUE(s.flags & GPS_TIME_SAMPLE_DATE_MENDED) << k;
        EXPECT_EQ(s.quality, k < 2 ? GPS_TIME_HELD : GPS_TIME_GOOD) << k << ": held again after the start";
        EXPECT_EQ(s.held, k < 2 ? static_cast<uint32_t>(k + 1) : 2u) << k;
    }
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_TIME_STATE, nullptr, 0, &st, sizeof st), 0);
    EXPECT_EQ(st.samples, 6u) << "counted afresh";
    EXPECT_EQ(st.held, 2u);
    NQX_VDD_Time_Checks checks{};
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_TIME_CHECKS, nullptr, 0, &checks, sizeof checks), 0);
    EXPECT_EQ(checks.dates_mended, 6u);
    EXPECT_EQ(checks.held[GPS_TIME_HELD], 2u);
    EXPECT_EQ(checks.held[GPS_TIME_GOOD], 4u);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_TIME_CHECKS, nullptr, 0, &checks, 100), -1) << "too small";
    EXPECT_EQ(m->Stop_Work(), 0);
    // Stopped: the fixes held are handed out, then reads return -1.
    GPS_Full_Fix f{};
    int got = 0;
    while (m->GPS_Read(0, GPS_READ_FULL_FIX, &f, sizeof f, nullptr) == 0)
        got += (f.time_flags & GPS_FULL_FIX_TIME_ROLLOVER_MENDED) != 0 && f.time_ms >= now_ms;
    EXPECT_EQ(got, 6) << "the full fixes carry the mended date";
    EXPECT_TRUE(m.m->unload());
}

// At a stop the epoch left open is published and the readers released at
// once: every blocked reader of every queue returns, one of each kind with
// the last record.
TEST(TimeReading, EveryReaderOfEveryQueueReturnsAtAStop)
{
    Live_Module m;
    ASSERT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    m->Sensor_Open();
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_SENTENCE_TAP, reinterpret_cast<void*>(1), 0, nullptr, 0), 0);
    struct Kind {
        const char* what;
        std::function<int32_t()> read;
    } kinds[] = {
        {"full fix", [&] { GPS_Full_Fix f; return m->GPS_Read(0, GPS_READ_FULL_FIX, &f, sizeof f, nullptr); }},
        {"fix record", [&] { GPS_Fix_Record r; return m->GPS_Read(0, GPS_READ_FIX_RECORD, &r, sizeof r, nullptr); }},
        {"time sample", [&] { GPS_Time_Sample s; return m->GPS_Read(0, GPS_READ_TIME_SAMPLE, &s, sizeof s, nullptr); }},
        {"sentence", [&] { GPS_Sentence s; return m->GPS_Read(0, GPS_READ_SENTENCE, &s, sizeof s, nullptr); }},
        {"sensor", [&] { Sensor_Record r; return m->Sensor_Read(0, 1, &r, sizeof r, nullptr); }},
    };
    const int per_kind = 4;
    std::vector<std::future<int32_t>> reads[std::size(kinds)];
    for (size_t k = 0; k < std::size(kinds); ++k)
        for (int i = 0; i < per_kind; ++i)
            reads[k].push_back(std::async(std::launch::async, kinds[k].read));
    // One epoch that only the stop closes.
    ASSERT_TRUE(m.pty.write(epoch_at(1797249600000)));
    NQX_VDD_Counters c{};
    auto give_up = std::chrono::steady_clock::now() + 20s;
    while (c.sentences_parsed < 3 && std::chrono::steady_clock::now() < give_up)
        m->GPS_Ioctl(0, GPS_IOCTL_GET_COUNTERS, nullptr, 0, &c, sizeof c);
    ASSERT_EQ(c.sentences_parsed, 3u);
    EXPECT_EQ(m->Stop_Work(), 0);
    for (size_t k = 0; k < std::size(kinds); ++k) {
        int got = 0;
        for (auto& r : reads[k]) {
            ASSERT_EQ(r.wait_for(30s), std::future_status::ready) << kinds[k].what << ": a reader stayed blocked";
            got += r.get() == 0;
        }
        if (std::string(kinds[k].what) == "sentence")
            EXPECT_EQ(got, 3) << "the three lines, one each";
        else if (std::string(kinds[k].what) == "sensor")
            EXPECT_EQ(got, 0);
        else
            EXPECT_EQ(got, 1) << kinds[k].what << ": the last epoch, to one reader";
    }
    EXPECT_TRUE(m.m->unload());
}

// A queue first made after work stopped (the sentence tap, made when first
// switched on) follows the others: its reads hand out nothing and never block.
TEST(TimeReading, ATapFirstSwitchedOnAfterAStopNeverBlocksItsReader)
{
    Live_Module m;
    ASSERT_EQ(m->Start_Work(), 0);
    ASSERT_EQ(m->Stop_Work(), 0);
    m->GPS_Open();
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_SENTENCE_TAP, reinterpret_cast<void*>(1), 0, nullptr, 0), 0);
    auto read = std::async(std::launch::async, [&] {
        GPS_Sentence s;
        return m->GPS_Read(0, GPS_READ_SENTENCE, &s, sizeof s, nullptr);
    });
    ASSERT_EQ(read.wait_for(20s), std::future_status::ready) << "the read blocked after the stop";
    EXPECT_EQ(read.get(), -1);
    ASSERT_EQ(m->Start_Work(), 0) << "and work starts again";
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.m->unload());
}
