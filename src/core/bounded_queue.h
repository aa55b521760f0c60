// A fixed-capacity first-in-first-out queue of pointers between threads: a lock guards the ring,
// a counting semaphore lets consumers wait with a time-out without holding the lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/threads.h"

namespace lumo482 {

struct BoundedQueue {
    uint8_t capacity = 0;
    std::atomic<uint8_t> count{0};  // read without the lock by queue_count
    uint8_t read_index = 0;
    uint8_t write_index = 0;
    CriticalSection lock;
    Semaphore items_available;
    void** ring = nullptr;  // capacity items, allocated with the queue

    BoundedQueue(uint8_t capacity_, void** ring_)
        : capacity(capacity_), items_available(0, capacity_), ring(ring_) {}
};

inline constexpr int kQueueFull = -255;    // put on a full queue (the 16-bit value 0xFF01)
inline constexpr int kQueueTimedOut = -2;  // take that timed out (0xFFFE)

// nullptr when capacity is 0 or the allocation fails.
BoundedQueue* queue_create(uint8_t capacity);
// 1 when a queue was destroyed (the pointer is cleared), 0 when there was none.
int queue_destroy(BoundedQueue** queue);
// 1 = stored; kQueueFull = full, nothing changed; 0 = no queue. Never blocks beyond the lock.
int queue_put(BoundedQueue* queue, void* item);
// 1 = taken into *item; kQueueTimedOut; 0 = no queue or nothing there after the wake-up.
int queue_take(BoundedQueue* queue, uint32_t timeout_ms, void** item);
int queue_count(const BoundedQueue* queue);
// Wakes a taker waiting on `queue` without giving it an item (its take returns 0), so that a
// stopping worker need not sit out its take's time-out. Items waiting are not touched.
void queue_wake_taker(BoundedQueue* queue);

}  // namespace lumo482
