#include "video/video_painting.h"

namespace lumo482 {

// The window layer arrives in its own change; until then frames are decoded but not shown.
void paint_video(ViewerState* state, int from_window) {
    (void)state;
    (void)from_window;
}

void begin_thread_painting(ViewerState* state) { (void)state; }
void end_thread_painting(ViewerState* state) { (void)state; }
void refresh_paint_rect(ViewerState* state) { (void)state; }

}  // namespace lumo482
