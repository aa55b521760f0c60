/*
 * Checks the bounded queue of pointers. A queue of capacity 3 takes three puts and answers
 * kQueueFull on the fourth, and timed takes hand the items back first in, first out, also after
 * the ring wraps. destroy clears the caller's pointer and answers 0 on a second call. A null queue
 * answers 0 at once, even with a long timeout, and capacity 0 creates no queue.
 */
#include "control/bounded_queue.h"

#include <gtest/gtest.h>

namespace lumo482 {
namespace {

TEST(BoundedQueue, PutAndTakeFollowTheResultCodes) {
    BoundedQueue* queue = queue_create(3);
    ASSERT_NE(queue, nullptr);
    int items[4] = {};
    void* taken = nullptr;
    struct Step {
        const char* what;
        int result;
    };
    EXPECT_EQ(queue_take(queue, 10, &taken), kQueueTimedOut) << "empty queue times out";
    EXPECT_EQ(queue_put(queue, &items[0]), 1);
    EXPECT_EQ(queue_put(queue, &items[1]), 1);
    EXPECT_EQ(queue_put(queue, &items[2]), 1);
    EXPECT_EQ(queue_put(queue, &items[3]), kQueueFull);
    EXPECT_EQ(queue_count(queue), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(queue_take(queue, 10, &taken), 1);
        EXPECT_EQ(taken, &items[i]) << "first in, first out";
    }
    // The ring wraps: put and take past the end of the ring keep their order.
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(queue_put(queue, &items[round % 4]), 1);
        ASSERT_EQ(queue_take(queue, 10, &taken), 1);
        EXPECT_EQ(taken, &items[round % 4]);
    }
    EXPECT_EQ(queue_destroy(&queue), 1);
    EXPECT_EQ(queue, nullptr);
    EXPECT_EQ(queue_destroy(&queue), 0);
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
