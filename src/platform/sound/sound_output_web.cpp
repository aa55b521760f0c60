// The "web" device: what is played goes to the pages of the web display (through the sink it
// registers) and is consumed at a sound card's pace, as the null device does, so the player's
// buffers come back when they would have been heard. Without a sink (no page display running) it
// plays nothing.
#include <mutex>

#include "platform/sound/sound_device.h"
#include "platform/sound/web_sound_sink.h"

namespace lumo482 {
namespace {

std::mutex sink_lock;
WebSoundSink sink_function = nullptr;
void* sink_context = nullptr;

struct WebDevice {
    SoundFormat format;
    void* pacing;  // a null device keeps the clock
};

void* web_open(const char* argument, const SoundFormat& format) {
    void* pacing = kNullSoundDevice.open(argument, format);
    if (pacing == nullptr) return nullptr;
    return new WebDevice{format, pacing};
}

long web_write(void* handle, const uint8_t* data, uint32_t frames) {
    auto* device = static_cast<WebDevice*>(handle);
    const long taken = kNullSoundDevice.write(device->pacing, data, frames);
    if (taken > 0) {
        std::lock_guard guard(sink_lock);
        if (sink_function != nullptr)
            sink_function(sink_context, data, uint32_t(taken) * device->format.channels * 2,
                          device->format);
    }
    return taken;
}

long web_queued_frames(void* handle) {
    return kNullSoundDevice.queued_frames(static_cast<WebDevice*>(handle)->pacing);
}

void web_discard(void* handle) {
    kNullSoundDevice.discard(static_cast<WebDevice*>(handle)->pacing);
}

void web_close(void* handle) {
    auto* device = static_cast<WebDevice*>(handle);
    kNullSoundDevice.close(device->pacing);
    delete device;
}

}  // namespace

void set_web_sound_sink(WebSoundSink sink, void* context) {
    std::lock_guard guard(sink_lock);
    sink_function = sink;
    sink_context = context;
}

const SoundDeviceOps kWebSoundDevice = {"web",       web_open, web_write, web_queued_frames,
                                        web_discard, web_close};

}  // namespace lumo482
