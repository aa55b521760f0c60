// The part the two camera settings dialogs share until their settings are built: the dialog of a
// template, shown modally over `parent`, closed by OK or cancel.
#pragma once

#include <cstdint>

#include "platform/windows/window.h"

namespace lumo482 {

// Returns the dialog's result (1 OK, 2 cancel), -1 when it could not be shown.
intptr_t run_settings_dialog_shell(int32_t resource, Window* parent);

}  // namespace lumo482
