#include "dialogs/image_dialog.h"

#include "platform/windows/dialog.h"
#include "resources/dialog_templates.h"

namespace lumo482 {

// For now the dialog shows its controls and closes with OK or cancel; its settings come later.
intptr_t run_image_dialog(ViewerState* state, Window* parent) {
    (void)state;
    return dialog_box_param(
        find_dialog_template(kImageDialogResource), parent,
        [](Window* dialog, uint32_t message, WParam wparam, LParam) {
            if (message == WM_COMMAND && high_word(wparam) == 0 &&
                (low_word(wparam) == IDOK || low_word(wparam) == IDCANCEL)) {
                end_dialog(dialog, low_word(wparam));
                return true;
            }
            return false;
        },
        0);
}

}  // namespace lumo482
