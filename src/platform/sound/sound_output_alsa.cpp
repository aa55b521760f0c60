// The ALSA device: signed 16-bit little-endian interleaved samples to an ALSA PCM ("default"
// unless named), about 200 ms of buffer. The PCM is used non-blocking with short waits, so the
// service's thread never sits in ALSA for long and sees a reset or a close soon.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <mutex>

#include "platform/sound/sound_device.h"

namespace lumo482 {
namespace {

constexpr unsigned kLatencyUs = 200'000;
constexpr int kRoomWaitMs = 50;

// ALSA reports every refused device on stderr; the open's result says all we need.
void quiet(const char*, int, const char*, int, const char*, ...) {}

void* alsa_open(const char* argument, const SoundFormat& format) {
    static std::once_flag quieted;
    std::call_once(quieted, [] { snd_lib_error_set_handler(quiet); });
    const char* name = (argument && *argument) ? argument : "default";
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                           format.channels, format.samples_per_second, 1, kLatencyUs) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    // Start playing as soon as there is a little to play, not once the whole buffer is full:
    // a single queued buffer must be heard (and handed back) too.
    snd_pcm_sw_params_t* software = nullptr;
    if (snd_pcm_sw_params_malloc(&software) == 0) {
        if (snd_pcm_sw_params_current(pcm, software) == 0 &&
            snd_pcm_sw_params_set_start_threshold(pcm, software, 1) == 0)
            snd_pcm_sw_params(pcm, software);
        snd_pcm_sw_params_free(software);
    }
    return pcm;
}

long alsa_write(void* handle, const uint8_t* data, uint32_t frames) {
    auto* pcm = static_cast<snd_pcm_t*>(handle);
    snd_pcm_sframes_t written = snd_pcm_writei(pcm, data, frames);
    if (written == -EAGAIN) {
        snd_pcm_wait(pcm, kRoomWaitMs);
        written = snd_pcm_writei(pcm, data, frames);
        if (written == -EAGAIN) return 0;
    }
    if (written < 0) {
        // An underrun (the camera was late) or a suspend: recover and offer the frames again.
        if (snd_pcm_recover(pcm, int(written), 1) < 0) return -1;
        return 0;
    }
    return long(written);
}

long alsa_queued_frames(void* handle) {
    auto* pcm = static_cast<snd_pcm_t*>(handle);
    snd_pcm_sframes_t delay = 0;
    // After an underrun everything handed over has been played.
    if (snd_pcm_delay(pcm, &delay) < 0 || delay < 0) return 0;
    return long(delay);
}

void alsa_discard(void* handle) {
    auto* pcm = static_cast<snd_pcm_t*>(handle);
    snd_pcm_drop(pcm);
    snd_pcm_prepare(pcm);
}

void alsa_close(void* handle) {
    snd_pcm_close(static_cast<snd_pcm_t*>(handle));
}

}  // namespace

const SoundDeviceOps kAlsaSoundDevice = {"alsa",       alsa_open, alsa_write, alsa_queued_frames,
                                         alsa_discard, alsa_close};

}  // namespace lumo482
