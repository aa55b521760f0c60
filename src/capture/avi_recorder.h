// The AVI recorder's set-up (stop_flag clear) and release (stop_flag set) halves.
//
// Set-up: no pictures wanted (recorder_stop 1), recorder_state 2, frame rate 1, the default file
// name "c:\tmp\webcam\a<webcamID>.avi", a 320 x 240 source size and the AVI writer.
// Release: a recording still running is stopped and its file finished (waiting up to five
// seconds), since the record thread may not outlive the viewer's record.
#pragma once

#include "core/viewer_state.h"

namespace lumo482 {

void recorder_step(ViewerState* state);

}  // namespace lumo482
