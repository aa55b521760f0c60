// Modal dialogs, the controls drawn by us and the dialog templates, on the headless display.
#include "platform/windows/dialog.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/controls.h"
#include "resources/dialog_templates.h"
#include "window_fixture.h"

namespace lumo482 {
namespace {

using DialogTest = HeadlessWindows;

// Four items: the default push button 10 and button 11, a bordered single-line edit 12, and a
// multi-line read-only edit 13. Item 13 has no WS_TABSTOP, so Tab walks 10, 11, 12 and wraps back
// to 10, as the tab tests below expect. The tests reach each item by these ids.
constexpr DialogItemTemplate kItems[] = {
    {"Button", "Go", 10, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 5, 40, 14},
    {"Button", "Other", 11, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 50, 5, 40, 14},
    {"Edit", "", 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 5, 25, 80, 12},
    {"Edit", "", 13, WS_VISIBLE | ES_MULTILINE | ES_READONLY | WS_VSCROLL, 5, 40, 80, 30},
};
// The trailing 4 is the item count that goes with kItems; it has to match the array's length.
constexpr DialogTemplate kTemplate{0, "test", 100, 80, kItems, 4};

// Runs the test dialog; `script` runs once inside the modal loop (from a posted message), and
// every WM_COMMAND is recorded. The dialog ends with the id of a command whose id is 10 or 2.
struct DialogRun {
    // Each WM_COMMAND in arrival order, as (low word, high word) of its WParam. Tests compare
    // whole vectors, so extra or reordered commands fail them.
    std::vector<std::pair<uint32_t, uint32_t>> commands;  // (id, notification)
    // The value dialog_box_param returns: the end_dialog value, or -1 when the dialog dies with
    // its owner.
    intptr_t result = 0;
    // Sampled when the script runs, inside the modal loop. It stays false when there is no owner.
    bool owner_disabled_inside = false;
};

// The script is not run from WM_INITDIALOG itself. Posting WM_USER makes it run from a message the
// modal loop dispatches, after initialisation has returned, so it sees the focus and enabling the
// dialog sets up. Only ids 10 and IDCANCEL end the dialog here; every other command is recorded
// and the dialog stays open.
DialogRun run_dialog(Window* owner, const std::function<void(Window*)>& script) {
    DialogRun run;
    run.result = dialog_box_param(
        &kTemplate, owner,
        [&](Window* d, uint32_t m, WParam wp, LParam) {
            if (m == WM_INITDIALOG) {
                post_message(d, WM_USER);
                return true;
            }
            if (m == WM_USER) {
                // The owner is checked here, inside the loop, because it is enabled again by the
                // time dialog_box_param returns.
                run.owner_disabled_inside = owner != nullptr && !is_window_enabled(owner);
                script(d);
                return true;
            }
            if (m == WM_COMMAND) {
                run.commands.emplace_back(low_word(wp), high_word(wp));
                // Adding 100 makes a result from a command different from any plain end_dialog
                // value. Go (10) gives 110 and IDCANCEL (2) gives 102.
                if (low_word(wp) == 10 || low_word(wp) == IDCANCEL)
                    end_dialog(d, low_word(wp) + 100);
                return true;
            }
            // Returning false leaves every other message to the dialog's own handling, keys and
            // clicks included.
            return false;
        },
        0);
    return run;
}

// Integer halving rounds down. A rectangle {10, 10, 210, 30} gives {110, 20}.
Point centre_of(Window* w) {
    return Point{w->rect().left + rect_width(w->rect()) / 2,
                 w->rect().top + rect_height(w->rect()) / 2};
}

TEST_F(DialogTest, ModalDialogDisablesOwnerAndReturnsEndDialogResult) {
    // The owner is disabled only while the dialog runs. After the dialog returns it is enabled
    // again and no modal dialog is active.
    Window* owner = make_window(Rect{0, 0, 300, 200});
    DialogRun run = run_dialog(owner, [](Window* d) { end_dialog(d, 42); });
    EXPECT_EQ(run.result, 42);
    EXPECT_TRUE(run.owner_disabled_inside);
    EXPECT_TRUE(is_window_enabled(owner));
    EXPECT_EQ(active_modal_dialog(), nullptr);
    // Pumping lets the dialog's destruction go through before the owner is checked to stand alone.
    pump_messages();
    // The dialog is gone: only the owner remains.
    EXPECT_EQ(top_level_of(owner), owner);
}

TEST_F(DialogTest, DialogDestroyedWithItsOwnerEndsTheLoop) {
    Window* owner = make_window(Rect{0, 0, 300, 200});
    // Destroying the owner from inside the loop takes the dialog with it. The loop still ends,
    // returning -1 rather than any end_dialog value.
    DialogRun run = run_dialog(owner, [owner](Window*) { destroy_window(owner); });
    EXPECT_EQ(run.result, -1);
    EXPECT_FALSE(is_window(owner));
    EXPECT_EQ(active_modal_dialog(), nullptr);
}

TEST_F(DialogTest, ButtonClickEscapeAndEnter) {
    Window* owner = make_window(Rect{0, 0, 300, 200});
    // Three clicks go through: one on Other, one pressed on Other but released at (195, 150) away
    // from it, and one on Go. Only the first and last produce a command, and Go ends the dialog.
    DialogRun click = run_dialog(owner, [](Window* d) {
        Window* other = get_dlg_item(d, 11);
        deliver_mouse(d, WM_LBUTTONDOWN, centre_of(other), MK_LBUTTON);
        deliver_mouse(d, WM_LBUTTONUP, centre_of(other), 0);
        // Pressed but let go outside: no click.
        deliver_mouse(d, WM_LBUTTONDOWN, centre_of(other), MK_LBUTTON);
        deliver_mouse(d, WM_LBUTTONUP, Point{195, 150}, 0);
        Window* go = get_dlg_item(d, 10);
        deliver_mouse(d, WM_LBUTTONDOWN, centre_of(go), MK_LBUTTON);
        deliver_mouse(d, WM_LBUTTONUP, centre_of(go), 0);
    });
    EXPECT_EQ(click.result, 110);
    ASSERT_EQ(click.commands.size(), 2u);
    EXPECT_EQ(click.commands[0], std::make_pair(11u, BN_CLICKED));
    EXPECT_EQ(click.commands[1], std::make_pair(10u, BN_CLICKED));

    // Escape arrives as IDCANCEL, so the result is 2 + 100.
    DialogRun escape = run_dialog(owner, [](Window* d) { deliver_key(d, WM_KEYDOWN, VK_ESCAPE); });
    EXPECT_EQ(escape.result, 102);
    // Enter presses the default button while the focus is in the edit.
    DialogRun enter = run_dialog(owner, [](Window* d) {
        set_focus(get_dlg_item(d, 12));
        deliver_key(d, WM_KEYDOWN, VK_RETURN);
    });
    EXPECT_EQ(enter.result, 110);
}

TEST_F(DialogTest, NestedDialogsEndInnermostFirst) {
    Window* owner = make_window(Rect{0, 0, 300, 200});
    intptr_t inner = 0;
    DialogRun outer = run_dialog(owner, [&](Window* d) {
        // The inner dialog's owner is the outer dialog. The outer one is disabled while the inner
        // runs and enabled again before the outer script goes on.
        DialogRun in = run_dialog(d, [&](Window* d2) {
            EXPECT_FALSE(is_window_enabled(d));
            EXPECT_EQ(active_modal_dialog(), d2);
            end_dialog(d2, 5);
        });
        inner = in.result;
        EXPECT_TRUE(is_window_enabled(d));
        end_dialog(d, 6);
    });
    EXPECT_EQ(inner, 5);
    EXPECT_EQ(outer.result, 6);
}

TEST_F(DialogTest, EditsTakeKeysReadOnlyOnesDoNotAndTabMovesFocus) {
    Window* owner = make_window(Rect{0, 0, 300, 200});
    run_dialog(owner, [](Window* d) {
        Window* edit = get_dlg_item(d, 12);
        Window* status = get_dlg_item(d, 13);
        set_focus(edit);
        // The cast to unsigned char keeps each byte in 0..255 as a WParam. The backslashes are
        // single characters, so the typed text is c:\tmp\x1.avi, and one Backspace takes off the
        // last character.
        for (char c : std::string("c:\\tmp\\x1.avi"))
            deliver_key(d, WM_CHAR, static_cast<unsigned char>(c));
        deliver_key(d, WM_KEYDOWN, VK_BACK);
        EXPECT_EQ(get_window_text(edit), "c:\\tmp\\x1.av");
        set_focus(status);
        // Edit 13 is read-only, so the typed character is dropped.
        deliver_key(d, WM_CHAR, 'z');
        EXPECT_EQ(get_window_text(status), "");
        set_window_text(status, "640*480 pid 1\r\n");
        // Setting the text leaves the caret at its end, so the replacement is appended there. That
        // gives five lines, 0 to 4.
        send_message(status, EM_REPLACESEL, 0,
                     reinterpret_cast<LParam>("one\r\ntwo\r\nthree\r\nfour"));
        EXPECT_EQ(get_window_text(status), "640*480 pid 1\r\none\r\ntwo\r\nthree\r\nfour");
        EXPECT_EQ(send_message(status, EM_GETLINECOUNT), 5);
        EXPECT_EQ(send_message(status, EM_GETFIRSTVISIBLELINE), 2);  // scrolled to the end
        send_message(status, EM_LINESCROLL, 0, -10);
        EXPECT_EQ(send_message(status, EM_GETFIRSTVISIBLELINE), 0);
        set_focus(get_dlg_item(d, 10));
        deliver_key(d, WM_KEYDOWN, VK_TAB);
        EXPECT_EQ(get_focus(), get_dlg_item(d, 11));
        deliver_key(d, WM_KEYDOWN, VK_TAB);
        EXPECT_EQ(get_focus(), edit);
        end_dialog(d, 0);
    });
}

TEST_F(DialogTest, RadioButtonsOfAGroupAndCheckBoxes) {
    Window* owner = make_window(Rect{0, 0, 500, 400});
    // Radio 216 is checked at init, which sends no command. The click on 214 checks it and clears
    // 216 in the same group, and only 214 is reported.
    const DialogTemplate* record = find_dialog_template(kRecordDialogResource);
    ASSERT_NE(record, nullptr);
    std::vector<uint32_t> clicked;
    dialog_box_param(
        record, owner,
        [&](Window* d, uint32_t m, WParam wp, LParam) {
            if (m == WM_INITDIALOG) {
                check_dlg_button(d, 216, BST_CHECKED);
                post_message(d, WM_USER);
            } else if (m == WM_USER) {
                deliver_mouse(d, WM_LBUTTONDOWN, centre_of(get_dlg_item(d, 214)), MK_LBUTTON);
                deliver_mouse(d, WM_LBUTTONUP, centre_of(get_dlg_item(d, 214)), 0);
                EXPECT_EQ(is_dlg_button_checked(d, 214), BST_CHECKED);
                EXPECT_EQ(is_dlg_button_checked(d, 216), BST_UNCHECKED);
                end_dialog(d, 0);
            } else if (m == WM_COMMAND) {
                clicked.push_back(low_word(wp));
            }
            return true;
        },
        0);
    EXPECT_EQ(clicked, (std::vector<uint32_t>{214}));

    const DialogTemplate* image = find_dialog_template(kImageDialogResource);
    // Each click on the auto check box 230 flips its state: checked after the first click,
    // unchecked after the second.
    dialog_box_param(
        image, owner,
        [&](Window* d, uint32_t m, WParam, LParam) {
            if (m == WM_INITDIALOG) post_message(d, WM_USER);
            if (m == WM_USER) {
                Window* rotate = get_dlg_item(d, 230);
                deliver_mouse(d, WM_LBUTTONDOWN, centre_of(rotate), MK_LBUTTON);
                deliver_mouse(d, WM_LBUTTONUP, centre_of(rotate), 0);
                EXPECT_EQ(is_dlg_button_checked(d, 230), BST_CHECKED);
                deliver_mouse(d, WM_LBUTTONDOWN, centre_of(rotate), MK_LBUTTON);
                deliver_mouse(d, WM_LBUTTONUP, centre_of(rotate), 0);
                EXPECT_EQ(is_dlg_button_checked(d, 230), BST_UNCHECKED);
                end_dialog(d, 0);
            }
            return true;
        },
        0);
}

// A scroll bar 200 x 20 at 10,10 of a window that records every WM_HSCROLL it reports.
class ScrollBarTest : public HeadlessWindows {
  protected:
    // The window's handler records only WM_HSCROLL and checks that lParam names the bar. Codes
    // from setting the range and position are cleared so that each test sees only its own.
    void SetUp() override {
        HeadlessWindows::SetUp();
        top = make_window(Rect{0, 0, 240, 60},
                          [this](Window*, uint32_t m, WParam wp, LParam lp, LResult*) {
                              if (m != WM_HSCROLL) return false;
                              EXPECT_EQ(reinterpret_cast<Window*>(lp), bar);
                              codes.emplace_back(low_word(wp), high_word(wp));
                              return true;
                          });
        bar = make_child(top, Rect{10, 10, 210, 30}, nullptr, "ScrollBar", 220);
        ASSERT_NE(bar, nullptr);
        set_scroll_range(bar, SB_CTL, 0, 100, false);
        set_scroll_pos(bar, SB_CTL, 50, true);
        codes.clear();
    }
    void press(int x, int up_x = -1) {
        // Points are in top-window coordinates. The bar starts at x 10, and y 20 is the middle row
        // of its 10..30 band.
        deliver_mouse(top, WM_LBUTTONDOWN, Point{10 + x, 20}, MK_LBUTTON);
        // An up_x below zero means release where pressed. Otherwise the release lands at up_x,
        // which may be off the part pressed.
        deliver_mouse(top, WM_LBUTTONUP, Point{10 + (up_x < 0 ? x : up_x), 20}, 0);
    }
    Window* top = nullptr;
    Window* bar = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> codes;
};

using Codes = std::vector<std::pair<uint32_t, uint32_t>>;

// The track is 20..180 and the thumb sits at 90..110. So x 3 hits the left arrow, 197 the right
// arrow (180..200), 30 the track before the thumb and 170 the track after it. Every click ends
// with SB_ENDSCROLL.
TEST_F(ScrollBarTest, ArrowsAndTrackSendLineAndPageCodes) {
    press(3);
    EXPECT_EQ(codes, (Codes{{SB_LINELEFT, 0}, {SB_ENDSCROLL, 0}}));
    codes.clear();
    press(197);
    EXPECT_EQ(codes, (Codes{{SB_LINERIGHT, 0}, {SB_ENDSCROLL, 0}}));
    codes.clear();
    press(30);
    EXPECT_EQ(codes, (Codes{{SB_PAGELEFT, 0}, {SB_ENDSCROLL, 0}}));
    codes.clear();
    press(170);
    EXPECT_EQ(codes, (Codes{{SB_PAGERIGHT, 0}, {SB_ENDSCROLL, 0}}));
    // The bar moves only when its owner sets the position.
    EXPECT_EQ(get_scroll_pos(bar, SB_CTL), 50);
    // The handler never sets the position, so the bar is still at 50. Setting returns the old
    // value, 50, and 150 is clamped to the range maximum of 100.
    EXPECT_EQ(set_scroll_pos(bar, SB_CTL, 150, true), 50);
    EXPECT_EQ(get_scroll_pos(bar, SB_CTL), 100);  // clamped to the range
}

TEST_F(ScrollBarTest, HeldArrowRepeatsUntilReleased) {
    deliver_mouse(top, WM_LBUTTONDOWN, Point{13, 20}, MK_LBUTTON);
    // Holding the left arrow makes repeats arrive from the loop that run_until drives. The test
    // fails if three codes have not come before the 5000 limit.
    ASSERT_TRUE(run_until([&] { return codes.size() >= 3; }, 5000));
    deliver_mouse(top, WM_LBUTTONUP, Point{13, 20}, 0);
    for (size_t i = 0; i + 1 < codes.size(); ++i) EXPECT_EQ(codes[i].first, SB_LINELEFT);
    EXPECT_EQ(codes.back().first, SB_ENDSCROLL);
    const size_t count = codes.size();
    // A predicate that is always false just runs the loop for the full 500 to see whether any late
    // repeat arrives.
    run_until([] { return false; }, 500);  // no repeat after the release
    EXPECT_EQ(codes.size(), count);
}

TEST_F(ScrollBarTest, ThumbDragTracksThenSetsPositionThenEnds) {
    // Arrows are 20 wide, the thumb 20: the track spans x 20..180 and the thumb of position 50
    // starts at 20 + 140 * 50 / 100 = 90.
    deliver_mouse(top, WM_LBUTTONDOWN, Point{10 + 95, 20}, MK_LBUTTON);
    // Pressing inside the thumb (90..110) sends nothing until the mouse moves.
    EXPECT_TRUE(codes.empty());
    // 140 pixels of travel cover 100 positions, so a 14-pixel move is 10 positions: 50 + 10 = 60.
    deliver_mouse(top, WM_MOUSEMOVE, Point{10 + 95 + 14, 20}, MK_LBUTTON);  // +10 positions
    deliver_mouse(top, WM_MOUSEMOVE, Point{10 + 400, 60}, MK_LBUTTON);      // far right: 100
    // A move that leaves the tracked position unchanged sends no code.
    deliver_mouse(top, WM_MOUSEMOVE, Point{10 + 400, 60}, MK_LBUTTON);      // no change: quiet
    deliver_mouse(top, WM_LBUTTONUP, Point{10 + 400, 60}, 0);
    EXPECT_EQ(codes, (Codes{{SB_THUMBTRACK, 60},
                            {SB_THUMBTRACK, 100},
                            {SB_THUMBPOSITION, 100},
                            {SB_ENDSCROLL, 0}}));
    codes.clear();
    // The owner never set the position, so the thumb is still at 90..110 and x 95 grabs it again.
    // Dragging far past the left end clamps the position to 0, and the release frees the capture.
    deliver_mouse(top, WM_LBUTTONDOWN, Point{10 + 95, 20}, MK_LBUTTON);
    deliver_mouse(top, WM_MOUSEMOVE, Point{-300, 20}, MK_LBUTTON);  // far left, outside
    deliver_mouse(top, WM_LBUTTONUP, Point{-300, 20}, 0);
    EXPECT_EQ(codes, (Codes{{SB_THUMBTRACK, 0}, {SB_THUMBPOSITION, 0}, {SB_ENDSCROLL, 0}}));
    EXPECT_EQ(get_capture(), nullptr);
}

struct TemplateItem {
    // Dialog template id passed to find_dialog_template.
    int32_t resource;
    // -1 is shared by several statics, so the id and text are matched together.
    int32_t id;
    const char* class_name;
    const char* text;
    // Zero checks only the class.
    uint32_t kind;  // button or edit style bits that must be set
};

class TemplateTest : public HeadlessWindows, public ::testing::WithParamInterface<TemplateItem> {};

// Each control the dialogs' handlers look for exists with its class, text and kind.
TEST_P(TemplateTest, DialogHasControl) {
    const TemplateItem& item = GetParam();
    Window* owner = make_window(Rect{0, 0, 640, 480});
    const DialogTemplate* t = find_dialog_template(item.resource);
    ASSERT_NE(t, nullptr);
    bool found = false;
    dialog_box_param(
        t, owner,
        [&](Window* d, uint32_t m, WParam, LParam) {
            if (m != WM_INITDIALOG) return false;
            Window* control = nullptr;
            // When more than one child matches, the last one found is kept. With no match, found
            // stays false.
            for (Window* c : d->children())
                if (c->id() == item.id && c->text() == item.text) control = c;
            if (control != nullptr) {
                // Every bit in kind must be set; other style bits do not matter.
                found = control->class_name() == item.class_name &&
                        (control->style() & item.kind) == item.kind;
            }
            // Ending from WM_INITDIALOG closes the dialog before the loop dispatches anything
            // else.
            end_dialog(d, 0);
            return true;
        },
        0);
    EXPECT_TRUE(found);
}

// The same bits as edit 13 of the test template.
constexpr uint32_t kRo = ES_MULTILINE | ES_READONLY | WS_VSCROLL;

INSTANTIATE_TEST_SUITE_P(
    Resources, TemplateTest,
    ::testing::Values(
        TemplateItem{218, 216, "Button", "1", BS_AUTORADIOBUTTON},
        TemplateItem{218, 213, "Button", "3", BS_AUTORADIOBUTTON},
        TemplateItem{218, 214, "Button", "5", BS_AUTORADIOBUTTON},
        TemplateItem{218, 215, "Button", "10", BS_AUTORADIOBUTTON},
        TemplateItem{218, 208, "Static", "Frame rate", 0},
        TemplateItem{218, -1, "Static", "Save as", 0},
        TemplateItem{218, 211, "Edit", "", ES_AUTOHSCROLL}, TemplateItem{218, 219, "Edit", "", kRo},
        TemplateItem{218, 202, "Button", "START", BS_DEFPUSHBUTTON},
        TemplateItem{218, 204, "Button", "STOP", 0}, TemplateItem{218, 201, "Button", "CANCEL", 0},
        TemplateItem{221, 1, "Button", "OK", BS_DEFPUSHBUTTON},
        TemplateItem{221, 2, "Button", "CANCEL", 0}, TemplateItem{221, 3, "Button", "RESET", 0},
        TemplateItem{221, 220, "ScrollBar", "", 0}, TemplateItem{221, 221, "Static", "Static", 0},
        TemplateItem{221, 223, "ScrollBar", "", 0}, TemplateItem{221, 222, "Static", "Static", 0},
        TemplateItem{221, 225, "ScrollBar", "", 0}, TemplateItem{221, 224, "Static", "Static", 0},
        TemplateItem{221, 227, "ScrollBar", "", 0}, TemplateItem{221, 226, "Static", "Static", 0},
        TemplateItem{221, 229, "ScrollBar", "", 0}, TemplateItem{221, 228, "Static", "Static", 0},
        TemplateItem{221, 232, "ScrollBar", "", 0}, TemplateItem{221, 231, "Static", "Static", 0},
        TemplateItem{221, 233, "ScrollBar", "", 0}, TemplateItem{221, 234, "Static", "Static", 0},
        TemplateItem{221, 235, "Static", "EV", 0},
        TemplateItem{221, 230, "Button", "rotate", BS_AUTOCHECKBOX},
        TemplateItem{221, -1, "Static", "Brightness", 0}, TemplateItem{221, -1, "Static", "Awb", 0},
        TemplateItem{228, -1, "Static", "MD1", 0}, TemplateItem{228, -1, "Static", "MD2", 0},
        TemplateItem{228, 231, "Edit", "", ES_AUTOHSCROLL},
        TemplateItem{228, 232, "Edit", "", ES_AUTOHSCROLL},
        TemplateItem{228, 1, "Button", "\xE7\xA2\xBA\xE5\xAE\x9A", BS_DEFPUSHBUTTON},
        TemplateItem{228, 2, "Button", "\xE5\x8F\x96\xE6\xB6\x88", 0}));

TEST_F(DialogTest, TemplatesCarryTheirCaptionsAndCancelIsHidden) {
    EXPECT_STREQ(find_dialog_template(218)->caption, "avictrl");
    EXPECT_STREQ(find_dialog_template(221)->caption, "Image Ctrl");
    EXPECT_STREQ(find_dialog_template(228)->caption, "Motion Det Set");
    // Template 219 does not exist, so the lookup gives null.
    EXPECT_EQ(find_dialog_template(219), nullptr);
    const DialogTemplate* image = find_dialog_template(221);
    // Every item with id IDCANCEL in the image dialog is checked to be created without WS_VISIBLE.
    for (size_t i = 0; i < image->item_count; ++i)
        if (image->items[i].id == IDCANCEL) {
            EXPECT_EQ(image->items[i].style & WS_VISIBLE, 0u);
        }
}

}  // namespace
}  // namespace lumo482

