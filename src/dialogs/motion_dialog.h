// The motion-detection settings dialog (resource 228, "Motion Det Set"), run modally over the
// video window from the context menu and the scripting method. It shows the two regions'
// sensitivities; OK stores them (0 to 99) and queues the sensitivity command for the command
// sender, once in every free command slot; Cancel keeps the earlier values and sends nothing.
//
// Threads: runs on the window thread; md_sensitivity is read by the painter on the decode
// thread, and the command slots are shared with the painter and the command sender.
#pragma once

#include <cstdint>

#include "core/viewer_state.h"

namespace lumo482 {

// Returns the dialog's result (1 OK, 2 cancel), -1 when it could not be shown.
intptr_t run_motion_dialog(ViewerState* state, Window* parent);

// A sensitivity as typed: the number of its leading blanks, sign and digits (none: 0), held to
// 0..99. However long the digits run, nothing overflows.
uint8_t sensitivity_from_text(const char* text);

// Queues "kb730-md-sensitivity<md1><md2> " with the credential line and the empty line in every
// free command slot, 0 to 9 in order. Returns how many were queued.
int queue_sensitivity_commands(ViewerState* state);

}  // namespace lumo482
