/*
 * Backs the motion-detection dialog. On WM_INITDIALOG the handler caches both region edits in the
 * viewer state and fills them from md_sensitivity. OK parses each edit, stores the values, closes
 * the dialog and then queues the sensitivity command; Cancel closes with no change. The cached
 * edit handles are valid only while the dialog runs, so run_motion_dialog clears them once the
 * modal loop returns.
 */
#include "dialogs/motion_dialog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "net/command_slots.h"
#include "platform/windows/dialog.h"
#include "resources/dialog_templates.h"

namespace lumo482 {
namespace {

constexpr int kRegion1Edit = 231;
constexpr int kRegion2Edit = 232;
// What OK reads of an edit, at most.
constexpr size_t kEditReadLimit = 256;

void show_sensitivity(Window* edit, int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%d", value);
    set_window_text(edit, text);
}

uint8_t read_sensitivity(Window* edit) {
    std::string text = get_window_text(edit);
    // Only the first 255 characters are parsed, so a number preceded by 255 blanks reads as 0.
    if (text.size() > kEditReadLimit - 1) text.resize(kEditReadLimit - 1);
    return sensitivity_from_text(text.c_str());
}

bool handle(ViewerState* state, Window* dialog, uint32_t message, WParam wparam) {
    if (message == WM_INITDIALOG) {
        state->md1_edit = get_dlg_item(dialog, kRegion1Edit);
        state->md2_edit = get_dlg_item(dialog, kRegion2Edit);
        show_sensitivity(state->md1_edit, state->md_sensitivity[0]);
        show_sensitivity(state->md2_edit, state->md_sensitivity[1]);
        return true;
    }
    // A nonzero high word marks a notification rather than a button click, so only clicks reach OK
    // and Cancel. Returning false leaves every other message to the default handling.
    if (message != WM_COMMAND || high_word(wparam) != 0) return false;
    if (low_word(wparam) == IDOK) {
        state->md_sensitivity[0] = read_sensitivity(state->md1_edit);
        state->md_sensitivity[1] = read_sensitivity(state->md2_edit);
        end_dialog(dialog, 1);
        queue_sensitivity_commands(state);
        return true;
    }
    if (low_word(wparam) == IDCANCEL) {
        end_dialog(dialog, 2);
        return true;
    }
    return false;
}

}  // namespace

uint8_t sensitivity_from_text(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = std::min(value * 10 + (*text - '0'), 100);  // past 99 it is 99 however long
    if (negative) return 0;
    return static_cast<uint8_t>(std::min(value, 99));
}

int queue_sensitivity_commands(ViewerState* state) {
    char text[kCommandSlotSize];
    std::snprintf(text, sizeof text, "kb730-md-sensitivity%02d%02d ",
                  static_cast<int>(state->md_sensitivity[0].load()),
                  static_cast<int>(state->md_sensitivity[1].load()));
    // Nothing is queued, and 0 is returned, when the text cannot be completed.
    if (!finish_motion_text(state, text, sizeof text)) return 0;
    int queued = 0;
    for (int slot = 0; slot < kCommandSlotCount; ++slot)
        if (queue_camera_command_at(state, slot, text) == 1) ++queued;
    return queued;
}

intptr_t run_motion_dialog(ViewerState* state, Window* parent) {
    const intptr_t result = dialog_box_param(
        find_dialog_template(kMotionDialogResource), parent,
        [state](Window* dialog, uint32_t message, WParam wparam, LParam) {
            return handle(state, dialog, message, wparam);
        },
        0);
    // The edit handles end with the dialog.
    state->md1_edit = nullptr;
    state->md2_edit = nullptr;
    return result;
}

}  // namespace lumo482
