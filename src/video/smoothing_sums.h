// The sums of the smoothing taps whose pixels are known before a row's chain reaches them: the
// vector kernel and the plain model it equals value for value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo482 {

// The three smoothing kernels; their weights are non-negative, sum to their divisor and are the
// same in row t and row size - 1 - t.
enum class SmoothingKernel : uint8_t { box3, binomial3, round5 };
inline constexpr int32_t kSmoothingBox3[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr int32_t kSmoothingBinomial3[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
inline constexpr int32_t kSmoothingRound5[25] = {0, 1, 2, 1, 0, 1, 3, 4, 3, 1, 2, 4, 8,
                                                 4, 2, 1, 3, 4, 3, 1, 0, 1, 2, 1, 0};
struct SmoothingKernelInfo {
    int32_t size;
    int32_t divisor;
    const int32_t* weights;  // size x size, row-major
};
inline constexpr SmoothingKernelInfo kSmoothingKernels[3] = {
    {3, 9, kSmoothingBox3}, {3, 16, kSmoothingBinomial3}, {5, 52, kSmoothingRound5}};
constexpr const SmoothingKernelInfo& smoothing_kernel_info(SmoothingKernel kernel) {
    return kSmoothingKernels[static_cast<int>(kernel)];
}

// Which taps: the middle row always from its centre rightwards (its left taps are the chain's),
// the other rows whole. `above` is the row just above the middle one.
enum class SmoothingRows : uint8_t {
    all,            // sums := every known tap
    all_but_above,  // sums := every known tap but those of the row above
    above_only,     // sums += the taps of the row above
};

// For i in [begin, end), the sum over the chosen taps (t, s) of
// weights[t * size + s] * tap_rows[t][i + 3 * (s - size / 2)]. tap_rows[t] point at the first
// value of the row's range (rows not chosen may be null), and the taps reach size / 2 pixels
// either side of it. Every sum is below 65,536.
void smoothing_sums_model(SmoothingKernel kernel, SmoothingRows rows, uint16_t* sums,
                          const uint8_t* const* tap_rows, size_t begin, size_t end);

// The same from 0, in whole vector steps; returns how far it got (the model does the rest). The
// adjustment kernel tables carry them (none: no steps).
using SmoothingSumsKernel = size_t (*)(SmoothingKernel kernel, SmoothingRows rows, uint16_t* sums,
                                       const uint8_t* const* tap_rows, size_t count);
size_t smoothing_sums_avx2(SmoothingKernel kernel, SmoothingRows rows, uint16_t* sums,
                           const uint8_t* const* tap_rows, size_t count);
size_t smoothing_sums_none(SmoothingKernel kernel, SmoothingRows rows, uint16_t* sums,
                           const uint8_t* const* tap_rows, size_t count);

}  // namespace lumo482
