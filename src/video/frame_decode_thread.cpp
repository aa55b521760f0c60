/*
 * Runs the decode loop: each slot taken from frame_queue has its overlay fields copied into
 * ViewerState, then is decoded through row_table into pictures[1 - display_index]. That picture
 * gets its adjustments, becomes the displayed one by flipping display_index, and is then offered
 * to the recorder, counted for the frame rate and painted. State shared from frame to frame lives
 * in ViewerState (display_index, row_table, pause and fps counters) and in the thread's
 * DecodeContext. The pause that update_decode_pacing sets is handed to the JPEG decoder with the
 * frame.
 */
#include "video/frame_decode_thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "capture/snapshot_files.h"
#include "video/jpeg_decoder.h"
#include "video/picture_adjustments.h"
#include "video/video_paint.h"

namespace lumo482 {
namespace {

// count_frame moves one entry on after each completed window, so once the index reaches 9 every
// later window is 5000 ms.
constexpr uint32_t kFpsWindowsMs[10] = {500, 600, 800, 1000, 16000, 3200, 4000, 5000, 5000, 5000};
// Matches the decoder's row table of 576 entries.
constexpr int kMaxPictureHeight = 576;

// Overlay record: JPEG bytes 20..211, present when the segment after SOI is 433 bytes long.
constexpr size_t kOverlayOffset = kFrameHeaderSize + 20;
// Offsets inside the overlay record, counted from kOverlayOffset; the stream id at 188 is two
// bytes, low byte first.
constexpr size_t kOverlayFormat = 184;
constexpr size_t kOverlayStream = 188;
constexpr size_t kOverlayMotion = 190;
constexpr size_t kOverlayUsersOnLine = 191;

uint16_t read_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Bytes 4 and 5 of the JPEG are the big-endian length of the segment after SOI; 0x01B1 is 433. The
// marker byte itself is not checked.
bool has_overlay_segment(const uint8_t* slot) {
    const uint8_t* jpeg = slot + kFrameHeaderSize;
    return jpeg[4] == 0x01 && jpeg[5] == 0xB1;
}

// Copies the rows into flip_buffer in reverse order and then back in one block, so flip_buffer
// must hold width x height x 3 bytes and the picture's rows must be contiguous.
void flip_vertically(ViewerState* state, PictureBuffer& picture) {
    const size_t row_bytes = static_cast<size_t>(picture.picture_header.width) * 3;
    const int height = picture.picture_header.height;
    for (int y = 0; y < height; ++y)
        std::memcpy(state->flip_buffer + static_cast<size_t>(height - 1 - y) * row_bytes,
                    picture.pixels + static_cast<size_t>(y) * row_bytes, row_bytes);
    std::memcpy(picture.pixels, state->flip_buffer, row_bytes * height);
}

// The steps run in a fixed order on the same rows: flip, smoothing, then levels and white balance,
// then the combined pass.
void apply_adjustments(ViewerState* state, DecodeContext* context, PictureBuffer& picture) {
    const AdjustmentValues& v = context->values;
    if (v.rotate != 0) flip_vertically(state, picture);
    uint8_t** rows = state->row_table;
    const int32_t width = picture.picture_header.width;
    const int32_t height = picture.picture_header.height;
    if (v.smooth > 0) smooth_picture(rows, width, height, v.smooth);
    int32_t strength;
    // Format 5 stretches levels first and gets a white-balance strength from 30 to 100: awb 50
    // gives 35 + 30 = 65, and awb 100 or more gives 100. Other formats use awb / 2, so 50 gives
    // 25.
    if (state->picture_format == 5) {
        stretch_levels(rows, width, height, 10, 2, 14);
        strength = std::min(v.awb * 70 / 100, 70) + 30;
    } else {
        strength = v.awb / 2;
    }
    auto_white_balance(rows, width, height, strength);
    // Sharpening (skipped at 0), saturation, brightness/contrast: one pass over the picture.
    adjust_sharpen_saturation_brightness(rows, width, height, v.sharpness, v.saturation,
                                         v.brightness, v.contrast);
}

// Acts only while the recorder is in state 1 and not stopping. A frame is due when more than 1000
// / rate ms have passed (rate 25: 40 ms) or when frames are still wanted.
void hand_to_recorder(ViewerState* state) {
    if (state->recorder_stop != 0 || state->recorder_state != 1) return;
    const uint32_t now = tick_count();
    const int32_t rate = state->recorder_frame_rate;
    const bool clock_due =
        rate != 0 && static_cast<double>(now - state->recorder_last_tick) > 1000.0 / rate;
    if (!clock_due && state->recorder_frames_wanted <= 0) return;

    auto& entry = state->recorder_video_slots[state->recorder_video_index];
    // Read after process_frame has flipped display_index, so this is the picture just adjusted.
    const PictureBuffer& shown = state->pictures[state->display_index];
    const uint32_t size_image = state->pictures[0].picture_header.size_image;
    // A busy or too small slot drops this frame; the tick below is reset all the same, so the next
    // try waits a full interval.
    if (entry.busy == 0 && entry.capacity >= size_image) {
        if (CriticalSection* lock = state->recorder_video_lock) {
            CriticalSectionGuard guard(*lock);
            if (entry.destination)
                std::memcpy(entry.destination, shown.pixels,
                            std::min<size_t>(size_image, sizeof shown.pixels));
        }
        entry.busy.fetch_add(1);
        if (Semaphore* sem = state->recorder_video_sem) sem->release(1);
        // Six slots, used in turn: index 5 wraps to 0.
        state->recorder_video_index =
            state->recorder_video_index >= 5 ? 0 : state->recorder_video_index + 1;
        if (state->recorder_frames_wanted > 0) state->recorder_frames_wanted.fetch_sub(1);
    }
    state->recorder_last_tick = tick_count();
}

// Tick differences are unsigned, so a wrapping tick count still gives the elapsed time. A window
// that has ended shows its estimate, restarts the count and moves to the next window length.
void count_frame(ViewerState* state, DecodeContext* context) {
    const uint32_t window = fps_window_ms(context->window_index);
    ++state->fps_frame_count;
    const uint32_t now = tick_count();
    if (now - state->fps_tick >= window) {
        char text[kStatusTextSize];
        std::snprintf(text, sizeof text, "fps=%d", fps_estimate(state->fps_frame_count, window));
        set_status_text(state, text);
        state->fps_frame_count = 0;
        context->window_index = std::min(context->window_index + 1, 9);
        state->fps_tick = now;
    }
}

}  // namespace

int fps_estimate(int32_t frames, uint32_t window_ms) {
    // The thousandth is single precision, the arithmetic double.
    return static_cast<int>(frames / (window_ms * static_cast<double>(0.001f)));
}

// Out-of-range indexes read the first or the last window.
uint32_t fps_window_ms(int index) {
    return kFpsWindowsMs[std::clamp(index, 0, 9)];
}

// The target comes from the estimate: 30 gives min(15, 10) = 10, 16 gives 8, and 10 or less gives
// 5. Too few waiting lengthens the pause, letting the queue fill, and too many shortens it, never
// below 0. Growth is allowed while pause_ms is still at most pause_max, so it can end one step
// above it.
void update_decode_pacing(ViewerState* state, int waiting, uint32_t window_ms) {
    const int estimate = fps_estimate(state->fps_frame_count, window_ms);
    state->queue_target = estimate > 10 ? std::min(estimate / 2, 10) : 5;
    if (waiting < state->queue_target && state->pause_ms <= state->pause_max) {
        state->pause_ms += state->pause_step;
    } else if (waiting > state->queue_target && state->pause_ms > state->pause_min) {
        state->pause_ms -= state->pause_step;
        if (state->pause_ms < 0) state->pause_ms = 0;
    }
}

// strncmp stops at its count, so "rotate", "awb", "brightness" and "saturation" match any name
// that begins with them, while "contrast", "sharpness" and "smooth" must match the whole name. The
// first matching branch wins.
void read_adjustment_values(const ViewerState* state, AdjustmentValues* values) {
    for (const PictureParam& param : state->picture_params) {
        const char* name = param.name;
        // One read per entry: the image dialog may change the value meanwhile.
        const int32_t value = param.value;
        if (std::strncmp(name, "rotate", 6) == 0) {
            values->rotate = value;
        } else if (std::strncmp(name, "brightness", 10) == 0) {
            values->brightness = value;
        } else if (std::strncmp(name, "saturation", 10) == 0) {
            values->saturation = value;
        } else if (std::strncmp(name, "contrast", 10) == 0) {
            values->contrast = value;
        } else if (std::strncmp(name, "sharpness", 10) == 0) {
            values->sharpness = value;
        } else if (std::strncmp(name, "smooth", 10) == 0) {
            values->smooth = value < 1 ? 0 : value;
        } else if (std::strncmp(name, "awb", 3) == 0) {
            values->awb = value;
        }
    }
}

// All size checks come before anything in the picture buffer is written, so a refused frame leaves
// it untouched.
bool decode_frame_into(ViewerState* state, const uint8_t* slot, int target, int pause_ms) {
    const FrameHeader header = read_frame_header(slot);
    const size_t size_image = size_t{header.width} * header.height * 3;
    // Frames larger than the picture buffers would overflow the row table: skip them.
    if (header.width == 0 || header.height == 0 || header.height > kMaxPictureHeight ||
        size_image > kPicturePixelBytes)
        return false;
    const uint32_t jpeg_length = std::min(header.jpeg_length, kMaxFramePayload);

    PictureBuffer& picture = state->pictures[target];
    picture.frame_info[0] = static_cast<int32_t>(jpeg_length);
    picture.frame_info[1] = header.frame_info;
    picture.frame_info[2] = static_cast<int32_t>(jpeg_length);
    picture.picture_header.width = header.width;
    picture.picture_header.height = header.height;
    picture.picture_header.size_image = static_cast<uint32_t>(size_image);
    if (has_overlay_segment(slot))
        std::memcpy(picture.overlay, slot + kOverlayOffset, kOverlaySize);
    else
        std::memset(picture.overlay, 0, kOverlaySize);
    // The decoder takes rows[0] as its base and writes picture rows bottom-up from there at width
    // x 3 bytes each, so these entries must be contiguous as set here.
    const size_t row_bytes = size_t{header.width} * 3;
    for (int i = 0; i < header.height; ++i) state->row_table[i] = picture.pixels + i * row_bytes;
    // A refused frame leaves the old pixels under the new header; it is shown all the same.
    jpeg_decode_frame(state, slot + kFrameHeaderSize, jpeg_length, state->row_table,
                      kPicturePixelBytes, pause_ms);
    return true;
}

void process_frame(ViewerState* state, DecodeContext* context, uint8_t* slot) {
    const FrameHeader header = read_frame_header(slot);
    const uint8_t* overlay = slot + kOverlayOffset;
    state->picture_format = overlay[kOverlayFormat];
    state->stream_session_id = read_le16(overlay + kOverlayStream);
    state->motion_snapshot_request = overlay[kOverlayMotion];
    // Pictures at least 640 wide and 240 high count as format 8, whatever the overlay says.
    if (header.width >= 640 && header.height == 240) state->picture_format = 8;

    update_decode_pacing(state, queue_count(state->frame_queue),
                         fps_window_ms(context->window_index));

    // The buffer not on display: with display_index 0 the frame goes into picture 1.
    const int target = 1 - state->display_index;
    const bool decoded = decode_frame_into(state, slot, target, static_cast<int>(state->pause_ms));
    // The 1 ms sleep comes after every decode attempt, refused frames included.
    sleep_ms(1);
    // A refused frame changes neither the display nor the adjustment values, and is not counted or
    // painted.
    if (!decoded) return;

    read_adjustment_values(state, &context->values);
    apply_adjustments(state, context, state->pictures[target]);
    state->shown_width = state->pictures[target].picture_header.width;
    state->shown_height = state->pictures[target].picture_header.height;
    state->display_index = static_cast<uint8_t>(target);
    set_displayed_frame(state,
                        DisplayedFrame{header.width, header.height,
                                       state->pictures[target].overlay[kOverlayUsersOnLine]});
    // The slot goes back to the pool right after this frame; an as-received snapshot of the
    // picture on display needs its bytes beyond that.
    keep_displayed_frame_bytes(state, slot + kFrameHeaderSize,
                               std::min(header.jpeg_length, kMaxFramePayload));

    hand_to_recorder(state);
    count_frame(state, context);
    paint_video(state, 0);
    state->frames_shown.fetch_add(1);
}

int frame_decode_main(void* argument) {
    auto* state = static_cast<ViewerState*>(argument);
    begin_thread_painting(state);
    state->current_frame = nullptr;
    clear_displayed_frame(state);
    // Pacing starts halfway to pause_max and moves 0.01 ms per frame.
    state->pause_step = 0.01f;
    state->pause_ms = state->pause_max * 0.5f;
    state->recorder_last_tick = tick_count();
    // The lock object belongs to the state; only this pointer is given out and withdrawn.
    state->recorder_video_lock = &state->recorder_video_lock_object;
    DecodeContext context;
    prepare_adjustment_work();

    while (state->stop_flag == 0) {
        // The pauses end early at Stop, which then need not wait them out.
        if (state->video_on == 0) {
            // With video off, queued slots stay in the queue until video is switched on again.
            pause_unless_stopping(state, 100);
            continue;
        }
        refresh_paint_rect(state);
        void* item = nullptr;
        if (queue_take(state->frame_queue, 200, &item) != 1) {
            pause_unless_stopping(state, 200);
            continue;
        }
        auto* slot = static_cast<uint8_t*>(item);
        state->current_frame = slot;
        // A slot with no JPEG bytes goes straight back to the pool, and the thread then pauses as
        // if the queue had been empty.
        if (read_frame_header(slot).jpeg_length == 0) {
            give_back_frame_slot(state, slot);
            pause_unless_stopping(state, 200);
            continue;
        }
        process_frame(state, &context, slot);
        give_back_frame_slot(state, slot);
    }

    end_thread_painting(state);
    state->recorder_video_lock = nullptr;  // withdrawn, not deleted: the record thread may hold it
    close_own_thread_handle(state->decode_thread);
    return 0;
}

}  // namespace lumo482
