// The audio player: audio_queue to the sound output.
#pragma once

#include "core/viewer_state.h"

namespace lumo482 {

// Thread entry; the argument is the ViewerState.
int audio_player_main(void* argument);

}  // namespace lumo482
