// Painting of the video window: the picture on display stretched over the window with the
// camera's overlay texts and boxes and the status line.
#pragma once

#include "control/viewer_state.h"

namespace lumo482 {

// from_window 1: a repaint of the window; 0: the decode thread after a frame, through paint_dc.
void paint_video(ViewerState* state, int from_window);

// The decode thread's device context for its whole life, and the area the picture goes to.
void begin_thread_painting(ViewerState* state);
void end_thread_painting(ViewerState* state);
void refresh_paint_rect(ViewerState* state);

}  // namespace lumo482
