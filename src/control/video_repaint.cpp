#include "control/video_repaint.h"

#include "control/repaint_request.h"

namespace lumo482 {

void request_video_repaint(ViewerState* state) {
    // paint_rect is the whole client area once taken, and the painter may be changing it:
    // the whole area is asked for instead of reading it from this thread.
    request_repaint(state);
}

}  // namespace lumo482
