// The one-pass sharpening, saturation and brightness/contrast must give exactly the bytes of the
// three plain operations run one after another: on awkward sizes, with the row list upside down,
// with values out of range, and for every colour and setting where the space is small.
#include <gtest/gtest.h>

#include <string>

#include "adjust_test_picture.h"
#include "video/adjust_kernels.h"
#include "video/picture_adjustments.h"

namespace lumo482 {
namespace {

using test::Bgr;
using test::every_byte_picture;
using test::ScopedAdjustForm;
using test::TestPicture;

struct Settings {
    int32_t sharpness, saturation, brightness, contrast;
};

std::string describe(const Settings& s) {
    return "sharpness " + std::to_string(s.sharpness) + " saturation " +
           std::to_string(s.saturation) + " brightness " + std::to_string(s.brightness) +
           " contrast " + std::to_string(s.contrast);
}

// The one pass in the fast form against the separate plain operations on a copy of pic; an empty
// string when they agree, else the first pixel that differs.
std::string compare_with_separate(const TestPicture& pic, const Settings& s) {
    TestPicture separate(pic), one_pass(pic);
    {
        ScopedAdjustForm form(AdjustForm::reference);
        if (s.sharpness > 0)
            sharpen_picture(separate.rows(), separate.width(), separate.height(), s.sharpness);
        adjust_saturation(separate.rows(), separate.width(), separate.height(), s.saturation);
        adjust_brightness_contrast(separate.rows(), separate.width(), separate.height(),
                                   s.brightness, s.contrast);
    }
    {
        ScopedAdjustForm form(AdjustForm::fast);
        adjust_sharpen_saturation_brightness(one_pass.rows(), one_pass.width(), one_pass.height(),
                                             s.sharpness, s.saturation, s.brightness, s.contrast);
    }
    for (int32_t y = 0; y < pic.height(); ++y)
        for (int32_t x = 0; x < pic.width(); ++x)
            if (!(separate.at(x, y) == one_pass.at(x, y)))
                return "first difference at " + std::to_string(x) + "," + std::to_string(y);
    return "";
}

// Smooth shading with hard edges and noise, as from a camera: moderate sharpening deltas, unlike
// random bytes, whose deltas mostly clamp.
void fill_camera_like(TestPicture& pic, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < pic.height(); ++y)
        for (int32_t x = 0; x < pic.width(); ++x) {
            const int32_t base = 30 + (x * 7 + y * 3) % 150 + ((x / 9 + y / 7) % 2) * 60;
            const auto channel = [&](int32_t offset) {
                const int32_t v = base + offset + static_cast<int32_t>(rng() % 11) - 5;
                return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            };
            pic.set(x, y, {channel(-20), channel(0), channel(25)});
        }
}

TEST(OnePassAdjustments, MatchesTheSeparateOperations) {
    struct Case {
        int32_t width, height;
        bool reversed_rows;
        Settings settings;
    };
    const Case cases[] = {
        // The default settings of a fresh index file, around the 32-pixel blocks and odd widths.
        {640, 48, false, {80, 65, 45, 60}},
        {641, 17, false, {80, 65, 45, 60}},
        {33, 9, false, {80, 65, 45, 60}},
        {35, 6, false, {80, 65, 45, 60}},
        {36, 6, false, {80, 65, 45, 60}},
        {37, 7, false, {80, 65, 45, 60}},
        {67, 11, false, {80, 65, 45, 60}},
        {97, 9, false, {80, 65, 45, 60}},
        {720, 12, false, {80, 65, 45, 60}},
        // Too small to sharpen in one direction or both: only the colour steps.
        {1, 1, false, {80, 65, 45, 60}},
        {4, 9, false, {80, 65, 45, 60}},
        {40, 4, false, {80, 65, 45, 60}},
        {5, 5, false, {80, 65, 45, 60}},
        {6, 5, false, {100, 0, 0, 100}},
        {36, 5, false, {80, 65, 45, 60}},
        {64, 5, false, {100, 65, 45, 60}},
        // The row list bottom-up, as for a rotated picture.
        {640, 24, true, {80, 65, 45, 60}},
        {99, 13, true, {37, 100, 90, 10}},
        {7, 6, true, {100, 0, 45, 60}},
        {100, 5, true, {80, 65, 45, 60}},
        // Each step neutral in turn, and all of them.
        {130, 9, false, {0, 65, 45, 60}},
        {130, 9, false, {80, 50, 45, 60}},
        {130, 9, false, {80, 65, 50, 50}},
        {130, 9, false, {80, 50, 50, 50}},
        {130, 9, false, {0, 50, 50, 50}},
        {130, 9, false, {1, 50, 50, 51}},
        {130, 9, false, {0, 50, 49, 50}},
        // Out of range: taken as 0 or 100 where the operation clamps.
        {129, 10, false, {-5, 65, 45, 60}},
        {129, 10, false, {150, 65, 45, 60}},
        {129, 10, false, {80, -20, 45, 60}},
        {129, 10, false, {80, 250, 45, 60}},
        {129, 10, false, {80, 65, -1, 101}},
        {129, 10, false, {80, 65, 1000, -1000}},
        {129, 10, false, {80, 65, 50, 150}},
        // The extremes together: the largest deltas, saturation and gain, brightest and darkest.
        {160, 12, false, {100, 100, 100, 100}},
        {160, 12, false, {100, 0, 0, 0}},
        {160, 12, false, {100, 100, 0, 100}},
        {160, 12, false, {1, 1, 100, 0}},
    };
    for (const Case& c : cases) {
        for (int kind = 0; kind < 2; ++kind) {
            TestPicture pic(c.width, c.height);
            const uint32_t seed = static_cast<uint32_t>(c.width * 7919 + c.height * 31 + kind);
            if (kind == 0)
                pic.fill_random(seed);
            else
                fill_camera_like(pic, seed);
            if (c.reversed_rows) pic.reverse_row_list();
            ASSERT_EQ(compare_with_separate(pic, c.settings), "")
                << c.width << "x" << c.height << (c.reversed_rows ? " bottom-up " : " ")
                << (kind == 0 ? "random " : "camera-like ") << describe(c.settings);
        }
    }
}

TEST(OnePassAdjustments, MatchesForEveryColourPairAndColourSetting) {
    // All 65536 (blue, green) pairs, red walking the other way; no sharpening, so every pixel goes
    // through the colour steps alone and every saturated value meets the tone curve.
    TestPicture pic(256, 256);
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x) pic.set(x, y, {uint8_t(x), uint8_t(y), uint8_t(255 - x)});
    for (int32_t saturation : {-1, 0, 1, 25, 49, 50, 51, 65, 99, 100, 101})
        for (auto [brightness, contrast] :
             {std::pair{50, 50}, {45, 60}, {0, 0}, {100, 100}, {0, 100}, {100, 0}, {73, 38}}) {
            const Settings s{0, saturation, brightness, contrast};
            ASSERT_EQ(compare_with_separate(pic, s), "") << describe(s);
        }
}

