// The device context: its state (pens, brushes, mix mode, text settings), rectangles, lines and
// fills. The picture stretch is in device_context_stretch.cpp, text in device_context_text.cpp.

#include "platform/drawing/device_context.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/drawing/fonts.h"

namespace lumo482 {

// Any other number, kWhiteBrush included, gives solid white.
Brush stock_brush(int number) {
    switch (number) {
        case kBlackBrush:
            return Brush{kBrushSolid, 0x000000};
        case kGrayBrush:
            return Brush{kBrushSolid, 0x808080};
        case kNullBrush:
            return Brush{kBrushNull, 0};
        default:
            return Brush{kBrushSolid, 0xFFFFFF};
    }
}

// Any other number, kBlackPen included, gives solid black.
Pen stock_pen(int number) {
    switch (number) {
        case kWhitePen:
            return Pen{kPenSolid, 0xFFFFFF};
        case kNullPen:
            return Pen{kPenNull, 0};
        default:
            return Pen{kPenSolid, 0x000000};
    }
}

// Starts with the system font, so font_ is never null.
DeviceContext::DeviceContext(Surface* surface, Point origin, Rect clip)
    : surface_(surface), origin_(origin), clip_(clip), font_(&system_font()) {}

void DeviceContext::intersect_clip(const Rect& area) {
    // The area moves by the origin into surface coordinates and is then intersected, so repeated
    // calls only ever shrink the clip.
    clip_ = rect_intersect(clip_, rect_offset(area, origin_.x, origin_.y));
}

ColorRef DeviceContext::set_text_color(ColorRef color) {
    ColorRef old = text_color_;
    // Only the 24 colour bits are kept.
    text_color_ = color & 0xFFFFFF;
    return old;
}
int DeviceContext::set_bk_mode(int mode) {
    int old = bk_mode_;
    // Other modes leave the current one in place but still return it.
    if (mode == kTransparent || mode == kOpaque) bk_mode_ = mode;
    return old;
}
ColorRef DeviceContext::set_bk_color(ColorRef color) {
    ColorRef old = bk_color_;
    bk_color_ = color & 0xFFFFFF;
    return old;
}
int DeviceContext::set_rop2(int mode) {
    int old = rop2_;
    // Modes outside 1..16 are ignored, so mix only ever sees 1 to 16.
    if (mode >= 1 && mode <= 16) rop2_ = mode;
    return old;
}
uint32_t DeviceContext::set_text_align(uint32_t align) {
    uint32_t old = text_align_;
    text_align_ = align;
    return old;
}
int DeviceContext::set_stretch_blt_mode(int mode) {
    int old = stretch_mode_;
    stretch_mode_ = mode;
    return old;
}
Pen DeviceContext::select_pen(Pen pen) {
    Pen old = pen_;
    pen_ = pen;
    return old;
}
Brush DeviceContext::select_brush(Brush brush) {
    Brush old = brush_;
    brush_ = brush;
    return old;
}
const BitmapFont* DeviceContext::select_font(const BitmapFont* font) {
    const BitmapFont* old = font_;
    // A null font keeps the current one.
    if (font != nullptr) font_ = font;
    return old;
}

Rect DeviceContext::effective_clip() const {
    // clip_ may reach past the surface; this bounds every write to existing pixels.
    return rect_intersect(clip_, Rect{0, 0, surface_->width(), surface_->height()});
}

void DeviceContext::finish(const Rect& changed) {
    // Runs after the lock is released and only when pixels changed.
    if (!rect_empty(changed)) surface_->notify_changed();
}

// The binary mix modes, applied to the 24 colour bits.
void DeviceContext::mix(uint32_t* pixel, uint32_t pen) const {
    uint32_t d = *pixel;
    uint32_t r;
    // Mode 13 (kR2CopyPen) has no case of its own and takes the default copy.
    switch (rop2_) {
        case kR2Black:
            r = 0;
            break;
        case 2:
            r = ~(d | pen);
            break;  // not merge pen
        case 3:
            r = d & ~pen;
            break;  // mask not pen
        case 4:
            r = ~pen;
            break;  // not copy pen
        case 5:
            r = pen & ~d;
            break;  // mask pen not
        case kR2Not:
            r = ~d;
            break;
        case kR2XorPen:
            r = d ^ pen;
            break;
        case 8:
            r = ~(d & pen);
            break;  // not mask pen
        case 9:
            r = d & pen;
            break;  // mask pen
        case 10:
            r = ~(d ^ pen);
            break;  // not xor pen
        case kR2Nop:
            r = d;
            break;
        case 12:
            r = d | ~pen;
            break;  // merge not pen
        case 14:
            r = pen | ~d;
            break;  // merge pen not
        case 15:
            r = d | pen;
            break;  // merge pen
        case kR2White:
            r = 0xFFFFFF;
            break;
        default:
            r = pen;
            break;  // copy pen
    }
    *pixel = r & 0xFFFFFF;
}

bool DeviceContext::rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Corners given in either order describe the same rectangle.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    left += origin_.x, right += origin_.x, top += origin_.y, bottom += origin_.y;
    Rect changed{0, 0, 0, 0};
    {
        std::lock_guard guard(surface_->lock());
        const Rect clip = effective_clip();
        const uint32_t pen = pixel_of(pen_.color);
        const uint32_t fill = pixel_of(brush_.color);
        auto plot = [&](int32_t x, int32_t y, uint32_t colour) {
            if (rect_contains(clip, Point{x, y})) mix(surface_->row(y) + x, colour);
        };
        Rect inside{left, top, right, bottom};
        if (pen_.style != kPenNull && right - left >= 1 && bottom - top >= 1) {
            // Each outline pixel once, so that an inverting mix drawn twice restores the picture.
            for (int32_t x = left; x < right; ++x) plot(x, top, pen);
            // A one-row rectangle has its top row drawn only once.
            if (bottom - 1 > top)
                for (int32_t x = left; x < right; ++x) plot(x, bottom - 1, pen);
            for (int32_t y = top + 1; y < bottom - 1; ++y) {
                plot(left, y, pen);
                // A one-column rectangle has its left column drawn only once.
                if (right - 1 > left) plot(right - 1, y, pen);
            }
            inside = Rect{left + 1, top + 1, right - 1, bottom - 1};
        } else {
            // Without an outline the fill still leaves out the last column and row: a null-pen
            // rectangle 0,0,10,10 fills 9 x 9 pixels.
            inside = Rect{left, top, right - 1, bottom - 1};
        }
        if (brush_.style != kBrushNull) {
            Rect area = rect_intersect(inside, clip);
            for (int32_t y = area.top; y < area.bottom; ++y)
                for (int32_t x = area.left; x < area.right; ++x) mix(surface_->row(y) + x, fill);
        }
        // The whole clipped rectangle is reported, even where a null pen and brush drew nothing.
        changed = rect_intersect(Rect{left, top, right, bottom}, clip);
        surface_->add_changed(changed);
    }
    finish(changed);
    return true;
}

