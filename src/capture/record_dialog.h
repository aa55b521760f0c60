// The record dialog (resource 218), run modally from the context menu and the scripting method.
#pragma once

#include <cstdint>

#include "core/viewer_state.h"

namespace lumo482 {

// Returns the dialog's result (201 for CANCEL), -1 when it could not be shown.
intptr_t run_record_dialog(ViewerState* state, Window* parent);

}  // namespace lumo482
