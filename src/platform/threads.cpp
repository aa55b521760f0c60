/*
 * Implements the thread and synchronisation kit declared in threads.h on top of std::thread,
 * mutexes and condition variables. start_thread stores the handle in the slot before it spawns the
 * detached thread, and the worker later frees that handle itself through close_own_thread_handle.
 * Semaphores that share an AutoResetEvent listener set it after each successful release. This lets
 * wait_for_any scan them with try_wait and sleep on the one listener between scans.
 */
#include "platform/threads.h"

#include <pthread.h>

#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

namespace lumo482 {

// Heap record that carries the entry and its argument into the detached thread, which reaches it
// through the captured pointer.
struct ThreadHandle {
    ThreadEntry entry;
    void* argument;
};

bool start_thread(ThreadHandleSlot& slot, ThreadEntry entry, void* argument, const char* name) {
    auto* handle = new ThreadHandle{entry, argument};
    // Stored before the thread exists, so the entry function finds its own handle in the slot from
    // its first instruction.
    slot.store(handle);
    try {
        std::thread([handle, name] {
            if (name) pthread_setname_np(pthread_self(), name);
            handle->entry(handle->argument);
        }).detach();
    } catch (const std::system_error&) {
        // Thread creation threw: no thread will ever close this handle, so the slot is cleared and
        // the handle freed here.
        slot.store(nullptr);
        delete handle;
        return false;
    }
    return true;
}

void close_own_thread_handle(ThreadHandleSlot& slot) {
    // The handle's memory is released here; the detached thread only returns after this.
    delete slot.exchange(nullptr);
}

bool Semaphore::release(int32_t amount) {
    {
        std::lock_guard lock(mutex_);
        // The check is written as count_ > maximum_ - amount so it cannot overflow. With maximum
        // 10 and count 8, a release of 3 is refused (8 > 7) and a release of 2 is taken.
        if (amount <= 0 || count_ > maximum_ - amount) return false;
        count_ += amount;
    }
    // Waiters are woken after the lock is dropped. The listener is set afterwards, so a
    // wait_for_any sleeping on it scans again.
    changed_.notify_all();
    if (listener_ != nullptr) listener_->set();
    return true;
}

bool Semaphore::try_wait() {
    std::lock_guard lock(mutex_);
    if (count_ <= 0) return false;
    --count_;
    return true;
}

int wait_for_any(Semaphore* const* semaphores, int count, AutoResetEvent& listener,
                 uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (int i = 0; i < count; ++i)
            if (semaphores[i] != nullptr && semaphores[i]->try_wait()) return i;
        // A release after the look above sets the listener, so this wait cannot miss it.
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return -1;
        // Rounded up so the last wait does not end a fraction of a millisecond early and spin; 0.3
        // ms left becomes a 1 ms wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // Either outcome, a release or the time-out, only leads back to another scan, which
        // settles the result.
        listener.wait(static_cast<uint32_t>(left));
    }
}

WaitResult Semaphore::wait(uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    // The predicate form absorbs spurious wake-ups and a count taken by another waiter first.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return count_ > 0; }))
        return WaitResult::timed_out;
    --count_;
    return WaitResult::signalled;
}

void AutoResetEvent::set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    changed_.notify_one();
}

WaitResult AutoResetEvent::wait(uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return signalled_; }))
        return WaitResult::timed_out;
    signalled_ = false;
    return WaitResult::signalled;
}

uint32_t tick_count() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Computed in 64 bits and then truncated, which gives the wrap at 2^32. Callers measure
    // intervals by unsigned subtraction, which stays right across the wrap.
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void sleep_ms(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace lumo482
