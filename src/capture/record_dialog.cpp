#include "capture/record_dialog.h"

#include "platform/windows/dialog.h"
#include "resources/dialog_templates.h"

namespace lumo482 {

// For now the dialog shows its controls and closes with CANCEL; recording comes with the recorder.
intptr_t run_record_dialog(ViewerState* state, Window* parent) {
    (void)state;
    return dialog_box_param(
        find_dialog_template(kRecordDialogResource), parent,
        [](Window* dialog, uint32_t message, WParam wparam, LParam) {
            if (message == WM_COMMAND && high_word(wparam) == 0 && low_word(wparam) == 201) {
                end_dialog(dialog, 201);
                return true;
            }
            return false;
        },
        0);
}

}  // namespace lumo482
