// --record: works the record dialog the way a user does, so scripts can record without a
// display: picks the frame rate radio, types the file name, presses START; when the program is
// to end, presses STOP, waits for the file to be finished and presses CANCEL. Message boxes the
// dialog shows meanwhile are answered with OK. The status box's texts go to standard error.
#pragma once

#include <functional>
#include <string>

#include "core/viewer_state.h"

namespace lumo482::host {

// Runs the record dialog over `parent` until it is done; `should_end` says when the program is
// to end. Returns the dialog's result (201 after CANCEL, -1 when it could not be shown).
intptr_t run_scripted_recording(ViewerState* state, Window* parent, const std::string& file,
                                int rate, const std::function<bool()>& should_end);

}  // namespace lumo482::host
