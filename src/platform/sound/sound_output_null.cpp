// The "null" device: plays nothing, but takes samples at the pace a sound card would, keeping
// up to 100 ms queued ahead of the clock, so buffers come back when they would have been heard.
#include <time.h>

#include <algorithm>
#include <cstdint>

#include "platform/sound/sound_device.h"

namespace lumo482 {
namespace {

constexpr int64_t kAheadLimitNs = 100'000'000;

struct NullDevice {
    uint32_t rate;
    int64_t queued_until_ns = 0;  // monotonic time at which the last frame handed over is played
};

int64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void* null_open(const char*, const SoundFormat& format) {
    return new NullDevice{format.samples_per_second};
}

long null_write(void* handle, const uint8_t*, uint32_t frames) {
    auto* device = static_cast<NullDevice*>(handle);
    int64_t now = now_ns();
    const int64_t ahead = device->queued_until_ns - now;
    if (ahead > kAheadLimitNs) {
        const int64_t wait = ahead - kAheadLimitNs;
        timespec pause{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
        nanosleep(&pause, nullptr);
        now = now_ns();
    }
    device->queued_until_ns = std::max(now, device->queued_until_ns) +
                              int64_t(frames) * 1'000'000'000 / int64_t(device->rate);
    return long(frames);
}

long null_queued_frames(void* handle) {
    auto* device = static_cast<NullDevice*>(handle);
    const int64_t ahead = device->queued_until_ns - now_ns();
    return ahead <= 0 ? 0 : long((ahead * int64_t(device->rate) + 999'999'999) / 1'000'000'000);
}

void null_discard(void* handle) {
    static_cast<NullDevice*>(handle)->queued_until_ns = now_ns();
}

void null_close(void* handle) {
    delete static_cast<NullDevice*>(handle);
}

}  // namespace

const SoundDeviceOps kNullSoundDevice = {"null",       null_open, null_write, null_queued_frames,
                                         null_discard, null_close};

}  // namespace lumo482
