// The picture settings dialog (resource 221), run modally from the context menu and the scripting
// method.
#pragma once

#include <cstdint>

#include "core/viewer_state.h"

namespace lumo482 {

// Returns the dialog's result (1 OK, 2 cancel), -1 when it could not be shown.
intptr_t run_image_dialog(ViewerState* state, Window* parent);

}  // namespace lumo482
