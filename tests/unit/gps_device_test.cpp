// The GPS device exports, linked straight into the test program.
#include "gps_device.h"
#include "nqx_vdd.h"
#include "nqx_vdd_gps_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

NQX_VDD_GPS_Parser& parser()
{
    // The check is EXPECT because gtest allows ASSERT only in functions that return void.
    NQX_VDD_GPS_Parser* p = get_gps_parser();
    EXPECT_NE(p, nullptr);
    return *p;
}

// The number travels in altitude, so a test can tell one record from another; the other fields
// stay zero.
void publish_fix(int32_t sequence)
{
    GPS_Fix_Record r{};
    r.altitude = sequence;
    parser().publish(r);
}

// Empties the shared parser's ring so that each test starts clean.
void drain()
{
    // The marker goes in behind whatever is left over, so taking up to it leaves nothing in the
    // ring. Test records must not use altitude -999, or the loop would stop early.
    NQX_VDD_GPS_Parser& p = parser();
    // Publish a marker and take until it comes out.
    publish_fix(-999);
    GPS_Fix_Record r{};
    do {
        p.take(&r);
    } while (r.altitude != -999);
}

}  // namespace

TEST(GpsDevice, OpenCloseAndWriteResults)
{
    EXPECT_EQ(NQX_VDD_GPS_Open(), 4273);
    // Opening an open device succeeds again and gives the same handle.
    EXPECT_EQ(NQX_VDD_GPS_Open(), 4273);
    EXPECT_EQ(NQX_VDD_GPS_Close(-1), -1);
    EXPECT_EQ(gps_device().handle.load(), 4273) << "close with -1 leaves the device open";
    EXPECT_EQ(NQX_VDD_GPS_Close(4273), 0);
    EXPECT_EQ(gps_device().handle.load(), -1);
    // The device is already closed here and 12345 was never handed out, yet the close returns 0;
    // of the values tried, just -1 is refused.
    EXPECT_EQ(NQX_VDD_GPS_Close(12345), 0);
    EXPECT_EQ(NQX_VDD_GPS_Write(7, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(NQX_VDD_GPS_Write(-1, 0, nullptr, 0, nullptr), -1);
    // The device state is global to the process, so it is left open for whatever test runs next.
    NQX_VDD_GPS_Open();
}

TEST(GpsDevice, ReadArgumentsTable)
{
    NQX_VDD_GPS_Open();
    drain();
    publish_fix(1);
    GPS_Fix_Record r{};
    int32_t count = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(NQX_VDD_GPS_Read(0, 2, &r, sizeof r, &count), -1) << "read type 2";
    EXPECT_EQ(NQX_VDD_GPS_Read(0, 1, nullptr, sizeof r, &count), -1) << "null buffer";
    // A read on a closed device takes about a second, so a limit of 900 ms tells an argument error
    // from that path.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << "both fail at once, not after the closed delay";
    EXPECT_EQ(count, 0) << "failures write no count";
    EXPECT_EQ(NQX_VDD_GPS_Read(0, 1, &r, sizeof r, nullptr), 0) << "null count pointer";
    // Record 1 was published before the two failing reads, so getting it now shows that arguments
    // are checked before a record is taken.
    EXPECT_EQ(r.altitude, 1) << "the failed reads removed no record";
    publish_fix(2);
    // The buffer size passed is 0, yet the whole 40-byte record is copied and counted: the size
    // argument does not limit the copy, so callers must provide room for a full record.
    EXPECT_EQ(NQX_VDD_GPS_Read(0, 1, &r, 0, &count), 0);
    EXPECT_EQ(count, 40);
    EXPECT_EQ(r.altitude, 2);
}

TEST(GpsDevice, ClosedDeviceFailsAfterASecondAndKeepsRecords)
{
    drain();
    publish_fix(5);
    NQX_VDD_GPS_Close(4273);
    GPS_Fix_Record r{};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(NQX_VDD_GPS_Read(4273, 1, &r, sizeof r, nullptr), -1);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 950ms);
    EXPECT_LT(waited, 3000ms);
    NQX_VDD_GPS_Open();
    // The record published before the close is still there after reopening, because the failed
    // read took nothing from the ring.
    EXPECT_EQ(NQX_VDD_GPS_Read(4273, 1, &r, sizeof r, nullptr), 0);
    EXPECT_EQ(r.altitude, 5);
}

TEST(GpsDevice, ReadBlocksUntilAFixIsPublished)
{
    NQX_VDD_GPS_Open();
    drain();
    std::atomic<bool> done{false};
    GPS_Fix_Record r{};
    std::thread reader([&] {
        NQX_VDD_GPS_Read(0, 1, &r, sizeof r, nullptr);
        done = true;
    });
    // The reader is asleep in the read before anything else happens.
    auto give_up = std::chrono::steady_clock::now() + 20s;
    // Waiting on the parser's own count, not on a fixed sleep, ensures the read is past its open
    // check before the close below. The 20 s limit keeps a broken read from spinning here forever.
    while (parser().readers_waiting() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    ASSERT_EQ(parser().readers_waiting(), 1);
    EXPECT_FALSE(done.load());
    // A close while the reader waits does not wake it: it gets the next record.
    NQX_VDD_GPS_Close(4273);
    publish_fix(9);
    reader.join();
    EXPECT_EQ(r.altitude, 9);
    NQX_VDD_GPS_Open();
}

// Three reads meet three records, so both threads can finish. Which reader gets which record is
// left open; the test asks that none is lost or handed out twice, and that one reader's records
// come in rising order.
TEST(GpsDevice, TwoReadersShareRecordsInPublishOrder)
{
    NQX_VDD_GPS_Open();
    drain();
    // Each thread appends to its own vector, so no lock is needed, and the vectors are read only
    // after both joins.
    std::vector<int32_t> got[2];
    auto read_one = [&](int who) {
        GPS_Fix_Record r{};
        NQX_VDD_GPS_Read(0, 1, &r, sizeof r, nullptr);
        got[who].push_back(r.altitude);
    };
    std::thread a([&] { read_one(0); read_one(0); });
    std::thread b([&] { read_one(1); });
    std::this_thread::sleep_for(30ms);
    for (int i = 1; i <= 3; ++i)
        publish_fix(i);
    a.join();
    b.join();
    std::vector<int32_t> all = got[0];
    all.insert(all.end(), got[1].begin(), got[1].end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(std::is_sorted(got[0].begin(), got[0].end()));
}

#include "shared_instance.h"

TEST(SharedInstances, AFailedCreationFailsTheCallAndALaterCallCreates)
{
    // Needs a process where the parser was never made: CTest runs each test alone.
    if (Shared_Instance<NQX_VDD_GPS_Parser, Parser_Factory<NQX_VDD_GPS_Parser>>::peek() != nullptr)
        GTEST_SKIP() << "the parser was made by an earlier test of this process";
    shared_instance::inject_allocation_failures(1);
    GPS_Fix_Record r{};
    auto start = std::chrono::steady_clock::now();
    // The injected failure hits the creation inside this read. The result comes back well before
    // the one-second delay of a closed device, although this test never opens it.
    EXPECT_EQ(NQX_VDD_GPS_Read(0, 1, &r, sizeof r, nullptr), -1) << "no parser: the read fails at once";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    NQX_VDD_GPS_Parser* created = get_gps_parser();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(get_gps_parser(), created);
}

TEST(SharedInstances, ConcurrentFirstCallsGetOneInstance)
{
    // The vector has its full size before the threads start, so each one writes its own element
    // and nothing reallocates under them.
    std::vector<NQX_VDD_GPS_Parser*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = get_gps_parser(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), seen[0]), 8);
}
