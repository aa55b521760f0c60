/*
 * Runs the modal picture settings dialog. On opening, it binds each picture_params entry either to
 * a scroll bar (0 to 100) and a value label, or to the rotate check box. It also asks the camera
 * for the EV target and its default. While the dialog is open, every scroll or click writes the
 * new value straight into the atomic entry that the decode thread reads, so changes take effect
 * before OK. The EV bar maps target_y (0 to 255) around the camera's default b onto steps 0 to 18,
 * shown as -9 to +9. RESET restores the values in kResetText and the EV default. The window
 * handles kept in the record are set only between WM_INITDIALOG and the dialog's end.
 */
#include "dialogs/image_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/camera_commands.h"
#include "platform/windows/dialog.h"
#include "resources/dialog_templates.h"

namespace lumo482 {
namespace {

constexpr int kCommandOk = IDOK;
constexpr int kCommandCancel = IDCANCEL;
constexpr int kCommandReset = 3;
constexpr int kRotateBox = 230;
constexpr int kEvBar = 233;
constexpr int kEvValue = 234;
constexpr int kEvName = 235;

// Which entry of picture_params a row shows, by the beginning of the entry's name.
struct ValueRow {
    const char* name;
    int bar;
    int value;
};
// Each row gives a name prefix, the dialog ID of its scroll bar and the ID of the static that
// shows its number. An entry that matches no row and is not rotate gets no control at all.
constexpr ValueRow kValueRows[] = {
    {"awb", 232, 231},        {"brightness", 220, 221}, {"contrast", 223, 222},
    {"saturation", 225, 224}, {"sharpness", 227, 226},  {"smooth", 229, 228},
};

// What RESET puts back.
constexpr char kResetText[] =
    "&brightness=45&contrast=60&saturation=65&sharpness=80&smooth=0&rotate=0&awb=0&";

// Compares only strlen(prefix) bytes, so an entry name need not be terminated within its 16 bytes,
// and any name that begins with the prefix matches.
bool starts_with(const char* name, const char* prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Sixteen bytes hold any int's decimal text, with its sign and terminator.
void set_number(Window* label, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    set_window_text(label, text);
}

// Puts the EV bar at target_y and shows its step.
void show_target_y(ViewerState* state) {
    const int b = state->target_y_default;
    // The bar runs from 0 to 100 with the default at position 50, and ev_position_of places
    // target_y on it.
    set_scroll_range(state->ev_scroll, SB_CTL, 0, 100, false);
    set_scroll_pos(state->ev_scroll, SB_CTL, ev_position_of(state->target_y, b), true);
    set_number(state->ev_label, ev_shown(ev_step_of(state->target_y, b)));
}

void open_dialog(ViewerState* state, Window* dialog) {
    state->image_dialog = dialog;
    // All handles are cleared first, so an entry that matches no row keeps null controls, and
    // scroll_value never matches those.
    for (int i = 0; i < kPictureParamCount; ++i) {
        state->param_controls[i] = nullptr;
        state->param_labels[i] = nullptr;
    }
    for (int i = 0; i < kPictureParamCount; ++i) {
        const PictureParam& entry = state->picture_params[i];
        const int32_t value = entry.value;
        // rotate is tested before the rows and gets only the check box, with no label.
        if (starts_with(entry.name, "rotate")) {
            state->param_controls[i] = get_dlg_item(dialog, kRotateBox);
            send_message(state->param_controls[i], BM_SETCHECK,
                         value != 0 ? BST_CHECKED : BST_UNCHECKED);
            continue;
        }
        for (const ValueRow& row : kValueRows) {
            if (!starts_with(entry.name, row.name)) continue;
            state->param_controls[i] = get_dlg_item(dialog, row.bar);
            state->param_labels[i] = get_dlg_item(dialog, row.value);
            set_scroll_range(state->param_controls[i], SB_CTL, 0, 100, false);
            set_scroll_pos(state->param_controls[i], SB_CTL, value, true);
            set_number(state->param_labels[i], value);
            break;
        }
    }
    state->ev_scroll = get_dlg_item(dialog, kEvBar);
    state->ev_label = get_dlg_item(dialog, kEvValue);

    // Only picture formats 1 and 4 offer EV. The default (true) is read before the current target
    // (false), and each is taken only when get_target_y reports kSentAll.
    if (ev_offered(state->picture_format)) {
        // A camera that does not answer leaves the EV bar as the template made it.
        uint8_t y = static_cast<uint8_t>(state->target_y_default);
        if (get_target_y(state, &y, true) != kSentAll) return;
        state->target_y_default = y;
        y = static_cast<uint8_t>(state->target_y);
        if (get_target_y(state, &y, false) != kSentAll) return;
        state->target_y = y;
        show_target_y(state);
    } else {
        set_window_text(state->ev_label, "0");
        enable_window(state->ev_label, false);
        enable_window(state->ev_scroll, false);
        // The row's name greys with it, so the whole row reads as unavailable.
        enable_window(get_dlg_item(dialog, kEvName), false);
    }
}

// Works in steps. The current target_y becomes its step, which moves by one per line click or is
// set from the thumb. target_y is then rewritten as that step's y, so it always lands on a step.
// Other codes, such as page clicks or SB_ENDSCROLL, keep the step but still snap target_y.
void scroll_ev(ViewerState* state, uint32_t code, int thumb) {
    const int b = state->target_y_default;
    int k = ev_step_of(state->target_y, b);
    switch (code) {
        case SB_LINELEFT:
            if (k != 0) --k;
            break;
        case SB_LINERIGHT:
            if (k != 18) ++k;
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            k = ev_step_of(ev_y_of_thumb(thumb, b), b);
            break;
        default:
            break;
    }
    state->target_y = ev_y_of_step(k, b);
    set_scroll_pos(state->ev_scroll, SB_CTL, ev_position_of(state->target_y, b), true);
    set_number(state->ev_label, ev_shown(k));
    // The camera hears of it once, when the user lets go of the bar.
    if (code == SB_ENDSCROLL) set_target_y(state, static_cast<uint8_t>(state->target_y), false);
}

// Finds the entry whose control is this bar. A null bar, or an EV bar while EV is not offered,
// matches no entry and is ignored. Page codes leave the value as it is, but it is still clamped
// and written back.
void scroll_value(ViewerState* state, Window* bar, uint32_t code, int thumb) {
    for (int i = 0; i < kPictureParamCount; ++i) {
        if (bar == nullptr || state->param_controls[i] != bar) continue;
        PictureParam& entry = state->picture_params[i];
        // Wide enough that a step from any value the index file may hold cannot overflow.
        int64_t value = entry.value;
        if (code == SB_LINELEFT)
            value = value - 1;
        else if (code == SB_LINERIGHT)
            value = value + 1;
        else if (code == SB_THUMBPOSITION || code == SB_THUMBTRACK)
            value = thumb;
        value = std::clamp<int64_t>(value, 0, 100);
        // The store goes straight to the atomic value the decode thread reads for its next
        // picture.
        entry.value = static_cast<int32_t>(value);
        set_scroll_pos(bar, SB_CTL, static_cast<int>(value), true);
        set_number(state->param_labels[i], static_cast<int>(value));
        return;
    }
}

// Stops at the first entry with an empty name, so any entries after it keep their values.
void reset_values(ViewerState* state) {
    for (int i = 0; i < kPictureParamCount; ++i) {
        PictureParam& entry = state->picture_params[i];
        if (entry.name[0] == 0) break;
        // The name is copied into a buffer one byte longer, because all 16 bytes of an entry's
        // name may be used without a terminator.
        const size_t length = strnlen(entry.name, sizeof entry.name);
        char name[sizeof entry.name + 1] = {};
        std::memcpy(name, entry.name, length);
        // Example: for "contrast" (length 8), strstr finds "contrast=60&", found + 9 points at
        // "60&", and atoi gives 60. An entry absent from kResetText keeps its value.
        const char* found = std::strstr(kResetText, name);
        if (found == nullptr || std::strchr(found + length, '&') == nullptr) continue;
        const int32_t value = std::atoi(found + length + 1);
        entry.value = value;
        if (starts_with(name, "rotate")) {
            send_message(state->param_controls[i], BM_SETCHECK,
                         value != 0 ? BST_CHECKED : BST_UNCHECKED);
        } else {
            set_scroll_pos(state->param_controls[i], SB_CTL, value, true);
            if (state->param_labels[i] != nullptr) set_number(state->param_labels[i], value);
        }
    }
    // target_y goes back to the camera's default, both on the bar and through reset_target_y.
    if (ev_offered(state->picture_format)) {
        state->target_y = state->target_y_default;
        show_target_y(state);
        reset_target_y(state);
    }
}

bool handle(ViewerState* state, Window* dialog, uint32_t message, WParam wparam, LParam lparam) {
    switch (message) {
        case WM_INITDIALOG:
            open_dialog(state, dialog);
            return true;
        case WM_HSCROLL: {
            auto* bar = reinterpret_cast<Window*>(lparam);
            const uint32_t code = low_word(wparam);
            const int thumb = static_cast<int>(high_word(wparam));
            // When EV is not offered, the EV bar goes to scroll_value, which matches no entry, so
            // the scroll does nothing.
            if (bar != nullptr && bar == state->ev_scroll && ev_offered(state->picture_format))
                scroll_ev(state, code, thumb);
            else
                scroll_value(state, bar, code, thumb);
            return true;
        }
        case WM_COMMAND: {
            // A non-zero high word is a control notification other than a button click, and it is
            // left to the default handling.
            if (high_word(wparam) != 0) return false;
            switch (low_word(wparam)) {
                case kCommandOk:
                    // The dialog ends with 1 for OK and 2 for Cancel. Entry values were already
                    // written while the dialog was open, and neither button changes them.
                    end_dialog(dialog, 1);
                    return true;
                case kCommandCancel:
                    end_dialog(dialog, 2);
                    return true;
                case kCommandReset:
                    reset_values(state);
                    return true;
                case kRotateBox: {
                    // BM_GETCHECK's result is stored in the first entry whose name begins with
                    // rotate.
                    const LResult checked =
                        send_message(get_dlg_item(dialog, kRotateBox), BM_GETCHECK);
                    for (PictureParam& entry : state->picture_params)
                        if (starts_with(entry.name, "rotate")) {
                            entry.value = static_cast<int32_t>(checked);
                            break;
                        }
                    return true;
                }
                default:
                    return false;
            }
        }
        default:
            return false;
    }
}

}  // namespace

// Maps a target y to a step, where 9 is the default. With b = 128, y = 128 gives 9, and y = 200
// gives 72 / 19 + 9 = 12.
int ev_step_of(int y, int b) {
    return y < b ? y / 9 : (y - b) / 19 + 9;
}

// Maps y to a bar position from 0 to 100, with the default at 50. With b = 128, y = 64 gives 25
// and y = 255 gives 100.
int ev_position_of(int y, int b) {
    if (y < b) return y * 50 / b;
    // A default of 255 leaves nothing above it: y is then the default itself, the middle.
    if (b >= 255) return 50;
    return (y - b) * 50 / (255 - b) + 50;
}

// Turns a step back into y. With b = 128, k = 0 gives 0, k = 9 gives 128 and k = 18 gives 255. The
// clamp keeps y within a byte for the uint8_t casts.
int ev_y_of_step(int k, int b) {
    const int y = k < 9 ? b + b * (k - 9) / 9 : b + (255 - b) * (k - 9) / 9;
    return std::clamp(y, 0, 255);
}

// Turns a bar position into y. Below the middle it scales positions 0 to 49 onto 0 to b; for
// example, p = 25 with b = 128 gives 64.
int ev_y_of_thumb(int p, int b) {
    return p < 50 ? p * b / 50 : (p - 50) * (255 - b) / 50 + 80;
}

// Steps 0 to 18 show as -9 to +9, with step 9 shown as 0, and out-of-range steps are clamped
// first.
int ev_shown(int k) {
    return std::clamp(k, 0, 18) - 9;
}

bool ev_offered(uint16_t picture_format) {
    return picture_format == 1 || picture_format == 4;
}

// Blocks the window thread until end_dialog and returns dialog_box_param's result: 1 after OK, 2
// after Cancel.
intptr_t run_image_dialog(ViewerState* state, Window* parent) {
    const intptr_t result = dialog_box_param(
        find_dialog_template(kImageDialogResource), parent,
        [state](Window* dialog, uint32_t message, WParam wparam, LParam lparam) {
            return handle(state, dialog, message, wparam, lparam);
        },
        0);
    // The control handles end with the dialog.
    state->image_dialog = nullptr;
    for (int i = 0; i < kPictureParamCount; ++i) {
        state->param_controls[i] = nullptr;
        state->param_labels[i] = nullptr;
    }
    state->ev_scroll = nullptr;
    state->ev_label = nullptr;
    return result;
}

}  // namespace lumo482
