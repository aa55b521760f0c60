// The audio receiver: the camera's sound over UDP into the audio slots.
#pragma once

#include "core/viewer_state.h"

namespace lumo482 {

// Thread entry; the argument is the ViewerState.
int audio_receiver_main(void* argument);

}  // namespace lumo482
