// The JPEG decoder. jpeg_decoder_setup counts a viewer in (stop_flag clear) or out (set).
#pragma once

#include "control/viewer_state.h"

namespace lumo482 {

void jpeg_decoder_setup(ViewerState* state);

}  // namespace lumo482