bool DeviceContext::move_to(int32_t x, int32_t y, Point* previous) {
    // The old position is reported before it is replaced.
    if (previous != nullptr) *previous = position_;
    position_ = Point{x, y};
    return true;
}

namespace {

// Lines longer than any surface are first cut to the part near the clip rectangle (Liang-Barsky),
// so that coordinates far outside cost nothing; short lines are walked whole so their pixels are
// exactly those of the uncut line. Returns false when nothing of the line can show.
bool clip_long_line(int64_t* x0, int64_t* y0, int64_t* x1, int64_t* y1, const Rect& clip) {
    constexpr int64_t kShort = 1 << 15;
    // Both spans under 2^15 leave the end points untouched.
    if (std::llabs(*x1 - *x0) < kShort && std::llabs(*y1 - *y0) < kShort) return true;
    if (rect_empty(clip)) return false;
    const double dx = static_cast<double>(*x1 - *x0), dy = static_cast<double>(*y1 - *y0);
    double t0 = 0.0, t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    // The window runs from clip.left - 1 to clip.right (and likewise vertically), one pixel beyond
    // the clip on every side, so the cut end points may lie just outside it.
    const double q[4] = {
        static_cast<double>(*x0 - (clip.left - 1)), static_cast<double>(clip.right - *x0),
        static_cast<double>(*y0 - (clip.top - 1)), static_cast<double>(clip.bottom - *y0)};
    for (int i = 0; i < 4; ++i) {
        // A line parallel to this edge lies wholly outside when q < 0, and otherwise this edge
        // limits nothing.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        // Negative p marks the edge where the line enters, which raises t0; positive p marks the
        // exit, which lowers t1.
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    const int64_t sx = *x0, sy = *y0;
    *x0 = sx + static_cast<int64_t>(t0 * dx + (dx < 0 ? -0.5 : 0.5) * (t0 > 0.0));
    *y0 = sy + static_cast<int64_t>(t0 * dy + (dy < 0 ? -0.5 : 0.5) * (t0 > 0.0));
    // An uncut end keeps its exact, excluded end point.
    if (t1 < 1.0) {
        // Keep one step past the visible part so the excluded end point stays off the surface.
        *x1 = sx + static_cast<int64_t>(t1 * dx) + (dx > 0 ? 1 : dx < 0 ? -1 : 0);
        *y1 = sy + static_cast<int64_t>(t1 * dy) + (dy > 0 ? 1 : dy < 0 ? -1 : 0);
    }
    return true;
}

}  // namespace

bool DeviceContext::line_to(int32_t x, int32_t y) {
    Point from = position_;
    position_ = Point{x, y};
    if (pen_.style == kPenNull) return true;
    Rect changed{0, 0, 0, 0};
    {
        std::lock_guard guard(surface_->lock());
        const Rect clip = effective_clip();
        const uint32_t pen = pixel_of(pen_.color);
        int64_t x0 = from.x + origin_.x, y0 = from.y + origin_.y;
        int64_t x1 = x + origin_.x, y1 = y + origin_.y;
        // Nothing can show, so the empty area is recorded and finish is skipped.
        if (!clip_long_line(&x0, &y0, &x1, &y1, clip)) {
            surface_->add_changed(changed);
            return true;
        }
        // ddy is kept negative, as the error term below expects.
        const int64_t ddx = std::llabs(x1 - x0), ddy = -std::llabs(y1 - y0);
        const int64_t step_x = x0 < x1 ? 1 : -1, step_y = y0 < y1 ? 1 : -1;
        int64_t error = ddx + ddy;
        // Bresenham; the end point is not drawn. Far-off lines are walked only while they can
        // still reach the surface.
        const int64_t limit = ddx - ddy + 1;
        for (int64_t n = 0; n < limit && !(x0 == x1 && y0 == y1); ++n) {
            // Points outside the clip are stepped over, not drawn; the surface row is only read
            // for points inside.
            if (x0 >= clip.left && x0 < clip.right && y0 >= clip.top && y0 < clip.bottom) {
                mix(surface_->row(static_cast<int32_t>(y0)) + x0, pen);
                changed = rect_union(
                    changed, Rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                                  static_cast<int32_t>(x0) + 1, static_cast<int32_t>(y0) + 1});
            }
            int64_t e2 = 2 * error;
            // Both tests can pass in one step, which moves diagonally.
            if (e2 >= ddy) error += ddy, x0 += step_x;
            if (e2 <= ddx) error += ddx, y0 += step_y;
        }
        surface_->add_changed(changed);
    }
    finish(changed);
    return true;
}

void DeviceContext::fill_rect(const Rect& area, ColorRef color) {
    Rect changed{0, 0, 0, 0};
    {
        std::lock_guard guard(surface_->lock());
        // Writes the colour directly, ignoring the mix mode, pen and brush.
        changed = rect_intersect(rect_offset(area, origin_.x, origin_.y), effective_clip());
        const uint32_t value = pixel_of(color);
        for (int32_t y = changed.top; y < changed.bottom; ++y) {
            uint32_t* out = surface_->row(y);
            for (int32_t x = changed.left; x < changed.right; ++x) out[x] = value;
        }
        surface_->add_changed(changed);
    }
    finish(changed);
}

void DeviceContext::set_pixel(int32_t x, int32_t y, ColorRef color) {
    // A one-pixel fill_rect, so it too ignores the mix mode.
    fill_rect(Rect{x, y, x + 1, y + 1}, color);
}

}  // namespace lumo482
