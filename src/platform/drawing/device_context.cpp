#include "platform/drawing/device_context.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/cpu_features.h"
#include "platform/drawing/fonts.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMO482_AVX2 __attribute__((target("avx2")))
#endif

namespace lumo482 {

namespace {

StretchForm form_from_environment() {
    const char* form = std::getenv("LUMO482_STRETCH_FORM");
    return form != nullptr && std::strcmp(form, "reference") == 0 ? StretchForm::reference
                                                                  : StretchForm::fast;
}

std::atomic<StretchForm>& current_stretch_form() {
    static std::atomic<StretchForm> form{form_from_environment()};
    return form;
}

// Neighbouring 24-bit samples to 32-bit pixels, each XORed with `invert`: a 4-byte load per
// pixel, all but the last, whose fourth byte may lie past the picture.
void copy_row_plain(uint32_t* out, const uint8_t* p, int32_t count, uint32_t invert) {
    static_assert(std::endian::native == std::endian::little);
    for (int32_t c = 0; c + 1 < count; ++c, p += 3) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        out[c] = (v & 0xFFFFFF) ^ invert;
    }
    if (count > 0)
        out[count - 1] = ((uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]) ^ invert;
}

#if defined(LUMO482_AVX2)
// Eight pixels per step: two 16-byte loads 12 bytes apart, each spread over four pixels by one
// byte shuffle. A load reads 4 bytes past the samples it uses, so the last pixels go the plain way.
LUMO482_AVX2 void copy_row_avx2(uint32_t* out, const uint8_t* p, int32_t count, uint32_t invert) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i flip = _mm256_set1_epi32(static_cast<int32_t>(invert));
    int32_t c = 0;
    // The load for pixels c+4..c+7 ends at byte 3c + 28, which must lie before pixel `count`.
    for (; c + 10 <= count; c += 8) {
        const uint8_t* q = p + 3 * c;
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c),
                            _mm256_xor_si256(_mm256_shuffle_epi8(bytes, spread), flip));
    }
    copy_row_plain(out + c, p + 3 * c, count - c, invert);
}

#endif

void copy_row(uint32_t* out, const uint8_t* p, int32_t count, uint32_t invert) {
#if defined(LUMO482_AVX2)
    if (cpu_has_avx2()) return copy_row_avx2(out, p, count, invert);
#endif
    copy_row_plain(out, p, count, invert);
}

}  // namespace

void set_stretch_form(StretchForm form) {
    current_stretch_form() = form;
}
StretchForm stretch_form() {
    return current_stretch_form().load(std::memory_order_relaxed);
}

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

DeviceContext::DeviceContext(Surface* surface, Point origin, Rect clip)
    : surface_(surface), origin_(origin), clip_(clip), font_(&system_font()) {}

void DeviceContext::intersect_clip(const Rect& area) {
    clip_ = rect_intersect(clip_, rect_offset(area, origin_.x, origin_.y));
}

ColorRef DeviceContext::set_text_color(ColorRef color) {
    ColorRef old = text_color_;
    text_color_ = color & 0xFFFFFF;
    return old;
}
int DeviceContext::set_bk_mode(int mode) {
    int old = bk_mode_;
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
    if (font != nullptr) font_ = font;
    return old;
}

Rect DeviceContext::effective_clip() const {
    return rect_intersect(clip_, Rect{0, 0, surface_->width(), surface_->height()});
}

void DeviceContext::finish(const Rect& changed) {
    if (!rect_empty(changed)) surface_->notify_changed();
}

