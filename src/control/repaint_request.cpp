/*
 * Asks the video window to repaint, whole or in part, always with erasing; both calls return
 * without doing anything while there is no video window.
 */
#include "control/repaint_request.h"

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
    // Elsewhere a null rectangle stands for the whole client area.
    invalidate_rect(video, nullptr, true);
}

void request_repaint_area(ViewerState* state, const Rect* area) {
    if (state->video_window != nullptr) invalidate_rect(state->video_window, area, true);
}

}  // namespace lumo482
