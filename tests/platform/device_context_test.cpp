// Drawing checked pixel by pixel on small surfaces.
#include "platform/drawing/device_context.h"
#include "platform/simd.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/drawing/fonts.h"

namespace lumo482 {
namespace {

// A bottom-up 24-bit picture whose every pixel is different: pixel (x, y counted from the top)
// holds blue = x, green = y, red = 0x80 + x + y.
struct Picture {
    int32_t width, height;
    std::vector<uint8_t> bytes;
    Picture(int32_t w, int32_t h) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = &bytes[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>(0x80 + x + y);
            }
    }
    uint32_t at(int32_t x, int32_t y) const {  // as a surface pixel, y from the top
        return (uint32_t(0x80 + x + y) << 16) | (uint32_t(y) << 8) | uint32_t(x);
    }
    DibInfo info() const { return DibInfo{width, height, 24}; }
};

constexpr uint32_t kBackground = 0x123456;

class DrawingTest : public ::testing::Test {
  protected:
    Surface surface{40, 30};
    DeviceContext dc{&surface, Point{0, 0}, Rect{0, 0, 40, 30}};
    void SetUp() override { surface.fill(kBackground); }
    uint32_t px(int x, int y) { return surface.pixel(x, y); }
    // Bounding box of every pixel that is not `background`.
    Rect ink_box(uint32_t background = kBackground) {
        Rect box{1000, 1000, -1, -1};
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x)
                if (px(x, y) != background) {
                    box.left = std::min(box.left, x);
                    box.top = std::min(box.top, y);
                    box.right = std::max(box.right, x + 1);
                    box.bottom = std::max(box.bottom, y + 1);
                }
        return box;
    }
};

