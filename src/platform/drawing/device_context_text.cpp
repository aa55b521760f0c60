// The device context's text: measuring, DrawText and TextOut with the built-in bitmap faces.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/drawing/device_context.h"
#include "platform/drawing/fonts.h"

namespace lumo482 {

// Width is the glyph count times the cell width, so a two-cell character counts twice; a null text
// measures zero wide but still one cell high. A negative length means the text ends at its first
// NUL.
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
    // The last continuation byte must lie before `length`, or the sequence counts as broken. A
    // return of 0 covers ASCII, stray continuation bytes, bad leads and truncated or mismatched
    // sequences. In those cases each byte is one cell. For example, "\xC3\xA9" with length 2 gives
    // extra 1; with length 1 it gives 0.
    if (extra == 0 || at + extra >= length) return 0;
    for (int k = 1; k <= extra; ++k)
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
    return extra;
}

// The code point of the well-formed sequence of `extra` continuation bytes at `at`.
uint32_t code_point_at(const char* text, int at, int extra) {
    // Indexed by `extra`, the mask keeps the lead's payload bits. For example, C3 A9 gives (0xC3 &
    // 0x1F) << 6 | (0xA9 & 0x3F) = 0xE9.
    static constexpr uint32_t kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
    uint32_t code = static_cast<unsigned char>(text[at]) & kLeadMask[extra];
    for (int k = 1; k <= extra; ++k)
        code = code << 6 | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return code;
}

// The drawing of a two-cell character at `at`, or nullptr.
const uint16_t* wide_glyph_at(const char* text, int at, int extra) {
    return extra == 0 ? nullptr : wide_glyph(code_point_at(text, at, extra));
}

}  // namespace

// Each character is one cell, and one more if it has a wide drawing. `i += extra` skips the
// continuation bytes, so "a" followed by a wide two-byte character counts 3. This must count
// exactly as draw_glyphs steps its cells, or measured and drawn widths differ.
int glyph_count(const char* text, int length) {
    int count = 0;
    for (int i = 0; i < length; ++i, ++count) {
        const int extra = continuation_bytes(text, i, length);
        if (wide_glyph_at(text, i, extra) != nullptr) ++count;
        i += extra;
    }
    return count;
}

// The caller holds the surface lock and passes surface coordinates. The area drawn is added to
// `*changed` rather than replacing it, so callers can gather several lines.
void DeviceContext::draw_glyphs(const char* text, int length, int32_t x, int32_t y,
                                const Rect& clip, Rect* changed) {
    const BitmapFont& font = *font_;
    const Rect line{x, y, x + glyph_count(text, length) * font.cell_width, y + font.cell_height};
    const Rect visible = rect_intersect(line, clip);
    if (rect_empty(visible)) return;
    // The opaque background covers only the visible part of the line's cells, before any ink, so
    // ink always lands on top.
    if (bk_mode_ == kOpaque) {
        const uint32_t back = pixel_of(bk_color_);
        for (int32_t row = visible.top; row < visible.bottom; ++row)
            for (int32_t col = visible.left; col < visible.right; ++col)
                surface_->row(row)[col] = back;
    }
    const uint32_t ink = pixel_of(text_color_);
    // Draws one drawing `width` pixels wide at x.
    auto draw = [&](const uint16_t* rows, int32_t left, int32_t width) {
        if (left >= visible.right || left + width <= visible.left) return;
        for (int32_t r = 0; r < font.cell_height; ++r) {
            const int32_t py = y + r;
            if (py < visible.top || py >= visible.bottom || rows[r] == 0) continue;
            uint32_t* out = surface_->row(py);
            for (int32_t c = 0; c < width; ++c) {
                const int32_t px = left + c;
                if (px < visible.left || px >= visible.right) continue;
                // Bit width-1-c is the leftmost pixel. A 16-wide drawing uses the whole row word;
                // a cell-wide glyph uses only its low `width` bits.
                if (rows[r] & (1u << (width - 1 - c))) out[px] = ink;
            }
        }
    };
    for (int i = 0, cell = 0; i < length; ++i, ++cell) {
        const int32_t cell_x = x + cell * font.cell_width;
        // The lead byte chooses the glyph for every sequence without a wide drawing.
        const unsigned char code = static_cast<unsigned char>(text[i]);
        const int extra = continuation_bytes(text, i, length);
        const uint16_t* wide = wide_glyph_at(text, i, extra);
        i += extra;
        if (wide == nullptr) {
            draw(font.glyph(code), cell_x, font.cell_width);
            continue;
        }
        // A two-cell character: its drawing in the 8 x 16 face, two boxes in another.
        ++cell;
        if (font.cell_width == 8 && font.cell_height == 16) {
            draw(wide, cell_x, 16);
        } else {
            draw(font.glyph(code), cell_x, font.cell_width);
            draw(font.glyph(code), cell_x + font.cell_width, font.cell_width);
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
    // Lines after the 256th are dropped: they are neither measured nor drawn.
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
    // Only right and bottom change, from the given left and top. Nothing is drawn and the surface
    // is not locked.
    if (format & kDtCalcRect) {
        area->right = area->left + widest * font.cell_width;
        area->bottom = area->top + text_height;
        return text_height;
    }

    // Bottom and centre alignment apply only to single-line text; several lines always start at
    // the top.
    int32_t top = area->top;
    if (single && (format & kDtBottom))
        top = area->bottom - font.cell_height;
    else if (single && (format & kDtVCenter))
        top = area->top + (rect_height(*area) - font.cell_height) / 2;

    // A line longer than the buffer is cut to 512 bytes after its breaks are removed.
    char buffer[512];
    Rect changed{0, 0, 0, 0};
    {
        std::lock_guard guard(surface_->lock());
        // The area is in logical coordinates, so it is moved by the origin before clipping.
        // kDtNoClip lets text spill past the area.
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
            // Alignment uses the width of what is drawn. For example, an area 100 wide and a text
            // 40 wide put x at left + 30.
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
    // Centre is tested before right, and baseline before bottom. Centre and baseline are tested by
    // all of their bits.
    if ((text_align_ & kTaCenter) == kTaCenter)
        x -= width / 2;
    else if (text_align_ & kTaRight)
        x -= width;
    // Moving y up by the ascent puts the glyphs' baseline on the given y (14 rows for the 8 x 16
    // face).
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
    // Returns true for any non-null text, even one that falls wholly outside the clip.
    return true;
}

}  // namespace lumo482
