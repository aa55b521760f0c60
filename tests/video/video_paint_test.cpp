// The video painting on a headless 640x480 window: picture placement, the inverted snapshot frame,
// zoom, boxes during a drag, and the status line that only the decode thread's paint draws.
#include "video/video_paint.h"

#include <gtest/gtest.h>

#include "control/lifecycle.h"
#include "platform/windows/window.h"

namespace lumo482 {
namespace {

class VideoPaint : public ::testing::Test {
  protected:
    // Order matters here: the headless window system comes first, buffers are reset before the
    // window is created, and messages are pumped so that the window exists before painting begins.
    void SetUp() override {
        DisplayKind kind = DisplayKind::headless;
        ASSERT_TRUE(init_window_system(&kind));
        state = make_viewer_state();
        reset_picture_buffers(state.get());
        WindowSpec spec;
        spec.rect = Rect{0, 0, 640, 480};
        state->video_window = window = create_window(spec);
        ASSERT_NE(window, nullptr);
        pump_messages();
        // Picture: blue = column / 3, green = bottom-up row / 2, red = 40 (grey enough for text).
        PictureBuffer& picture = state->pictures[0];
        // Pixels are three bytes each, in blue, green, red order, with rows packed 640 * 3 bytes
        // apart and stored bottom-up, as source() assumes.
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                uint8_t* p = picture.pixels + (y * 640 + x) * 3;
                p[0] = uint8_t(x / 3);
                p[1] = uint8_t(y / 2);
                p[2] = 40;
            }
        // Thread painting is begun after the picture is filled, and every paint then covers the
        // whole window.
        begin_thread_painting(state.get());
        state->paint_rect = Rect{0, 0, 640, 480};
    }
    // TearDown undoes SetUp in reverse order.
    void TearDown() override {
        end_thread_painting(state.get());
        destroy_window(window);
        shutdown_window_system();
    }
    // The window's pixel as 0x00RRGGBB.
    uint32_t shown(int x, int y) {
        // Pending messages are handled before the surface pixel is read, offset by the surface
        // origin of the window.
        pump_messages();
        return window_surface(window)->pixel(surface_origin(window).x + x,
                                             surface_origin(window).y + y);
    }
    // Expected 0x00RRGGBB of a picture pixel: red is always 40, green is the bottom-up row / 2,
    // blue is the column / 3.
    static uint32_t source(int column, int bottom_up_row) {
        return 40u << 16 | uint32_t(bottom_up_row / 2) << 8 | uint32_t(column / 3);
    }

    std::unique_ptr<ViewerState> state;
    Window* window = nullptr;
};

TEST_F(VideoPaint, PictureFillsTheWindowBottomRowLast) {
    paint_video(state.get(), 0);
    // Window row y shows bottom-up picture row 479 - y; for example, window row 0 shows row 479.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{639, 479}, std::pair{321, 100}})
        EXPECT_EQ(shown(x, y), source(x, 479 - y)) << x << "," << y;
}

TEST_F(VideoPaint, SnapshotShowsOneInvertedFrame) {
    state->video_on = 1;
    state->snapshot_request = 1;
    paint_video(state.get(), 0);
    // Window row 10 is bottom-up row 469; the snapshot frame shows each colour bit inverted within
    // 24 bits.
    EXPECT_EQ(shown(10, 10), ~source(10, 469) & 0xFFFFFFu);
    EXPECT_EQ(state->snapshot_request, 0) << "the snapshot writer took the request";
    paint_video(state.get(), 0);
    EXPECT_EQ(shown(10, 10), source(10, 469));
}

TEST_F(VideoPaint, ZoomShowsTheSelectedPartOverTheWholeWindow) {
    // Select mode 1001 zooms: dragging from 100,50 to 300,200 selects columns 100..299 and
    // bottom-up rows 280..429, as in the zoom source rule.
    state->select_mode = 1001;
    state->drag_start_x = 100;
    state->drag_start_y = 50;
    state->drag_end_x = 300;
    state->drag_end_y = 200;
    paint_video(state.get(), 0);
    // Columns 100..299 and, from the bottom, rows 280..429 over 640x480.
    EXPECT_EQ(shown(0, 479), source(100, 280));
    EXPECT_EQ(shown(639, 0), source(299, 429));
}

TEST_F(VideoPaint, BoxesWaitWhileASelectionIsDragged) {
    // The box entry at offset 136 has its present byte set, colour 0 (red) and x0 20, y0 30, x1
    // 200, y1 150 as 16-bit values two bytes apart.
    uint8_t* box = state->pictures[0].overlay + 136;
    box[0] = 1;
    box[1] = 0;  // red
    box[2] = 20;
    box[4] = 30;
    box[6] = 200;
    box[8] = 150;
    // Select state 2 marks a drag in progress: boxes are skipped and the selection outline is
    // drawn inverted, with window row 300 showing bottom-up row 179.
    state->select_state = 2;
    state->drag_start_x = 400;
    state->drag_start_y = 300;
    state->drag_end_x = 450;
    state->drag_end_y = 350;
    paint_video(state.get(), 0);
    EXPECT_EQ(shown(100, 30), source(100, 449)) << "no box during the drag";
    EXPECT_EQ(shown(420, 300), ~source(420, 179) & 0xFFFFFFu) << "the inverted selection outline";
    state->select_state = 0;
    paint_video(state.get(), 0);
    // Once the drag ends, the box's top edge (y 30) and left edge (x 20) are painted pure red.
    EXPECT_EQ(shown(100, 30), 0xFF0000u);
    EXPECT_EQ(shown(20, 100), 0xFF0000u);
}

TEST_F(VideoPaint, StatusLineOnlyFromTheDecodeThreadsPaint) {
    state->show_flags[4] = 1;  // show_status_line
    set_status_text(state.get(), "fps=25");
    auto blue_pixels = [&] {
        int count = 0;
        for (int y = 440; y < 480; ++y)
            for (int x = 0; x < 200; ++x) count += shown(x, y) == 0x0000FFu;
        return count;
    };
    // The status line is counted as pure blue pixels in the window's bottom-left 200x40 band;
    // argument 1 draws none, while argument 0, the decode thread's paint, draws more than 20.
    paint_video(state.get(), 1);
    EXPECT_EQ(blue_pixels(), 0);
    paint_video(state.get(), 0);
    EXPECT_GT(blue_pixels(), 20);
}

}  // namespace
}  // namespace lumo482
