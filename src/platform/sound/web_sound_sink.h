// Where the "web" sound device sends what it plays: the web display registers a sink while it
// runs. The sink is called on the sound output's thread with 16-bit PCM, and must not block.
#pragma once

#include <cstdint>

#include "platform/sound/sound_output.h"

namespace lumo482 {

using WebSoundSink = void (*)(void* context, const uint8_t* pcm, uint32_t bytes,
                              const SoundFormat& format);
// nullptr removes the sink; returns once no call of the old one runs.
void set_web_sound_sink(WebSoundSink sink, void* context);

}  // namespace lumo482
