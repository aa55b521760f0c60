// Worked values of the point operations, sharpening, level stretch and convolution, checked in
// both implementation forms.
#include "video/picture_adjustments.h"

#include <gtest/gtest.h>

#include "adjust_test_picture.h"

namespace lumo482 {
namespace {

using test::Bgr;
using test::ScopedAdjustForm;
using test::TestPicture;

class AdjustmentsInBothForms : public ::testing::TestWithParam<AdjustForm> {
  protected:
    ScopedAdjustForm form_{GetParam()};
};

// A picture whose every channel walks through all 256 byte values (wide enough for the vector
// kernels), so output byte v tells what the operation does to input v.
TestPicture all_byte_values() {
    TestPicture pic(256, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 256; ++x) {
            const auto v = static_cast<uint8_t>(x);
            pic.set(x, y, {v, static_cast<uint8_t>(255 - v), v});
        }
    return pic;
}

// out[v]: what input byte v became (read from the blue channel, checked against the others).
std::vector<int> byte_map(const TestPicture& pic) {
    std::vector<int> out(256);
    for (int32_t x = 0; x < 256; ++x) {
        out[x] = pic.at(x, 0).b;
        EXPECT_EQ(pic.at(x, 0).r, out[x]);
        EXPECT_EQ(pic.at(255 - x, 1).g, out[x]);
    }
    return out;
}

TEST_P(AdjustmentsInBothForms, BrightnessAndContrastFollowTheirTable) {
    struct Case {
        int32_t brightness, contrast;
        std::vector<std::pair<int, int>> in_out;
    };
    const Case cases[] = {
        // The index file defaults: k = 280, input shifted down by 5.
        {45, 60, {{0, 0}, {3, 0}, {5, 0}, {6, 1}, {100, 104}, {128, 135}, {255, 255}}},
        // Contrast alone scales about black.
        {50, 100, {{0, 0}, {128, 191}, {170, 254}, {171, 255}, {255, 255}}},
        {50, 0, {{0, 0}, {128, 63}, {255, 127}}},
        // Out-of-range values count as the nearest end.
        {150, 150, {{0, 74}, {10, 89}, {255, 255}}},
        {-20, 50, {{0, 0}, {50, 0}, {51, 1}, {255, 205}}},
    };
    for (const Case& c : cases) {
        TestPicture pic = all_byte_values();
        adjust_brightness_contrast(pic.rows(), pic.width(), pic.height(), c.brightness, c.contrast);
        const std::vector<int> out = byte_map(pic);
        for (auto [in, expected] : c.in_out)
            EXPECT_EQ(out[in], expected)
                << "b=" << c.brightness << " c=" << c.contrast << " in=" << in;
    }
    TestPicture neutral = all_byte_values();
    adjust_brightness_contrast(neutral.rows(), neutral.width(), neutral.height(), 50, 50);
    EXPECT_TRUE(neutral.same_pixels(all_byte_values()));
}

TEST_P(AdjustmentsInBothForms, SaturationScalesColourDifferencesFromGreen) {
    struct Case {
        int32_t saturation;
        Bgr in, out;
    };
    const Case cases[] = {
        {65, {100, 120, 200}, {94, 120, 224}},
        {0, {100, 120, 200}, {120, 120, 120}},
        {100, {100, 120, 200}, {80, 120, 255}},
        {250, {100, 120, 200}, {80, 120, 255}},  // held to 100
        {-5, {100, 120, 200}, {120, 120, 120}},  // held to 0
        {50, {100, 120, 200}, {100, 120, 200}},
        {100, {0, 255, 10}, {0, 255, 0}},  // clamped below
        {49, {21, 20, 19}, {20, 20, 20}},  // 49 * 1 / 50 = 0 and 49 * -1 / 50 = 0: toward zero
    };
    for (const Case& c : cases) {
        // 40 pixels so that the vector kernel and its scalar tail both see the pixel.
        TestPicture pic(40, 1);
        pic.fill(c.in);
        adjust_saturation(pic.rows(), pic.width(), pic.height(), c.saturation);
        for (int32_t x = 0; x < pic.width(); ++x) {
            ASSERT_EQ(pic.at(x, 0), c.out) << "saturation " << c.saturation << " x=" << x;
        }
    }
}

TEST_P(AdjustmentsInBothForms, LevelStretchUsesTheFirstTablesOfTheProcess) {
    TestPicture pic = all_byte_values();
    // Blue and red walk 0..255 in row 0; green walks down.
    stretch_levels(pic.rows(), pic.width(), pic.height(), 10, 2, 14);
    auto red = [&](int v) { return pic.at(v, 0).r; };
    auto blue = [&](int v) { return pic.at(v, 0).b; };
    auto green = [&](int v) { return pic.at(255 - v, 1).g; };
    for (int v = 0; v <= 10; ++v) EXPECT_EQ(red(v), 0) << v;
    EXPECT_EQ(red(11), 1);
    EXPECT_EQ(red(128), 123);
    EXPECT_EQ(red(254), 254);
    EXPECT_EQ(red(255), 255);
    EXPECT_EQ(green(1), 0);
    EXPECT_EQ(green(128), 127);
    EXPECT_EQ(blue(13), 0);
    EXPECT_EQ(blue(128), 121);
    EXPECT_EQ(blue(255), 255);

    // Later calls with other starts keep the tables made first.
    TestPicture again = all_byte_values();
    stretch_levels(again.rows(), again.width(), again.height(), 0, 0, 0);
    EXPECT_TRUE(again.same_pixels(pic));
}

// A step edge between grey 100 (columns 0-5) and grey 200: the luma of a grey pixel is its value.
TEST_P(AdjustmentsInBothForms, SharpeningSteepensAnEdgeInsideTheOuterBorder) {
    for (int32_t width : {12, 13, 48, 49}) {
        const int32_t height = 7;
        TestPicture pic(width, height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t v = x < 6 ? 100 : 200;
                pic.set(x, y, {v, v, v});
            }
        const TestPicture before(pic);
        sharpen_picture(pic.rows(), width, height, 80);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                Bgr expected = before.at(x, y);
                const bool inside = y >= 2 && y <= height - 3 && x >= 2 && x <= width - 3;
                // dh = -100 with weight 100 gives (-10000 * 80) >> 13 = -98; +100 gives +97.
                if (inside && (x == 4 || x == 5)) expected = {2, 2, 2};
                if (inside && (x == 6 || x == 7)) expected = {255, 255, 255};
                ASSERT_EQ(pic.at(x, y), expected) << "width " << width << " at " << x << "," << y;
            }
    }
}

TEST_P(AdjustmentsInBothForms, SharpeningLeavesFlatPicturesAndTheBorderAlone) {
    for (int32_t sharpness : {0, 1, 80, 100, 1000}) {
        TestPicture flat(37, 9);
        flat.fill({17, 140, 230});
        const TestPicture flat_before(flat);
        sharpen_picture(flat.rows(), flat.width(), flat.height(), sharpness);
        EXPECT_TRUE(flat.same_pixels(flat_before)) << sharpness;
    }
    for (auto [width, height] : {std::pair{41, 23}, {5, 5}, {6, 9}, {7, 5}, {4, 8}, {9, 4}}) {
        TestPicture pic(width, height);
        pic.fill_random(width * 100 + height);
        const TestPicture before(pic);
        sharpen_picture(pic.rows(), width, height, 100);
        bool interior_changed = false;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const bool border = y < 2 || y > height - 3 || x < 2 || x > width - 3;
                if (border)
                    ASSERT_EQ(pic.at(x, y), before.at(x, y))
                        << width << "x" << height << " " << x << "," << y;
                else
                    interior_changed |= !(pic.at(x, y) == before.at(x, y));
            }
        if (width * height > 100) {
            EXPECT_TRUE(interior_changed) << width << "x" << height;
        }
    }
}

