// Sound output: plays buffers of PCM samples in the order they are queued and hands each one back
// through a completion callback once it has been played.
//
// Contract:
// - sound_output_open picks the device (see below) and starts the service's own thread. Every
//   completion callback runs on that thread, one at a time, in the order the buffers were queued.
// - A queued buffer belongs to the service until its callback: the caller neither changes nor
//   frees it (nor the samples it points at) before then.
// - sound_output_reset drops what has not been played yet and returns only after every queued
//   buffer has come back through the callback.
// - sound_output_close resets, ends the thread and frees the service; no callback runs after it.
// - queue, reset and close may be called from any thread but not from inside the callback.
//
// The device is named by LUMO482_AUDIO_OUT (or the `device` argument when it is not null):
//   unset, "" or "alsa"  the ALSA default device (PulseAudio and PipeWire through their plugin)
//   "alsa:NAME"          the ALSA device NAME (e.g. "alsa:null", ALSA's own sink)
//   "null"               no sound; buffers are consumed at the pace a sound card would play them
//   "wav:PATH"           what is played is written to the WAV file PATH (complete on close)
//   "web"                to the pages of the web display, at a sound card's pace
// A name that no built-in device answers to, or a device that cannot be opened, makes the open
// fail.
#pragma once

#include <cstdint>

namespace lumo482 {

struct SoundFormat {
    uint32_t samples_per_second = 11025;
    uint16_t channels = 1;
    uint16_t bits_per_sample = 16;  // signed little-endian samples; 16 is the only size played
};

struct SoundBuffer {
    const uint8_t* data = nullptr;
    uint32_t length = 0;   // bytes; a trailing part frame is not played
    void* user = nullptr;  // the caller's, untouched by the service
    // The service's own while the buffer is queued.
    SoundBuffer* next = nullptr;
    uint64_t end_frame = 0;
};

using SoundDoneCallback = void (*)(void* context, SoundBuffer* buffer);

class SoundOutput;

// nullptr when no device could be opened.
SoundOutput* sound_output_open(const SoundFormat& format, SoundDoneCallback done, void* context,
                               const char* device = nullptr);
// False (the buffer stays the caller's) when `output` or `buffer` is null.
bool sound_output_queue(SoundOutput* output, SoundBuffer* buffer);
void sound_output_reset(SoundOutput* output);
void sound_output_close(SoundOutput* output);
// "alsa", "null", "wav" or "web".
const char* sound_output_device_kind(const SoundOutput* output);

}  // namespace lumo482
