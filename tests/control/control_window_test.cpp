// The control window and the video window on the headless display: creation and destruction,
// focus, the mouse selection, snapshots by Ctrl-click, the paint-program click and the context
// menu with its commands.
#include "control/control_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include "control/lifecycle.h"
#include "platform/windows/dialog.h"
#include "platform/windows/menu.h"
#include "resources/menus.h"

namespace lumo482 {
namespace {

// Each test gets a new headless window system and a control window at (100,50)-(164,98) for a new
// viewer state.
class ControlWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Never start a real opener from a test.
        setenv("LUMO482_PAINT", "true", 1);
        DisplayKind kind = DisplayKind::headless;
        ASSERT_TRUE(init_window_system(&kind));
        state = make_viewer_state();
        // Creating the control window also makes the 64x48 video window, starts the viewer and
        // builds the popup menu.
        control = create_control_window(state.get(), nullptr, Rect{100, 50, 164, 98});
        ASSERT_NE(control, nullptr);
        // Handles the messages queued by creation before the tests look at the windows.
        pump_messages();
        // Clicks below test the selection, which needs video on (set after Start, so that no
        // worker thread runs).
        state->video_on = 1;
    }
    void TearDown() override {
        // The test may already have destroyed the control window.
        if (is_window(control)) destroy_window(control);
        shutdown_window_system();
        unsetenv("LUMO482_PAINT");
    }

    // Sends mouse messages to the control window at client coordinates.
    void click(uint32_t message, int x, int y, WParam keys) {
        deliver_mouse(control, message, Point{x, y}, keys);
    }

    // Runs `command` at the video window and reports whether a modal dialog opened (which is then
    // closed at once).
    bool command_opens_dialog(int32_t id) {
        // WM_USER is posted before the command is sent. If the command runs a modal dialog, that
        // dialog's message loop delivers WM_USER while the dialog is active, and the closer ends
        // it. If not, pump_messages delivers WM_USER with no dialog active, and dialog_seen stays
        // false.
        dialog_seen = false;
        WindowSpec spec;
        spec.rect = Rect{0, 0, 1, 1};
        spec.handler = [this](Window*, uint32_t m, WParam, LParam, LResult*) {
            if (m != WM_USER) return false;
            if (Window* d = active_modal_dialog()) {
                dialog_seen = true;
                end_dialog(d, 0);
            }
            return true;
        };
        Window* closer = create_window(spec);
        post_message(closer, WM_USER);
        send_message(state->video_window, WM_COMMAND, static_cast<WParam>(id), 0);
        pump_messages();
        destroy_window(closer);
        return dialog_seen;
    }

    std::unique_ptr<ViewerState> state;
    Window* control = nullptr;
    bool dialog_seen = false;
};

