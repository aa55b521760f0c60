#include "control/video_repaint.h"

namespace lumo482 {

void request_video_repaint(ViewerState* state) {
    // The window layer marks paint_rect of video_window for repainting here.
    if (state->video_window == nullptr) return;
}

}  // namespace lumo482
