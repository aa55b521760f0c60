// The frame decode thread: takes full frame slots from frame_queue, decodes each picture into the
// picture buffer that is not on display, applies the picture adjustments, flips the display,
// hands a copy to the recorder when it asks, keeps the frame rate and paints the frame. It paces
// itself with one pause inside each frame, adapted to the number of frames waiting.
#pragma once

#include <cstdint>

#include "core/frame_header.h"
#include "core/viewer_state.h"

namespace lumo482 {

// Thread entry; the argument is the ViewerState.
int frame_decode_main(void* argument);

// Frames per second over a window: trunc(frames / (window_ms x 0.001)) with the thousandth in
// single precision, which makes 12 frames in 1000 ms read 11.
int fps_estimate(int32_t frames, uint32_t window_ms);

// The frame-rate windows, in milliseconds, by window index (held at most 9).
uint32_t fps_window_ms(int index);

// One pacing step before a frame: sets queue_target from the frame-rate estimate and moves
// pause_ms one step toward keeping that many frames waiting.
void update_decode_pacing(ViewerState* state, int waiting, uint32_t window_ms);

// The seven adjustment values a frame is processed with; a name missing from picture_params
// keeps the previous frame's value (neutral at the start).
struct AdjustmentValues {
    int32_t brightness = 50;
    int32_t saturation = 50;
    int32_t contrast = 50;
    int32_t sharpness = 0;
    int32_t smooth = 0;
    int32_t awb = 0;
    int32_t rotate = 0;  // not 0: the picture is shown upside down
};
void read_adjustment_values(const ViewerState* state, AdjustmentValues* values);

// Prepares picture buffer `target` for the frame in `slot` (frame info, header, overlay, row
// table) and decodes it. False, with nothing changed, when the frame does not fit the buffers.
bool decode_frame_into(ViewerState* state, const uint8_t* slot, int target, int pause_ms);

// What the thread keeps from frame to frame.
struct DecodeContext {
    int window_index = 0;  // into the frame-rate windows, held at most 9
    AdjustmentValues values;
};

// Processes one taken slot with a non-zero JPEG length: everything from the overlay fields to
// the painting; the caller gives the slot back.
void process_frame(ViewerState* state, DecodeContext* context, uint8_t* slot);

}  // namespace lumo482
