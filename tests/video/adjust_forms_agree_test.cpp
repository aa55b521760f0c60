// The fast form (tables, AVX2 kernels, the vectorised convolution) must give exactly the bytes of
// the plain form: exhaustively where the input space is small, on random pictures of awkward
// sizes otherwise.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "adjust_test_picture.h"
#include "platform/simd.h"
#include "video/adjust_common.h"
#include "video/adjust_kernels.h"
#include "video/picture_adjustments.h"
#include "video/smoothing_sums.h"

namespace lumo482 {
namespace {

using test::every_byte_picture;
using test::ScopedAdjustForm;
using test::TestPicture;

using Operation = std::function<void(uint8_t* const*, int32_t, int32_t)>;

// Applies op in the reference form and in the fast form with each kernel table the processor
// runs (the portable one and the AVX2 one) to copies of pic; returns an empty string when they
// all agree, else where not.
std::string compare_forms(const TestPicture& pic, const Operation& op) {
    // The reference result is made once per call, and every kernel table's fast result is compared
    // against this one copy.
    TestPicture plain(pic);
    {
        // Scoped so that the previous form is back before the fast runs switch to their own.
        ScopedAdjustForm form(AdjustForm::reference);
        op(plain.rows(), plain.width(), plain.height());
    }
    // The SIMD level is process-wide and the loop changes it, so it is saved here and put back
    // after the loop; later tests then see the level they started with.
    const SimdLevel before = simd_level();
    std::string result;
    for (SimdLevel level : {SimdLevel::none, SimdLevel::avx2}) {
        // A level above what the processor offers is skipped rather than run, so without AVX2 only
        // the portable table is compared.
        if (level > simd_level_offered()) continue;
        // Each level gets a fresh copy of the input, because op changes the picture in place.
        TestPicture fast(pic);
        {
            ScopedAdjustForm form(AdjustForm::fast);
            set_simd_level(level);
            op(fast.rows(), fast.width(), fast.height());
        }
        // The result.empty() conditions end the scan at the first difference, and they keep a
        // later level from overwriting an earlier level's report.
        for (int32_t y = 0; y < pic.height() && result.empty(); ++y)
            for (int32_t x = 0; x < pic.width() && result.empty(); ++x)
                if (!(plain.at(x, y) == fast.at(x, y)))
                    result = std::string("kernels ") + simd_level_name(level) +
                             ": first difference at " + std::to_string(x) + "," + std::to_string(y);
    }
    set_simd_level(before);
    return result;
}

// The kernels in use follow the form and the process's SIMD level.
TEST(AdjustFormsAgree, KernelTableFollowsFormAndLevel) {
    // Saved and restored for the same reason as in compare_forms.
    const SimdLevel before = simd_level();
    struct Case {
        AdjustForm form;
        SimdLevel level;
        // Whether the case expects the AVX2 table, provided the level actually set allows it.
        bool vector;
    } cases[] = {{AdjustForm::fast, SimdLevel::avx2, true},
                 {AdjustForm::fast, SimdLevel::avx512, true},
                 {AdjustForm::fast, SimdLevel::none, false},
                 {AdjustForm::reference, SimdLevel::avx2, false}};
    for (const Case& c : cases) {
        ScopedAdjustForm form(c.form);
        // The level that set_simd_level returns is what decides the expectation, so a request the
        // processor cannot meet expects the portable table instead.
        const SimdLevel got = set_simd_level(c.level);
        // For example, fast form at avx512 expects the AVX2 table if the returned level is at
        // least avx2, and the portable one if it is none; the reference form never expects the
        // AVX2 table.
        const bool vector = c.vector && got >= SimdLevel::avx2;
        // Compares addresses, so the test checks which table object is in use, not only that its
        // entries match.
        EXPECT_EQ(&adjust_detail::kernels(), vector ? &adjust_kernels::kAdjustAvx2Kernels
                                                    : &adjust_kernels::kAdjustPortableKernels)
            << simd_level_name(c.level);
    }
    set_simd_level(before);
}

TEST(AdjustFormsAgree, BrightnessContrastForEverySetting) {
    // Every byte value in every channel, over a width that ends in a scalar tail.
    const TestPicture pic = every_byte_picture(91, 3);
    // Each setting covers 0..100 plus one value past each end, which is 103 × 103 = 10609 pairs;
    // ASSERT stops at the first pair that differs.
    for (int32_t brightness = -1; brightness <= 101; ++brightness)
        for (int32_t contrast = -1; contrast <= 101; ++contrast) {
            const std::string where =
                compare_forms(pic, [&](uint8_t* const* r, int32_t w, int32_t h) {
                    adjust_brightness_contrast(r, w, h, brightness, contrast);
                });
            ASSERT_EQ(where, "") << "brightness " << brightness << " contrast " << contrast;
        }
}

TEST(AdjustFormsAgree, SaturationForEveryColourPairAndSetting) {
    // All 65536 (blue, green) pairs, red walking the other way.
    TestPicture pic(256, 256);
    // Blue follows x, green follows y, and red is 255 - x; for example, pixel (0, 0) is (0, 0,
    // 255).
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x) pic.set(x, y, {uint8_t(x), uint8_t(y), uint8_t(255 - x)});
    // Same range as brightness and contrast: 0..100 and one value past each end.
    for (int32_t saturation = -1; saturation <= 101; ++saturation) {
        const std::string where = compare_forms(pic, [&](uint8_t* const* r, int32_t w, int32_t h) {
            adjust_saturation(r, w, h, saturation);
        });
        ASSERT_EQ(where, "") << "saturation " << saturation;
    }
}

// 256 pixels (a whole number of vector blocks) in which each channel takes every byte value.
std::vector<uint8_t> every_value_in_every_channel() {
    // The offsets 85 and 170 give each channel every byte value at a different phase, so the three
    // values of one pixel always differ; for example, i = 200 gives 200, 29 and 114.
    std::vector<uint8_t> bgr(256 * 3);
    for (int i = 0; i < 256; ++i) {
        bgr[3 * i] = uint8_t(i);
        bgr[3 * i + 1] = uint8_t(i + 85);
        bgr[3 * i + 2] = uint8_t(i + 170);
    }
    return bgr;
}

TEST(AdjustFormsAgree, LevelKernelMatchesTheTableOfEveryStart) {
    if (!adjust_kernels::have_avx2()) GTEST_SKIP() << "no AVX2 kernels on this processor";
    // The other channels' starts wrap modulo 254, so they stay in 0..253 like s; for example, s =
    // 200 gives 200, 31 and 116.
    for (int32_t s = 0; s <= 253; ++s) {
        const int32_t start[3] = {s, (s + 85) % 254, (s + 170) % 254};
        uint8_t table[3][256];
        // The scalar table built for each channel's start is the expected map for that channel.
        for (int c = 0; c < 3; ++c) adjust_kernels::make_level_table(table[c], start[c]);
        const std::vector<uint8_t> input = every_value_in_every_channel();
        std::vector<uint8_t> out = input;
        // levels_avx2 returns how many pixels it handled; 256 pixels is a whole number of vector
        // blocks, so it must handle all of them.
        ASSERT_EQ(adjust_kernels::levels_avx2(out.data(), 256, start[0], start[1], start[2]), 256u);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], table[i % 3][input[i]])
                << "start " << start[i % 3] << " in " << int(input[i]);
    }
}

