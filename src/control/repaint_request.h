// The repaint request of the video window, from any thread.
#pragma once

#include "control/viewer_state.h"

namespace lumo482 {

// Marks the whole client area of video_window for repainting with erasing. Does nothing while
// there is no video window.
void request_repaint(ViewerState* state);
// Marks `area` of video_window (with erasing), as the stream receiver does with paint_rect.
void request_repaint_area(ViewerState* state, const Rect* area);

}  // namespace lumo482