// The binary mix modes, applied to the 24 colour bits.
void DeviceContext::mix(uint32_t* pixel, uint32_t pen) const {
    uint32_t d = *pixel;
    uint32_t r;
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

int DeviceContext::stretch_dib_bits(int32_t dx, int32_t dy, int32_t dw, int32_t dh, int32_t sx,
                                    int32_t sy, int32_t sw, int32_t sh, const uint8_t* bits,
                                    const DibInfo& info, uint32_t rop) {
    if (bits == nullptr || info.bit_count != 24 || info.width <= 0 || info.height == 0) return 0;
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return 0;
    if (rop != kSrcCopy && rop != kNotSrcCopy) return 0;
    const uint32_t invert = rop == kNotSrcCopy ? 0xFFFFFF : 0;
    const bool bottom_up = info.height > 0;
    const int64_t picture_height = bottom_up ? info.height : -static_cast<int64_t>(info.height);
    const int64_t stride = info.stride != 0 ? static_cast<int64_t>(info.stride) : info.width * 3LL;
    if (picture_height > (1 << 20) || info.width > (1 << 20)) return 0;

    // Negative extents mirror; bring both rectangles to positive extents and remember the flips.
    bool mirror_x = false, mirror_y = false;
    if (dw < 0) dx += dw + 1, dw = -dw, mirror_x = !mirror_x;
    if (dh < 0) dy += dh + 1, dh = -dh, mirror_y = !mirror_y;
    if (sw < 0) sx += sw + 1, sw = -sw, mirror_x = !mirror_x;
    if (sh < 0) sy += sh + 1, sh = -sh, mirror_y = !mirror_y;
    const int lines = dh;

    Rect changed{0, 0, 0, 0};
    {
        std::lock_guard guard(surface_->lock());
        const Rect dest{origin_.x + dx, origin_.y + dy, origin_.x + dx + dw, origin_.y + dy + dh};
        const Rect visible = rect_intersect(dest, effective_clip());
        if (rect_empty(visible)) return lines;

        if (stretch_form() == StretchForm::reference) {
            // The plain form: every destination pixel maps its own source sample.
            for (int32_t y = visible.top; y < visible.bottom; ++y) {
                int64_t k = ((2LL * (y - dest.top) + 1) * sh) / (2LL * dh);
                if (mirror_y) k = sh - 1 - k;
                const int64_t memory_row = bottom_up ? sy + sh - 1 - k : sy + k;
                if (memory_row < 0 || memory_row >= picture_height) continue;
                for (int32_t x = visible.left; x < visible.right; ++x) {
                    int64_t m = ((2LL * (x - dest.left) + 1) * sw) / (2LL * dw);
                    if (mirror_x) m = sw - 1 - m;
                    const int64_t source_x = sx + m;
                    if (source_x < 0 || source_x >= info.width) continue;
                    const uint8_t* p = bits + memory_row * stride + source_x * 3;
                    surface_->row(y)[x] =
                        ((uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]) ^ invert;
                    changed = rect_union(changed, Rect{x, y, x + 1, y + 1});
                }
            }
            surface_->add_changed(changed);
        } else {
            // Column map for the visible columns: destination column i samples source column
            // floor((2i + 1) * sw / (2 dw)), the source pixel under the destination pixel's centre.
            const int32_t columns = rect_width(visible);
            if (column_map_.size() < static_cast<size_t>(columns)) column_map_.resize(columns);
            int32_t first = columns,
                    last = -1;  // the valid columns form one run: the map is monotonic
            for (int32_t c = 0; c < columns; ++c) {
                int64_t i = visible.left - dest.left + c;
                int64_t k = ((2 * i + 1) * sw) / (2LL * dw);
                if (mirror_x) k = sw - 1 - k;
                int64_t source = sx + k;
                if (source >= 0 && source < info.width) {
                    column_map_[c] = static_cast<int32_t>(source * 3);
                    if (c < first) first = c;
                    last = c;
                } else {
                    column_map_[c] = -1;
                }
            }
            if (last < first) return lines;
            const int32_t* map = column_map_.data();
            // The common case of a picture shown at its own width: the valid columns are
            // neighbours in the source row.
            const bool one_to_one = sw == dw && !mirror_x;

            int64_t previous_row = -1;
            uint32_t* previous_out = nullptr;
            for (int32_t y = visible.top; y < visible.bottom; ++y) {
                int64_t j = y - dest.top;
                int64_t k = ((2 * j + 1) * sh) / (2LL * dh);
                if (mirror_y) k = sh - 1 - k;
                // A bottom-up picture's source rectangle starts at its bottom row: the top of the
                // destination shows row sy + sh - 1 counted from the bottom, which is also its
                // index in memory.
                int64_t memory_row = bottom_up ? sy + sh - 1 - k : sy + k;
                if (memory_row < 0 || memory_row >= picture_height) continue;
                uint32_t* out = surface_->row(y) + visible.left;
                if (memory_row == previous_row) {
                    // Enlarging repeats source rows: copy the row just made.
                    std::memcpy(out + first, previous_out + first,
                                (last - first + 1) * sizeof(uint32_t));
                    continue;
                }
                const uint8_t* source = bits + memory_row * stride;
                // A whole-window paint writes more than the cache holds: ask for the next row's
                // lines while this one is converted, so its stores do not wait for them.
                if (y + 1 < visible.bottom) {
                    const auto* next =
                        reinterpret_cast<const char*>(surface_->row(y + 1) + visible.left + first);
                    const auto* end = next + size_t(last - first + 1) * sizeof(uint32_t);
                    for (const char* line = next; line < end; line += 64)
                        __builtin_prefetch(line, 1, 3);
                }
                if (one_to_one) {
                    copy_row(out + first, source + map[first], last - first + 1, invert);
                } else {
                    for (int32_t c = first; c <= last; ++c) {
                        const uint8_t* p = source + map[c];
                        out[c] = ((uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]) ^ invert;
                    }
                }
                previous_row = memory_row;
                previous_out = out;
                changed = rect_union(changed,
                                     Rect{visible.left + first, y, visible.left + last + 1, y + 1});
            }
            surface_->add_changed(changed);
        }
    }
    finish(changed);
    return lines;
}

bool DeviceContext::rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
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
            if (bottom - 1 > top)
                for (int32_t x = left; x < right; ++x) plot(x, bottom - 1, pen);
            for (int32_t y = top + 1; y < bottom - 1; ++y) {
                plot(left, y, pen);
                if (right - 1 > left) plot(right - 1, y, pen);
            }
            inside = Rect{left + 1, top + 1, right - 1, bottom - 1};
        } else {
            inside = Rect{left, top, right - 1, bottom - 1};
        }
        if (brush_.style != kBrushNull) {
            Rect area = rect_intersect(inside, clip);
            for (int32_t y = area.top; y < area.bottom; ++y)
                for (int32_t x = area.left; x < area.right; ++x) mix(surface_->row(y) + x, fill);
        }
        changed = rect_intersect(Rect{left, top, right, bottom}, clip);
        surface_->add_changed(changed);
    }
    finish(changed);
    return true;
}

