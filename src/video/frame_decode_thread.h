// The frame decode thread: frame_queue -> decoder -> adjustments -> picture buffers -> painting.
#pragma once

#include "control/viewer_state.h"

namespace lumo482 {

// Thread entry; the argument is the ViewerState.
int frame_decode_main(void* argument);

}  // namespace lumo482
