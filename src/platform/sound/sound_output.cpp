/*
 * Plays caller-owned SoundBuffers through a device picked by name, with one service thread per
 * output. Callers link buffers onto a list under `mutex` and wake the thread through `changed`.
 * The thread hands each buffer to the device in chunks and stamps its end_frame with the running
 * frame count. It returns a buffer through the done callback once the device's queued count shows
 * it has played. Reset and close wait on the same condition for the list to empty, and the thread
 * runs no callback while holding the mutex.
 */
#include "platform/sound/sound_output.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sound/sound_device.h"

namespace lumo482 {
namespace {

// The devices, looked up by name in this one place. The first is the default.
const SoundDeviceOps* const kDevices[] = {
#if LUMO482_HAVE_ALSA
    &kAlsaSoundDevice,
#endif
    &kNullSoundDevice,
    &kWavSoundDevice,
    &kWebSoundDevice,
};

// Frames handed to the device at a time: small enough that a reset or a close is seen soon.
constexpr uint32_t kChunkMs = 50;
// While the device plays out its last buffers the service looks again when the oldest should
// have ended, but at least this often (a device's clock and ours drift apart).
constexpr uint32_t kPlayOutLookMs = 50;

}  // namespace

class SoundOutput {
  public:
    const SoundDeviceOps* ops = nullptr;
    void* device = nullptr;
    uint32_t frame_bytes = 2;
    // Replaced in sound_output_open. The value 551 is 50 ms at 11025 frames per second: 11025 * 50
    // / 1000 = 551, truncated.
    uint32_t chunk_frames = 551;
    SoundDoneCallback done = nullptr;
    void* context = nullptr;

    std::mutex mutex;
    std::condition_variable changed;
    // Buffers from head up to cursor have been written whole and wait to be played out. Cursor and
    // the buffers after it still hold data for the device.
    SoundBuffer* head = nullptr;  // oldest buffer not yet handed back
    SoundBuffer* tail = nullptr;
    SoundBuffer* cursor = nullptr;  // next buffer (part) to hand to the device
    uint32_t cursor_offset = 0;
    bool reset_requested = false;
    bool closing = false;
    std::thread thread;

    // The service thread's own.
    uint64_t written_frames = 0;
    uint64_t played_frames = 0;
    uint32_t frames_per_second = 11025;
    bool failed = false;

    void run();
    void hand_back(SoundBuffer* list, SoundBuffer* stop_at);
};

void SoundOutput::hand_back(SoundBuffer* list, SoundBuffer* stop_at) {
    while (list != stop_at) {
        SoundBuffer* next = list->next;
        list->next = nullptr;
        done(context, list);
        list = next;
    }
}

void SoundOutput::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        if (reset_requested) {
            SoundBuffer* list = head;
            head = tail = cursor = nullptr;
            cursor_offset = 0;
            // The list is detached under the lock, but the device and the callbacks run without
            // it, so a callback can queue buffers without deadlocking.
            lock.unlock();
            if (!failed) ops->discard(device);
            hand_back(list, nullptr);
            lock.lock();
            reset_requested = false;
            changed.notify_all();
            continue;
        }
        if (closing && head == nullptr) break;

        if (cursor != nullptr) {
            SoundBuffer* buffer = cursor;
            const uint32_t offset = cursor_offset;
            // Counts the whole frames left in the buffer, at most one chunk. Mono at 11025 Hz with
            // 2000 bytes gives 1000 frames, capped to 551, then 449 frames from byte 1102.
            const uint32_t frames = std::min(
                (buffer->length - std::min(offset, buffer->length)) / frame_bytes, chunk_frames);
            lock.unlock();
            long taken = frames;
            if (frames > 0 && !failed) {
                taken = ops->write(device, buffer->data + offset, frames);
                // A device that fails plays nothing more; its buffers still come back.
                if (taken < 0) {
                    failed = true;
                    taken = frames;
                }
            }
            written_frames += uint64_t(taken);
            lock.lock();
            // A reset asked for during the write is served first, at the top of the loop, and this
            // buffer's progress is dropped.
            if (reset_requested) continue;
            cursor_offset += uint32_t(taken) * frame_bytes;
            // The buffer is finished when no whole frame remains: 2001 bytes in mono end after
            // 1000 frames, since 2000 + 2 > 2001. A write that took nothing leaves the offset in
            // place, and the write is tried again.
            if (frames == 0 || cursor_offset + frame_bytes > buffer->length) {
                buffer->end_frame = written_frames;
                cursor = buffer->next;
                cursor_offset = 0;
            }
        }

