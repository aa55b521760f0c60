// The picture settings dialog, driven through its controls: the value bars and their clamping,
// the EV bar's steps and the camera requests it makes, RESET, the rotate box, the keyboard, and
// the values reaching the decoded picture and the index file.
#include "dialogs/image_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "control/lifecycle.h"
#include "dialog_user.h"
#include "video/frame_decode_thread.h"
#include "video/jpeg_decoder.h"

namespace lumo482 {
namespace {

constexpr int32_t kEvBar = 233, kEvValue = 234, kEvName = 235, kRotate = 230, kReset = 3;

struct EvArithmeticCase {
    int y, b;
    int step, position;
};

TEST(EvArithmetic, StepsAndPositionsAroundTheDefault) {
    const EvArithmeticCase cases[] = {
        {80, 80, 9, 50},     // the default itself: EV 0 in the middle
        {0, 80, 0, 0},       // the bottom
        {255, 80, 18, 100},  // the top
        {99, 80, 10, 55},    // one step up
        {157, 80, 13, 72},   // the thumb example below
        {72, 80, 8, 45},     // one step down
        {199, 200, 22, 49},  // a default far from the middle: steps beyond 18
        {255, 255, 9, 50},   // a default of 255 leaves nothing above it (no division by zero)
        {0, 0, 9, 50},       // nor does a default of 0 below it
    };
    for (const EvArithmeticCase& c : cases) {
        EXPECT_EQ(ev_step_of(c.y, c.b), c.step) << "y " << c.y << " b " << c.b;
        EXPECT_EQ(ev_position_of(c.y, c.b), c.position) << "y " << c.y << " b " << c.b;
    }
    // y of a step, clamped to 0..255, and of a thumb position (80 above the middle, not b).
    EXPECT_EQ(ev_y_of_step(0, 80), 0);
    EXPECT_EQ(ev_y_of_step(18, 80), 255);
    EXPECT_EQ(ev_y_of_step(13, 80), 157);
    EXPECT_EQ(ev_y_of_step(22, 200), 255);
    EXPECT_EQ(ev_y_of_thumb(75, 80), 167);
    EXPECT_EQ(ev_y_of_thumb(75, 120), 147) << "25 * 135 / 50 + 80";
    EXPECT_EQ(ev_y_of_thumb(25, 80), 40);
    // Shown steps: -9..9, those outside 0..18 at the nearest end.
    EXPECT_EQ(ev_shown(0), -9);
    EXPECT_EQ(ev_shown(13), 4);
    EXPECT_EQ(ev_shown(22), 9);
    EXPECT_EQ(ev_shown(-1), -9);
}

using ImageDialogTest = SettingsDialogTest;

intptr_t image_dialog(ViewerState* state, Window* owner) {
    return run_image_dialog(state, owner);
}

// What the EV row shows after a user action, and the one request the camera got for it.
struct EvStep {
    const char* action;
    std::function<void(Window*)> act;
    int position;
    const char* shown;
    int target_y;
    std::vector<std::string> requests;  // new since the previous step
};

// The EV bar with a camera whose default target brightness is 80: arrows move one step, a
// drag lands on the step of the thumb's y and the thumb jumps to that step's position; the
// camera hears once per gesture, when the user lets go, and never while the thumb moves.
TEST_F(ImageDialogTest, EvWalkThroughWithDefault80) {
    state->picture_format = 1;
    auto repeat = [](int n, void (*f)(Window*, int32_t)) {
        return [n, f](Window* d) {
            for (int i = 0; i < n; ++i) f(d, kEvBar);
        };
    };
    auto set = [](int y) { return "setTargetY.cgi?y=" + std::to_string(y); };
    const EvStep steps[] = {
        {"open", [](Window*) {}, 50, "0", 80, {"getTargetY.cgi?default", "getTargetY.cgi"}},
        {"right arrow", repeat(1, click_right_arrow), 55, "1", 99, {set(99)}},
        {"thumb to 75", [](Window* d) { drag_thumb(d, kEvBar, 75); }, 72, "4", 157, {set(157)}},
        {"Left key", [](Window* d) { press(d, VK_LEFT); }, 66, "3", 138, {set(138)}},
        {"12 left arrows",
         repeat(12, click_left_arrow),
         0,
         "-9",
         0,
         {set(118), set(99), set(80), set(72), set(63), set(54), set(45), set(36), set(27), set(18),
          set(9), set(0)}},
        {"left arrow at the bottom", repeat(1, click_left_arrow), 0, "-9", 0, {set(0)}},
        // The thumb at 25 means y 40, step 4, shown -5: y 36, where the thumb jumps to.
        {"thumb to 25", [](Window* d) { drag_thumb(d, kEvBar, 25); }, 22, "-5", 36, {set(36)}},
        {"14 right arrows",
         repeat(14, click_right_arrow),
         100,
         "9",
         255,
         {set(45), set(54), set(63), set(72), set(80), set(99), set(118), set(138), set(157),
          set(177), set(196), set(216), set(235), set(255)}},
        {"right arrow at the top", repeat(1, click_right_arrow), 100, "9", 255, {set(255)}},
    };
    size_t seen = 0;
    const intptr_t result = run(image_dialog, [&](Window* d) {
        for (const EvStep& step : steps) {
            step.act(d);
            EXPECT_EQ(get_scroll_pos(get_dlg_item(d, kEvBar), SB_CTL), step.position)
                << step.action;
            EXPECT_EQ(text_of(d, kEvValue), step.shown) << step.action;
            EXPECT_EQ(state->target_y, step.target_y) << step.action;
            const std::vector<std::string> all = camera_commands();
            const std::vector<std::string> added(all.begin() + std::min(seen, all.size()),
                                                 all.end());
            EXPECT_EQ(added, step.requests) << step.action;
            seen = all.size();
        }
        EXPECT_EQ(state->target_y_default, 80);
        press(d, VK_RETURN);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(camera.camera_settings().target_y, 255);
}

struct ValueBarCase {
    const char* name;
    int32_t bar, label;
};
constexpr ValueBarCase kValueBars[] = {
    {"brightness", 220, 221}, {"contrast", 223, 222}, {"saturation", 225, 224},
    {"sharpness", 227, 226},  {"smooth", 229, 228},   {"awb", 232, 231},
};

// Every value bar opens at its entry's value, follows a drag, and stays inside 0..100 when its
// arrows are clicked at the ends; its value shows beside it. Nothing goes to the camera.
TEST_F(ImageDialogTest, ValueBarsFollowTheUserAndStayInsideTheirRange) {
    const intptr_t result = run(image_dialog, [&](Window* d) {
        for (const ValueBarCase& c : kValueBars) {
            Window* bar = get_dlg_item(d, c.bar);
            const int32_t opened = param(c.name);
            EXPECT_EQ(get_scroll_pos(bar, SB_CTL), opened) << c.name;
            EXPECT_EQ(text_of(d, c.label), std::to_string(opened)) << c.name;

            drag_thumb(d, c.bar, 30);
            EXPECT_EQ(param(c.name), 30) << c.name;
            EXPECT_EQ(text_of(d, c.label), "30") << c.name;

            drag_thumb(d, c.bar, 0);
            click_left_arrow(d, c.bar);
            EXPECT_EQ(param(c.name), 0) << c.name << " below 0";
            EXPECT_EQ(get_scroll_pos(bar, SB_CTL), 0) << c.name;
            EXPECT_EQ(text_of(d, c.label), "0") << c.name;
            click_right_arrow(d, c.bar);
            EXPECT_EQ(param(c.name), 1) << c.name;

            drag_thumb(d, c.bar, 100);
            click_right_arrow(d, c.bar);
            EXPECT_EQ(param(c.name), 100) << c.name << " above 100";
            EXPECT_EQ(get_scroll_pos(bar, SB_CTL), 100) << c.name;
            EXPECT_EQ(text_of(d, c.label), "100") << c.name;
        }
        press(d, VK_ESCAPE);
    });
    EXPECT_EQ(result, IDCANCEL) << "the hidden CANCEL, reached by Escape";
    for (const ValueBarCase& c : kValueBars) EXPECT_EQ(param(c.name), 100) << "changes are kept";
    EXPECT_TRUE(camera_commands().empty());
}

// A value the index file holds outside 0..100 opens as it is; the first step brings it back
// into the range, without overflowing at the ends of the 32-bit range.
TEST_F(ImageDialogTest, OutOfRangeValuesComeBackIntoRangeAtTheFirstStep) {
    const struct {
        int32_t stored;
        bool right;
        int32_t after;
    } cases[] = {{INT32_MAX, true, 100},
                 {INT32_MAX, false, 100},
                 {INT32_MIN, false, 0},
                 {-5, true, 0},
                 {250, false, 100}};
    for (const auto& c : cases) {
        state->picture_params[2].value = c.stored;  // brightness
        run(image_dialog, [&](Window* d) {
            EXPECT_EQ(text_of(d, 221), std::to_string(c.stored));
            c.right ? click_right_arrow(d, 220) : click_left_arrow(d, 220);
            EXPECT_EQ(text_of(d, 221), std::to_string(c.after));
            click(d, IDOK);
        });
        EXPECT_EQ(param("brightness"), c.after) << c.stored;
    }
}

TEST_F(ImageDialogTest, RotateBoxFollowsItsEntry) {
    state->picture_params[7].value = 1;  // rotate
    run(image_dialog, [&](Window* d) {
        EXPECT_EQ(is_dlg_button_checked(d, kRotate), BST_CHECKED);
        click(d, kRotate);
        EXPECT_EQ(param("rotate"), 0);
        press(d, VK_SPACE);  // the click left the focus on the box
        EXPECT_EQ(param("rotate"), 1);
        click(d, kRotate);
        click(d, IDOK);
    });
    EXPECT_EQ(param("rotate"), 0);
}

// RESET puts the seven local values back to their defaults, moves their controls, and, for
// the formats with EV, resets the camera and puts the EV bar at the camera's default. The
// snapshot counters are not touched.
TEST_F(ImageDialogTest, ResetPutsBackTheDefaultsAndResetsTheCamera) {
    for (uint16_t format : {1, 4}) {
        state->picture_format = format;
        camera.clear_requests();
        state->picture_params[0].value = 7;   // count
        state->picture_params[1].value = 12;  // countmd
        run(image_dialog, [&](Window* d) {
            for (const ValueBarCase& c : kValueBars) drag_thumb(d, c.bar, 90);
            click(d, kRotate);
            click_right_arrow(d, kEvBar);
            click_right_arrow(d, kEvBar);
            EXPECT_EQ(camera.camera_settings().target_y, 118);
            click(d, kReset);
            const struct {
                const char* name;
                int32_t bar, label, value;
            } defaults[] = {{"brightness", 220, 221, 45}, {"contrast", 223, 222, 60},
                            {"saturation", 225, 224, 65}, {"sharpness", 227, 226, 80},
                            {"smooth", 229, 228, 0},      {"awb", 232, 231, 0}};
            for (const auto& c : defaults) {
                EXPECT_EQ(param(c.name), c.value) << c.name;
                EXPECT_EQ(get_scroll_pos(get_dlg_item(d, c.bar), SB_CTL), c.value) << c.name;
                EXPECT_EQ(text_of(d, c.label), std::to_string(c.value)) << c.name;
            }
            EXPECT_EQ(param("rotate"), 0);
            EXPECT_EQ(is_dlg_button_checked(d, kRotate), BST_UNCHECKED);
            EXPECT_EQ(get_scroll_pos(get_dlg_item(d, kEvBar), SB_CTL), 50);
            EXPECT_EQ(text_of(d, kEvValue), "0");
            EXPECT_EQ(state->target_y, 80);
            click(d, IDOK);
        });
        EXPECT_EQ(camera_commands().back(), "setTargetY.cgi?y=reset") << format;
        EXPECT_EQ(camera.camera_settings().target_y, 80) << "the camera is back at its default";
        EXPECT_EQ(param("count"), 7);
        EXPECT_EQ(param("countmd"), 12);
    }
}

// Formats other than 1 and 4 have no EV: the row is greyed with "0", and neither opening, nor
// clicks on the greyed bar, nor RESET ask anything of the camera.
TEST_F(ImageDialogTest, FormatsWithoutEvSendNothing) {
    for (uint16_t format : {0, 2, 3, 5, 8}) {
        state->picture_format = format;
        run(image_dialog, [&](Window* d) {
            EXPECT_EQ(text_of(d, kEvValue), "0") << format;
            EXPECT_FALSE(is_window_enabled(get_dlg_item(d, kEvBar))) << format;
            EXPECT_FALSE(is_window_enabled(get_dlg_item(d, kEvValue))) << format;
            EXPECT_FALSE(is_window_enabled(get_dlg_item(d, kEvName))) << format;
            click_right_arrow(d, kEvBar);
            drag_thumb(d, kEvBar, 80);
            click(d, kReset);
            EXPECT_EQ(param("brightness"), 45);
            click(d, IDOK);
        });
        EXPECT_TRUE(camera_commands().empty()) << format;
    }
}

// A camera that does not answer the reads (closing at once, or silent past the commands' reply
// wait) leaves the EV bar as the template made it (enabled, its value "Static"); the value bars
// are set all the same, and the dialog opens.
TEST_F(ImageDialogTest, UnansweredTargetBrightnessLeavesTheEvBarAlone) {
    state->picture_format = 4;
    state->command_reply_timeout_ms = 100;
    for (camsim::CommandReplyMode mode :
         {camsim::CommandReplyMode::close_at_once, camsim::CommandReplyMode::silent}) {
        camera.clear_requests();
        camsim::CommandConfig unanswered;
        unanswered.mode = mode;
        camera.set_commands(unanswered);
        run(image_dialog, [&](Window* d) {
            EXPECT_EQ(text_of(d, kEvValue), "Static");
            EXPECT_TRUE(is_window_enabled(get_dlg_item(d, kEvBar)));
            EXPECT_EQ(text_of(d, 221), "45");
            press(d, VK_ESCAPE);
        });
        EXPECT_EQ(camera_commands(), std::vector<std::string>{"getTargetY.cgi?default"})
            << "the current value is not asked for once the default failed";
    }
}

// The whole dialog from the keyboard: the focus starts on the first bar, the arrows move the
// focused bar, Tab and Shift-Tab walk the controls that can take the focus (not the hidden
// CANCEL, not the greyed EV bar), Space toggles the box, Return presses OK.
TEST_F(ImageDialogTest, KeyboardAlone) {
    const intptr_t result = run(image_dialog, [&](Window* d) {
        EXPECT_EQ(get_focus(), get_dlg_item(d, 220));
        press(d, VK_RIGHT);
        press(d, VK_RIGHT);
        EXPECT_EQ(param("brightness"), 47);
        press(d, VK_TAB);
        EXPECT_EQ(get_focus(), get_dlg_item(d, 223));
        press(d, VK_LEFT);
        EXPECT_EQ(param("contrast"), 59);
        press_shifted(d, VK_TAB);
        EXPECT_EQ(get_focus(), get_dlg_item(d, 220));
        const int32_t order[] = {223, 225, 227, 229, 232, kRotate, IDOK, kReset, 220};
        for (int32_t id : order) {
            press(d, VK_TAB);
            EXPECT_EQ(get_focus(), get_dlg_item(d, id)) << "after Tab: " << id;
            if (id == kRotate) {
                press(d, VK_SPACE);
                EXPECT_EQ(param("rotate"), 1);
            }
        }
        press_shifted(d, VK_TAB);
        EXPECT_EQ(get_focus(), get_dlg_item(d, kReset)) << "Shift-Tab wraps backwards";
        press(d, VK_SPACE);  // RESET, pressed by Space
        EXPECT_EQ(param("brightness"), 45);
        EXPECT_EQ(param("rotate"), 0);
        press(d, VK_RETURN);  // the focused RESET again
        press(d, VK_TAB);
        press(d, VK_RIGHT);
        press(d, VK_RETURN);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(param("brightness"), 46);
    EXPECT_TRUE(camera_commands().empty());
}

// A frame of the camera decoded with the values set through the dialog: contrast 100 (the other
// values neutral) turns every byte i of the unadjusted picture into min(255, 382 * i / 255).
TEST_F(ImageDialogTest, ValuesSetInTheDialogChangeTheNextPicture) {
    camsim::StreamConfig stream;
    stream.width = 160;
    stream.height = 120;
    stream.loop_frames = 1;
    ASSERT_TRUE(camera.set_stream(stream));
    static FrameSlot slot;
    const std::vector<uint8_t> frame = camera.compose_frame(0);
    ASSERT_LE(frame.size(), sizeof slot.bytes);
    std::memcpy(slot.bytes, frame.data(), frame.size());
    jpeg_decoder_setup(state.get());
    reset_picture_buffers(state.get());
    DecodeContext context;
    auto decode = [&] {
        process_frame(state.get(), &context, slot.bytes);
        const PictureBuffer& shown = state->pictures[state->display_index];
        return std::vector<uint8_t>(shown.pixels, shown.pixels + 160 * 120 * 3);
    };

    run(image_dialog, [&](Window* d) {
        drag_thumb(d, 220, 50);  // brightness
        drag_thumb(d, 223, 50);  // contrast
        drag_thumb(d, 225, 50);  // saturation
        drag_thumb(d, 227, 0);   // sharpness
        click(d, IDOK);
    });
    const std::vector<uint8_t> plain = decode();
    run(image_dialog, [&](Window* d) {
        drag_thumb(d, 223, 100);
        click(d, IDOK);
    });
    const std::vector<uint8_t> adjusted = decode();
    ASSERT_NE(adjusted, plain);
    size_t wrong = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        if (adjusted[i] != std::min(255, 382 * plain[i] / 255)) ++wrong;
    EXPECT_EQ(wrong, 0u);
    state->stop_flag = 1;
    jpeg_decoder_setup(state.get());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A running viewer: the dialog changes the values while the decode thread reads them for every
// picture, and Stop writes them into the camera's index file.
TEST_F(ImageDialogTest, ChangedValuesReachTheIndexFileAtStop) {
    camsim::StreamConfig stream;
    stream.width = 160;
    stream.height = 120;
    stream.loop_frames = 2;
    stream.frames_per_second = 50;
    stream.format_code = 3;
    ASSERT_TRUE(camera.set_stream(stream));
    copy_text(state->webcamID, "dlg221");
    state->video_on = 1;
    Start(state.get());
    auto shown_at_least = [&](uint32_t n) {
        for (int i = 0; i < 500 && state->frames_shown < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return state->frames_shown >= n;
    };
    ASSERT_TRUE(shown_at_least(2));
    run(image_dialog, [&](Window* d) {
        for (int p = 0; p <= 100; p += 10) drag_thumb(d, 220, p);  // while pictures go by
        drag_thumb(d, 220, 70);
        drag_thumb(d, 229, 35);
        click(d, kRotate);
        click(d, IDOK);
    });
    const uint32_t after_dialog = state->frames_shown;
    EXPECT_TRUE(shown_at_least(after_dialog + 2));
    Stop(state.get());
    const char* drive = std::getenv("LUMO482_DRIVE_C");
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(read_file(std::filesystem::path(drive) / "tmp" / "webcam" / "dlg221index"),
              "count=0&\r\ncountmd=0&\r\nbrightness=70&\r\ncontrast=60&\r\nsaturation=65&\r\n"
              "sharpness=80&\r\nsmooth=35&\r\nrotate=1&\r\nawb=0&\r\n");
}

}  // namespace
}  // namespace lumo482
