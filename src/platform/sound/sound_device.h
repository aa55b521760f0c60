// The contract between the sound output service and its devices (ALSA, null, WAV file). The
// service calls every operation of one device from its own thread only, except open, which runs
// on the thread that opens the service; a device needs no locking of its own.
#pragma once

#include <cstdint>

#include "platform/sound/sound_output.h"

namespace lumo482 {

struct SoundDeviceOps {
    const char* name;  // the name LUMO482_AUDIO_OUT uses, before any ":"
    // `argument` is the text after "name:" (empty when none). nullptr when it cannot be opened.
    void* (*open)(const char* argument, const SoundFormat& format);
    // Hands up to `frames` frames over, waiting a short while (well under 100 ms) for room.
    // Returns the frames taken (0 when there was no room yet) or -1 when the device failed.
    long (*write)(void* device, const uint8_t* data, uint32_t frames);
    // Frames handed over and not played yet.
    long (*queued_frames)(void* device);
    // Drops every frame not played yet.
    void (*discard)(void* device);
    void (*close)(void* device);
};

#if LUMO482_HAVE_ALSA
extern const SoundDeviceOps kAlsaSoundDevice;
#endif
extern const SoundDeviceOps kNullSoundDevice;
extern const SoundDeviceOps kWavSoundDevice;
extern const SoundDeviceOps kWebSoundDevice;

}  // namespace lumo482
