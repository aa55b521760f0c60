#include "core/bounded_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace lumo482 {
namespace {

// The result codes as a table of steps on a queue of capacity 3: 1 for done, -255 for a put on a
// full queue (nothing changes), -2 for a take that timed out; first in, first out across the
// ring's wrap.
TEST(BoundedQueue, PutAndTakeFollowTheResultCodes) {
    BoundedQueue* queue = queue_create(3);
    ASSERT_NE(queue, nullptr);
    int items[5] = {};
    enum Op { put, take };
    struct Step {
        Op op;
        int item;  // index into items; for take the item expected, -1 = none
        int result;
        int count_after;
    };
    const Step steps[] = {
        {take, -1, kQueueTimedOut, 0},
        {put, 0, 1, 1},
        {put, 1, 1, 2},
        {put, 2, 1, 3},
        {put, 3, kQueueFull, 3},
        {take, 0, 1, 2},
        {put, 3, 1, 3},  // write index wraps to 0
        {put, 4, kQueueFull, 3},
        {take, 1, 1, 2},
        {take, 2, 1, 1},
        {take, 3, 1, 0},  // read index wraps
        {take, -1, kQueueTimedOut, 0},
        {put, 4, 1, 1},
        {take, 4, 1, 0},
    };
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << "step " << number++);
        if (step.op == put) {
            EXPECT_EQ(queue_put(queue, &items[step.item]), step.result);
        } else {
            void* taken = nullptr;
            EXPECT_EQ(queue_take(queue, 10, &taken), step.result);
            EXPECT_EQ(taken, step.item < 0 ? nullptr : &items[step.item]);
        }
        EXPECT_EQ(queue_count(queue), step.count_after);
    }
    EXPECT_EQ(uint16_t(kQueueFull), 0xFF01);
    EXPECT_EQ(uint16_t(kQueueTimedOut), 0xFFFE);
    EXPECT_EQ(queue_destroy(&queue), 1);
    EXPECT_EQ(queue, nullptr);
    EXPECT_EQ(queue_destroy(&queue), 0);
}

// Several producers and consumers at once: every item put is taken exactly once.
TEST(BoundedQueue, ManyProducersAndConsumersLoseNothing) {
    BoundedQueue* queue = queue_create(10);
    ASSERT_NE(queue, nullptr);
    constexpr int kProducers = 3, kConsumers = 3, kPerProducer = 2000;
    static uintptr_t values[kProducers][kPerProducer];
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::vector<std::vector<int>> seen(kProducers);
    std::atomic<int> taken_total{0};
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                values[p][i] = uintptr_t(p) << 16 | uintptr_t(i);
                while (queue_put(queue, &values[p][i]) != 1) std::this_thread::yield();
            }
        });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            while (taken_total.load() < kProducers * kPerProducer) {
                void* item = nullptr;
                if (queue_take(queue, 5, &item) != 1) continue;
                const uintptr_t value = *static_cast<uintptr_t*>(item);
                {
                    std::lock_guard lock(mutex);
                    seen[value >> 16].push_back(int(value & 0xFFFF));
                }
                ++taken_total;
            }
        });
    for (auto& t : threads) t.join();
    for (int p = 0; p < kProducers; ++p) {
        auto sorted = seen[p];
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted.size(), size_t(kPerProducer));
        for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(sorted[i], i);
    }
    EXPECT_EQ(queue_count(queue), 0);
    queue_destroy(&queue);
}

TEST(BoundedQueue, NullQueueAnswersZeroWithoutWaiting) {
    void* taken = nullptr;
    EXPECT_EQ(queue_put(nullptr, &taken), 0);
    EXPECT_EQ(queue_take(nullptr, 100000, &taken), 0);
    EXPECT_EQ(queue_count(nullptr), 0);
    EXPECT_EQ(queue_create(0), nullptr);
}

}  // namespace
}  // namespace lumo482