bool DeviceContext::move_to(int32_t x, int32_t y, Point* previous) {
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
    if (std::llabs(*x1 - *x0) < kShort && std::llabs(*y1 - *y0) < kShort) return true;
    if (rect_empty(clip)) return false;
    const double dx = static_cast<double>(*x1 - *x0), dy = static_cast<double>(*y1 - *y0);
    double t0 = 0.0, t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {
        static_cast<double>(*x0 - (clip.left - 1)), static_cast<double>(clip.right - *x0),
        static_cast<double>(*y0 - (clip.top - 1)), static_cast<double>(clip.bottom - *y0)};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    const int64_t sx = *x0, sy = *y0;
    *x0 = sx + static_cast<int64_t>(t0 * dx + (dx < 0 ? -0.5 : 0.5) * (t0 > 0.0));
    *y0 = sy + static_cast<int64_t>(t0 * dy + (dy < 0 ? -0.5 : 0.5) * (t0 > 0.0));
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
        if (!clip_long_line(&x0, &y0, &x1, &y1, clip)) {
            surface_->add_changed(changed);
            return true;
        }
        const int64_t ddx = std::llabs(x1 - x0), ddy = -std::llabs(y1 - y0);
        const int64_t step_x = x0 < x1 ? 1 : -1, step_y = y0 < y1 ? 1 : -1;
        int64_t error = ddx + ddy;
        // Bresenham; the end point is not drawn. Far-off lines are walked only while they can
        // still reach the surface.
        const int64_t limit = ddx - ddy + 1;
        for (int64_t n = 0; n < limit && !(x0 == x1 && y0 == y1); ++n) {
            if (x0 >= clip.left && x0 < clip.right && y0 >= clip.top && y0 < clip.bottom) {
                mix(surface_->row(static_cast<int32_t>(y0)) + x0, pen);
                changed = rect_union(
                    changed, Rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                                  static_cast<int32_t>(x0) + 1, static_cast<int32_t>(y0) + 1});
            }
            int64_t e2 = 2 * error;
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
    fill_rect(Rect{x, y, x + 1, y + 1}, color);
}

Point DeviceContext::text_extent(const char* text, int length) const {
    if (text == nullptr) return Point{0, font_->cell_height};
    if (length < 0) length = static_cast<int>(std::strlen(text));
    return Point{glyph_count(text, length) * font_->cell_width, font_->cell_height};
}

namespace {

// Bytes after the first of a well-formed UTF-8 sequence: such a sequence shows as one cell (the
// fonts draw printable ASCII only; anything else is a box).
int continuation_bytes(const char* text, int at, int length) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    int extra = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        extra = 1;
    else if (lead >= 0xE0 && lead <= 0xEF)
        extra = 2;
    else if (lead >= 0xF0 && lead <= 0xF4)
        extra = 3;
    if (extra == 0 || at + extra >= length) return 0;
    for (int k = 1; k <= extra; ++k)
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
    return extra;
}

}  // namespace

int glyph_count(const char* text, int length) {
    int count = 0;
    for (int i = 0; i < length; ++i, ++count) i += continuation_bytes(text, i, length);
    return count;
}

