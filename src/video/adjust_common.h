// Small helpers shared by the adjustment sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/simd.h"
#include "video/adjust_kernels.h"
#include "video/picture_adjustments.h"

namespace lumo482::adjust_detail {

inline bool picture_ok(uint8_t* const* rows, int32_t width, int32_t height) {
    return rows != nullptr && width > 0 && height > 0;
}

inline uint8_t clamp_byte(int64_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline int32_t clamp_int(int32_t v, int32_t low, int32_t high) {
    return v < low ? low : (v > high ? high : v);
}

inline size_t row_bytes(int32_t width) {
    return static_cast<size_t>(width) * 3;
}

// The kernels in use: the AVX2 table when the fast form is chosen and the process's SIMD level
// allows it, the portable one otherwise.
inline const adjust_kernels::AdjustKernels& kernels() {
    return adjust_form() == AdjustForm::fast && simd_level() >= SimdLevel::avx2
               ? adjust_kernels::kAdjustAvx2Kernels
               : adjust_kernels::kAdjustPortableKernels;
}

// The calling thread's work buffers, grown (once) to at least the size asked for.
uint8_t* luma_plane(size_t bytes);
int32_t* row_sums(size_t count);
uint16_t* smoothing_sums(size_t count);

// Brightness/contrast of values held to 0..100: every byte v becomes tone[v] = clamp(k * (v +
// shift) / 255).
struct ToneCurve {
    int32_t k;
    int32_t shift;
    uint8_t tone[256];
};
void make_tone_curve(ToneCurve* curve, int32_t brightness, int32_t contrast);

// Saturation's scaled colour differences, saturation * d / 50 at index d + 255 (saturation held to
// 0..100).
void make_saturation_table(int32_t* scaled, int32_t saturation);

// The plain per-pixel forms, for the pixels the vector kernels leave.
void luma_row(const uint8_t* bgr, uint8_t* luma, size_t begin, size_t pixels);
void sharpen_row(uint8_t* row, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                 int32_t x_begin, int32_t x_end, int32_t sharpness);

}  // namespace lumo482::adjust_detail
