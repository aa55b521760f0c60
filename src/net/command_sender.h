// The command sender: queued motion-settings texts to the camera, one connection each.
#pragma once

#include "control/viewer_state.h"

namespace lumo482 {

// Thread entry; the argument is the ViewerState.
int command_sender_main(void* argument);

}  // namespace lumo482
