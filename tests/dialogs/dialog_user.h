// The camera settings dialogs on the headless display, driven as a user drives them: mouse
// clicks and drags on the controls, keys to the focused one. A viewer record points at a camera
// simulator, and a top-level window stands in for the video window that owns the dialogs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "capture/index_file.h"
#include "core/viewer_state.h"
#include "platform/windows/dialog.h"
#include "platform/windows/window.h"

namespace lumo482 {

class SettingsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DisplayKind kind = DisplayKind::headless;
        ASSERT_TRUE(init_window_system(&kind));
        camsim::CameraSettings settings;
        settings.target_y = settings.target_y_default = 80;
        camera.set_camera_settings(settings);
        ASSERT_TRUE(camera.start());
        copy_text(state->camera_host, "127.0.0.1");
        state->camera_port = camera.port();
        // The table as a load of an empty index file leaves it: the nine names, their defaults.
        load_picture_params(state->picture_params, "", 0);
        WindowSpec spec;
        spec.rect = Rect{0, 0, 640, 480};
        owner = create_window(spec);
        ASSERT_NE(owner, nullptr);
    }
    void TearDown() override { shutdown_window_system(); }

    using DialogRunner = std::function<intptr_t(ViewerState*, Window*)>;

    // Runs a dialog with `user` acting in it once it is up (from a posted message, as input
    // arrives); the user is expected to close it. Returns the dialog's result.
    intptr_t run(const DialogRunner& dialog, const std::function<void(Window*)>& user) {
        WindowSpec spec;
        spec.rect = Rect{0, 0, 1, 1};
        Window* dialog_seen = nullptr;
        spec.handler = [&](Window* self, uint32_t m, WParam, LParam, LResult*) {
            if (m == WM_USER) {
                dialog_seen = active_modal_dialog();
                EXPECT_NE(dialog_seen, nullptr) << "the dialog did not open";
                if (dialog_seen == nullptr) return true;
                user(dialog_seen);
                // A dialog that ended leaves its loop before this arrives.
                post_message(self, WM_USER + 1);
            } else if (m == WM_USER + 1 && active_modal_dialog() == dialog_seen &&
                       dialog_seen != nullptr) {
                ADD_FAILURE() << "the user left the dialog open";
                end_dialog(dialog_seen, -2);
            }
            return m == WM_USER || m == WM_USER + 1;
        };
        Window* hand = create_window(spec);
        post_message(hand, WM_USER);
        const intptr_t result = dialog(state.get(), owner);
        pump_messages();
        destroy_window(hand);
        return result;
    }

    int32_t param(const char* name) const {
        for (const PictureParam& p : state->picture_params)
            if (std::string(p.name) == name) return p.value;
        ADD_FAILURE() << "no entry " << name;
        return -1;
    }

    // The commands the camera received over the command connections, by their path under
    // "cgi-bin" ("setTargetY.cgi?y=157"), in the order they arrived.
    std::vector<std::string> camera_commands() const {
        std::vector<std::string> out;
        for (const camsim::Request& r : camera.requests()) {
            if (r.kind != camsim::RequestKind::command) continue;
            const std::string prefix = "GET /cgi-bin/";
            std::string path = r.bytes.rfind(prefix, 0) == 0 ? r.bytes.substr(prefix.size()) : "?";
            path = path.substr(0, path.find_first_of(" \r"));
            out.push_back(path);
        }
        return out;
    }

    camsim::Server camera;
    std::unique_ptr<ViewerState> state = make_viewer_state();
    Window* owner = nullptr;
};

// --- what a user does ---------------------------------------------------------------------

inline Point centre_of(Window* control) {
    const Rect& r = control->rect();
    return Point{r.left + rect_width(r) / 2, r.top + rect_height(r) / 2};
}

// A click at `dx` from the control's left edge (negative: from its right edge), mid-height.
inline void click(Window* dialog, int32_t id, int dx = 1 << 20) {
    Window* control = get_dlg_item(dialog, id);
    ASSERT_NE(control, nullptr) << id;
    const Rect& r = control->rect();
    Point p = centre_of(control);
    if (dx != 1 << 20) p.x = dx >= 0 ? r.left + dx : r.right + dx;
    deliver_mouse(dialog, WM_LBUTTONDOWN, p, MK_LBUTTON);
    deliver_mouse(dialog, WM_LBUTTONUP, p, 0);
}

// The arrows at the two ends of a horizontal bar.
inline void click_left_arrow(Window* dialog, int32_t bar) {
    click(dialog, bar, 3);
}
inline void click_right_arrow(Window* dialog, int32_t bar) {
    click(dialog, bar, -3);
}

// Drags a bar's thumb until the bar reports `position` (0..100), then lets go. The thumb's
// place follows from the bar's drawing: arrows as wide as the bar is high, a thumb as wide as an
// arrow, the rest of the track divided evenly over the range.
inline void drag_thumb(Window* dialog, int32_t id, int position) {
    Window* bar = get_dlg_item(dialog, id);
    ASSERT_NE(bar, nullptr) << id;
    const Rect& r = bar->rect();
    const int32_t arrow = std::min(rect_height(r), rect_width(r) / 2);
    const int32_t track = rect_width(r) - 2 * arrow;
    const int32_t thumb = std::max(6, std::min(arrow, track / 2));
    const int32_t span = track - thumb;
    auto thumb_x = [&](int p) { return r.left + arrow + span * p / 100; };
    const int from = get_scroll_pos(bar, SB_CTL);
    const int32_t y = r.top + rect_height(r) / 2;
    const Point grab{thumb_x(from) + thumb / 2, y};
    const Point drop{grab.x + thumb_x(position) - thumb_x(from), y};
    deliver_mouse(dialog, WM_LBUTTONDOWN, grab, MK_LBUTTON);
    deliver_mouse(dialog, WM_MOUSEMOVE, Point{(grab.x + drop.x) / 2, y}, MK_LBUTTON);
    deliver_mouse(dialog, WM_MOUSEMOVE, drop, MK_LBUTTON);
    deliver_mouse(dialog, WM_LBUTTONUP, drop, 0);
}

// A key pressed and let go.
inline void press(Window* dialog, WParam key) {
    deliver_key(dialog, WM_KEYDOWN, key);
    deliver_key(dialog, WM_KEYUP, key);
}

// A key pressed with Shift held.
inline void press_shifted(Window* dialog, WParam key) {
    deliver_key(dialog, WM_KEYDOWN, VK_SHIFT);
    press(dialog, key);
    deliver_key(dialog, WM_KEYUP, VK_SHIFT);
}

// Text typed on the keyboard: each character's key goes down, gives its character, comes up.
inline void type(Window* dialog, const char* text) {
    for (const char* c = text; *c; ++c) {
        const WParam key = *c >= 'a' && *c <= 'z' ? WParam(*c - 'a' + 'A') : WParam(*c);
        deliver_key(dialog, WM_KEYDOWN, key);
        deliver_key(dialog, WM_CHAR, static_cast<unsigned char>(*c));
        deliver_key(dialog, WM_KEYUP, key);
    }
}

inline std::string text_of(Window* dialog, int32_t id) {
    return get_dlg_item_text(dialog, id);
}

}  // namespace lumo482
