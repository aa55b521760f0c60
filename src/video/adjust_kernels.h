// The AVX2 row kernels behind the picture adjustments, and the tables they share with the plain
// forms. Each kernel handles whole blocks from the start of its range and returns how far it got;
// the caller finishes the rest of the row with the plain form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video/smoothing_sums.h"

namespace lumo482::adjust_kernels {

// True when the processor runs the AVX2 kernels (checked once).
bool have_avx2();

// The kernels of one SIMD level, as one table (each is described with its AVX2 form below). Each
// does whole blocks from the start of its range and returns how far it got; the plain per-pixel
// form at the call site finishes the row and is the model every kernel equals byte for byte. The
// portable table does no blocks, so the plain form does every pixel, and it has no planar
// kernels (split_row and sharpen_colour_planes are null): the one-pass adjustments then go row by
// row.
struct AdjustKernels {
    size_t (*brightness_contrast)(uint8_t* bytes, size_t count, int32_t k, int32_t shift);
    size_t (*saturation)(uint8_t* bgr, size_t pixels, int32_t saturation);
    size_t (*levels)(uint8_t* bgr, size_t pixels, int32_t start_b, int32_t start_g,
                     int32_t start_r);
    size_t (*gains)(uint8_t* bgr, size_t pixels, int32_t gain_b, int32_t gain_g, int32_t gain_r);
    size_t (*accumulate)(int32_t* acc, const uint8_t* src, size_t count, int32_t weight);
    size_t (*luma)(const uint8_t* bgr, uint8_t* luma, size_t pixels);
    int32_t (*sharpen_row)(uint8_t* row, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                           int32_t x_begin, int32_t x_end, int32_t sharpness);
    size_t (*colour_row)(uint8_t* bgr, size_t pixels, int32_t saturation, int32_t k, int32_t shift);
    size_t (*split_row)(const uint8_t* bgr, uint8_t* b, uint8_t* g, uint8_t* r, int16_t* luma,
                        size_t pixels);
    int32_t (*sharpen_colour_planes)(uint8_t* row, const uint8_t* b, const uint8_t* g,
                                     const uint8_t* r, const int16_t* up, const int16_t* mid,
                                     const int16_t* down, int32_t x_begin, int32_t x_end,
                                     int32_t sharpness, int32_t saturation, int32_t k,
                                     int32_t shift);
    SmoothingSumsKernel smoothing_sums;
};
extern const AdjustKernels kAdjustPortableKernels;
// The AVX2 forms; where there is no AVX2, kernels that do nothing (never chosen there).
extern const AdjustKernels kAdjustAvx2Kernels;

// Luma weight tables: round-half-up of 0.299 i, 0.587 i and 0.114 i. Their sum stays within 255.
struct LumaTable {
    uint8_t v[256];
};
constexpr LumaTable make_luma_table(int32_t weight_per_mille) {
    LumaTable t{};
    for (int32_t i = 0; i < 256; ++i)
        t.v[i] = static_cast<uint8_t>((weight_per_mille * i + 500) / 1000);
    return t;
}
inline constexpr LumaTable kLumaRed = make_luma_table(299);
inline constexpr LumaTable kLumaGreen = make_luma_table(587);
inline constexpr LumaTable kLumaBlue = make_luma_table(114);

// Input-level table from start s (held to 0..255; the end of the range is fixed at 255): below s
// 0, then i * 256 / (255 - s) for input s + i, at most 255; input 255 stays 255.
void make_level_table(uint8_t* table, int32_t start);

// Brightness/contrast: every byte v becomes clamp(k * (v + shift) / 255), shift = brightness - 50.
// Returns the number of bytes done (a multiple of 32).
size_t brightness_contrast_avx2(uint8_t* bytes, size_t count, int32_t k, int32_t shift);

// Saturation: B and R of each pixel become clamp(G + saturation * (C - G) / 50).
// Returns the number of pixels done (a multiple of 32).
size_t saturation_avx2(uint8_t* bgr, size_t pixels, int32_t saturation);

// Level stretch per channel from input start s (0 to 253): min(255, max(v - s, 0) * 256 / (255 -
// s)), which is the level table of that start. Returns the number of pixels done (multiple of 32).
size_t levels_avx2(uint8_t* bgr, size_t pixels, int32_t start_b, int32_t start_g, int32_t start_r);

// Gains x128 per channel (0 to 32767; larger gains give the same bytes as 32767):
// min(255, v * gain >> 7). Returns the number of pixels done (a multiple of 32).
size_t gains_avx2(uint8_t* bgr, size_t pixels, int32_t gain_b, int32_t gain_g, int32_t gain_r);

// acc[i] += weight * src[i] for the convolution's row sums. Returns the count done (multiple of
// 16).
size_t accumulate_avx2(int32_t* acc, const uint8_t* src, size_t count, int32_t weight);

// Luma of each pixel from the weight tables. Returns the number of pixels done (multiple of 32).
size_t luma_avx2(const uint8_t* bgr, uint8_t* luma, size_t pixels);

// Sharpening of pixels x_begin .. x_end - 1 of one row (2 <= x_begin, x_end <= width - 2), from the
// luma rows two above (up), the row itself (mid) and two below (down). Returns the first pixel not
// done.
int32_t sharpen_row_avx2(uint8_t* row, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                         int32_t x_begin, int32_t x_end, int32_t sharpness);

// For the one-pass adjustments (sharpening, saturation, brightness/contrast). Saturation 0..100
// as saturation_avx2, k and shift as brightness_contrast_avx2 but only as made from brightness and
// contrast 0..100 (the quotient takes one rounded multiply that is exact for those); neutral
// values give the pixel back unchanged. Rows of 32 pixels and more are done whole (a last block
// overlaps the one before); shorter ones are left to the plain form.

// Blue, green and red of each pixel into planes of their own, and the luma of each as a 16-bit
// value. Returns the number of pixels done: all, or 0 below 32.
size_t split_row_avx2(const uint8_t* bgr, uint8_t* b, uint8_t* g, uint8_t* r, int16_t* luma,
                      size_t pixels);

// Pixels x_begin .. x_end - 1 of a row from its planes: sharpening as sharpen_row_avx2 (same bounds
// on x_begin and x_end) from the 16-bit luma rows two above, the row's own and two below, then
// saturation and brightness/contrast, written to `row`. Returns x_end, or x_begin when the range
// is below 32 pixels.
int32_t sharpen_colour_planes_avx2(uint8_t* row, const uint8_t* b, const uint8_t* g,
                                   const uint8_t* r, const int16_t* up, const int16_t* mid,
                                   const int16_t* down, int32_t x_begin, int32_t x_end,
                                   int32_t sharpness, int32_t saturation, int32_t k, int32_t shift);

// Saturation and brightness/contrast of a row in place. Returns the number of pixels done: all, or
// 0 below 32.
size_t colour_row_avx2(uint8_t* bgr, size_t pixels, int32_t saturation, int32_t k, int32_t shift);

}  // namespace lumo482::adjust_kernels
