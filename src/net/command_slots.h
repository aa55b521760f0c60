// The ten command slots through which the painting and the motion settings dialog hand finished
// camera command texts to the command sender.
#pragma once

#include "core/viewer_state.h"

namespace lumo482 {

inline constexpr int kNoFreeCommandSlot = -1;

// Claims the first free slot, copies `text` into it and queues it for the command sender.
// Returns 1 when queued; kNoFreeCommandSlot when all ten slots are busy; otherwise the refused
// put's result (the slot is freed again and the command dropped). A text that does not fit a
// slot is refused with 0 and nothing is claimed.
int queue_camera_command(ViewerState* state, const char* text);

// The same for slot `slot` (0 to 9) only: kNoFreeCommandSlot when that slot is busy (or there is
// no such slot).
int queue_camera_command_at(ViewerState* state, int slot, const char* text);

// Appends the credential line (when authorization is set) and the empty line that end every
// motion-settings text. False when the result would not fit `size`.
bool finish_motion_text(const ViewerState* state, char* text, size_t size);

}  // namespace lumo482
