#include "platform/wake_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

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

void WakeSignal::clear() {
    if (descriptor_ < 0) return;
    uint64_t value;
    [[maybe_unused]] const ssize_t got = read(descriptor_, &value, sizeof value);
}

}  // namespace lumo482
