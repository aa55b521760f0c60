// Worker threads whose handle the thread itself closes, and the small synchronisation kit the
// viewer's threads share: recursive critical sections, counting semaphores with a maximum and
// auto-reset events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lumo482 {

// An opaque thread handle. A running worker keeps its handle in a field of its owner; when the
// worker leaves its loop it closes the handle and clears the field, which is how its owner learns
// that it has ended. Threads are never killed or joined.
struct ThreadHandle;
using ThreadHandleSlot = std::atomic<ThreadHandle*>;
using ThreadEntry = int (*)(void* argument);

// Starts `entry(argument)` on a new detached thread. The handle is stored into `slot` before the
// thread runs, so the thread always finds its own handle there. Returns false (and leaves the slot
// null) when the thread could not be created. `name` (up to 15 characters) is what `top -H`, gdb
// and /proc show for the thread.
bool start_thread(ThreadHandleSlot& slot, ThreadEntry entry, void* argument,
                  const char* name = nullptr);

// Called by a worker as it ends: closes its own handle and clears the slot.
void close_own_thread_handle(ThreadHandleSlot& slot);

// A critical section: recursive, like the platform's.
class CriticalSection {
  public:
    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }
    bool try_enter() { return mutex_.try_lock(); }

  private:
    std::recursive_mutex mutex_;
};

class CriticalSectionGuard {
  public:
    explicit CriticalSectionGuard(CriticalSection& section) : section_(section) {
        section_.enter();
    }
    ~CriticalSectionGuard() { section_.leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

  private:
    CriticalSection& section_;
};

enum class WaitResult { signalled, timed_out };

// Auto-reset event: one wait consumes one signal.
class AutoResetEvent {
  public:
    void set();
    WaitResult wait(uint32_t timeout_ms);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

// Counting semaphore with a maximum count.
class Semaphore {
  public:
    // `listener`, when given, is set after every successful release (see wait_for_any); it must
    // outlive the semaphore.
    Semaphore(int32_t initial, int32_t maximum, AutoResetEvent* listener = nullptr)
        : count_(initial), maximum_(maximum), listener_(listener) {}
    // Adds `amount`; refused (false, nothing changes) when the count would pass the maximum.
    bool release(int32_t amount = 1);
    WaitResult wait(uint32_t timeout_ms);
    // Takes one count when there is one, without waiting.
    bool try_wait();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t count_;
    int32_t maximum_;
    AutoResetEvent* listener_;
};

// Waits until one of `count` semaphores, all made with `listener`, can be taken and takes it:
// returns its index (the lowest when several can), or -1 when timeout_ms passed first.
int wait_for_any(Semaphore* const* semaphores, int count, AutoResetEvent& listener,
                 uint32_t timeout_ms);

// Milliseconds since an arbitrary start, wrapping at 2^32 like the platform's tick count.
uint32_t tick_count();
void sleep_ms(uint32_t milliseconds);

}  // namespace lumo482
