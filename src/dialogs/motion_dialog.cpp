#include "dialogs/motion_dialog.h"

#include "dialogs/settings_dialog_shell.h"
#include "resources/dialog_templates.h"

namespace lumo482 {

// For now the dialog shows its controls and closes with OK or cancel; its settings come later.
intptr_t run_motion_dialog(ViewerState* state, Window* parent) {
    (void)state;
    return run_settings_dialog_shell(kMotionDialogResource, parent);
}

}  // namespace lumo482