TEST_F(ControlWindowTest, CreationMakesTheVideoWindowAndStartsTheViewer) {
    Window* video = state->video_window;
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->parent(), control);
    EXPECT_EQ(video->class_name(), "Static");
    // The video window fills the 64x48 client area.
    EXPECT_EQ(video->rect(), (Rect{0, 0, 64, 48}));
    EXPECT_EQ(video->style() & (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
              WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    EXPECT_EQ(state->stop_flag.load(), 0);
    ASSERT_NE(state->popup_menu, nullptr);
    // Five items, with "image" first and "motion_detec" fourth.
    ASSERT_EQ(state->popup_menu->items.size(), 5u);
    EXPECT_EQ(state->popup_menu->items[0].text, "image");
    EXPECT_EQ(state->popup_menu->items[3].text, "motion_detec");
    // Destroying the control window stops the viewer and releases the menu.
    destroy_window(control);
    EXPECT_EQ(state->stop_flag.load(), 1);
    EXPECT_EQ(state->popup_menu, nullptr);
    EXPECT_EQ(state->menu_resource, nullptr);
}

TEST_F(ControlWindowTest, FocusOnTheControlWindowGoesToTheVideoWindow) {
    set_focus(control);
    EXPECT_EQ(get_focus(), state->video_window);
}

TEST_F(ControlWindowTest, MouseMoveWhileDraggingRepaintsTheVideoWindow) {
    auto surface = window_surface(control);
    // Region 1 arms the selection so that the button-down starts a drag.
    context_menu_command(state.get(), kCmdRegion1);
    click(WM_LBUTTONDOWN, 5, 5, MK_LBUTTON);
    // The surface is filled white so that a repaint shows as black at (10,10).
    surface->fill(0xFFFFFF);
    click(WM_MOUSEMOVE, 20, 30, MK_LBUTTON);
    EXPECT_EQ(state->drag_end_x, 20);
    EXPECT_EQ(state->drag_end_y, 30);
    pump_messages();
    EXPECT_EQ(surface->pixel(10, 10), 0x000000u);  // erased and painted again
}

// One user action.
struct Action {
    enum Kind { down, move, up, command } kind;
    int x, y;  // points of the control window's client area; the id for a command
    WParam keys;
};

// The select_state and select_mode expected after all the actions.
struct SelectionCase {
    const char* name;
    std::vector<Action> actions;
    int32_t state, mode;
    int32_t start_x = -1, start_y = -1, end_x = -1, end_y = -1;  // -1: not checked
};

// gtest messages show just the case name.
void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class SelectionTest : public ControlWindowTest,
                      public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTest, EndsInStateAndMode) {
    const SelectionCase& c = GetParam();
    for (const Action& a : c.actions) {
        switch (a.kind) {
            case Action::down:
                click(WM_LBUTTONDOWN, a.x, a.y, a.keys);
                break;
            case Action::move:
                click(WM_MOUSEMOVE, a.x, a.y, a.keys);
                break;
            case Action::up:
                click(WM_LBUTTONUP, a.x, a.y, a.keys);
                break;
            case Action::command:
                context_menu_command(state.get(), a.x);
                break;
        }
    }
    EXPECT_EQ(state->select_state, c.state);
    EXPECT_EQ(state->select_mode, c.mode);
    if (c.start_x >= 0) {
        EXPECT_EQ(state->drag_start_x, c.start_x);
        EXPECT_EQ(state->drag_start_y, c.start_y);
        EXPECT_EQ(state->drag_end_x, c.end_x);
        EXPECT_EQ(state->drag_end_y, c.end_y);
    }
    // A drag holds the capture; every button-up releases it.
    if (c.state == 2) {
        EXPECT_EQ(get_capture(), control);
    }
    if (!c.actions.empty() && c.actions.back().kind == Action::up) {
        EXPECT_EQ(get_capture(), nullptr);
    }
}

// Command actions go straight to context_menu_command, with the id in the x field.
constexpr Action Zoom{Action::command, kCmdZoom, 0, 0};
constexpr Action Region1{Action::command, kCmdRegion1, 0, 0};
constexpr Action Region4{Action::command, kCmdRegion4, 0, 0};
// By default the button-down holds the left button alone; Up sends no keys, as at a release.
Action Down(int x, int y, WParam keys = MK_LBUTTON) {
    return Action{Action::down, x, y, keys};
}
Action Move(int x, int y) {
    return Action{Action::move, x, y, MK_LBUTTON};
}
Action Up(int x, int y) {
    return Action{Action::up, x, y, 0};
}

