/*
 * Tests the decode thread's helpers one at a time on viewer states made with make_viewer_state:
 * the pacing that moves the decode pause by the queue length and frame rate, the reading of
 * adjustment values from the picture parameters, decoding a hand-built frame slot into a picture
 * buffer, processing a frame through to display, and handing the shown picture to the recorder.
 * Tests that decode call jpeg_decoder_setup first and call it again with stop_flag set at the end.
 * Their frame slots come from make_slot, whose JPEG bytes are only the opening markers, so the
 * decoder refuses them.
 */
#include "video/frame_decode_thread.h"

#include <gtest/gtest.h>

#include <cstring>

#include "control/lifecycle.h"
#include "video/jpeg_decoder.h"

namespace lumo482 {
namespace {

// waiting is the queue length passed in, frames_in_window the frame count over a 1000 ms window,
// and target the queue_target expected afterwards.
struct PacingCase {
    int waiting;
    int32_t frames_in_window;
    float pause_before;
    float pause_after;
    int target;
};

TEST(DecodePacing, QueueLengthMovesThePauseOneStep) {
    // With pause_step set to 0.01, every case expects the pause to move by exactly one step or not
    // at all; queue_target is checked in every case, including those where the pause stays.
    const PacingCase cases[] = {
        {4, 0, 17.5f, 17.51f, 5},    // short queue: slower
        {7, 0, 17.5f, 17.49f, 5},    // long queue: faster
        {5, 0, 17.5f, 17.5f, 5},     // on target: unchanged
        {7, 0, 0.005f, 0.0f, 5},     // never below 0
        {0, 0, 35.5f, 35.5f, 5},     // stops growing past the maximum
        {9, 30, 17.5f, 17.51f, 10},  // 30 frames in 1000 ms: estimate 29, target 14 held to 10
        {7, 16, 17.5f, 17.5f, 7},    // estimate 15: target 7, on target
    };
    for (const PacingCase& c : cases) {
        auto state = make_viewer_state();
        // The reset comes before the fields are set by hand, so every field the case does not set
        // holds the reset's value.
        reset_decode_pacing(state.get());
        state->pause_step = 0.01f;
        state->pause_ms = c.pause_before;
        state->fps_frame_count = c.frames_in_window;
        // The 1000 ms window matches the frames_in_window counts of the cases.
        update_decode_pacing(state.get(), c.waiting, 1000);
        EXPECT_FLOAT_EQ(state->pause_ms, c.pause_after) << c.waiting << " waiting";
        EXPECT_EQ(state->queue_target, c.target) << c.frames_in_window << " frames";
    }
}

TEST(DecodePacing, FrameRateUsesTheSinglePrecisionThousandth) {
    // In each of these cases the estimate is one below the exact rate: 12 frames in 1000 ms gives
    // 11, and 10 in 500 ms gives 19, not 20.
    EXPECT_EQ(fps_estimate(12, 1000), 11);
    EXPECT_EQ(fps_estimate(30, 1000), 29);
    EXPECT_EQ(fps_estimate(10, 500), 19);
    // Index 4 is 16000 and breaks the rising order; from index 7 to 10 the window stays at 5000.
    const uint32_t windows[] = {500, 600, 800, 1000, 16000, 3200, 4000, 5000, 5000, 5000, 5000};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(fps_window_ms(i), windows[i]) << "window " << i;
}

// The name becomes a zero-padded 16-byte field with at most 15 characters, so it always ends in a
// zero byte.
void set_param(ViewerState* state, int index, const char* name, int32_t value) {
    std::memset(state->picture_params[index].name, 0, 16);
    std::strncpy(state->picture_params[index].name, name, 15);
    state->picture_params[index].value = value;
}

TEST(DecodeAdjustmentValues, NamesAreMatchedAsTheIndexFileWritesThem) {
    auto state = make_viewer_state();
    AdjustmentValues values;
    read_adjustment_values(state.get(), &values);
    EXPECT_EQ(values.brightness, 50) << "missing names start neutral";
    EXPECT_EQ(values.saturation, 50);
    EXPECT_EQ(values.contrast, 50);

    set_param(state.get(), 0, "brightness", 45);
    set_param(state.get(), 1, "smooth", -3);
    set_param(state.get(), 2, "sharpnessX", 99);  // compared over 10 characters: no match
    set_param(state.get(), 3, "awbfoo", 20);      // first three characters
    set_param(state.get(), 4, "rotate", 1);
    // Slot 5 gives the sharpness of 80 checked below, while slot 2's near match is ignored.
    set_param(state.get(), 5, "sharpness", 80);
    read_adjustment_values(state.get(), &values);
    EXPECT_EQ(values.brightness, 45);
    EXPECT_EQ(values.smooth, 0) << "a smoothing below 1 counts as 0";
    EXPECT_EQ(values.sharpness, 80);
    EXPECT_EQ(values.awb, 20);
    EXPECT_EQ(values.rotate, 1);

    // A name that disappears keeps the previous frame's value.
    set_param(state.get(), 0, "count", 3);
    read_adjustment_values(state.get(), &values);
    EXPECT_EQ(values.brightness, 45);
}

// A slot with a frame header and a JPEG whose first segment is (or is not) the 433-byte one.
void make_slot(uint8_t* slot, uint16_t width, uint16_t height, uint32_t jpeg_length, bool overlay) {
    // The header's fields are copied in host byte order: '*' at byte 20, the JPEG length at 22,
    // width at 26, height at 28, the info value at 30; the JPEG starts at byte 40.
    std::memset(slot, 0, 400);
    slot[20] = '*';
    std::memcpy(slot + 22, &jpeg_length, 4);
    std::memcpy(slot + 26, &width, 2);
    std::memcpy(slot + 28, &height, 2);
    const int32_t info = 77;
    std::memcpy(slot + 30, &info, 4);
    uint8_t* jpeg = slot + 40;
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    jpeg[2] = 0xFF;
    jpeg[3] = 0xE0;
    // The APP0 length is 0x01B1 = 433 with an overlay and 0x0010 = 16 without.
    jpeg[4] = overlay ? 0x01 : 0x00;
    jpeg[5] = overlay ? 0xB1 : 0x10;
    // jpeg[20] is slot byte 60, where ProcessFrame's tests find the overlay, so overlay[0] comes
    // out as 5.
    jpeg[20] = 5;  // first text entry: length 5
}

TEST(DecodeFrameInto, FillsHeaderFrameInfoOverlayAndRowTable) {
    auto state = make_viewer_state();
    jpeg_decoder_setup(state.get());
    // Static, so the slot is not kept on the test's stack.
    static FrameSlot slot;
    make_slot(slot.bytes, 320, 240, 300, true);
    ASSERT_TRUE(decode_frame_into(state.get(), slot.bytes, 1, 0));
    const PictureBuffer& picture = state->pictures[1];
    EXPECT_EQ(picture.picture_header.width, 320);
    EXPECT_EQ(picture.picture_header.height, 240);
    EXPECT_EQ(picture.picture_header.size_image, 320u * 240 * 3);
    // Entries 0 and 2 both take the JPEG length of 300, and entry 1 takes the info value of 77.
    EXPECT_EQ(picture.frame_info[0], 300);
    EXPECT_EQ(picture.frame_info[1], 77);
    EXPECT_EQ(picture.frame_info[2], 300);
    EXPECT_EQ(picture.overlay[0], 5);
    // The row table points at rows in top-down order, so row 239 starts 239 × 320 × 3 bytes into
    // the pixels.
    EXPECT_EQ(state->row_table[239], picture.pixels + 239 * 320 * 3);

    make_slot(slot.bytes, 320, 240, 300, false);
    ASSERT_TRUE(decode_frame_into(state.get(), slot.bytes, 1, 0));
    EXPECT_EQ(picture.overlay[0], 0) << "no 433-byte segment: an all-zero overlay";

    // Frames larger than the picture buffers are skipped before the row table is touched.
    for (auto [w, h] : {std::pair{720, 577}, std::pair{2000, 500}, std::pair{0, 240}}) {
        make_slot(slot.bytes, static_cast<uint16_t>(w), static_cast<uint16_t>(h), 300, true);
        EXPECT_FALSE(decode_frame_into(state.get(), slot.bytes, 1, 0)) << w << "x" << h;
        // The header still holds the 320 of the last accepted frame.
        EXPECT_EQ(picture.picture_header.width, 320);
    }
    state->stop_flag = 1;
    jpeg_decoder_setup(state.get());
}

TEST(ProcessFrame, OverlayFieldsFieldRuleAndDisplayFlip) {
    auto state = make_viewer_state();
    jpeg_decoder_setup(state.get());
    reset_picture_buffers(state.get());
    static FrameSlot slot;
    struct Case {
        uint16_t width, height;
        uint8_t format;
        uint16_t format_seen;
    } cases[] = {{640, 240, 3, 8}, {640, 480, 3, 3}, {704, 240, 4, 8}, {320, 240, 5, 5}};
    DecodeContext context;
    for (const Case& c : cases) {
        make_slot(slot.bytes, c.width, c.height, 300, true);
        uint8_t* overlay = slot.bytes + 60;
        overlay[184] = c.format;
        // Bytes 188 and 189 are read low byte first, which gives the session id 0x1234.
        overlay[188] = 0x34;
        overlay[189] = 0x12;
        overlay[190] = 0;  // motion snapshots are the painting's, tested with it
        const int before = state->display_index;
        process_frame(state.get(), &context, slot.bytes);
        EXPECT_EQ(state->picture_format, c.format_seen) << c.width << "x" << c.height;
        EXPECT_EQ(state->stream_session_id, 0x1234);
        // display_index alternates between 0 and 1 on each processed frame.
        EXPECT_EQ(state->display_index, 1 - before) << "the decoded buffer goes on display";
    }
    state->stop_flag = 1;
    jpeg_decoder_setup(state.get());
}

TEST(ProcessFrame, RotateShowsThePictureUpsideDown) {
    auto state = make_viewer_state();
    jpeg_decoder_setup(state.get());
    reset_picture_buffers(state.get());
    set_param(state.get(), 0, "rotate", 1);
    static FrameSlot slot;
    // A frame the decoder refuses keeps the old pixels under the new header: paint rows with
    // their row number and check they come out reversed.
    make_slot(slot.bytes, 16, 8, 6, false);
    PictureBuffer& target = state->pictures[1];
    // Each row is 16 × 3 = 48 bytes, and row y is filled with y × 10.
    for (int y = 0; y < 8; ++y) std::memset(target.pixels + y * 48, y * 10, 48);
    DecodeContext context;
    process_frame(state.get(), &context, slot.bytes);
    ASSERT_EQ(state->display_index, 1);
    // After the flip, row y holds the value of row 7 - y.
    for (int y = 0; y < 8; ++y) EXPECT_EQ(target.pixels[y * 48 + 5], (7 - y) * 10) << "row " << y;
    state->stop_flag = 1;
    jpeg_decoder_setup(state.get());
}

TEST(RecorderHandOff, CopiesTheShownPictureWhenTheClockIsDue) {
    auto state = make_viewer_state();
    jpeg_decoder_setup(state.get());
    reset_picture_buffers(state.get());
    static FrameSlot slot;
    make_slot(slot.bytes, 16, 8, 6, false);
    static uint8_t destination[6][16 * 8 * 3];
    Semaphore sem(0, 6);
    CriticalSection lock;
    state->recorder_video_sem = &sem;
    state->recorder_video_lock = &lock;
    for (int i = 0; i < 6; ++i) {
        state->recorder_video_slots[i].destination = destination[i];
        state->recorder_video_slots[i].capacity = sizeof destination[i];
    }
    state->pictures[0].picture_header.size_image = 16 * 8 * 3;
    state->recorder_state = 1;
    state->recorder_frame_rate = 0;  // the clock never fires at rate 0
    // Entry 1 is already busy, so once entry 0 is used the next hand-off finds it taken.
    state->recorder_video_slots[1].busy = 1;
    DecodeContext context;
    process_frame(state.get(), &context, slot.bytes);
    EXPECT_EQ(state->recorder_video_index, 0) << "nothing due, nothing wanted";

    // Wanting frames makes a copy happen even though the rate-0 clock never fires.
    state->recorder_frames_wanted = 2;
    process_frame(state.get(), &context, slot.bytes);
    EXPECT_EQ(state->recorder_video_index, 1);
    EXPECT_EQ(state->recorder_video_slots[0].busy, 1);
    EXPECT_EQ(state->recorder_frames_wanted, 1);
    // The hand-off released the semaphore once, so a zero-wait wait returns at once.
    EXPECT_EQ(sem.wait(0), WaitResult::signalled);

    // The third frame meets busy entry 1: nothing is copied, and neither the index nor the wanted
    // count changes.
    process_frame(state.get(), &context, slot.bytes);
    EXPECT_EQ(state->recorder_video_index, 1) << "a busy entry is skipped without advancing";
    EXPECT_EQ(state->recorder_frames_wanted, 1);
    // These pointers are cleared so that the state does not keep the addresses of this test's
    // local semaphore and lock.
    state->recorder_video_sem = nullptr;
    state->recorder_video_lock = nullptr;
    state->stop_flag = 1;
    jpeg_decoder_setup(state.get());
}

}  // namespace
}  // namespace lumo482
