// The AVI recorder's set-up (stop_flag clear) and release (stop_flag set) halves.
#pragma once

#include "core/viewer_state.h"

namespace lumo482 {

void recorder_step(ViewerState* state);

}  // namespace lumo482
