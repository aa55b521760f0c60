#include "core/bounded_queue.h"

#include <new>

namespace lumo482 {

BoundedQueue* queue_create(uint8_t capacity) {
    if (capacity == 0) return nullptr;
    // Header and ring in one zero-filled block.
    const size_t ring_offset =
        (sizeof(BoundedQueue) + alignof(void*) - 1) / alignof(void*) * alignof(void*);
    void* block = ::operator new(ring_offset + capacity * sizeof(void*), std::nothrow);
    if (!block) return nullptr;
    auto* ring = reinterpret_cast<void**>(static_cast<char*>(block) + ring_offset);
    for (unsigned i = 0; i < capacity; ++i) ring[i] = nullptr;
    return new (block) BoundedQueue(capacity, ring);
}

int queue_destroy(BoundedQueue** queue) {
    if (!queue || !*queue) return 0;
    (*queue)->~BoundedQueue();
    ::operator delete(*queue);
    *queue = nullptr;
    return 1;
}

int queue_put(BoundedQueue* queue, void* item) {
    if (!queue) return 0;
    CriticalSectionGuard guard(queue->lock);
    if (queue->count.load() >= queue->capacity) return kQueueFull;
    queue->ring[queue->write_index] = item;
    queue->count.fetch_add(1);
    queue->write_index = static_cast<uint8_t>((queue->write_index + 1) % queue->capacity);
    queue->items_available.release(1);
    return 1;
}

int queue_take(BoundedQueue* queue, uint32_t timeout_ms, void** item) {
    if (!queue) return 0;
    if (queue->items_available.wait(timeout_ms) == WaitResult::timed_out) return kQueueTimedOut;
    CriticalSectionGuard guard(queue->lock);
    if (queue->count.load() == 0) return 0;
    *item = queue->ring[queue->read_index];
    queue->read_index = static_cast<uint8_t>((queue->read_index + 1) % queue->capacity);
    queue->count.fetch_sub(1);
    return 1;
}

int queue_count(const BoundedQueue* queue) {
    return queue ? queue->count.load() : 0;
}

void queue_wake_taker(BoundedQueue* queue) {
    // A count without an item: the take finds none under the lock and returns 0. At the
    // semaphore's maximum the release fails, and a take returns at once all the same.
    if (queue) queue->items_available.release(1);
}

}  // namespace lumo482
