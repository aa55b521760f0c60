// The control's two windows and their message handling: the control window (main message map)
// and the video window, a "Static" child covering it (alternate map 1). Mouse input falls through
// the video window to the control window; the context menu and WM_PAINT belong to the video window.
#pragma once

#include <cstdint>

#include "core/viewer_state.h"
#include "platform/windows/window.h"

namespace lumo482 {

// Creates the control window (a child of `container` when given, else a top-level window) at
// `rect`; its creation makes the video window and starts the viewer.
Window* create_control_window(ViewerState* state, Window* container, const Rect& rect);

// The two message maps; true when the message was handled (result in *result).
bool control_window_message(ViewerState* state, Window* window, uint32_t message, WParam wparam,
                            LParam lparam, LResult* result);
bool video_window_message(ViewerState* state, Window* window, uint32_t message, WParam wparam,
                          LParam lparam, LResult* result);

// Context-menu commands (WM_COMMAND at the video window by its low word); false for ids that
// are not ours. Also reached by the scripting methods.
bool context_menu_command(ViewerState* state, int32_t id);
// The "zoom" command: arms a zoom selection, or turns zoom (or a pending selection) off.
void toggle_zoom(ViewerState* state);

}  // namespace lumo482
