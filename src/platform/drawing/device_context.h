// The software device context: draws into a Surface through an origin (where the window's client
// area lies on the surface) and a clipping rectangle (the visible part of that window). Every
// operation clips to both and to the surface, holds the surface's lock only while it writes, and
// records the area it changed. The numeric values of the raster operations, mix modes, text
// formats and stock objects are those the viewer's drawing code was written with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/drawing/bitmap_font.h"
#include "platform/drawing/surface.h"
#include "platform/geometry.h"

namespace lumo482 {

// Raster operations of stretch_dib_bits.
inline constexpr uint32_t kSrcCopy = 0x00CC0020;
inline constexpr uint32_t kNotSrcCopy = 0x00330008;

// Mix modes (set_rop2).
inline constexpr int kR2Black = 1;
inline constexpr int kR2Not = 6;
inline constexpr int kR2XorPen = 7;
inline constexpr int kR2Nop = 11;
inline constexpr int kR2CopyPen = 13;
inline constexpr int kR2White = 16;

// Background modes.
inline constexpr int kTransparent = 1;
inline constexpr int kOpaque = 2;

// draw_text formats.
inline constexpr uint32_t kDtLeft = 0x0;
inline constexpr uint32_t kDtTop = 0x0;
inline constexpr uint32_t kDtCenter = 0x1;
inline constexpr uint32_t kDtRight = 0x2;
inline constexpr uint32_t kDtVCenter = 0x4;
inline constexpr uint32_t kDtBottom = 0x8;
inline constexpr uint32_t kDtSingleLine = 0x20;
inline constexpr uint32_t kDtNoClip = 0x100;
inline constexpr uint32_t kDtCalcRect = 0x400;

// text_out alignment.
inline constexpr uint32_t kTaLeft = 0;
inline constexpr uint32_t kTaTop = 0;
inline constexpr uint32_t kTaRight = 2;
inline constexpr uint32_t kTaCenter = 6;
inline constexpr uint32_t kTaBottom = 8;
inline constexpr uint32_t kTaBaseline = 24;

// Stretch modes are accepted and ignored: stretching always takes the nearest sample.
inline constexpr int kColorOnColor = 3;

inline constexpr int kPenSolid = 0;
inline constexpr int kPenNull = 5;
struct Pen {
    int style;  // kPenSolid or kPenNull; width is always one pixel
    ColorRef color;
};

inline constexpr int kBrushSolid = 0;
inline constexpr int kBrushNull = 1;
struct Brush {
    int style;  // kBrushSolid or kBrushNull
    ColorRef color;
};

// Stock objects by their customary numbers.
inline constexpr int kWhiteBrush = 0;
inline constexpr int kGrayBrush = 2;
inline constexpr int kBlackBrush = 4;
inline constexpr int kNullBrush = 5;
inline constexpr int kWhitePen = 6;
inline constexpr int kBlackPen = 7;
inline constexpr int kNullPen = 8;
Brush stock_brush(int number);
Pen stock_pen(int number);
inline Pen create_pen(int style, int width, ColorRef color) {
    (void)width;  // one-pixel pens only
    return Pen{style, color};
}
inline Brush create_solid_brush(ColorRef color) {
    return Brush{kBrushSolid, color};
}

// A device-independent picture as stretch_dib_bits reads it: 24-bit blue, green, red samples;
// a positive height means rows are stored bottom-up, a negative one top-down. `stride` is the byte
// length of a row (0: width * 3, no padding).
struct DibInfo {
    int32_t width;
    int32_t height;
    uint16_t bit_count;
    size_t stride = 0;
};

// The two forms of stretch_dib_bits, with the same result: the fast one (a column map made once
// per call, rows converted by the row kernels of the SIMD level in force, enlarged rows copied)
// and the plain reference one (each pixel on its own), kept for tests to check the fast one by.
enum class StretchForm { fast, reference };
void set_stretch_form(StretchForm form);
StretchForm stretch_form();

// Character cells a text takes: one per byte, except that a well-formed UTF-8 sequence takes one
// (the faces draw printable ASCII; other characters show as a box).
int glyph_count(const char* text, int length);

class DeviceContext {
  public:
    // `origin`: surface position of logical 0,0; `clip`: surface rectangle drawing may touch.
    DeviceContext(Surface* surface, Point origin, Rect clip);
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    Surface* surface() const { return surface_; }
    void set_origin_and_clip(Point origin, Rect clip) {
        origin_ = origin;
        clip_ = clip;
    }
    Point origin() const { return origin_; }
    // Narrows drawing to `area` (logical coordinates) within the current clip.
    void intersect_clip(const Rect& area);

