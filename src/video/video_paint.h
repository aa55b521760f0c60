// Painting of the video window: the picture on display stretched over the window, the camera's
// overlay texts and boxes, the mouse selection and the status line.
#pragma once

#include "core/viewer_state.h"
#include "platform/drawing/device_context.h"

namespace lumo482 {

// from_window 1: WM_PAINT of the video window (begin/end paint); 0: the decode thread after a
// frame, through paint_dc. Painters take turns.
void paint_video(ViewerState* state, int from_window);

// WM_PAINT of the video window while no frame is on display: the status text on black while video
// is on, else the background picture.
void paint_idle(ViewerState* state);

// Draws `text` in `rect` by `format` (0 top left, 1 centred, 2 right, 0x28 bottom single line),
// with a white one-pixel outline when the text_outline flag is set.
void draw_outlined_text(ViewerState* state, DeviceContext* dc, const char* text, const Rect& rect,
                        uint32_t format);

// Loads the picture file at `path` into *picture (replacing what it held). 1 when a picture was
// made, else 0.
int load_background_picture(const char* path, Picture** picture);
// The video window's creation: background_picture from background_path.
void load_background_picture(ViewerState* state);
void release_background_picture(ViewerState* state);

// The decode thread's device context for its whole life, and the area the picture goes to.
void begin_thread_painting(ViewerState* state);
void end_thread_painting(ViewerState* state);
void refresh_paint_rect(ViewerState* state);

}  // namespace lumo482
