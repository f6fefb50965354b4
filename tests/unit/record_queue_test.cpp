// The rings between the data-source thread and blocked readers.
#include "record_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Item {
    int value;
};

template <class Predicate>
bool wait_until(Predicate ready, std::chrono::milliseconds limit = 10s)
{
    auto give_up = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

// A stop publishes the epoch it left open and then releases the readers: both
// signals come before any reader wakes, and every reader must still return.
TEST(RecordQueue, EveryBlockedReaderReturnsWhenTheLastRecordAndTheReleaseComeTogether)
{
    for (int readers : {2, 3, 4, 8}) {
        for (int round = 0; round < 20; ++round) {
            Record_Queue<Item, 8> queue;
            std::vector<std::future<bool>> taken;
            for (int k = 0; k < readers; ++k)
                taken.push_back(std::async(std::launch::async, [&queue] {
                    Item item{};
                    return queue.take(&item);
                }));
            ASSERT_TRUE(wait_until([&] { return queue.waiting() == readers; })) << readers << " readers";
            queue.publish(Item{1});
            queue.release_readers();
            int got = 0;
            for (auto& one : taken) {
                ASSERT_EQ(one.wait_for(20s), std::future_status::ready)
                    << readers << " readers, round " << round << ": a reader stayed blocked";
                got += one.get() ? 1 : 0;
            }
            EXPECT_EQ(got, 1) << "the one record went to one reader";
        }
    }
}

TEST(RecordQueue, ReleasedReadersTakeWhatIsHeldThenFailAtOnceUntilAdmitted)
{
    Record_Queue<Item, 4> queue;
    for (int k = 1; k <= 6; ++k)
        queue.publish(Item{k});
    uint64_t published = 0, overwritten = 0;
    queue.counters(&published, &overwritten);
    EXPECT_EQ(published, 6u);
    EXPECT_EQ(overwritten, 2u) << "a full ring drops its oldest";
    queue.release_readers();
    Item item{};
    for (int k = 3; k <= 6; ++k) {
        ASSERT_TRUE(queue.take(&item));
        EXPECT_EQ(item.value, k);
    }
    EXPECT_FALSE(queue.take(&item));
    queue.admit_readers();
    auto later = std::async(std::launch::async, [&queue] {
        Item got{};
        return queue.take(&got) ? got.value : -1;
    });
    ASSERT_TRUE(wait_until([&] { return queue.waiting() == 1; }));
    queue.publish(Item{7});
    ASSERT_EQ(later.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(later.get(), 7);
}