TEST(AdjustFormsAgree, GainKernelMatchesTheTableOfEveryGain) {
    if (!adjust_kernels::have_avx2()) GTEST_SKIP() << "no AVX2 kernels on this processor";
    std::vector<int32_t> gains;
    // After every gain from 0 to 1100 come values at and beside 16384, at and below 32640 (255
    // times 128), and 32767, the top of a signed 16-bit value.
    for (int32_t g = 0; g <= 1100; ++g) gains.push_back(g);
    for (int32_t g : {16383, 16384, 32639, 32640, 32767}) gains.push_back(g);
    for (size_t k = 0; k < gains.size(); ++k) {
        // The other channels take the gains 7 and 500 places later in the list, wrapping at its
        // end, so the three gains of one pixel usually differ.
        const int32_t gain[3] = {gains[k], gains[(k + 7) % gains.size()],
                                 gains[(k + 500) % gains.size()]};
        const std::vector<uint8_t> input = every_value_in_every_channel();
        std::vector<uint8_t> out = input;
        ASSERT_EQ(adjust_kernels::gains_avx2(out.data(), 256, gain[0], gain[1], gain[2]), 256u);
        for (size_t i = 0; i < out.size(); ++i) {
            // The expected byte is input × gain shifted right by 7, capped at 255; for example,
            // 200 × 100 = 20000 gives 156, and a gain of 128 returns the input unchanged.
            const int64_t expected = std::min<int64_t>(255, (int64_t{input[i]} * gain[i % 3]) >> 7);
            ASSERT_EQ(out[i], expected) << "gain " << gain[i % 3] << " in " << int(input[i]);
        }
    }
}

