// Start and Stop: every set-up step of a running viewer, and its release, in their orders.
// stop_flag chooses which half of a step runs: clear = set-up, set = release.
#pragma once

#include "core/viewer_state.h"

namespace lumo482 {

// Does nothing while stop_flag is set or while the viewer already runs.
void Start(ViewerState* state);
// Raises the stop flags, waits up to 100 x 100 ms for the workers to end, then releases.
void Stop(ViewerState* state);

// Step 8 and 10 of Start, also used by Stop's pacing reset.
void reset_decode_pacing(ViewerState* state);
void reset_picture_buffers(ViewerState* state);

}  // namespace lumo482
