// The stream receiver: one TCP connection to the camera cut into frames in the frame slots.
#pragma once

#include "control/viewer_state.h"

namespace lumo482 {

// Thread entry; the argument is the ViewerState.
int stream_receiver_main(void* argument);

}  // namespace lumo482
