// The framework library: events, threads, allocators, event bits, tick, module name.
#include "nqx.h"
#include "nqx_smi.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace std::chrono_literals;

// Each test checks one service of the framework by building its own object, driving it from one or
// two threads and comparing return codes, where 0 is success and -1 a failure or a timeout. Where
// threads are involved they are joined before the object they use goes away. Two settings belong
// to no object, the injected allocator failures and the tick source, so the tests that change them
// use them up or put them back.
TEST(Event, SignalWithoutWaiterIsRememberedOnceAndResetsItself)
{
    NQX_event_t event = nullptr;
    ASSERT_EQ(NQX_OS::event_init(&event, 0, 0, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(NQX_OS::event_timedwait(&event, 0), -1) << "starts unsignalled";
    NQX_OS::event_signal(&event);
    NQX_OS::event_signal(&event);  // two signals with no waiter count as one
    EXPECT_EQ(NQX_OS::event_wait(&event), 0);
    EXPECT_EQ(NQX_OS::event_timedwait(&event, 20), -1) << "the wait reset the event";
    NQX_OS::event_destroy(&event);
    EXPECT_EQ(event, nullptr);
}

TEST(Event, OneSignalReleasesOneWaiter)
{
    NQX_event_t event = nullptr;
    NQX_OS::event_init(&event);
    std::atomic<int> woken{0};
    // The limits differ only so that both joins end: the waiter that misses the signal runs into
    // its own limit and adds nothing.
    std::thread a([&] { if (NQX_OS::event_timedwait(&event, 2000) == 0) ++woken; });
    std::thread b([&] { if (NQX_OS::event_timedwait(&event, 300) == 0) ++woken; });
    // Both threads should be waiting by the time of the signal, yet 50 ms stays well under the 300
    // ms limit of the second one.
    std::this_thread::sleep_for(50ms);
    NQX_OS::event_signal(&event);
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 1);
    NQX_OS::event_destroy(&event);
}

namespace {
// The flag is atomic because the new thread writes it and the test reads it.
class Counting_Object : public NQX_Active_Object_Base {
public:
    int thread_main() override
    {
        ran = true;
        return 0;
    }
    std::atomic<bool> ran{false};
};
}  // namespace

TEST(ActiveObject, ActivateRunsThreadMainAndJoinWaitsForIt)
{
    Counting_Object object;
    NQX_hthread_t handle = 0;
    ASSERT_EQ(object.activate(0, 0, 3, &handle, nullptr, 0, nullptr), 0);
    EXPECT_NE(handle, NQX_hthread_t{0});
    EXPECT_EQ(NQX_OS::thr_join(handle, nullptr), 0);
    // The join must come first: without it the thread may not have run yet, and the object could
    // be destroyed under it.
    EXPECT_TRUE(object.ran);
    EXPECT_EQ(object.activate(0, 0, 3, nullptr, nullptr, 0, nullptr), -1) << "no place for the handle";
}

TEST(Mutex, AcquireReleaseExcludesOtherThreads)
{
    NQX_Thread_Mutex mutex;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            ASSERT_EQ(mutex.acquire(), 0);
            // The counter is a plain long, so two increments that overlap would lose one and the
            // sum would fall short of 2 x 20000.
            ++counter;
            mutex.release();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(NQX_Singleton_Lock::get_lock(), NQX_Singleton_Lock::get_lock());
}

TEST(ModuleFileName, NullHandleNamesTheCallingModule)
{
    char buffer[200];
    int n = NQX_OS::get_module_file_name(nullptr, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    std::string path(buffer);
    // This ties the test to the program's file name, so renaming the test binary breaks it.
    EXPECT_NE(path.find("unit_tests"), std::string::npos) << path;
    // A buffer one byte too small for the path and its NUL is a failure, not a cut.
    std::vector<char> small(static_cast<size_t>(n));
    EXPECT_EQ(NQX_OS::get_module_file_name(nullptr, small.data(), n), -1);
    EXPECT_EQ(NQX_OS::get_module_file_name(nullptr, nullptr, 200), -1);
}

TEST(Allocator, PoolSizeLimitsAndFailuresCanBeInjected)
{
    NQX_Allocator* allocator = NQX_New_Allocator_By_Name("VDDTmpLog", 100);
    ASSERT_NE(allocator, nullptr);
    void* a = NQX_Malloc_Debug(allocator, 60, __FILE__, __LINE__);
    ASSERT_NE(a, nullptr);
    // 60 bytes are in use, and 60 + 41 = 101 is one more than the pool of 100.
    EXPECT_EQ(NQX_Malloc_Debug(allocator, 41, __FILE__, __LINE__), nullptr) << "beyond the pool";
    EXPECT_EQ(NQX_Allocator_In_Use(allocator), 60u);
    NQX_Free_Debug(allocator, a, __FILE__, __LINE__);
    EXPECT_EQ(NQX_Allocator_In_Use(allocator), 0u);

    // The first count fails creations of allocators, the second fails allocations. The next call
    // uses the failure up, so none is left for later tests.
    NQX_Inject_Allocator_Failures(0, 1);
    EXPECT_EQ(NQX_Malloc_Debug(allocator, 10, __FILE__, __LINE__), nullptr);
    void* b = NQX_Malloc_Debug(allocator, 10, __FILE__, __LINE__);
    EXPECT_NE(b, nullptr) << "only one failure was injected";
    NQX_Free_Debug(allocator, b, __FILE__, __LINE__);
    NQX_Delete_Allocator(allocator);

    NQX_Inject_Allocator_Failures(1, 0);
    EXPECT_EQ(NQX_New_Allocator_By_Name("x", 10), nullptr);
    NQX_Allocator* c = NQX_New_Allocator_By_Name("x", 10);
    EXPECT_NE(c, nullptr);
    NQX_Delete_Allocator(c);
}

TEST(BitsetEventManager, SetClearReadAndWait)
{
    NQX_Bitset_Event_Manager manager;
    EXPECT_EQ(manager.get_bitset_event(7), 0u);
    manager.set_bitset_event(7, 0, 0x0C, nullptr);
    manager.set_bitset_event(7, 0, 0x01, nullptr);
    EXPECT_EQ(manager.get_bitset_event(7), 0x0Du);
    EXPECT_EQ(manager.get_bitset_event(8), 0u) << "ids are independent";
    // A second argument of 1 keeps just the bits in the mask: 0x0D & ~0x0C = 0x01.
    manager.set_bitset_event(7, 1, ~0x0Cu, nullptr);
    EXPECT_EQ(manager.get_bitset_event(7), 0x01u) << "clear keeps the other bits";

    uint32_t bits = 0;
    // The event holds 0x01, which shares no bit with 0x0C, so the wait runs out after 20 ms.
    EXPECT_EQ(manager.wait_bitset_event(7, 0x0C, &bits, 20), -1);
    std::thread setter([&] {
        std::this_thread::sleep_for(30ms);
        manager.set_bitset_event(7, 0, 0x04, nullptr);
    });
    EXPECT_EQ(manager.wait_bitset_event(7, 0x0C, &bits, 2000), 0);
    // One bit of the mask is enough to end the wait, and the whole value comes back, not the
    // masked part: 0x01 | 0x04 = 0x05.
    EXPECT_EQ(bits, 0x05u);
    setter.join();
}

TEST(Tick, SourceIsReplaceableAndRestorable)
{
    test_support::use_fake_tick(0xFFFFFFF0u);
    EXPECT_EQ(NQX_OS::get_tick(), 0xFFFFFFF0u);
    test_support::advance_fake_tick(0x20);
    // 0xFFFFFFF0 + 0x20 = 0x100000010, of which 32 bits keep 0x10.
    EXPECT_EQ(NQX_OS::get_tick(), 0x10u) << "the tick wraps";
    test_support::use_real_tick();
    uint32_t a = NQX_OS::get_tick();
    std::this_thread::sleep_for(20ms);
    // Unsigned subtraction gives the right distance even if the tick wraps between the two reads.
    uint32_t elapsed = NQX_OS::get_tick() - a;
    EXPECT_GE(elapsed, 15u);
    EXPECT_LT(elapsed, 2000u);
}