TEST(OnePassAdjustments, MatchesForEveryBrightnessAndContrast) {
    // Every byte value in every channel, with a tail past the last 32-pixel block. Saturation 51
    // keeps the colour kernel on (saturation alone or brightness alone take the single step), and
    // sharpening takes the planar kernel; green, which saturation leaves, meets the tone curve
    // with every value.
    const TestPicture pic = every_byte_picture(91, 8);
    for (int32_t brightness = -1; brightness <= 101; ++brightness)
        for (int32_t contrast = -1; contrast <= 101; ++contrast)
            for (const Settings& s :
                 {Settings{0, 51, brightness, contrast}, Settings{30, 50, brightness, contrast}})
                ASSERT_EQ(compare_with_separate(pic, s), "") << describe(s);
}

TEST(OnePassAdjustments, SplitRowGivesThePlanesAndTheLumaOfTheTables) {
    if (!adjust_kernels::have_avx2()) GTEST_SKIP() << "no AVX2 kernels on this processor";
    // Each channel takes every byte value; 261 pixels end in a block that overlaps the one before.
    constexpr size_t kPixels = 261;
    std::vector<uint8_t> bgr(kPixels * 3);
    for (size_t i = 0; i < kPixels; ++i) {
        bgr[3 * i] = uint8_t(i);
        bgr[3 * i + 1] = uint8_t(i * 7 + 85);
        bgr[3 * i + 2] = uint8_t(255 - i);
    }
    std::vector<uint8_t> b(kPixels), g(kPixels), r(kPixels);
    std::vector<int16_t> luma(kPixels);
    ASSERT_EQ(adjust_kernels::split_row_avx2(bgr.data(), b.data(), g.data(), r.data(), luma.data(),
                                             kPixels),
              kPixels);
    for (size_t i = 0; i < kPixels; ++i) {
        ASSERT_EQ(b[i], bgr[3 * i]) << i;
        ASSERT_EQ(g[i], bgr[3 * i + 1]) << i;
        ASSERT_EQ(r[i], bgr[3 * i + 2]) << i;
        const int32_t expected = adjust_kernels::kLumaBlue.v[bgr[3 * i]] +
                                 adjust_kernels::kLumaGreen.v[bgr[3 * i + 1]] +
                                 adjust_kernels::kLumaRed.v[bgr[3 * i + 2]];
        ASSERT_EQ(luma[i], expected) << i;
    }
}

TEST(OnePassAdjustments, NonsenseSizesLeaveThePictureAlone) {
    TestPicture pic(8, 8);
    pic.fill({10, 200, 30});
    const TestPicture before(pic);
    for (AdjustForm form : {AdjustForm::fast, AdjustForm::reference}) {
        ScopedAdjustForm scoped(form);
        adjust_sharpen_saturation_brightness(nullptr, 8, 8, 80, 65, 45, 60);
        adjust_sharpen_saturation_brightness(pic.rows(), 0, 8, 80, 65, 45, 60);
        adjust_sharpen_saturation_brightness(pic.rows(), 8, 0, 80, 65, 45, 60);
        adjust_sharpen_saturation_brightness(pic.rows(), -3, 8, 80, 65, 45, 60);
        adjust_sharpen_saturation_brightness(pic.rows(), 8, -3, 80, 65, 45, 60);
    }
    EXPECT_TRUE(pic.same_pixels(before));
}

TEST(OnePassAdjustments, DefaultSettingsOnOnePixel) {
    // Saturation 65 turns (100, 120, 200) into (94, 120, 224); brightness 45 with contrast 60
    // (k = 280) then gives (97, 126, 240).
    TestPicture pic(1, 1);
    pic.set(0, 0, {100, 120, 200});
    adjust_sharpen_saturation_brightness(pic.rows(), 1, 1, 80, 65, 45, 60);
    EXPECT_EQ(pic.at(0, 0), (Bgr{97, 126, 240}));
}

}  // namespace
}  // namespace lumo482