void DeviceContext::draw_glyphs(const char* text, int length, int32_t x, int32_t y,
                                const Rect& clip, Rect* changed) {
    const BitmapFont& font = *font_;
    const Rect line{x, y, x + glyph_count(text, length) * font.cell_width, y + font.cell_height};
    const Rect visible = rect_intersect(line, clip);
    if (rect_empty(visible)) return;
    if (bk_mode_ == kOpaque) {
        const uint32_t back = pixel_of(bk_color_);
        for (int32_t row = visible.top; row < visible.bottom; ++row)
            for (int32_t col = visible.left; col < visible.right; ++col)
                surface_->row(row)[col] = back;
    }
    const uint32_t ink = pixel_of(text_color_);
    for (int i = 0, cell = 0; i < length; ++i, ++cell) {
        const int32_t cell_x = x + cell * font.cell_width;
        const unsigned char code = static_cast<unsigned char>(text[i]);
        i += continuation_bytes(text, i, length);
        if (cell_x >= visible.right || cell_x + font.cell_width <= visible.left) continue;
        const uint16_t* rows = font.glyph(code);
        for (int32_t r = 0; r < font.cell_height; ++r) {
            const int32_t py = y + r;
            if (py < visible.top || py >= visible.bottom || rows[r] == 0) continue;
            uint32_t* out = surface_->row(py);
            for (int32_t c = 0; c < font.cell_width; ++c) {
                const int32_t px = cell_x + c;
                if (px < visible.left || px >= visible.right) continue;
                if (rows[r] & (1u << (font.cell_width - 1 - c))) out[px] = ink;
            }
        }
    }
    *changed = rect_union(*changed, visible);
}

int DeviceContext::draw_text(const char* text, int length, Rect* area, uint32_t format) {
    if (text == nullptr || area == nullptr) return 0;
    if (length < 0) length = static_cast<int>(std::strlen(text));
    const BitmapFont& font = *font_;
    const bool single = (format & kDtSingleLine) != 0;

    // Lines: a line feed, a carriage return or the pair ends a line unless the text is one line,
    // in which case both are left out.
    struct Line {
        int start, length;
    };
    constexpr int kMaxLines = 256;
    Line lines[kMaxLines];
    int line_count = 0;
    int start = 0;
    int widest = 0;
    for (int i = 0; i <= length && line_count < kMaxLines; ++i) {
        const bool end = i == length;
        const bool breaks = !end && !single && (text[i] == '\n' || text[i] == '\r');
        if (end || breaks) {
            lines[line_count++] = Line{start, i - start};
            widest = std::max(widest, i - start);
            if (breaks && text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    const int32_t text_height = line_count * font.cell_height;
    if (format & kDtCalcRect) {
        area->right = area->left + widest * font.cell_width;
        area->bottom = area->top + text_height;
        return text_height;
    }

    int32_t top = area->top;
    if (single && (format & kDtBottom))
        top = area->bottom - font.cell_height;
    else if (single && (format & kDtVCenter))
        top = area->top + (rect_height(*area) - font.cell_height) / 2;

    char buffer[512];
    Rect changed{0, 0, 0, 0};
    {
        std::lock_guard guard(surface_->lock());
        Rect clip = effective_clip();
        if (!(format & kDtNoClip))
            clip = rect_intersect(clip, rect_offset(*area, origin_.x, origin_.y));
        for (int n = 0; n < line_count; ++n) {
            // In a single line the line breaks are not drawn.
            int count = 0;
            for (int i = 0; i < lines[n].length && count < static_cast<int>(sizeof buffer); ++i) {
                char c = text[lines[n].start + i];
                if (c == '\r' || c == '\n') continue;
                buffer[count++] = c;
            }
            const int32_t width = glyph_count(buffer, count) * font.cell_width;
            int32_t x = area->left;
            if (format & kDtCenter)
                x = area->left + (rect_width(*area) - width) / 2;
            else if (format & kDtRight)
                x = area->right - width;
            draw_glyphs(buffer, count, x + origin_.x, top + n * font.cell_height + origin_.y, clip,
                        &changed);
        }
        surface_->add_changed(changed);
    }
    finish(changed);
    return text_height;
}

bool DeviceContext::text_out(int32_t x, int32_t y, const char* text, int length) {
    if (text == nullptr) return false;
    if (length < 0) length = static_cast<int>(std::strlen(text));
    const BitmapFont& font = *font_;
    const int32_t width = glyph_count(text, length) * font.cell_width;
    if ((text_align_ & kTaCenter) == kTaCenter)
        x -= width / 2;
    else if (text_align_ & kTaRight)
        x -= width;
    if ((text_align_ & kTaBaseline) == kTaBaseline)
        y -= font.ascent;
    else if (text_align_ & kTaBottom)
        y -= font.cell_height;
    Rect changed{0, 0, 0, 0};
    {
        std::lock_guard guard(surface_->lock());
        draw_glyphs(text, length, x + origin_.x, y + origin_.y, effective_clip(), &changed);
        surface_->add_changed(changed);
    }
    finish(changed);
    return true;
}

}  // namespace lumo482
