// The IYUV conversion: known colours, picture orientation and chroma siting, and the AVX2
// kernel giving the portable model's bytes.
#include "platform/avi/iyuv_convert.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/simd.h"

namespace lumo482 {
namespace {

std::vector<uint8_t> solid(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < bgr.size(); i += 3) bgr[i] = b, bgr[i + 1] = g, bgr[i + 2] = r;
    return bgr;
}

struct ColourCase {
    const char* name;
    uint8_t r, g, b;
    uint8_t y, u, v;
};

// The studio-range values every SDTV decoder expects for these colours.
constexpr ColourCase kColours[] = {
    {"black", 0, 0, 0, 16, 128, 128},        {"white", 255, 255, 255, 235, 128, 128},
    {"grey", 128, 128, 128, 126, 128, 128},  {"red", 255, 0, 0, 81, 90, 240},
    {"green", 0, 255, 0, 145, 54, 34},       {"blue", 0, 0, 255, 41, 240, 110},
    {"yellow", 255, 255, 0, 210, 16, 146},   {"cyan", 0, 255, 255, 170, 166, 16},
    {"magenta", 255, 0, 255, 106, 202, 222},
};

TEST(IyuvConvert, KnownColoursInEveryForm) {
    for (const IyuvKernels* form : {&kIyuvPortableKernels, &kIyuvAvx2Kernels}) {
        for (const ColourCase& c : kColours) {
            SCOPED_TRACE(std::string(form == &kIyuvPortableKernels ? "portable " : "avx2 ") + c.name);
            const int w = 32, h = 4;
            const auto bgr = solid(w, h, c.b, c.g, c.r);
            std::vector<uint8_t> out(iyuv_frame_bytes(w, h));
            iyuv_from_bgr_bottom_up(*form, bgr.data(), w, h, out.data());
            EXPECT_EQ(out[0], c.y);
            EXPECT_EQ(out[w * h - 1], c.y);
            EXPECT_EQ(out[w * h], c.u);
            EXPECT_EQ(out[w * h + w * h / 4], c.v);
            EXPECT_EQ(out.back(), c.v);
        }
    }
}

// The picture's top row is the last row in memory; a chroma sample covers two rows and two
// columns of the picture as shown.
TEST(IyuvConvert, TopRowFirstAndChromaOfTwoByTwo) {
    const int w = 4, h = 4;
    auto bgr = solid(w, h, 0, 0, 0);
    // The shown top row (memory row 3) white, and one red pixel at shown (2, 1) = memory row 2.
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) bgr[(3 * w + x) * 3 + c] = 255;
    bgr[(2 * w + 2) * 3 + 2] = 255;
    for (const IyuvKernels* form : {&kIyuvPortableKernels, &kIyuvAvx2Kernels}) {
        SCOPED_TRACE(form == &kIyuvPortableKernels ? "portable" : "avx2");
        std::vector<uint8_t> out(iyuv_frame_bytes(w, h));
        iyuv_from_bgr_bottom_up(*form, bgr.data(), w, h, out.data());
        const std::vector<uint8_t> luma(out.begin(), out.begin() + 16);
        EXPECT_EQ(luma, (std::vector<uint8_t>{235, 235, 235, 235, 16, 16, 81, 16, 16, 16, 16, 16,
                                              16, 16, 16, 16}));
        // U and V of the top-right 2 x 2 (two white, one red, one black): the sums' colour.
        EXPECT_EQ(out[16 + 1], (-4857 * 765 - 9535 * 510 + 14392 * 510 + kIyuvCOffset) >> 17);
        EXPECT_EQ(out[20 + 1], (14392 * 765 - 12052 * 510 - 2340 * 510 + kIyuvCOffset) >> 17);
        EXPECT_EQ(out[16 + 2], 128);  // bottom-left: black
    }
}

TEST(IyuvConvert, Avx2KernelGivesThePortableBytes) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(482);
    // Widths with and without a tail after the sixteen-pixel steps; extremes and noise.
    for (int w : {2, 14, 16, 18, 34, 160, 640, 704, 720}) {
        for (int extremes = 0; extremes < 2; ++extremes) {
            SCOPED_TRACE(testing::Message() << "width " << w << " extremes " << extremes);
            const int h = 6;
            std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
            for (uint8_t& byte : bgr) byte = extremes ? (random() & 1) * 255 : random() & 0xFF;
            std::vector<uint8_t> fast(iyuv_frame_bytes(w, h)), model(fast.size());
            iyuv_from_bgr_bottom_up(kIyuvAvx2Kernels, bgr.data(), w, h, fast.data());
            iyuv_from_bgr_bottom_up(kIyuvPortableKernels, bgr.data(), w, h, model.data());
            EXPECT_EQ(fast, model);
        }
    }
}

TEST(IyuvConvert, FormFollowsTheSimdLevel) {
    const SimdLevel before = simd_level();
    set_simd_level(SimdLevel::none);
    EXPECT_EQ(&iyuv_kernels(), &kIyuvPortableKernels);
    if (set_simd_level(SimdLevel::avx2) == SimdLevel::avx2) {
        EXPECT_EQ(&iyuv_kernels(), &kIyuvAvx2Kernels);
    }
    set_simd_level(before);
}

TEST(IyuvConvert, OddOrEmptySizesCannotBeMade) {
    EXPECT_EQ(iyuv_frame_bytes(640, 480), 460800u);
    EXPECT_EQ(iyuv_frame_bytes(641, 480), 0u);
    EXPECT_EQ(iyuv_frame_bytes(640, 479), 0u);
    EXPECT_EQ(iyuv_frame_bytes(0, 480), 0u);
    EXPECT_EQ(iyuv_frame_bytes(-2, 480), 0u);
}

}  // namespace
}  // namespace lumo482
