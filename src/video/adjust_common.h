// Small helpers shared by the adjustment sources.
#pragma once

#include <cstddef>
#include <cstdint>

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

// True when the fast form is chosen and the processor runs the AVX2 kernels.
inline bool use_simd() {
    return adjust_form() == AdjustForm::fast && adjust_kernels::have_avx2();
}

// The calling thread's work buffers, grown (once) to at least the size asked for.
uint8_t* luma_plane(size_t bytes);
int32_t* row_sums(size_t count);

}  // namespace lumo482::adjust_detail