namespace lumo482 {
namespace {

// --- the keyboard in dialogs ------------------------------------------------------------------

void press(Window* d, WParam key) {
    // A key down and key up together.
    deliver_key(d, WM_KEYDOWN, key);
    deliver_key(d, WM_KEYUP, key);
}
void press_shifted(Window* d, WParam key) {
    // Shift counts as held only because these VK_SHIFT messages come before and after the key.
    deliver_key(d, WM_KEYDOWN, VK_SHIFT);
    press(d, key);
    deliver_key(d, WM_KEYUP, VK_SHIFT);
}
void type(Window* d, const char* text) {
    // Stops at the terminating zero and sends one WM_CHAR per byte. A multi-byte character
    // therefore goes out as several messages.
    for (const char* c = text; *c; ++c) deliver_key(d, WM_CHAR, static_cast<unsigned char>(*c));
}
std::pair<uint32_t, uint32_t> selection(Window* edit) {
    // A 99 left after the call shows that EM_GETSEL did not write that value.
    uint32_t start = 99, end = 99;
    send_message(edit, EM_GETSEL, reinterpret_cast<WParam>(&start), reinterpret_cast<LParam>(&end));
    return {start, end};
}

// Keys on a single-line edit that has the focus: each case starts from its text with the caret
// at the end, the way setting a text leaves it.
struct EditKeysCase {
    const char* name;
    const char* text;
    // The keys, all delivered to the dialog so that it routes them to the focused edit.
    std::function<void(Window*)> keys;
    // The text expected after the keys.
    const char* after;
};

TEST_F(DialogTest, SingleLineEditTakesEditingKeys) {
    Window* owner = make_window(Rect{0, 0, 300, 200});
    const EditKeysCase cases[] = {
        {"Backspace at the end", "abc", [](Window* d) { press(d, VK_BACK); }, "ab"},
        {"Home, Right, Delete", "abc",
         [](Window* d) {
             press(d, VK_HOME);
             press(d, VK_RIGHT);
             press(d, VK_DELETE);
         },
         "ac"},
        {"typing in the middle", "ad",
         [](Window* d) {
             press(d, VK_LEFT);
             type(d, "bc");
         },
         "abcd"},
        {"Delete at the end and Backspace at the start do nothing", "ab",
         [](Window* d) {
             press(d, VK_DELETE);
             press(d, VK_HOME);
             press(d, VK_BACK);
         },
         "ab"},
        {"Shift-Home selects back to the start; typing replaces it", "abc",
         [](Window* d) {
             // From "abc" Left puts the caret at 2, Shift-Home selects 0..2, and "x" replaces
             // those two characters, leaving "xc".
             press(d, VK_LEFT);
             press_shifted(d, VK_HOME);
             type(d, "x");
         },
         "xc"},
        {"Shift-Left then Delete removes the selection", "abcd",
         [](Window* d) {
             press_shifted(d, VK_LEFT);
             press_shifted(d, VK_LEFT);
             press(d, VK_DELETE);
         },
         "ab"},
        {"Left on a selection goes to its start", "abc",
         [](Window* d) {
             // Shift-Home selects all of "abc", and Left collapses the selection to position 0, so
             // "z" goes in front.
             press_shifted(d, VK_HOME);
             press(d, VK_LEFT);
             type(d, "z");
         },
         "zabc"},
        {"a two-byte character is one step",
         "a\xC3\xA9"
         "b",
         [](Window* d) {
             // The literal is split so that b is not read as part of the \xA9 hex escape. Left
             // steps over b, and Backspace removes the two bytes of é at once.
             press(d, VK_LEFT);
             press(d, VK_BACK);
         },
         "ab"},
    };
    for (const EditKeysCase& c : cases) {
        // A fresh dialog for each case keeps text, caret and selection from carrying over.
        run_dialog(owner, [&](Window* d) {
            Window* edit = get_dlg_item(d, 12);
            set_window_text(edit, c.text);
            set_focus(edit);
            c.keys(d);
            EXPECT_EQ(get_window_text(edit), c.after) << c.name;
            end_dialog(d, 0);
        });
    }
}

// Tab walks the tab stops forwards and Shift-Tab backwards, both wrapping, skipping what is
// hidden or disabled; an edit reached by the keyboard has its whole text selected, so typing
// replaces it, while a click puts the caret where it lands.
TEST_F(DialogTest, TabAndShiftTabWalkTheStopsAndSelectAnEditsText) {
    Window* owner = make_window(Rect{0, 0, 300, 200});
    run_dialog(owner, [](Window* d) {
        Window* go = get_dlg_item(d, 10);
        Window* other = get_dlg_item(d, 11);
        Window* edit = get_dlg_item(d, 12);
        EXPECT_EQ(get_focus(), go) << "the first tab stop has the focus";
        set_window_text(edit, "old");
        press(d, VK_TAB);
        EXPECT_EQ(get_focus(), other);
        press(d, VK_TAB);
        EXPECT_EQ(get_focus(), edit);
        // Reaching the edit by Tab selected all three characters of "old", so the typing below
        // replaces them.
        EXPECT_EQ(selection(edit), std::make_pair(0u, 3u));
        type(d, "new");
        EXPECT_EQ(get_window_text(edit), "new");
        // The next stop after the edit is Go, because edit 13 is not a tab stop.
        press(d, VK_TAB);
        EXPECT_EQ(get_focus(), go) << "wraps";
        press_shifted(d, VK_TAB);
        EXPECT_EQ(get_focus(), edit) << "Shift-Tab wraps backwards";
        press_shifted(d, VK_TAB);
        EXPECT_EQ(get_focus(), other);
        press(d, VK_TAB);
        // With Other disabled, Shift-Tab from the edit skips over it to Go.
        enable_window(other, false);
        press_shifted(d, VK_TAB);
        EXPECT_EQ(get_focus(), go) << "a disabled control is passed over";
        // Clicking 4 pixels into the edit's left side puts the caret at the start and selects
        // nothing, even though Tab had selected the whole text.
        deliver_mouse(d, WM_LBUTTONDOWN, Point{edit->rect().left + 4, centre_of(edit).y},
                      MK_LBUTTON);
        deliver_mouse(d, WM_LBUTTONUP, Point{edit->rect().left + 4, centre_of(edit).y}, 0);
        EXPECT_EQ(selection(edit), std::make_pair(0u, 0u)) << "a click selects nothing";
        end_dialog(d, 0);
    });
}

// The focus starts on the first control that can take it once the dialog has set itself up.
TEST_F(DialogTest, FocusStartsOnTheFirstStopThatCanTakeIt) {
    Window* owner = make_window(Rect{0, 0, 300, 200});
    Window* focused = nullptr;
    dialog_box_param(
        &kTemplate, owner,
        [&](Window* d, uint32_t m, WParam, LParam) {
            if (m == WM_INITDIALOG) {
                // With the two buttons disabled at init, the first stop that can take the focus is
                // edit 12. It is read later, from WM_USER.
                enable_window(get_dlg_item(d, 10), false);
                enable_window(get_dlg_item(d, 11), false);
                post_message(d, WM_USER);
            } else if (m == WM_USER) {
                focused = get_focus();
                end_dialog(d, 0);
            }
            return true;
        },
        0);
    // A missing focus maps to 0, so the failure shows as a value rather than a null dereference.
    EXPECT_EQ(focused != nullptr ? focused->id() : 0, 12);
}

// Return presses the focused push button, else the default one; Space presses the focused
// button or toggles the focused check box.
TEST_F(DialogTest, ReturnAndSpacePressTheFocusedButton) {
    Window* owner = make_window(Rect{0, 0, 300, 200});
    DialogRun run = run_dialog(owner, [](Window* d) {
        set_focus(get_dlg_item(d, 11));
        // Space on focused button 11 sends (11, BN_CLICKED). Return on it then sends (11, 0).
        // Return in the edit falls to default button 10, giving (10, 0) and the result 110.
        press(d, VK_SPACE);
        press(d, VK_RETURN);
        set_focus(get_dlg_item(d, 12));
        press(d, VK_RETURN);
    });
    EXPECT_EQ(run.result, 110);
    EXPECT_EQ(run.commands,
              (std::vector<std::pair<uint32_t, uint32_t>>{{11, BN_CLICKED}, {11, 0}, {10, 0}}));

    const DialogTemplate* image = find_dialog_template(kImageDialogResource);
    dialog_box_param(
        image, owner,
        [&](Window* d, uint32_t m, WParam, LParam) {
            if (m == WM_INITDIALOG) post_message(d, WM_USER);
            if (m == WM_USER) {
                // Space toggles the focused check box the same way a click does.
                set_focus(get_dlg_item(d, 230));
                press(d, VK_SPACE);
                EXPECT_EQ(is_dlg_button_checked(d, 230), BST_CHECKED);
                press(d, VK_SPACE);
                EXPECT_EQ(is_dlg_button_checked(d, 230), BST_UNCHECKED);
                end_dialog(d, 0);
            }
            return true;
        },
        0);
}

// The arrows move between the buttons of a group, and an auto radio button they reach is
// checked; Tab enters a radio group at its checked button.
TEST_F(DialogTest, ArrowsMoveThroughARadioGroupCheckingAsTheyGo) {
    Window* owner = make_window(Rect{0, 0, 500, 400});
    std::vector<uint32_t> clicked;
    dialog_box_param(
        find_dialog_template(kRecordDialogResource), owner,
        [&](Window* d, uint32_t m, WParam wp, LParam) {
            if (m == WM_INITDIALOG) {
                // The focus starts on 216, the checked button of the group. The group runs 216,
                // 213, 214, 215 and wraps at both ends.
                check_dlg_button(d, 216, BST_CHECKED);
                post_message(d, WM_USER);
            } else if (m == WM_USER) {
                EXPECT_EQ(get_focus(), get_dlg_item(d, 216));
                // Each arrow checks the button it reaches and reports one command, giving the 213,
                // 214, 213, 216, 215 sequence checked at the end.
                press(d, VK_RIGHT);
                EXPECT_EQ(get_focus(), get_dlg_item(d, 213));
                EXPECT_EQ(is_dlg_button_checked(d, 213), BST_CHECKED);
                EXPECT_EQ(is_dlg_button_checked(d, 216), BST_UNCHECKED);
                press(d, VK_DOWN);
                EXPECT_EQ(is_dlg_button_checked(d, 214), BST_CHECKED);
                press(d, VK_UP);
                press(d, VK_LEFT);
                // The second Left goes from 216 past the start of the group and wraps to 215.
                press(d, VK_LEFT);
                EXPECT_EQ(get_focus(), get_dlg_item(d, 215)) << "wraps within the group";
                EXPECT_EQ(is_dlg_button_checked(d, 215), BST_CHECKED);
                press(d, VK_TAB);
                EXPECT_EQ(get_focus(), get_dlg_item(d, 211)) << "out of the group";
                press_shifted(d, VK_TAB);
                EXPECT_EQ(get_focus(), get_dlg_item(d, 215)) << "back in at the checked one";
                end_dialog(d, 0);
            } else if (m == WM_COMMAND) {
                clicked.push_back(low_word(wp));
            }
            return true;
        },
        0);
    EXPECT_EQ(clicked, (std::vector<uint32_t>{213, 214, 213, 216, 215}));
}

// Keys on a focused scroll bar scroll it as clicks on its parts would; letting go of the key
// ends the scroll, once however long the key was held.
TEST_F(ScrollBarTest, KeysScrollAndTheirReleaseEndsTheScroll) {
    // Keys are delivered to the top window but reach the bar because it has the focus.
    set_focus(bar);
    const struct {
        WParam key;
        uint32_t code;
    } keys[] = {{VK_LEFT, SB_LINELEFT},  {VK_UP, SB_LINELEFT},    {VK_RIGHT, SB_LINERIGHT},
                {VK_DOWN, SB_LINERIGHT}, {VK_PRIOR, SB_PAGELEFT}, {VK_NEXT, SB_PAGERIGHT},
                {VK_HOME, SB_LEFT},      {VK_END, SB_RIGHT}};
    for (const auto& k : keys) {
        codes.clear();
        deliver_key(top, WM_KEYDOWN, k.key);
        // A second key down stands for auto-repeat and sends the same code again.
        deliver_key(top, WM_KEYDOWN, k.key);  // held: the key repeats
        EXPECT_EQ(codes, (Codes{{k.code, 0}, {k.code, 0}})) << k.key;
        deliver_key(top, WM_KEYUP, k.key);
        EXPECT_EQ(codes.back(), std::make_pair(SB_ENDSCROLL, 0u)) << k.key;
        // One key down, one repeat and a single SB_ENDSCROLL on release make three codes for each
        // key.
        EXPECT_EQ(codes.size(), 3u) << k.key;
    }
    codes.clear();
    // A key the bar does not map sends nothing, on press or release.
    deliver_key(top, WM_KEYDOWN, 'A');
    deliver_key(top, WM_KEYUP, 'A');
    EXPECT_TRUE(codes.empty()) << "other keys leave the bar alone";
}

}  // namespace
}  // namespace lumo482
