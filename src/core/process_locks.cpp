/*
 * Holds the process-wide viewer count and the two locks that the viewer lifecycle creates and
 * deletes as a pair.
 */
#include "core/process_locks.h"

namespace lumo482 {
namespace {

std::atomic<int32_t> viewer_count{0};
std::atomic<CriticalSection*> stream_close{nullptr};
std::atomic<CriticalSection*> paint{nullptr};

}  // namespace

std::atomic<int32_t>& active_viewer_count() {
    return viewer_count;
}
CriticalSection* stream_close_lock() {
    return stream_close.load();
}
CriticalSection* paint_lock() {
    return paint.load();
}

// Locks already in place are deleted as the new ones go in.
void create_process_locks() {
    delete stream_close.exchange(new CriticalSection);
    delete paint.exchange(new CriticalSection);
}

// Each pointer is cleared before its lock is deleted; with none present, the deletes do nothing.
void delete_process_locks() {
    delete stream_close.exchange(nullptr);
    delete paint.exchange(nullptr);
}

}  // namespace lumo482