// Sizes around the vector block widths (16 and 32 pixels), odd ones, and the camera's.
const std::pair<int32_t, int32_t> kSizes[] = {
    {1, 1},   {2, 3},  {4, 4},   {5, 5},  {6, 5},     {7, 6},    {19, 7},  {20, 9},
    {21, 5},  {31, 9}, {32, 7},  {33, 8}, {35, 6},    {36, 6},   {47, 6},  {51, 10},
    {63, 11}, {64, 5}, {95, 13}, {97, 9}, {160, 120}, {641, 17}, {720, 12}};

TEST(AdjustFormsAgree, SharpeningOnRandomPictures) {
    for (auto [width, height] : kSizes) {
        for (int32_t sharpness : {1, 37, 80, 100}) {
            TestPicture pic(width, height);
            // The fill argument changes with the size and the sharpness, so the cases in this loop
            // pass different values to fill_random.
            pic.fill_random(width * 7919 + height * 31 + sharpness);
            ASSERT_EQ(compare_forms(pic, [&](uint8_t* const* r, int32_t w,
                                             int32_t h) { sharpen_picture(r, w, h, sharpness); }),
                      "")
                << width << "x" << height << " sharpness " << sharpness;
        }
    }
}

TEST(AdjustFormsAgree, SharpeningOnHardEdges) {
    // Only 0 and 255: the largest deltas in both directions, clamped on both sides.
    for (auto [width, height] : {std::pair{64, 16}, {97, 9}, {35, 35}}) {
        TestPicture pic(width, height);
        // A random fill is reduced to two levels below, so the edges fall at scattered places.
        pic.fill_random(width + height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                // The top bit of each channel decides: 128..255 becomes 255 and 0..127 becomes 0.
                const auto c = pic.at(x, y);
                pic.set(x, y,
                        {uint8_t(c.b & 0x80 ? 255 : 0), uint8_t(c.g & 0x80 ? 255 : 0),
                         uint8_t(c.r & 0x80 ? 255 : 0)});
            }
        ASSERT_EQ(compare_forms(pic, [](uint8_t* const* r, int32_t w,
                                        int32_t h) { sharpen_picture(r, w, h, 100); }),
                  "")
            << width << "x" << height;
    }
}

TEST(AdjustFormsAgree, SmoothingAndConvolutionOnRandomPictures) {
    struct KernelCase {
        std::vector<int32_t> weights;
        int32_t size, divisor, bias;
    };
    // Each size is the side of a square kernel with size × size weights; the list includes even
    // sizes (2 and 4), a divisor of 0, a negative bias, and a 7 × 7 box of ones.
    const KernelCase kernels[] = {
        {{1}, 1, 1, 0},
        {{1, 2, 3, 4}, 2, 10, 0},
        {{-1, -1, -1, -1, 9, -1, -1, -1, -1}, 3, 0, 0},
        {{1, -2, 1, 3, 5, 3, 1, -2, 1}, 3, 7, -20},
        {{2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0}, 4, 3, 5},
        {std::vector<int32_t>(49, 1), 7, 49, 0},
    };
    for (auto [width, height] : kSizes) {
        TestPicture pic(width, height);
        pic.fill_random(width * 13 + height);
        // The smoothing values come in adjacent pairs, 34/35 and 69/70, so both sides of each pair
        // are compared.
        for (int32_t smooth : {1, 34, 35, 69, 70, 100}) {
            ASSERT_EQ(compare_forms(pic, [&](uint8_t* const* r, int32_t w,
                                             int32_t h) { smooth_picture(r, w, h, smooth); }),
                      "")
                << width << "x" << height << " smooth " << smooth;
        }
        for (const KernelCase& k : kernels) {
            ASSERT_EQ(compare_forms(pic,
                                    [&](uint8_t* const* r, int32_t w, int32_t h) {
                                        convolve_picture(r, w, h, k.weights.data(), k.size,
                                                         k.divisor, k.bias);
                                    }),
                      "")
                << width << "x" << height << " kernel size " << k.size;
        }
    }
}

