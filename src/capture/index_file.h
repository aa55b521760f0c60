// The per-camera index file: counters and picture settings. stop_flag clear = load, set = save.
#pragma once

#include "control/viewer_state.h"

namespace lumo482 {

void sync_index_file(ViewerState* state);

}  // namespace lumo482