TEST_F(DrawingTest, StretchCopyAtSameSizeShowsTopRowFirst) {
    Picture pic(6, 5);
    EXPECT_EQ(dc.stretch_dib_bits(3, 4, 6, 5, 0, 0, 6, 5, pic.bytes.data(), pic.info(), kSrcCopy),
              5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(px(3 + x, 4 + y), pic.at(x, y)) << x << "," << y;
    EXPECT_EQ(px(2, 4), kBackground);
    EXPECT_EQ(px(9, 4), kBackground);
    EXPECT_EQ(px(3, 9), kBackground);
}

struct StretchCase {
    const char* name;
    int32_t dw, dh, sw, sh;
};

class StretchScaleTest : public DrawingTest, public ::testing::WithParamInterface<StretchCase> {};

// Nearest sample: destination pixel i shows source floor((2i + 1) * s / (2 d)).
TEST_P(StretchScaleTest, TakesNearestSampleInBothDirections) {
    const StretchCase& c = GetParam();
    Picture pic(c.sw, c.sh);
    dc.stretch_dib_bits(1, 2, c.dw, c.dh, 0, 0, c.sw, c.sh, pic.bytes.data(), pic.info(), kSrcCopy);
    for (int y = 0; y < c.dh; ++y)
        for (int x = 0; x < c.dw; ++x) {
            int sx = (2 * x + 1) * c.sw / (2 * c.dw);
            int sy = (2 * y + 1) * c.sh / (2 * c.dh);
            ASSERT_EQ(px(1 + x, 2 + y), pic.at(sx, sy)) << x << "," << y;
        }
    EXPECT_EQ(ink_box(), (Rect{1, 2, 1 + c.dw, 2 + c.dh}));
}

INSTANTIATE_TEST_SUITE_P(Scales, StretchScaleTest,
                         ::testing::Values(StretchCase{"double", 8, 6, 4, 3},
                                           StretchCase{"halve", 4, 3, 8, 6},
                                           StretchCase{"wider_shorter", 30, 4, 7, 9},
                                           StretchCase{"narrower_taller", 5, 25, 16, 5},
                                           StretchCase{"odd_ratio", 37, 27, 11, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

// Same-width copies take a vector path with loads that reach past the pixels they use: every
// width around its step, shifted partly out of the surface, in both raster operations, from a
// picture allocated to its exact size (the sanitizer build catches a read past it).
TEST_F(DrawingTest, SameWidthCopiesEveryPixelAtEveryWidth) {
    for (uint32_t rop : {kSrcCopy, kNotSrcCopy})
        for (int32_t width : {1, 2, 8, 9, 10, 11, 17, 18, 19, 33, 40})
            for (int32_t dx : {0, -3}) {
                SCOPED_TRACE(::testing::Message() << "width " << width << " dx " << dx);
                surface.fill(kBackground);
                Picture pic(width, 3);
                dc.stretch_dib_bits(dx, 0, width, 3, 0, 0, width, 3, pic.bytes.data(), pic.info(),
                                    rop);
                const uint32_t flip = rop == kNotSrcCopy ? 0xFFFFFF : 0;
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < 40; ++x) {
                        const int source = x - dx;
                        ASSERT_EQ(px(x, y), source < width ? pic.at(source, y) ^ flip : kBackground)
                            << "x " << x << " y " << y;
                    }
            }
}

TEST_F(DrawingTest, StretchEnlargementRepeatsEachSourcePixel) {
    Picture pic(4, 3);
    dc.stretch_dib_bits(0, 0, 12, 9, 0, 0, 4, 3, pic.bytes.data(), pic.info(), kSrcCopy);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(px(x, y), pic.at(x / 3, y / 3));
}

TEST_F(DrawingTest, InvertedCopyInvertsEveryColourBit) {
    Picture pic(5, 4);
    dc.stretch_dib_bits(0, 0, 10, 8, 0, 0, 5, 4, pic.bytes.data(), pic.info(), kNotSrcCopy);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(px(x, y), ~pic.at(x / 2, y / 2) & 0xFFFFFF);
}

TEST_F(DrawingTest, SourceRectangleOfBottomUpPictureCountsFromBottomRow) {
    Picture pic(8, 6);
    // Rows 1..3 counted from the bottom are rows 4, 3, 2 from the top.
    dc.stretch_dib_bits(0, 0, 3, 3, 2, 1, 3, 3, pic.bytes.data(), pic.info(), kSrcCopy);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(px(x, y), pic.at(2 + x, 2 + y));
}

TEST_F(DrawingTest, TopDownPictureAndMirroring) {
    Picture pic(4, 4);
    // The same bytes read top-down show the rows upside down.
    DibInfo top_down{4, -4, 24};
    dc.stretch_dib_bits(0, 0, 4, 4, 0, 0, 4, 4, pic.bytes.data(), top_down, kSrcCopy);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(px(0, y), pic.at(0, 3 - y));
    // A negative destination width mirrors left to right.
    dc.stretch_dib_bits(13, 10, -4, 4, 0, 0, 4, 4, pic.bytes.data(), pic.info(), kSrcCopy);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px(13 - x, 10), pic.at(x, 0));
}

TEST_F(DrawingTest, StretchRefusesBadCalls) {
    Picture pic(4, 4);
    EXPECT_EQ(dc.stretch_dib_bits(0, 0, 4, 4, 0, 0, 4, 4, nullptr, pic.info(), kSrcCopy), 0);
    EXPECT_EQ(
        dc.stretch_dib_bits(0, 0, 4, 4, 0, 0, 4, 4, pic.bytes.data(), DibInfo{4, 4, 32}, kSrcCopy),
        0);
    EXPECT_EQ(dc.stretch_dib_bits(0, 0, 4, 4, 0, 0, 4, 4, pic.bytes.data(), pic.info(), 0x00EE0086),
              0);
    EXPECT_EQ(dc.stretch_dib_bits(0, 0, 0, 4, 0, 0, 4, 4, pic.bytes.data(), pic.info(), kSrcCopy),
              0);
    // A source rectangle partly outside the picture draws only what exists.
    dc.stretch_dib_bits(0, 0, 8, 4, 2, 0, 8, 4, pic.bytes.data(), pic.info(), kSrcCopy);
    EXPECT_EQ(px(1, 0), pic.at(3, 0));
    EXPECT_EQ(px(2, 0), kBackground);
    EXPECT_EQ(ink_box(), (Rect{0, 0, 2, 4}));
}

struct ClipCase {
    const char* name;
    int32_t dx, dy;
};

class StretchClipTest : public DrawingTest, public ::testing::WithParamInterface<ClipCase> {};

// A picture hanging over any edge of the surface, and over the edges of a narrower clip, draws
// exactly its visible part.
TEST_P(StretchClipTest, ClipsAtEdge) {
    const ClipCase& c = GetParam();
    Picture pic(10, 8);
    for (Rect clip : {Rect{0, 0, 40, 30}, Rect{5, 4, 33, 21}}) {
        surface.fill(kBackground);
        dc.set_origin_and_clip(Point{0, 0}, clip);
        dc.stretch_dib_bits(c.dx, c.dy, 20, 16, 0, 0, 10, 8, pic.bytes.data(), pic.info(),
                            kSrcCopy);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                bool inside = x >= c.dx && x < c.dx + 20 && y >= c.dy && y < c.dy + 16 &&
                              rect_contains(clip, Point{x, y});
                uint32_t expected = inside ? pic.at((x - c.dx) / 2, (y - c.dy) / 2) : kBackground;
                ASSERT_EQ(px(x, y), expected) << x << "," << y;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, StretchClipTest,
                         ::testing::Values(ClipCase{"left", -7, 5}, ClipCase{"top", 6, -9},
                                           ClipCase{"right", 31, 4}, ClipCase{"bottom", 3, 22},
                                           ClipCase{"top_left", -15, -11},
                                           ClipCase{"bottom_right", 35, 27},
                                           ClipCase{"far_outside", 900, -900}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both forms of the stretch give the same pixels for every kind of call: scaling either way,
// mirroring, source rectangles partly outside the picture, destinations partly off the surface.
TEST(StretchFormsTest, FastAndReferenceFormsAgree) {
    Picture pic(23, 17);
    struct Call {
        int32_t dx, dy, dw, dh, sx, sy, sw, sh;
        uint32_t rop;
    };
    const Call calls[] = {
        {0, 0, 40, 30, 0, 0, 23, 17, kSrcCopy},
        {-5, -3, 50, 37, 0, 0, 23, 17, kNotSrcCopy},
        {3, 2, 7, 5, 0, 0, 23, 17, kSrcCopy},
        {10, 5, -9, 13, 2, 3, 15, 9, kSrcCopy},
        {1, 29, 30, -25, 0, 0, 23, 17, kSrcCopy},
        {0, 0, 40, 30, 20, 10, 10, 10, kSrcCopy},
        {0, 0, 40, 30, -4, -6, 30, 30, kNotSrcCopy},
        {35, 25, 20, 20, 0, 0, 3, 2, kSrcCopy},
        {0, 0, 40, 30, 22, 16, -23, -17, kSrcCopy},
        // At the picture's own width (the video window's usual case), also clipped, shifted
        // past the picture's edges and mirrored.
        {0, 0, 23, 17, 0, 0, 23, 17, kSrcCopy},
        {-3, 4, 23, 17, -2, 1, 23, 17, kNotSrcCopy},
        {20, 1, 23, 17, 3, 0, 23, 17, kSrcCopy},
        {5, 2, 23, -17, 0, 0, 23, 17, kSrcCopy},
        {5, 2, -23, 17, 0, 0, 23, 17, kSrcCopy},
        {1, 1, 12, 9, 11, 8, 12, 9, kSrcCopy},
    };
    // The reference form, then the fast one with each row kernel table the processor runs.
    const SimdLevel levels[] = {SimdLevel::none, SimdLevel::none, SimdLevel::avx2};
    const SimdLevel before = simd_level();
    for (const Call& c : calls) {
        std::vector<uint32_t> results[3];
        for (int form = 0; form < 3; ++form) {
            set_stretch_form(form == 0 ? StretchForm::reference : StretchForm::fast);
            set_simd_level(levels[form]);
            Surface surface(40, 30);
            surface.fill(kBackground);
            DeviceContext dc(&surface, Point{0, 0}, Rect{2, 1, 38, 29});
            dc.stretch_dib_bits(c.dx, c.dy, c.dw, c.dh, c.sx, c.sy, c.sw, c.sh, pic.bytes.data(),
                                pic.info(), c.rop);
            int32_t w, h;
            results[form] = surface.copy_pixels(&w, &h);
        }
        for (int form = 1; form < 3; ++form)
            EXPECT_EQ(results[0], results[form]) << c.dx << "," << c.dy << " " << c.dw << "x"
                                                 << c.dh << " " << simd_level_name(levels[form]);
    }
    set_stretch_form(StretchForm::fast);
    set_simd_level(before);
}

TEST_F(DrawingTest, OriginMovesDrawingAndChangedAreaIsRecorded) {
    surface.take_changed();
    DeviceContext child(&surface, Point{10, 5}, Rect{10, 5, 20, 15});
    child.fill_rect(Rect{-5, -5, 100, 100}, 0x0000FF);
    EXPECT_EQ(ink_box(), (Rect{10, 5, 20, 15}));
    EXPECT_EQ(px(10, 5), 0xFF0000u);  // red colour value is red on the surface
    Rect changed = surface.take_changed();
    EXPECT_EQ(changed, (Rect{10, 5, 20, 15}));
}

TEST_F(DrawingTest, NotRectangleDrawnTwiceRestoresPicture) {
    Picture pic(40, 30);
    dc.stretch_dib_bits(0, 0, 40, 30, 0, 0, 40, 30, pic.bytes.data(), pic.info(), kSrcCopy);
    dc.select_brush(stock_brush(kNullBrush));
    int old = dc.set_rop2(kR2Not);
    EXPECT_EQ(old, kR2CopyPen);
    for (Rect r : {Rect{5, 6, 20, 18}, Rect{-3, -3, 50, 40}, Rect{7, 7, 8, 20}, Rect{9, 9, 9, 9},
                   Rect{30, 2, 12, 25}}) {
        dc.rectangle(r.left, r.top, r.right, r.bottom);
        if (r.left == 5) {
            EXPECT_EQ(px(5, 6), ~pic.at(5, 6) & 0xFFFFFF);      // corner once
            EXPECT_EQ(px(19, 17), ~pic.at(19, 17) & 0xFFFFFF);  // right/bottom edges excluded ...
            EXPECT_EQ(px(20, 17), pic.at(20, 17));              // ... from the outline
            EXPECT_EQ(px(10, 10), pic.at(10, 10));              // null brush: inside untouched
        }
        dc.rectangle(r.left, r.top, r.right, r.bottom);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) ASSERT_EQ(px(x, y), pic.at(x, y)) << x << "," << y;
    }
}

TEST_F(DrawingTest, FilledRectangleWithBlackBrush) {
    dc.select_brush(stock_brush(kBlackBrush));
    dc.select_pen(create_pen(kPenSolid, 1, 0xFFFFFF));
    dc.rectangle(2, 3, 8, 7);
    EXPECT_EQ(px(2, 3), 0xFFFFFFu);
    EXPECT_EQ(px(7, 6), 0xFFFFFFu);
    EXPECT_EQ(px(3, 4), 0x000000u);
    EXPECT_EQ(px(8, 7), kBackground);
    EXPECT_EQ(ink_box(), (Rect{2, 3, 8, 7}));
}

TEST_F(DrawingTest, LinesExcludeTheirEndPoint) {
    dc.select_pen(create_pen(kPenSolid, 1, 0x00FF00));
    dc.move_to(2, 5);
    dc.line_to(10, 5);
    EXPECT_EQ(ink_box(), (Rect{2, 5, 10, 6}));
    dc.line_to(10, 9);  // continues from the current position
    EXPECT_EQ(px(10, 5), 0x00FF00u);
    EXPECT_EQ(px(10, 9), kBackground);
    surface.fill(kBackground);
    dc.move_to(0, 0);
    dc.line_to(6, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(px(i, i), 0x00FF00u);
    EXPECT_EQ(ink_box(), (Rect{0, 0, 6, 6}));
}

TEST_F(DrawingTest, FarOffLinesAreClippedWithoutWalkingThem) {
    dc.select_pen(create_pen(kPenSolid, 1, 0xFFFFFF));
    dc.move_to(-2000000000, 12);
    dc.line_to(2000000000, 12);
    EXPECT_EQ(ink_box(), (Rect{0, 12, 40, 13}));
    dc.move_to(60000, 60000);
    dc.line_to(-60000, -60000);
    EXPECT_EQ(px(20, 20), 0xFFFFFFu);
    dc.move_to(-5, 100000);
    dc.line_to(-5, -100000);  // entirely outside
    EXPECT_EQ(px(0, 0), 0xFFFFFFu);
}

TEST_F(DrawingTest, XorAndNotMixModesApplyToLines) {
    dc.set_rop2(kR2Not);
    dc.move_to(0, 1);
    dc.line_to(40, 1);
    EXPECT_EQ(px(39, 1), ~kBackground & 0xFFFFFF);
    dc.move_to(0, 1);
    dc.line_to(40, 1);
    EXPECT_EQ(ink_box(), (Rect{1000, 1000, -1, -1}));
}

struct TextCase {
    const char* name;
    uint32_t format;
    const char* text;
    Rect expected_cells;  // the character cells the text should occupy
};

class DrawTextTest : public DrawingTest, public ::testing::WithParamInterface<TextCase> {};

// Ink of "HH" lies inside the cells its format puts it in, and touches their first and last
// columns of ink (glyph columns 1 and 6 of an 8-wide cell, rows 0 and 13 of a 16-high one).
TEST_P(DrawTextTest, PlacesTextByFormat) {
    const TextCase& c = GetParam();
    Surface big(80, 60);
    big.fill(0);
    DeviceContext d(&big, Point{0, 0}, Rect{0, 0, 80, 60});
    d.set_text_color(0xFFFFFF);
    d.set_bk_mode(kTransparent);
    Rect area{4, 6, 76, 56};
    d.draw_text(c.text, -1, &area, c.format);
    Rect box{1000, 1000, -1, -1};
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            if (big.pixel(x, y) != 0) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    const Rect& e = c.expected_cells;
    EXPECT_EQ(box.left, e.left + 1);
    EXPECT_EQ(box.right, e.right - 1);
    EXPECT_EQ(box.top, e.top);
    EXPECT_EQ(box.bottom, e.bottom - 2);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DrawTextTest,
    ::testing::Values(TextCase{"left_top", kDtLeft | kDtTop, "HH", Rect{4, 6, 20, 22}},
                      TextCase{"center", kDtCenter, "HH", Rect{32, 6, 48, 22}},
                      TextCase{"right", kDtRight, "HH", Rect{60, 6, 76, 22}},
                      TextCase{"bottom_single_line", kDtBottom | kDtSingleLine, "HH",
                               Rect{4, 40, 20, 56}},
                      // A line feed moves the rest down one line; in a single line it is dropped.
                      TextCase{"line_feed", kDtLeft, "HH\nH", Rect{4, 6, 20, 38}},
                      TextCase{"crlf_right", kDtRight, "H\r\nHH", Rect{60, 6, 76, 38}},
                      TextCase{"single_line_drops_breaks", kDtBottom | kDtSingleLine, "H\nH",
                               Rect{4, 40, 20, 56}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrawingTest, DrawTextClipsToItsRectangleAndPaintsOpaqueBackground) {
    surface.fill(0);
    dc.set_text_color(0xFFFFFF);
    dc.set_bk_color(0x0000FF);
    Rect area{2, 2, 12, 10};
    dc.draw_text("WWWW", -1, &area, kDtLeft);
    EXPECT_EQ(ink_box(0), (Rect{2, 2, 12, 10}));
    EXPECT_EQ(px(2, 2), 0xFF0000u);  // the cell's first column is background
    Rect calc{0, 0, 0, 0};
    EXPECT_EQ(dc.draw_text("abc\nde", -1, &calc, kDtCalcRect), 32);
    EXPECT_EQ(calc, (Rect{0, 0, 24, 32}));
}

TEST_F(DrawingTest, TextOutCentreBaselineAlignment) {
    surface.fill(0);
    dc.set_text_color(0xFFFFFF);
    dc.set_bk_mode(kTransparent);
    dc.set_text_align(kTaCenter | kTaBaseline);
    EXPECT_EQ(kTaCenter | kTaBaseline, 30u);
    dc.text_out(20, 20, "HH", 2);
    // Cells from x 12 to 28, baseline at row 20: ink rows 6..19.
    EXPECT_EQ(ink_box(0), (Rect{13, 6, 27, 20}));
}

TEST_F(DrawingTest, TextClipsAtEveryEdge) {
    for (Point p : {Point{-5, 3}, Point{35, 3}, Point{10, -9}, Point{10, 25}, Point{-500, -500}}) {
        surface.fill(0);
        dc.set_text_color(0xFFFFFF);
        dc.text_out(p.x, p.y, "MMMM", 4);
        Rect box = ink_box(0);
        if (p.x > -100) {
            Rect cells{p.x, p.y, p.x + 32, p.y + 16};
            Rect visible = rect_intersect(cells, Rect{0, 0, 40, 30});
            EXPECT_EQ(box, visible);  // opaque background fills exactly the visible cells
        } else {
            EXPECT_EQ(box, (Rect{1000, 1000, -1, -1}));
        }
    }
}

TEST_F(DrawingTest, Utf8CharacterTakesOneCellAndBrokenSequencesOnePerByte) {
    EXPECT_EQ(glyph_count("\xC3\xA9\xE4\xB8\x80", 5), 2);  // two characters without drawings
    EXPECT_EQ(glyph_count("a\xE7\xA2", 3), 3);             // cut short
    EXPECT_EQ(glyph_count("\xE9t\xE9", 3), 3);             // single-byte accented letters
    surface.fill(0);
    dc.set_text_color(0xFFFFFF);
    dc.set_bk_mode(kTransparent);
    dc.text_out(0, 0, "\xE4\xB8\x80", 3);
    EXPECT_EQ(ink_box(0), (Rect{1, 0, 7, 14}));  // one box
}

// The characters of the motion settings dialog's buttons have drawings two cells wide.
TEST_F(DrawingTest, DialogButtonCharactersAreTwoCellsWide) {
    const char* const texts[] = {"\xE7\xA2\xBA", "\xE5\xAE\x9A", "\xE5\x8F\x96", "\xE6\xB6\x88"};
    for (const char* text : texts) {
        EXPECT_EQ(glyph_count(text, 3), 2) << text;
        EXPECT_EQ(dc.text_extent(text, 3).x, 16) << text;
        surface.fill(0);
        dc.set_text_color(0xFFFFFF);
        dc.set_bk_mode(kTransparent);
        dc.text_out(4, 2, text, 3);
        const Rect box = ink_box(0);
        EXPECT_GT(rect_width(box), 12) << "wider than one cell: " << text;
        EXPECT_LE(box.right, 4 + 16) << text;
        EXPECT_GT(rect_height(box), 12) << text;
    }
    // "定": a roof whose bar spans columns 1 to 14 on row 2.
    surface.fill(0);
    dc.text_out(0, 0, "\xE5\xAE\x9A", 3);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(px(x, 2), x >= 1 && x <= 14 ? 0xFFFFFFu : 0u) << x;
    // In the 12 x 12 face they keep their two cells, as boxes.
    dc.select_font(&fixed12_font());
    EXPECT_EQ(dc.text_extent("\xE5\xAE\x9A", 3).x, 24);
}

TEST(FontTest, FacesHaveTheirSizesAndDrawEveryPrintableCharacter) {
    const BitmapFont& system = system_font();
    EXPECT_EQ(system.cell_width, 8);
    EXPECT_EQ(system.cell_height, 16);
    const BitmapFont& fixed = fixed12_font();
    EXPECT_EQ(fixed.cell_width, 12);
    EXPECT_EQ(fixed.cell_height, 12);
    for (const BitmapFont* font : {&system, &fixed})
        for (int c = 33; c < 127; ++c) {
            int ink = 0;
            for (int r = 0; r < font->cell_height; ++r) ink += font->glyph(c)[r] != 0;
            EXPECT_GT(ink, 0) << "character " << c;
            // Nothing outside the cell's width.
            for (int r = 0; r < font->cell_height; ++r)
                EXPECT_EQ(font->glyph(c)[r] >> font->cell_width, 0);
        }
}

}  // namespace
}  // namespace lumo482