TEST(AdjustFormsAgree, LevelStretchAndWhiteBalanceOnRandomPictures) {
    for (auto [width, height] : kSizes) {
        TestPicture pic(width, height);
        pic.fill_random(width * 5 + height * 3);
        ASSERT_EQ(compare_forms(pic, [](uint8_t* const* r, int32_t w,
                                        int32_t h) { stretch_levels(r, w, h, 10, 2, 14); }),
                  "")
            << width << "x" << height;
        // The fade is shared: each form starts from a reset and runs the same frames.
        for (int32_t strength : {30, 50, 100}) {
            // Forty frames at each strength leave the fade state time to change, so any difference
            // in how the forms carry that state reaches the pixels.
            ASSERT_EQ(compare_forms(pic,
                                    [&](uint8_t* const* r, int32_t w, int32_t h) {
                                        auto_white_balance(r, w, h, 0);
                                        for (int frame = 0; frame < 40; ++frame)
                                            auto_white_balance(r, w, h, strength);
                                    }),
                      "")
                << width << "x" << height << " strength " << strength;
        }
    }
    // Another strength-0 call, this time with no picture, leaves the shared fade reset for the
    // tests that follow.
    auto_white_balance(nullptr, 0, 0, 0);
}

TEST(AdjustFormsAgree, TheWholeChainOnRandomPictures) {
    for (auto [width, height] : kSizes) {
        TestPicture pic(width, height);
        pic.fill_random(width * 3 + height * 5);
        // Only the bytes after all three passes are compared, one chain per picture size, in the
        // order sharpen, saturation, then brightness and contrast.
        ASSERT_EQ(compare_forms(pic,
                                [](uint8_t* const* r, int32_t w, int32_t h) {
                                    sharpen_picture(r, w, h, 80);
                                    adjust_saturation(r, w, h, 65);
                                    adjust_brightness_contrast(r, w, h, 45, 60);
                                }),
                  "")
            << width << "x" << height;
    }
}

// The vector sums of the smoothing taps equal the model for every kernel and choice of rows,
// over row lengths that end in every tail.
TEST(AdjustFormsAgree, SmoothingSumsKernelEqualsItsModel) {
    if (!adjust_kernels::have_avx2()) GTEST_SKIP() << "the processor has no AVX2";
    std::vector<uint8_t> rows[5];
    // A fixed linear congruential sequence, keeping the top 8 bits of each step, fills the five
    // 600-byte rows the same way on every run.
    uint32_t seed = 12345;
    for (auto& row : rows) {
        row.resize(3 * 200);
        for (auto& v : row) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    }
    for (SmoothingKernel kernel :
         {SmoothingKernel::box3, SmoothingKernel::binomial3, SmoothingKernel::round5}) {
        // A kernel needs 2 × half + 1 rows of taps, and the five rows cover the largest of them.
        const int32_t half = smoothing_kernel_info(kernel).size / 2;
        const uint8_t* taps[5];
        // Each tap starts 3 × half bytes into its row, which leaves half a kernel's pixels of room
        // before the first one summed.
        for (int32_t t = 0; t < 2 * half + 1; ++t) taps[t] = rows[t].data() + 3 * half;
        for (SmoothingRows which :
             {SmoothingRows::all, SmoothingRows::all_but_above, SmoothingRows::above_only})
            for (size_t count : {size_t(0), size_t(15), size_t(16), size_t(47), size_t(3 * 190)}) {
                // The extra element holds 7 in both buffers, so the whole-vector comparison also
                // catches a write past count.
                std::vector<uint16_t> want(count + 1, 7), got(count + 1, 7);
                // Both buffers start from the same nonzero values before the sums are computed
                // into them.
                for (size_t i = 0; i < count; ++i) want[i] = got[i] = uint16_t(i * 31);
                smoothing_sums_model(kernel, which, want.data(), taps, 0, count);
                // The AVX2 sums handle only whole blocks of 16; for example, 47 gives 32 and 570
                // gives 560.
                const size_t done = smoothing_sums_avx2(kernel, which, got.data(), taps, count);
                EXPECT_EQ(done, count / 16 * 16);
                // The model finishes the tail from done to count, so got holds the vector part and
                // the scalar part together, as the two are combined.
                smoothing_sums_model(kernel, which, got.data(), taps, done, count);
                EXPECT_EQ(got, want)
                    << "kernel " << int(kernel) << " rows " << int(which) << " count " << count;
            }
    }
}

}  // namespace
}  // namespace lumo482