    // State; each setter returns the previous value.
    ColorRef set_text_color(ColorRef color);
    ColorRef text_color() const { return text_color_; }
    int set_bk_mode(int mode);
    ColorRef set_bk_color(ColorRef color);
    int set_rop2(int mode);
    int rop2() const { return rop2_; }
    uint32_t set_text_align(uint32_t align);
    int set_stretch_blt_mode(int mode);
    Pen select_pen(Pen pen);
    Brush select_brush(Brush brush);
    const BitmapFont* select_font(const BitmapFont* font);
    const BitmapFont& font() const { return *font_; }

    // Stretches the source rectangle (sx, sy, sw, sh; for a bottom-up picture sy counts from the
    // bottom row) over the destination rectangle, taking the nearest source sample for every
    // destination pixel; negative widths or heights mirror. Source samples outside the picture
    // leave the destination as it is. Returns the number of destination rows, 0 on a bad call.
    int stretch_dib_bits(int32_t dx, int32_t dy, int32_t dw, int32_t dh, int32_t sx, int32_t sy,
                         int32_t sw, int32_t sh, const uint8_t* bits, const DibInfo& info,
                         uint32_t rop);

    // Outline with the pen, inside filled with the brush, both through the mix mode; the right and
    // bottom edges are excluded.
    bool rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
    bool move_to(int32_t x, int32_t y, Point* previous = nullptr);
    // Draws from the current position up to, not including, (x, y), which becomes current.
    bool line_to(int32_t x, int32_t y);
    void fill_rect(const Rect& area, ColorRef color);
    void set_pixel(int32_t x, int32_t y, ColorRef color);

    // Draws `text` (length -1: up to the terminator) in `area` by `format`; returns the height of
    // the text drawn. With kDtCalcRect it only sets area's right and bottom to fit the text.
    int draw_text(const char* text, int length, Rect* area, uint32_t format);
    bool text_out(int32_t x, int32_t y, const char* text, int length);
    // Width and height the text takes in the selected font (one line).
    Point text_extent(const char* text, int length) const;

  private:
    // Clip of this context intersected with the surface bounds, in surface coordinates. Needs the
    // surface lock.
    Rect effective_clip() const;
    void mix(uint32_t* pixel, uint32_t pen_pixel) const;
    // Draws one line of glyphs with its top-left cell corner at surface (x, y), clipped to `clip`.
    void draw_glyphs(const char* text, int length, int32_t x, int32_t y, const Rect& clip,
                     Rect* changed);
    void finish(const Rect& changed);

    Surface* surface_;
    Point origin_;
    Rect clip_;
    ColorRef text_color_ = 0x000000;
    ColorRef bk_color_ = 0xFFFFFF;
    int bk_mode_ = kOpaque;
    int rop2_ = kR2CopyPen;
    uint32_t text_align_ = kTaLeft | kTaTop;
    int stretch_mode_ = kColorOnColor;
    Pen pen_{kPenSolid, 0x000000};
    Brush brush_{kBrushSolid, 0xFFFFFF};
    const BitmapFont* font_;
    Point position_{0, 0};
    // Source byte offset of every destination column of the current stretch; grows to the widest
    // stretch once and is then reused.
    std::vector<int32_t> column_map_;
};

}  // namespace lumo482
