// Process-wide state shared by all viewers of the process: the count of running viewers and the
// two locks that exist while at least one of them runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/threads.h"

namespace lumo482 {

// Viewers that started with video or sound and have not stopped yet.
std::atomic<int32_t>& active_viewer_count();

// Null while no viewer runs. Guard the stream close request and the entry of the painting
// respectively. (Decoding needs no process lock: every viewer has a decoder of its own.)
CriticalSection* stream_close_lock();
CriticalSection* paint_lock();

void create_process_locks();
void delete_process_locks();

// Enters a process lock that may be absent (no viewer running): then nothing is guarded.
class ProcessLockGuard {
  public:
    explicit ProcessLockGuard(CriticalSection* lock) : lock_(lock) {
        if (lock_) lock_->enter();
    }
    ~ProcessLockGuard() {
        if (lock_) lock_->leave();
    }
    ProcessLockGuard(const ProcessLockGuard&) = delete;
    ProcessLockGuard& operator=(const ProcessLockGuard&) = delete;

  private:
    CriticalSection* lock_;
};

}  // namespace lumo482
