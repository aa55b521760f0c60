// The picture settings dialog (resource 221, "Image Ctrl"), run modally over the video window
// from the context menu and the scripting method. Six value bars and the "rotate" box change the
// picture_params entries that the decode thread applies to every picture (each change takes
// effect with the next picture; there is no undo); the EV bar sets the camera's own target
// brightness, offered only for picture formats 1 and 4.
//
// Threads: everything runs on the window thread. The camera requests (reading the default and
// current target brightness on opening, setting it when the user lets go of the EV bar,
// resetting it) are synchronous: each holds the dialog at most for the camera commands' reply
// wait.
#pragma once

#include <cstdint>

#include "core/viewer_state.h"

namespace lumo482 {

// Returns the dialog's result (1 OK, 2 cancel), -1 when it could not be shown.
intptr_t run_image_dialog(ViewerState* state, Window* parent);

// The EV arithmetic. The camera's target brightness y (0 to 255) is shown in 19 steps, 0 to 18
// (shown as -9 to 9), around its default b: steps below 9 divide 0..b, steps above 9 divide
// b..255. Integer division truncates toward zero.
int ev_step_of(int y, int b);      // y / 9 below b, else (y - b) / 19 + 9
int ev_position_of(int y, int b);  // scroll position 0..100: 50 is b
int ev_y_of_step(int k, int b);    // clamped to 0..255
// The y of a thumb position p (0..100): p * b / 50 below 50, else (p - 50) * (255 - b) / 50 + 80.
// Above the middle the offset is the fixed 80, not b: kept, since it decides where a drag lands.
int ev_y_of_thumb(int p, int b);
// The step as shown, -9 to 9: a step outside 0..18 (a default far from the middle) shows as the
// nearest end.
int ev_shown(int k);

// True for the picture formats whose cameras take target brightness requests.
bool ev_offered(uint16_t picture_format);

}  // namespace lumo482
