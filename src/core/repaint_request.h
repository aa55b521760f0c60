// The repaint request of the video window, from any thread: the painting, the scripting members
// and the stream receiver (after each change of the status line) all ask through here.
#pragma once

#include "core/viewer_state.h"

namespace lumo482 {

// Marks the whole client area of video_window for repainting with erasing. Does nothing while
// there is no video window. The whole area is asked for rather than paint_rect, which the painter
// may be changing on another thread.
void request_repaint(ViewerState* state);

}  // namespace lumo482
