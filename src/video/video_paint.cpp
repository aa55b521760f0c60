/*
 * Paints the video window from the picture at state->display_index. paint_video takes a paint
 * turn, draws the picture whole or zoomed, then the drag selection, overlay boxes, status line and
 * overlay texts, and acts on pending snapshot and region requests. A window message paints through
 * begin_paint and end_paint, while the painting thread uses the context that begin_thread_painting
 * keeps in state->paint_dc until end_thread_painting releases it. Every drawing step tolerates a
 * null context, so the state changes still happen when nothing can be drawn.
 */
#include "video/video_paint.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "capture/snapshot_files.h"
#include "core/process_locks.h"
#include "net/command_slots.h"
#include "platform/files.h"
#include "platform/pictures/picture.h"
#include "platform/windows/window.h"
#include "video/overlay_record.h"
#include "video/painting_rules.h"

namespace lumo482 {
namespace {

constexpr ColorRef kStatusColour = 0xFF0000;  // blue
constexpr ColorRef kBoxColourOutOfRange = 0xFFFFFF;
constexpr uint32_t kFormatBottomLine = kDtBottom | kDtSingleLine;  // 0x28
constexpr size_t kMaxBackgroundFile = 64u << 20;

// Painters take turns: the counter is raised under the paint lock, and a painter that finds
// another under way waits, holding the lock, so a third waits on the lock itself.
void take_paint_turn(ViewerState* state) {
    ProcessLockGuard guard(paint_lock());
    state->paint_busy.fetch_add(1);
    while (state->paint_busy.load() > 1) sleep_ms(30);
}

void leave_paint_turn(ViewerState* state) {
    // No lock here: a painter waiting in take_paint_turn holds it while it polls, so taking it
    // would leave both stuck.
    state->paint_busy.fetch_sub(1);
}

DibInfo dib_of(const PictureBuffer& picture) {
    // Rows carry no padding, whatever the width.
    return DibInfo{picture.picture_header.width, picture.picture_header.height, 24,
                   static_cast<size_t>(picture.picture_header.width) * 3};
}

// Stretches the whole source picture onto r; with no context nothing is drawn.
void draw_whole_picture(DeviceContext* dc, const PictureBuffer& picture, const Rect& r,
                        uint32_t rop) {
    if (!dc) return;
    dc->stretch_dib_bits(r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0,
                         picture.picture_header.width, picture.picture_header.height,
                         picture.pixels, dib_of(picture), rop);
}

void draw_boxes(DeviceContext* dc, const PictureBuffer& picture) {
    if (!dc) return;
    for (int i = 0; i < kOverlayBoxCount; ++i) {
        const OverlayBox box = overlay_box(picture.overlay, i);
        if (!box.present) continue;
        const uint32_t colour = overlay_colour(box.colour_index);
        const Pen old = dc->select_pen(
            create_pen(kPenSolid, 0, colour == kKeepTextColour ? kBoxColourOutOfRange : colour));
        dc->move_to(box.x0, box.y0);
        dc->line_to(box.x1, box.y0);
        dc->line_to(box.x1, box.y1);
        dc->line_to(box.x0, box.y1);
        dc->line_to(box.x0, box.y0);
        dc->select_pen(old);
    }
}

void draw_selection(ViewerState* state, DeviceContext* dc, const Rect& r) {
    // The drag end is corrected even without a context, so the stored drag end is updated either
    // way.
    correct_drag_end(state, r);
    if (!dc) return;
    // An inverting mix with a null brush gives an outline that shows on any picture and leaves the
    // inside untouched.
    const int old_mix = dc->set_rop2(kR2Not);
    const Brush old_brush = dc->select_brush(stock_brush(kNullBrush));
    dc->rectangle(state->drag_start_x, state->drag_start_y, state->drag_end_x, state->drag_end_y);
    dc->select_brush(old_brush);
    dc->set_rop2(old_mix);
}

void draw_overlay_texts(ViewerState* state, DeviceContext* dc, const PictureBuffer& picture,
                        const Rect& r) {
    if (!dc) return;
    for (int i = 0; i < kOverlayTextCount; ++i) {
        const OverlayText entry = overlay_text(picture.overlay, i);
        if (entry.length == 0) continue;
        char text[256] = {};
        // Leading newlines push the text down entry.line lines; entry.line + entry.length must
        // stay below 256 to keep the zeroed terminator.
        std::memset(text, '\n', entry.line);
        std::memcpy(text + entry.line, entry.bytes, entry.length);
        const uint32_t colour = overlay_colour(entry.colour_index);
        // Without a colour of its own an entry draws in the colour last set: the status colour or
        // an earlier entry's.
        if (colour != kKeepTextColour) dc->set_text_color(colour);
        uint32_t format;
        switch (entry.kind) {
            case 0:
                if (!kind0_text_shown(text, state->show_flags)) continue;
                format = kDtLeft | kDtTop;
                break;
            case 1:
                if (!state->show_flags[kShowRightText]) continue;
                format = kDtRight;
                break;
            case 2:
                format = kDtCenter;
                break;
            default:
                continue;
        }
        draw_outlined_text(state, dc, text, r, format);
    }
}

void carry_out_region(ViewerState* state, const PictureBuffer& picture) {
    // Regions are only meaningful on pictures wider than the smallest size; the mode stays and is
    // tried again with the next picture.
    if (picture.picture_header.width <= 160) return;
    char text[kCommandSlotSize];
    // Modes 1002 to 1005 pick region 0 to 3; the command is queued only when formatting succeeds,
    // but the mode is cleared in both cases.
    if (format_region_command(state, state->select_mode - 1002, text, sizeof text))
        queue_camera_command(state, text);
    state->select_mode = 0;
}

}  // namespace

void draw_outlined_text(ViewerState* state, DeviceContext* dc, const char* text, const Rect& rect,
                        uint32_t format) {
    // Text starts one pixel in from the left edge, for the outline and the text alike.
    const Rect base{rect.left + 1, rect.top, rect.right, rect.bottom};
    if (state->show_flags[kTextOutline]) {
        const ColorRef remembered = dc->set_text_color(0xFFFFFF);
        static constexpr int kShifts[8][2] = {{1, 0}, {-1, 0},  {0, 1},  {0, -1},
                                              {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
        // Each shift moves the edge the text is anchored to: bottom-aligned text through its
        // bottom edge, right-aligned through its right, the rest through left and top.
        const bool bottom = (format & kDtBottom) != 0;
        const bool right = (format & kDtRight) != 0 && !bottom;
        for (const auto& shift : kShifts) {
            Rect shifted = base;
            (right ? shifted.right : shifted.left) += shift[0];
            (bottom ? shifted.bottom : shifted.top) += shift[1];
            // Eight white copies, one pixel off in each direction, form the outline under the text
            // drawn next.
            dc->draw_text(text, -1, &shifted, format);
        }
        dc->set_text_color(remembered);
    }
    for (int pass = 0; pass < 2; ++pass) {
        Rect area = base;
        dc->draw_text(text, -1, &area, format);
    }
}

void paint_video(ViewerState* state, int from_window) {
    take_paint_turn(state);

    PaintInfo paint_info{};
    DeviceContext* dc = nullptr;
    // from_window 1 paints for a window message; anything else uses the thread's context, which
    // may be null.
    if (from_window == 1) {
        if (state->video_window) dc = begin_paint(state->video_window, &paint_info);
    } else {
        dc = state->paint_dc;
    }
    if (dc) {
        dc->set_text_color(kStatusColour);
        dc->set_bk_mode(kTransparent);
        dc->set_stretch_blt_mode(kColorOnColor);
    }
    // An all-zero paint_rect has not been set yet and is filled from the client area.
    if (state->paint_rect.left == 0 && state->paint_rect.top == 0 && state->paint_rect.right == 0 &&
        state->paint_rect.bottom == 0 && state->video_window)
        state->paint_rect = get_client_rect(state->video_window);
    const Rect r = state->paint_rect;

    const uint32_t rop = state->snapshot_request == 1 ? kNotSrcCopy : kSrcCopy;
    const PictureBuffer& picture = state->pictures[state->display_index];

    bool zoomed = false;
    const int32_t mode = state->select_mode;
    if (mode == 1001) {
        zoomed = true;
        if (dc) {
            const SourceRect source = zoom_source_rect(state, r);
            dc->stretch_dib_bits(r.left, r.top, r.right - r.left, r.bottom - r.top, source.x,
                                 source.y, source.width, source.height, picture.pixels,
                                 dib_of(picture), rop);
        }
    } else if (mode >= 1002 && mode <= 1005) {
        carry_out_region(state, picture);
    }

    if (!zoomed) {
        draw_whole_picture(dc, picture, r, rop);
        if (state->select_state == 2 || state->select_state == 3) draw_selection(state, dc, r);
        // A finished drag, drawn once above, ends the selection and lifts select_mode by 1000:
        // mode 2 becomes 1002, which the next paint carries out as region 0.
        if (state->select_state == 3) {
            state->select_state = 0;
            state->select_mode = state->select_mode + 1000;
        }
        // Boxes show only when no drag is under way, including on the paint that just finished
        // one.
        if (state->select_state == 0) draw_boxes(dc, picture);
    }

    if (state->snapshot_request == 1) write_snapshot(state);

    char status_line[kStatusTextSize + 64];
    format_status_line(state, status_line, sizeof status_line);

    if (state->motion_snapshot_request == 1) {
        // The motion snapshot redraws the picture inverted over the whole paint_rect before it is
        // written, and the request is cleared once done.
        draw_whole_picture(dc, picture, state->paint_rect, kNotSrcCopy);
        write_motion_snapshot(state);
        state->motion_snapshot_request = 0;
    }

    if (dc && state->show_flags[kShowStatusLine] && from_window == 0)
        draw_outlined_text(state, dc, status_line, r, kFormatBottomLine);

    draw_overlay_texts(state, dc, picture, r);

    if (from_window == 1 && dc) end_paint(state->video_window, dc);
    // Nothing returns early between taking and leaving the turn, which keeps paint_busy balanced.
    leave_paint_turn(state);
}

void paint_idle(ViewerState* state) {
    if (!state->video_window) return;
    PaintInfo info{};
    DeviceContext* dc = begin_paint(state->video_window, &info);
    if (!dc) return;
    const Rect w = get_client_rect(state->video_window);
    // While video is on, the window is blacked out with the status text centred at its middle;
    // otherwise the background picture, if loaded, fills the client area.
    if (state->video_on) {
        const Brush old = dc->select_brush(stock_brush(kBlackBrush));
        dc->rectangle(w.left, w.top, w.right, w.bottom);
        dc->select_brush(old);
        dc->set_text_color(0xFFFFFF);
        dc->set_text_align(kTaCenter | kTaBaseline);
        dc->set_bk_mode(kTransparent);
        char status[kStatusTextSize];
        copy_status_text(state, status, sizeof status);
        dc->text_out((w.left + w.right) / 2, (w.top + w.bottom) / 2, status,
                     static_cast<int>(std::strlen(status)));
    } else if (state->background_picture) {
        state->background_picture->render(dc, w.left, w.top, w.right - w.left, w.bottom - w.top);
    }
    end_paint(state->video_window, dc);
}

int load_background_picture(const char* path, Picture** picture) {
    // The old picture is freed first, so any failure below leaves *picture null; the caller owns
    // what is returned and frees it with delete.
    delete *picture;
    *picture = nullptr;
    std::FILE* file = std::fopen(map_path(path).c_str(), "rb");
    if (!file) return 0;
    std::vector<uint8_t> bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long length = std::ftell(file);
        // Empty files, files over 64 MiB and failed seeks leave bytes empty and return 0; a short
        // read keeps only the bytes read.
        if (length > 0 && static_cast<size_t>(length) <= kMaxBackgroundFile) {
            bytes.resize(static_cast<size_t>(length));
            std::rewind(file);
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        }
    }
    std::fclose(file);
    if (bytes.empty()) return 0;
    *picture = load_picture_from_memory(bytes.data(), bytes.size()).release();
    return *picture ? 1 : 0;
}

void load_background_picture(ViewerState* state) {
    load_background_picture(state->background_path, &state->background_picture);
}

void release_background_picture(ViewerState* state) {
    delete state->background_picture;
    state->background_picture = nullptr;
}

void begin_thread_painting(ViewerState* state) {
    if (state->video_window) {
        DeviceContext* dc = get_dc(state->video_window);
        if (dc) {
            dc->set_text_color(0x0000FF);
            dc->set_bk_mode(kTransparent);
            dc->set_stretch_blt_mode(kColorOnColor);
        }
        state->paint_dc = dc;
    }
    refresh_paint_rect(state);
}

void end_thread_painting(ViewerState* state) {
    // Releases the context begin_thread_painting took; clearing paint_dc stops paint_video with
    // from_window 0 from using it.
    if (state->paint_dc) release_dc(state->video_window, state->paint_dc);
    state->paint_dc = nullptr;
}

void refresh_paint_rect(ViewerState* state) {
    if (!state->video_window) return;
    const Rect client = get_client_rect(state->video_window);
    // paint_rect is read by whichever thread paints: change it only in a paint turn.
    take_paint_turn(state);
    state->paint_rect = client;
    leave_paint_turn(state);
}

}  // namespace lumo482