TEST_P(AdjustmentsInBothForms, ConvolutionFeedsFilteredPixelsForward) {
    // Kernel "take the left neighbour": recursive, every pixel of a row becomes the first one.
    const int32_t take_left[9] = {0, 0, 0, 1, 0, 0, 0, 0, 0};
    TestPicture row(6, 1);
    for (int32_t x = 0; x < 6; ++x)
        row.set(x, 0, {uint8_t(10 * x), uint8_t(10 * x + 1), uint8_t(10 * x + 2)});
    convolve_picture(row.rows(), 6, 1, take_left, 3, 1, 0);
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(row.at(x, 0), (Bgr{0, 1, 2})) << x;

    // Kernel "take the pixel above": every row becomes the first row of the list, in list order.
    const int32_t take_above[9] = {0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (bool reversed : {false, true}) {
        TestPicture pic(40, 5);
        pic.fill_random(7);
        if (reversed) pic.reverse_row_list();
        const Bgr first = pic.at(3, 0);
        convolve_picture(pic.rows(), 40, 5, take_above, 3, 0, 0);
        for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(pic.at(3, y), first) << y;
    }

    // Divisor 0 adds the bias to the plain sum; sums round toward zero before the bias.
    const int32_t centre[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    TestPicture grey(8, 8);
    grey.fill({5, 100, 250});
    convolve_picture(grey.rows(), 8, 8, centre, 3, 0, 10);
    EXPECT_EQ(grey.at(4, 4), (Bgr{15, 110, 255}));
    const int32_t minus[9] = {0, 0, 0, 0, -7, 0, 0, 0, 0};
    grey.fill({1, 2, 50});
    convolve_picture(grey.rows(), 8, 8, minus, 3, -2, -5);  // -7v / -2 toward zero, then -5
    EXPECT_EQ(grey.at(4, 4), (Bgr{0, 2, 170}));

    // An even kernel reaches one pixel back and none forward; past the edge the edge repeats.
    const int32_t back2[4] = {0, 0, 1, 0};  // row 0: up-left, up; row 1: left, self
    TestPicture edge(5, 1);
    for (int32_t x = 0; x < 5; ++x) edge.set(x, 0, {uint8_t(x + 1), 0, 0});
    convolve_picture(edge.rows(), 5, 1, back2, 2, 1, 0);
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(edge.at(x, 0).b, 1) << x;
}

TEST_P(AdjustmentsInBothForms, SmoothingPicksItsKernelByStrength) {
    const int32_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const int32_t binomial[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    const int32_t round5[25] = {0, 1, 2, 1, 0, 1, 3, 4, 3, 1, 2, 4, 8,
                                4, 2, 1, 3, 4, 3, 1, 0, 1, 2, 1, 0};
    TestPicture source(45, 31);
    source.fill_random(3);
    auto convolved = [&](const int32_t* kernel, int32_t size, int32_t divisor) {
        TestPicture out(source);
        convolve_picture(out.rows(), out.width(), out.height(), kernel, size, divisor, 0);
        return out;
    };
    const TestPicture by_box = convolved(box, 3, 9);
    const TestPicture by_binomial = convolved(binomial, 3, 16);
    const TestPicture by_round5 = convolved(round5, 5, 52);
    ASSERT_FALSE(by_box.same_pixels(by_binomial));
    ASSERT_FALSE(by_binomial.same_pixels(by_round5));

    const std::pair<int32_t, const TestPicture*> cases[] = {
        {1, &by_box},       {34, &by_box},    {35, &by_binomial},
        {69, &by_binomial}, {70, &by_round5}, {100, &by_round5},
        {5000, &by_round5}, {0, &source},     {-3, &source}};
    for (auto [smooth, expected] : cases) {
        TestPicture pic(source);
        smooth_picture(pic.rows(), pic.width(), pic.height(), smooth);
        EXPECT_TRUE(pic.same_pixels(*expected)) << "smooth " << smooth;
    }
}

TEST_P(AdjustmentsInBothForms, NonsenseSizesLeaveEverythingAlone) {
    TestPicture pic(8, 8);
    pic.fill_random(1);
    const TestPicture before(pic);
    const int32_t kernel[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (auto [w, h] : {std::pair{0, 8}, {8, 0}, {-1, 8}, {8, -5}}) {
        smooth_picture(pic.rows(), w, h, 50);
        convolve_picture(pic.rows(), w, h, kernel, 3, 9, 0);
        sharpen_picture(pic.rows(), w, h, 80);
        adjust_saturation(pic.rows(), w, h, 90);
        adjust_brightness_contrast(pic.rows(), w, h, 70, 70);
        stretch_levels(pic.rows(), w, h, 10, 2, 14);
    }
    convolve_picture(pic.rows(), 8, 8, nullptr, 3, 9, 0);
    convolve_picture(pic.rows(), 8, 8, kernel, 0, 9, 0);
    adjust_saturation(nullptr, 8, 8, 90);
    EXPECT_TRUE(pic.same_pixels(before));
}

INSTANTIATE_TEST_SUITE_P(Forms, AdjustmentsInBothForms,
                         ::testing::Values(AdjustForm::reference, AdjustForm::fast),
                         [](const auto& info) {
                             return info.param == AdjustForm::reference ? "Reference" : "Fast";
                         });

}  // namespace
}  // namespace lumo482