        // Hand back every buffer the device has played to its end.
        if (head != nullptr && head != cursor) {
            lock.unlock();
            const long queued = failed ? 0 : std::max(0L, ops->queued_frames(device));
            // Frames the device still holds are taken off the frames written. A negative answer
            // counts as 0, and a failed device counts as drained.
            const uint64_t played = written_frames - std::min<uint64_t>(queued, written_frames);
            played_frames = played;
            lock.lock();
            if (reset_requested) continue;
            SoundBuffer* first = head;
            SoundBuffer* stop_at = head;
            // The walk stops at cursor: buffers from there on have not been written whole, and
            // their end_frame of 0 would pass the test.
            while (stop_at != nullptr && stop_at != cursor && stop_at->end_frame <= played)
                stop_at = stop_at->next;
            if (stop_at != first) {
                head = stop_at;
                if (head == nullptr) tail = nullptr;
                lock.unlock();
                hand_back(first, stop_at);
                lock.lock();
                continue;
            }
        }

        if (cursor == nullptr && !reset_requested && !(closing && head == nullptr)) {
            // Buffers still playing out are looked at again shortly; otherwise sleep until
            // something is queued, a reset is asked for or the service closes.
            if (head != nullptr) {
                const uint64_t left =
                    head->end_frame > played_frames ? head->end_frame - played_frames : 0;
                // Sleeps until the oldest buffer should end, plus 1 ms, but for at most 50 ms. For
                // example, 110 frames left at 11025 Hz give 110000 / 11025 = 9, so the wait is 10
                // ms.
                const uint64_t ms =
                    std::min<uint64_t>(kPlayOutLookMs, left * 1000 / frames_per_second + 1);
                changed.wait_for(lock, std::chrono::milliseconds(ms));
            } else
                changed.wait(lock);
        }
    }
}

SoundOutput* sound_output_open(const SoundFormat& format, SoundDoneCallback done, void* context,
                               const char* device) {
    if (done == nullptr || format.channels == 0 || format.bits_per_sample != 16 ||
        format.samples_per_second == 0)
        return nullptr;
    std::string choice = device ? device : "";
    if (!device) {
        if (const char* env = std::getenv("LUMO482_AUDIO_OUT")) choice = env;
    }
    // An explicit device text wins over LUMO482_AUDIO_OUT, and an empty choice falls back to the
    // first device. "x:y" gives name "x" and argument "y"; with no colon, the whole text is the
    // name.
    if (choice.empty()) choice = kDevices[0]->name;
    const size_t colon = choice.find(':');
    const std::string name = choice.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : choice.substr(colon + 1);

    const SoundDeviceOps* ops = nullptr;
    for (const SoundDeviceOps* candidate : kDevices)
        if (name == candidate->name) ops = candidate;
    if (ops == nullptr) return nullptr;

    void* handle = ops->open(argument.c_str(), format);
    if (handle == nullptr) return nullptr;
    auto* output = new SoundOutput;
    output->ops = ops;
    output->device = handle;
    output->frame_bytes = uint32_t(format.channels) * 2;
    // 44100 Hz gives 2205 frames per chunk. The floor of 1 keeps a rate below 20 Hz from giving 0.
    output->chunk_frames = std::max<uint32_t>(1, format.samples_per_second * kChunkMs / 1000);
    output->frames_per_second = format.samples_per_second;
    output->done = done;
    output->context = context;
    try {
        output->thread = std::thread([output] { output->run(); });
    } catch (...) {
        // std::thread throws when no thread can be started; the device opened above is then closed
        // again.
        ops->close(handle);
        delete output;
        return nullptr;
    }
    return output;
}

bool sound_output_queue(SoundOutput* output, SoundBuffer* buffer) {
    if (output == nullptr || buffer == nullptr) return false;
    buffer->next = nullptr;
    buffer->end_frame = 0;
    {
        std::lock_guard lock(output->mutex);
        if (output->tail)
            output->tail->next = buffer;
        else
            output->head = buffer;
        output->tail = buffer;
        if (output->cursor == nullptr) {
            output->cursor = buffer;
            output->cursor_offset = 0;
        }
    }
    output->changed.notify_all();
    return true;
}

void sound_output_reset(SoundOutput* output) {
    if (output == nullptr) return;
    std::unique_lock lock(output->mutex);
    output->reset_requested = true;
    output->changed.notify_all();
    // Returns once every queued buffer has gone through the done callback. Calling this from that
    // callback would make the service thread wait on itself.
    output->changed.wait(lock, [output] { return !output->reset_requested; });
}

void sound_output_close(SoundOutput* output) {
    if (output == nullptr) return;
    // Resetting first drops unplayed audio, so the thread need not play it out before it sees
    // closing with an empty list.
    sound_output_reset(output);
    {
        std::lock_guard lock(output->mutex);
        output->closing = true;
    }
    output->changed.notify_all();
    output->thread.join();
    output->ops->close(output->device);
    delete output;
}

const char* sound_output_device_kind(const SoundOutput* output) {
    return output ? output->ops->name : "";
}

}  // namespace lumo482
