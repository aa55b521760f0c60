/*
 * Computes, value by value, the weighted sums of the smoothing taps that are known before a row's
 * chain reaches them; smoothing_sums_none is a kernel that takes no vector steps, leaving every
 * value to the model.
 */
#include "video/smoothing_sums.h"

namespace lumo482 {

void smoothing_sums_model(SmoothingKernel kernel, SmoothingRows rows, uint16_t* sums,
                          const uint8_t* const* tap_rows, size_t begin, size_t end) {
    const SmoothingKernelInfo& k = smoothing_kernel_info(kernel);
    const int32_t half = k.size / 2, above = half - 1;
    const auto chosen = [&](int32_t t) {
        switch (rows) {
            case SmoothingRows::all:
                return true;
            case SmoothingRows::all_but_above:
                return t != above;
            case SmoothingRows::above_only:
                return t == above;
        }
        return false;
    };
    for (size_t i = begin; i < end; ++i) {
        // above_only adds onto sums made earlier; the other choices start from zero.
        uint32_t sum = rows == SmoothingRows::above_only ? sums[i] : 0;
        for (int32_t t = 0; t < k.size; ++t) {
            if (!chosen(t)) continue;
            // The middle row starts at its centre: for box3 with all rows that is 3 + 2 + 3 = 8
            // taps.
            for (int32_t s = t == half ? half : 0; s < k.size; ++s)
                sum += uint32_t(k.weights[t * k.size + s]) *
                       tap_rows[t][ptrdiff_t(i) + 3 * ptrdiff_t(s - half)];
        }
        sums[i] = uint16_t(sum);
    }
}

size_t smoothing_sums_none(SmoothingKernel, SmoothingRows, uint16_t*, const uint8_t* const*,
                           size_t) {
    return 0;
}

}  // namespace lumo482
