/*
 * Implements WakeSignal with a non-blocking Linux eventfd. raise adds to the counter, which makes
 * the descriptor readable; clear reads the counter back to zero; wait polls for readability. When
 * the eventfd could not be made, raise and clear do nothing and wait just sleeps.
 */
#include "platform/wake_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/threads.h"

namespace lumo482 {

WakeSignal::WakeSignal() : descriptor_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeSignal::~WakeSignal() {
    if (descriptor_ >= 0) close(descriptor_);
}

void WakeSignal::raise() {
    if (descriptor_ < 0) return;
    const uint64_t one = 1;
    // A full counter (never reached in practice) leaves the signal raised, which is all we need.
    [[maybe_unused]] const ssize_t written = write(descriptor_, &one, sizeof one);
}

bool WakeSignal::wait(uint32_t milliseconds) const {
    if (descriptor_ < 0) {
        sleep_ms(milliseconds);
        return false;
    }
    pollfd watched{descriptor_, POLLIN, 0};
    const uint32_t start = tick_count();
    for (;;) {
        const uint32_t elapsed = tick_count() - start;
        // Recomputed each round, so a poll interrupted by a signal resumes with only the time that
        // remains.
        const int left = elapsed >= milliseconds ? 0 : int(milliseconds - elapsed);
        const int ready = poll(&watched, 1, left);
        if (ready > 0) return true;
        // Only EINTR retries; a time-out or any other error reports false.
        if (ready == 0 || errno != EINTR) return false;
    }
}

void WakeSignal::clear() {
    if (descriptor_ < 0) return;
    uint64_t value;
    // One read returns the whole counter and resets it to zero, however many raises came before.
    [[maybe_unused]] const ssize_t got = read(descriptor_, &value, sizeof value);
}

}  // namespace lumo482