// Reading the cases: state 1 is armed, 2 dragging and 3 finished; zoom sets mode 1, and regions 1
// and 4 set modes 2 and 5. A zoom drag finishes only when it reaches at least 16 pixels right and
// 16 down, as (5,6) to (21,22); (5,6) to (20,40) is 15 wide and re-arms. A region finishes even on
// a plain click, and Ctrl or Shift on the button-down starts no drag.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionTest,
    ::testing::Values(
        SelectionCase{
            "idle_drag_selects_nothing", {Down(5, 5), Move(30, 30), Up(30, 30)}, 0, 0, -1},
        SelectionCase{"zoom_armed", {Zoom}, 1, 1, -1},
        SelectionCase{"zoom_down_starts_drag", {Zoom, Down(5, 6)}, 2, 1, 5, 6, 0, 0},
        SelectionCase{"zoom_16_by_16_finishes",
                      {Zoom, Down(5, 6), Move(21, 22), Up(21, 22)},
                      3,
                      1,
                      5,
                      6,
                      21,
                      22},
        SelectionCase{
            "zoom_15_wide_rearms", {Zoom, Down(5, 6), Move(20, 40), Up(20, 40)}, 1, 1, -1},
        SelectionCase{
            "zoom_15_high_rearms", {Zoom, Down(5, 6), Move(40, 21), Up(40, 21)}, 1, 1, -1},
        SelectionCase{
            "zoom_up_left_rearms", {Zoom, Down(40, 40), Move(10, 10), Up(10, 10)}, 1, 1, -1},
        SelectionCase{
            "zoom_rearmed_drags_again",
            {Zoom, Down(5, 6), Move(8, 8), Up(8, 8), Down(2, 3), Move(30, 30), Up(30, 30)},
            3,
            1,
            2,
            3,
            30,
            30},
        // Outside the window to the left and above, the 16-bit coordinates wrap.
        SelectionCase{
            "zoom_out_left_wraps", {Zoom, Down(5, 6), Move(-3, -2)}, 2, 1, 5, 6, 65533, 65534},
        SelectionCase{"region_click_finishes", {Region1, Down(7, 8), Up(7, 8)}, 3, 2, 7, 8, 0, 0},
        SelectionCase{
            "region_4_drag", {Region4, Down(1, 2), Move(3, 4), Up(3, 4)}, 3, 5, 1, 2, 3, 4},
        SelectionCase{"zoom_cancels_pending_region", {Region1, Zoom}, 0, 0, -1},
        SelectionCase{"zoom_twice_is_off", {Zoom, Zoom}, 0, 0, -1},
        SelectionCase{
            "ctrl_down_does_not_drag", {Zoom, Down(5, 6, MK_LBUTTON | MK_CONTROL)}, 1, 1, -1},
        SelectionCase{
            "shift_down_does_not_drag", {Zoom, Down(5, 6, MK_LBUTTON | MK_SHIFT)}, 1, 1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlWindowTest, ZoomToggleKeepsTheCheckMark) {
    auto checked = [&] { return (get_menu_state(state->popup_menu, kCmdZoom) & MF_CHECKED) != 0; };
    toggle_zoom(state.get());
    EXPECT_TRUE(checked());
    state->select_mode = 1001;  // zoomed in by the painter
    state->select_state = 0;
    // A non-zero mode such as 1001 turns zoom off and clears the mark.
    toggle_zoom(state.get());
    EXPECT_EQ(state->select_mode, 0);
    EXPECT_FALSE(checked());
    // From mode 0, zoom arms: mode 1, state 1, checked.
    toggle_zoom(state.get());
    EXPECT_EQ(state->select_mode, 1);
    EXPECT_EQ(state->select_state, 1);
    EXPECT_TRUE(checked());
}

TEST_F(ControlWindowTest, CtrlClickAsksForOneSnapshotAtATime) {
    // Ctrl-click asks for a plain snapshot (kind 0) and takes no capture.
    click(WM_LBUTTONDOWN, 5, 5, MK_LBUTTON | MK_CONTROL);
    EXPECT_EQ(state->snapshot_request.load(), 1);
    EXPECT_EQ(state->snapshot_kind.load(), 0);
    EXPECT_EQ(get_capture(), nullptr);
    // Ctrl+Shift would ask for kind 1, but a request is already pending.
    click(WM_LBUTTONDOWN, 5, 5, MK_LBUTTON | MK_CONTROL | MK_SHIFT);
    EXPECT_EQ(state->snapshot_kind.load(), 0);  // the pending one stays as it was
    state->snapshot_request = 0;                // taken by the painter
    click(WM_LBUTTONDOWN, 5, 5, MK_LBUTTON | MK_CONTROL | MK_SHIFT);
    EXPECT_EQ(state->snapshot_request.load(), 1);
    EXPECT_EQ(state->snapshot_kind.load(), 1);
    state->snapshot_request = 0;
    // Shift without Ctrl asks for nothing.
    click(WM_LBUTTONDOWN, 5, 5, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(state->snapshot_request.load(), 0);
}

TEST_F(ControlWindowTest, ClickWithVideoOffOpensBackgroundInPaintProgramAsOneArgument) {
    char folder[] = "/tmp/lumo482-paint-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string script = std::string(folder) + "/paint.sh";
    const std::string out = std::string(folder) + "/args.txt";
    {
        std::ofstream s(script);
        // The script writes its argument count and first argument to a .tmp file and then renames
        // it, so the test never reads a half-written file.
        s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out << ".tmp'\nmv '" << out
          << ".tmp' '" << out << "'\n";
    }
    chmod(script.c_str(), 0755);
    // The control runs the program named by LUMO482_PAINT.
    setenv("LUMO482_PAINT", script.c_str(), 1);
    const std::string previous_drive =
        std::getenv("LUMO482_DRIVE_C") ? std::getenv("LUMO482_DRIVE_C") : "";
    // With "c:" mapped to the temporary folder, the background path "c:\tmp\..." becomes
    // folder/tmp/....
    setenv("LUMO482_DRIVE_C", folder, 1);
    state->video_on = 0;
    // Blanks and shell characters stay part of the one path.
    copy_text(state->background_path, "c:\\tmp\\my pic;touch x&.jpg");
    context_menu_command(state.get(), kCmdRegion1);
    // With video off, the click opens the background instead: no snapshot request, the armed
    // selection stays at state 1 and nothing is captured.
    click(WM_LBUTTONDOWN, 5, 5, MK_LBUTTON | MK_CONTROL);
    EXPECT_EQ(state->snapshot_request.load(), 0);
    EXPECT_EQ(state->select_state, 1);
    EXPECT_EQ(get_capture(), nullptr);
    std::string count, path;
    // The script runs on its own, so the test polls for up to 500 rounds of 10 ms.
    for (int i = 0; i < 500 && count.empty(); ++i) {
        std::ifstream in(out);
        std::getline(in, count);
        std::getline(in, path);
        if (count.empty()) usleep(10000);
    }
    // One argument: the blanks and shell characters did not split the path.
    EXPECT_EQ(count, "1");
    EXPECT_EQ(path, std::string(folder) + "/tmp/my pic;touch x&.jpg");
    if (previous_drive.empty())
        unsetenv("LUMO482_DRIVE_C");
    else
        setenv("LUMO482_DRIVE_C", previous_drive.c_str(), 1);
    std::system((std::string("rm -rf '") + folder + "'").c_str());
}

TEST_F(ControlWindowTest, RightClickShowsTheMenuOnlyWithTheRightButtonAlone) {
    for (WParam keys : {MK_RBUTTON | MK_SHIFT, MK_RBUTTON | MK_CONTROL, MK_RBUTTON | MK_LBUTTON,
                        MK_RBUTTON | MK_MBUTTON}) {
        click(WM_RBUTTONDOWN, 10, 10, keys);
        EXPECT_EQ(open_popup_menu(), nullptr) << keys;
    }
    click(WM_RBUTTONDOWN, 10, 12, MK_RBUTTON);
    Window* menu = open_popup_menu();
    ASSERT_NE(menu, nullptr);
    // The control window's origin (100,50) plus the click (10,12) gives (110,62).
    EXPECT_EQ(menu->rect().left, 110);  // at the click, on the screen
    EXPECT_EQ(menu->rect().top, 62);
    EXPECT_EQ(menu->owner(), control);
}

TEST_F(ControlWindowTest, ChoosingMenuItemsPostsTheirCommands) {
    auto item_point = [](int index) {
        // Middle of item `index` in the menu's client area: the border, then index rows, then half
        // a row.
        return Point{10, kMenuBorder + index * kMenuItemHeight + kMenuItemHeight / 2};
    };
    // "zoom" is the third item.
    click(WM_RBUTTONDOWN, 10, 10, MK_RBUTTON);
    Window* menu = open_popup_menu();
    ASSERT_NE(menu, nullptr);
    deliver_mouse(menu, WM_LBUTTONDOWN, item_point(2), MK_LBUTTON);
    deliver_mouse(menu, WM_LBUTTONUP, item_point(2), 0);
    // The menu closes on the button-up.
    EXPECT_EQ(open_popup_menu(), nullptr);
    EXPECT_EQ(state->select_mode, 0);  // the command arrives later, as a message
    pump_messages();
    EXPECT_EQ(state->select_mode, 1);
    EXPECT_EQ(state->select_state, 1);
    EXPECT_NE(get_menu_state(state->popup_menu, kCmdZoom) & MF_CHECKED, 0u);
    // "motion_detec" opens its submenu; its second entry is "2" (command 225).
    click(WM_RBUTTONDOWN, 10, 10, MK_RBUTTON);
    menu = open_popup_menu();
    ASSERT_NE(menu, nullptr);
    deliver_mouse(menu, WM_MOUSEMOVE, item_point(3), 0);
    // A screen point 8 pixels right of the menu's right edge, in the submenu taken to open level
    // with item 3: item 3's offset from item 0, plus the middle of the submenu's second entry.
    Point sub{menu->rect().right + 8,
              menu->rect().top + item_point(3).y - item_point(0).y + item_point(1).y};
    screen_to_client(menu, &sub);
    deliver_mouse(menu, WM_LBUTTONUP, sub, 0);
    pump_messages();
    // That entry leaves mode 3 armed.
    EXPECT_EQ(state->select_mode, 3);
    EXPECT_EQ(state->select_state, 1);
    // A click outside closes the menu without a command.
    click(WM_RBUTTONDOWN, 10, 10, MK_RBUTTON);
    menu = open_popup_menu();
    // (-50,-50) lies outside the menu.
    deliver_mouse(menu, WM_LBUTTONDOWN, Point{-50, -50}, MK_LBUTTON);
    pump_messages();
    EXPECT_EQ(open_popup_menu(), nullptr);
    EXPECT_EQ(state->select_mode, 3);
}

TEST_F(ControlWindowTest, MenuByKeyboard) {
    click(WM_RBUTTONDOWN, 10, 10, MK_RBUTTON);
    ASSERT_NE(open_popup_menu(), nullptr);
    // Escape closes the menu without a command.
    deliver_key(control, WM_KEYDOWN, VK_ESCAPE);
    EXPECT_EQ(open_popup_menu(), nullptr);
    click(WM_RBUTTONDOWN, 10, 10, MK_RBUTTON);
    for (int i = 0; i < 3; ++i) deliver_key(control, WM_KEYDOWN, VK_DOWN);  // image, record, zoom
    deliver_key(control, WM_KEYDOWN, VK_RETURN);
    pump_messages();
    EXPECT_EQ(open_popup_menu(), nullptr);
    EXPECT_EQ(state->select_mode, 1);
}

TEST_F(ControlWindowTest, DialogCommandsRunTheirDialogsModally) {
    for (int32_t id : {kCmdRecord, kCmdImage, kCmdMotionSettings})
        EXPECT_TRUE(command_opens_dialog(id)) << id;
    // The control window is left enabled after the dialogs.
    EXPECT_TRUE(is_window_enabled(control));
}

TEST_F(ControlWindowTest, AfterStopOnlyTheRegionCommandsStillWork) {
    Stop(state.get());
    ASSERT_EQ(state->stop_flag.load(), 1);
    state->select_state = 0;
    state->select_mode = 0;
    // After Stop, Ctrl-click asks for no snapshot.
    click(WM_LBUTTONDOWN, 5, 5, MK_LBUTTON | MK_CONTROL);
    EXPECT_EQ(state->snapshot_request.load(), 0);
    click(WM_RBUTTONDOWN, 5, 5, MK_RBUTTON);
    // The right button opens no menu either.
    EXPECT_EQ(open_popup_menu(), nullptr);
    for (int32_t id : {kCmdRecord, kCmdImage, kCmdMotionSettings})
        EXPECT_FALSE(command_opens_dialog(id)) << id;
    // Zoom leaves the mode at 0 after Stop.
    send_message(state->video_window, WM_COMMAND, kCmdZoom, 0);
    EXPECT_EQ(state->select_mode, 0);
    const int32_t modes[] = {2, 3, 4, 5};
    const int32_t ids[] = {kCmdRegion1, kCmdRegion2, kCmdRegion3, kCmdRegion4};
    for (int i = 0; i < 4; ++i) {
        state->select_state = 0;
        // Each region command answers 0 and arms its mode, 2 to 5 for regions 1 to 4.
        EXPECT_EQ(send_message(state->video_window, WM_COMMAND, ids[i], 0), 0);
        EXPECT_EQ(state->select_mode, modes[i]);
        EXPECT_EQ(state->select_state, 1);
    }
    // A drag does nothing either.
    click(WM_LBUTTONDOWN, 5, 5, MK_LBUTTON);
    // The selection stays armed at state 1, and no drag starts.
    EXPECT_EQ(state->select_state, 1);
}

TEST_F(ControlWindowTest, StopDuringADragDoesNotKeepTheMouseCaptured) {
    context_menu_command(state.get(), kCmdRegion1);
    click(WM_LBUTTONDOWN, 5, 5, MK_LBUTTON);
    ASSERT_EQ(get_capture(), control);
    Stop(state.get());
    // The button-up after Stop still releases the capture taken before it.
    click(WM_LBUTTONUP, 9, 9, 0);
    EXPECT_EQ(get_capture(), nullptr);
}

}  // namespace
}  // namespace lumo482
