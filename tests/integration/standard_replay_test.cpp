// The recorded logs replayed through the loaded module in the standard profile,
// as an application reads them: a reader thread on the GPS device.
#include "module_fixture.h"
#include "recorded_fixes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(StandardReplay, RecordedLogsThroughTheModule)
{
    // One line a millisecond, so that the reader keeps up with the 30 fixes the
    // ring holds on any machine; the longest logs are left to the in-process table.
    constexpr size_t MOST_LINES = 1500;
    size_t replayed = 0;
    for (const recorded_fixes::Log& c : recorded_fixes::LOGS) {
        std::string path = NQX_TEST_DATA_DIR "/real/" + std::string(c.log);
        if (test_support::read_lines(path).size() > MOST_LINES)
            continue;
        ++replayed;
        test_support::Temp_Dir dir;
        Loaded_Module m(dir.path(), "USE_LOGFILE_PLAYING=1\nSTANDARD_NMEA=1\nTIME_ZONE_MINUTES=0\n");
        ASSERT_EQ(m->Start_Work(), 0) << c.log;
        m->GPS_Open();
        std::mutex lock;
        std::vector<GPS_Fix_Record> fixes;
        std::thread reader([&] {
            GPS_Fix_Record r;
            while (m->GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_FIX_RECORD, &r, sizeof r, nullptr) == 0) {
                std::lock_guard<std::mutex> hold(lock);
                fixes.push_back(r);
            }
        });
        ASSERT_EQ(m->Start_Playing_LogFile(path.c_str(), 1, 0), 0) << c.log;
        auto count = [&] {
            std::lock_guard<std::mutex> hold(lock);
            return fixes.size();
        };
        auto end = std::chrono::steady_clock::now() + 120s;
        while (count() < c.fixes && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(20ms);  // nothing more may come
        EXPECT_EQ(m->Stop_Work(), 0);
        reader.join();
        ASSERT_EQ(fixes.size(), c.fixes) << c.log;
        if (c.fixes > 0) {
            recorded_fixes::expect_fix(fixes.front(), c.first, std::string(c.log) + " first");
            recorded_fixes::expect_fix(fixes.back(), c.last, std::string(c.log) + " last");
        }
        EXPECT_TRUE(m.unload()) << c.log;
    }
    EXPECT_EQ(replayed, 29u) << "the logs of up to 1,500 lines";
}
