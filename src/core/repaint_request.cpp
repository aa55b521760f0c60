#include "core/repaint_request.h"

#include "platform/windows/window.h"

namespace lumo482 {

void request_repaint(ViewerState* state) {
    Window* video = state->video_window;
    if (video == nullptr) return;
    if (state->is_win9x) {
        // That family wants the client rectangle spelled out.
        Rect client = get_client_rect(video);
        invalidate_rect(video, &client, true);
        return;
    }
    invalidate_rect(video, nullptr, true);
}

}  // namespace lumo482
