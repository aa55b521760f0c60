// Painting of the video window: after each decoded frame and for WM_PAINT.
#pragma once

#include "control/viewer_state.h"

namespace lumo482 {

// from_window 1: WM_PAINT of the video window; 0: after a decoded frame, through paint_dc.
void paint_video(ViewerState* state, int from_window);
// WM_PAINT of the video window while no frame is on display.
void paint_idle(ViewerState* state);
// Loads background_picture from background_path.
void load_background_picture(ViewerState* state);

}  // namespace lumo482
