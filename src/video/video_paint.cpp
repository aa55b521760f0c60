#include "video/video_paint.h"

#include "platform/windows/window.h"

namespace lumo482 {

// Until the painter arrives, a WM_PAINT only erases (to the video window's black).
void paint_video(ViewerState* state, int from_window) {
    if (from_window == 1) paint_idle(state);
}

void paint_idle(ViewerState* state) {
    PaintInfo info;
    DeviceContext* dc = begin_paint(state->video_window, &info);
    end_paint(state->video_window, dc);
}

void load_background_picture(ViewerState* state) {
    state->background_picture = nullptr;
}

}  // namespace lumo482
