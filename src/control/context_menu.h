// The right-button context menu: loaded by Start (stop_flag clear), destroyed by Stop (set).
#pragma once

#include "core/viewer_state.h"

namespace lumo482 {

void context_menu_step(ViewerState* state);

}  // namespace lumo482
