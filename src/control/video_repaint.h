// Asks the video window to repaint paint_rect (with erasing), from any thread. Used by the
// stream receiver after each change of the status line.
#pragma once

#include "control/viewer_state.h"

namespace lumo482 {

// Does nothing while there is no video window.
void request_video_repaint(ViewerState* state);

}  // namespace lumo482
