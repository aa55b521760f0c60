// The rules of the video painting that do not depend on a device context: the status line, the
// zoom source rectangle, the motion-region command and the corrections of a drag end.
#pragma once

#include <cstddef>

#include "core/viewer_state.h"

namespace lumo482 {

// The status line as painted: status_text with " width height length" appended (a height of 112
// printed as 120), or "permission deny" once the viewer has stopped.
void format_status_line(ViewerState* state, char* out, size_t size);

// The part of the picture a finished zoom selection shows, in the picture's bottom-up source
// coordinates.
struct SourceRect {
    int x, y, width, height;
};
SourceRect zoom_source_rect(const ViewerState* state, const Rect& window);

// The motion-region command of region `region` (0..3) for the current drag, with its credential
// line and the empty line. False when it does not fit.
bool format_region_command(const ViewerState* state, int region, char* out, size_t size);

// Corrects the stored drag end against the start and the window (a drag end left of or above the
// start, or wrapped past 60,000, becomes start + 1; one past the window is cut to its edge).
void correct_drag_end(ViewerState* state, const Rect& window);

}  // namespace lumo482
