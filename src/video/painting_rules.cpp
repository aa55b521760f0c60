/*
 * Turns viewer state into what the painting needs without a device context: the status line, the
 * zoom source rectangle, the motion-region command and the corrections of a drag end. Each of
 * these reads the header of the shown picture at display_index. For picture format 8, coordinates
 * are halved on some picture sizes. zoom_source_rect and format_region_command read the same
 * stored drag fields that correct_drag_end adjusts.
 */
#include "video/painting_rules.h"

#include <cstdio>

#include "net/command_slots.h"

namespace lumo482 {
namespace {

// Pictures of fields are shown at full height; coordinates on them are halved.
bool halves_rows(const ViewerState* state, const BitmapInfoHeader& header) {
    // Format 8 pictures at width 704, or at 640 by 240, are the ones whose row coordinates are
    // halved; format 8 at any other size keeps them.
    return state->picture_format == 8 &&
           (header.width == 704 || (header.width == 640 && header.height == 240));
}

}  // namespace

void format_status_line(ViewerState* state, char* out, size_t size) {
    // A stop_flag of 1 replaces the whole line, so no status text or picture size is read.
    if (state->stop_flag == 1) {
        copy_text(out, size, "permission deny");
        return;
    }
    char status[kStatusTextSize];
    copy_status_text(state, status, sizeof status);
    const PictureBuffer& shown = state->pictures[state->display_index];
    const int height = shown.picture_header.height == 112 ? 120 : shown.picture_header.height;
    std::snprintf(out, size, "%s %d %d %d", status, shown.picture_header.width, height,
                  shown.frame_info[2]);
}

SourceRect zoom_source_rect(const ViewerState* state, const Rect& window) {
    const BitmapInfoHeader& header = state->pictures[state->display_index].picture_header;
    // y turns the drag end from window rows into the picture's bottom-up rows: with window.bottom
    // 480 and a drag from row 100 to row 300, y is 180 and height is 200, or 90 and 100 after
    // halving.
    SourceRect source{state->drag_start_x, window.bottom - state->drag_end_y,
                      state->drag_end_x - state->drag_start_x,
                      state->drag_end_y - state->drag_start_y};
    if (halves_rows(state, header)) {
        source.y /= 2;
        source.height /= 2;
    }
    return source;
}

bool format_region_command(const ViewerState* state, int region, char* out, size_t size) {
    const BitmapInfoHeader& header = state->pictures[state->display_index].picture_header;
    // Only regions 0 and 1 have a stored sensitivity; regions 2 and 3 print 0.
    const int sensitivity = region < 2 ? state->md_sensitivity[region].load() : 0;
    int x0 = state->drag_start_x, y0 = state->drag_start_y;
    int x1 = state->drag_end_x, y1 = state->drag_end_y;
    // This halving tests only format 8 and a width above 320, which covers more sizes than
    // halves_rows, and it halves x as well: a drag end at 700 is sent as 350.
    if (state->picture_format == 8 && header.width > 320) {
        x0 /= 2;
        y0 /= 2;
        x1 /= 2;
        y1 /= 2;
    }
    const int n = std::snprintf(out, size, "kb730-md %04d %04d %04d %04d %04d %04d ", region,
                                sensitivity, x0, y0, x1, y1);
    // snprintf reports the length it wanted, so a negative or cut-off result stops here before the
    // credential text is appended.
    if (n < 0 || static_cast<size_t>(n) >= size) return false;
    return finish_motion_text(state, out, size);
}

void correct_drag_end(ViewerState* state, const Rect& window) {
    // Each axis is checked on its own: a start of 100 with an end of 40 makes the end 101.
    if (state->drag_end_x < state->drag_start_x || state->drag_end_x > 60000)
        state->drag_end_x = state->drag_start_x + 1;
    if (state->drag_end_y < state->drag_start_y || state->drag_end_y > 60000)
        state->drag_end_y = state->drag_start_y + 1;
    // The window cut runs after the start check, so a drag near the window edge can have its end
    // pulled back to the edge itself.
    if (state->drag_end_y > window.bottom) state->drag_end_y = window.bottom;
    if (state->drag_end_x > window.right) state->drag_end_x = window.right;
}

}  // namespace lumo482
