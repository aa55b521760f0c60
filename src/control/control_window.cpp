/*
 * The control window takes creation, focus and mouse messages, and the "Static" video child
 * covering it takes paint, destroy and menu commands. Creating the control window builds that
 * child, clears stop_flag and current_frame, reloads the background picture and calls Start. Left
 * drags run a selection state machine in select_state (0 off, 1 armed, 2 dragging, 3 done), with
 * each move storing the end point and asking for a repaint. Ctrl-clicks only post a snapshot
 * request that the video paint carries out. Most input is ignored while stop_flag is set.
 */
#include "control/control_window.h"

#include <cstdio>

#include "capture/record_dialog.h"
#include "control/lifecycle.h"
#include "core/repaint_request.h"
#include "dialogs/image_dialog.h"
#include "dialogs/motion_dialog.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "platform/windows/menu.h"
#include "resources/menus.h"
#include "video/video_paint.h"

namespace lumo482 {
namespace {

// Both sides of a zoom drag must reach 16 pixels: from (10,10) to (30,20) gives 20 and 10, so the
// selection goes back to state 1.
constexpr int32_t kMinZoomDrag = 16;

// The child sits at 0,0 with the control's size, so it covers the whole client area. Its handler
// keeps the raw state pointer, so the state must outlive the window.
void create_video_window(ViewerState* state, Window* control) {
    Rect window = get_window_rect(control);
    WindowSpec spec;
    spec.class_name = "Static";
    spec.text = "";
    spec.style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    spec.rect = Rect{0, 0, rect_width(window), rect_height(window)};
    spec.parent = control;
    spec.handler = [state](Window* w, uint32_t message, WParam wparam, LParam lparam, LResult* r) {
        return video_window_message(state, w, message, wparam, lparam, r);
    };
    state->video_window = create_window(spec);
}

// WM_CREATE of the control window.
void on_create(ViewerState* state, Window* control) {
    create_video_window(state, control);
    // With stop_flag clear and no current frame, the first WM_PAINT of the video window takes the
    // idle path until a frame is put on display.
    state->stop_flag = 0;
    state->current_frame = nullptr;
    release_background_picture(state);  // a window made again loads its picture again
    if (state->background_path[0] != 0) load_background_picture(state);
    Start(state);
}

// The click that opens the background picture in the paint program. The program gets the path as
// one argument, never through a shell, so a path with blanks or shell characters stays one path.
void open_background_in_paint_program(ViewerState* state) {
    // Mapping works on a local copy of the same size, leaving background_path itself as it was.
    char path[sizeof state->background_path];
    copy_text(path, state->background_path);
    start_paint_program(map_path(path).c_str());
}

void ask_for_snapshot(ViewerState* state, int32_t kind) {
    // While a request is pending, a second click is dropped whole, its kind included. The kind is
    // stored before the flag, so a paint that sees the flag reads the kind meant for it.
    if (state->snapshot_request.load() != 0) return;  // one is still pending
    state->snapshot_kind = kind;
    state->snapshot_request = 1;
    request_repaint(state);
}

void on_left_button_down(ViewerState* state, Window* control, WParam keys, LParam lparam) {
    if (state->stop_flag) return;
    // With video off and a background path set, every left press opens the picture and nothing is
    // selected or snapped.
    if (state->video_on == 0 && state->background_path[0] != 0) {
        open_background_in_paint_program(state);
        return;
    }
    // The full key mask is compared exactly, so a press with Shift alone or with the right button
    // also held lands in default and does nothing.
    switch (keys) {
        case MK_LBUTTON:
            // Capture is taken on every plain press, armed or not; the button-up handler releases
            // it in every case.
            set_capture(control);
            if (state->select_state == 1) {
                // The end is reset to 0, so a click without a move ends as start minus itself: a
                // zoom from (50,40) gives -50 and falls back to state 1, while a region accepts
                // it.
                state->drag_end_x = 0;
                state->drag_end_y = 0;
                state->drag_start_x = static_cast<int32_t>(low_word(lparam));
                state->drag_start_y = static_cast<int32_t>(high_word(lparam));
                state->select_state = 2;
            }
            break;
        case MK_LBUTTON | MK_CONTROL:
            ask_for_snapshot(state, 0);
            break;
        case MK_LBUTTON | MK_CONTROL | MK_SHIFT:
            ask_for_snapshot(state, 1);
            break;
        default:
            break;
    }
}

void on_left_button_up(ViewerState* state) {
    if (state->stop_flag) {
        // A Stop in the middle of a drag must not leave the mouse captured for good.
        release_capture();
        return;
    }
    if (state->select_state == 2) {
        // Mode 1 is the zoom selection set by toggle_zoom; the region modes 2 to 5 from arm_region
        // accept any drag.
        if (state->select_mode != 1) {
            state->select_state = 3;  // a region: any size, even a click
        } else if (state->drag_end_x - state->drag_start_x >= kMinZoomDrag &&
                   state->drag_end_y - state->drag_start_y >= kMinZoomDrag) {
            state->select_state = 3;
        } else {
            state->select_state = 1;  // too small, or up or left: drag again
        }
    }
    release_capture();
}

void on_mouse_move(ViewerState* state, LParam lparam) {
    // Only a drag in progress (state 2) records the end point. Each move asks for a repaint so the
    // selection redraws.
    if (state->stop_flag || state->select_state != 2) return;
    state->drag_end_x = static_cast<int32_t>(low_word(lparam));
    state->drag_end_y = static_cast<int32_t>(high_word(lparam));
    request_repaint(state);
}

void on_right_button_down(ViewerState* state, WParam keys, LParam lparam) {
    if (state->stop_flag || keys != MK_RBUTTON) return;
    // The point is in control-window coordinates. The video window sits at 0,0 with the same size,
    // so converting through it gives the same screen point.
    Point at{static_cast<int32_t>(low_word(lparam)), static_cast<int32_t>(high_word(lparam))};
    client_to_screen(state->video_window, &at);
    // Fails quietly without a menu.
    track_popup_menu_ex(state->popup_menu, TPM_VERTICAL, at.x, at.y, state->video_window, nullptr);
}

void on_set_focus(ViewerState* state, Window* control) {
    Window* video = state->video_window;
    if (video == nullptr || !is_window(video)) return;  // not in-place active
    // Focus moves to the video window only when it is not already on a child of the control, such
    // as a control inside it.
    if (!is_child_of(control, get_focus())) set_focus(video);
}

// There is no stop_flag check, and the zoom check mark is left as it was.
void arm_region(ViewerState* state, int32_t mode) {
    state->select_mode = mode;
    state->select_state = 1;
}

}  // namespace

Window* create_control_window(ViewerState* state, Window* container, const Rect& rect) {
    WindowSpec spec;
    spec.class_name = "";
    // Without a container the window is top-level, without WS_CHILD.
    spec.style = WS_VISIBLE | WS_CLIPCHILDREN | (container != nullptr ? WS_CHILD : 0);
    spec.rect = rect;
    spec.parent = container;
    spec.handler = [state](Window* w, uint32_t message, WParam wparam, LParam lparam, LResult* r) {
        return control_window_message(state, w, message, wparam, lparam, r);
    };
    return create_window(spec);
}

bool control_window_message(ViewerState* state, Window* window, uint32_t message, WParam wparam,
                            LParam lparam, LResult* result) {
    *result = 0;
    switch (message) {
        case WM_CREATE:
            // The background is set black before on_create builds the child and starts the viewer.
            window->set_background(0x000000);
            on_create(state, window);
            return true;
        case WM_SETFOCUS:
            on_set_focus(state, window);
            return true;
        case WM_MOUSEMOVE:
            on_mouse_move(state, lparam);
            return true;
        case WM_LBUTTONDOWN:
            on_left_button_down(state, window, wparam, lparam);
            return true;
        case WM_LBUTTONUP:
            on_left_button_up(state);
            return true;
        case WM_RBUTTONDOWN:
            on_right_button_down(state, wparam, lparam);
            return true;
        default:
            return false;
    }
}

bool video_window_message(ViewerState* state, Window* window, uint32_t message, WParam wparam,
                          LParam lparam, LResult* result) {
    (void)window, (void)lparam;
    *result = 0;
    switch (message) {
        case WM_PAINT:
            if (state->current_frame.load() != nullptr)
                paint_video(state, 1);
            else
                paint_idle(state);
            return true;
        case WM_DESTROY:
            Stop(state);
            // No thread paints any more: the background picture goes with the window.
            release_background_picture(state);
            return true;
        case WM_COMMAND:
            // The command id is the low word of wparam; unknown ids return false.
            return context_menu_command(state, static_cast<int32_t>(low_word(wparam)));
        default:
            return false;
    }
}

void toggle_zoom(ViewerState* state) {
    if (state->stop_flag) return;
    int32_t mode = state->select_mode;
    // Modes of 1000 and above count as the mode minus 1000: 1000 turns zoom on, while 1001 turns
    // it off. Any region mode (2 to 5) is not 0, so this also cancels an armed region.
    if (mode >= 1000) mode -= 1000;
    if (mode == 0) {
        state->select_mode = 1;
        state->select_state = 1;
        check_menu_item(state->popup_menu, kCmdZoom, MF_CHECKED);
    } else {
        state->select_mode = 0;
        state->select_state = 0;
        check_menu_item(state->popup_menu, kCmdZoom, MF_UNCHECKED);
    }
}

bool context_menu_command(ViewerState* state, int32_t id) {
    switch (id) {
        case kCmdRecord:
            // While stopped, the dialog commands do nothing but still report the command as
            // handled.
            if (!state->stop_flag) run_record_dialog(state, state->video_window);
            return true;
        case kCmdZoom:
            toggle_zoom(state);
            return true;
        case kCmdImage:
            if (!state->stop_flag) run_image_dialog(state, state->video_window);
            return true;
        // Region choices work whatever stop_flag holds, and change nothing else.
        case kCmdRegion1:
            arm_region(state, 2);
            return true;
        case kCmdRegion2:
            arm_region(state, 3);
            return true;
        case kCmdRegion3:
            arm_region(state, 4);
            return true;
        case kCmdRegion4:
            arm_region(state, 5);
            return true;
        case kCmdMotionSettings:
            if (!state->stop_flag) run_motion_dialog(state, state->video_window);
            return true;
        default:
            return false;
    }
}

}  // namespace lumo482
