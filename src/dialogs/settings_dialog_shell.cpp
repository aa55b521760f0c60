/*
 * Runs a template's dialog modally with a handler that does nothing but close it on an OK or
 * Cancel click.
 */
#include "dialogs/settings_dialog_shell.h"

#include "platform/windows/dialog.h"
#include "resources/dialog_templates.h"

namespace lumo482 {

intptr_t run_settings_dialog_shell(int32_t resource, Window* parent) {
    return dialog_box_param(
        find_dialog_template(resource), parent,
        [](Window* dialog, uint32_t message, WParam wparam, LParam) {
            if (message == WM_COMMAND && high_word(wparam) == 0 &&
                (low_word(wparam) == IDOK || low_word(wparam) == IDCANCEL)) {
                // The dialog's result is the button's id: IDOK 1 or IDCANCEL 2.
                end_dialog(dialog, low_word(wparam));
                return true;
            }
            return false;
        },
        0);
}

}  // namespace lumo482
