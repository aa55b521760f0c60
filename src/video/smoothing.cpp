// Smoothing: the recursive convolution with one of three fixed kernels, made fast by knowing the
// kernel at compile time.
//
// The filter runs in place, top to bottom and left to right, and each pixel reads its neighbours
// above and to the left as already filtered. Everything a row needs except its left neighbours is
// known before the row starts: the sums of those taps are made for the whole row at once (sixteen
// values a step in the vector form; every weight and pixel is small enough for 16-bit sums). What
// is left is a short chain per channel: the sum, plus the left neighbours just written, divided by
// the kernel's weight total. With the kernel fixed, the division is by a constant and the chain
// stays a handful of instructions long. All weights are non-negative and sum to the divisor, so the
// quotient is already a byte: the same bytes as the plain form's division and clamp.
#include <vector>

#include "video/adjust_common.h"
#include "video/picture_adjustments.h"
#include "video/smoothing_sums.h"

namespace lumo482 {

using adjust_detail::picture_ok;

namespace {

// One pixel at the picture's border: neighbours clamped to the picture.
template <int32_t Size, int32_t Divisor>
void border_pixel(uint8_t* const* rows, int32_t width, int32_t height, int32_t y, int32_t x,
                  const int32_t* weights) {
    constexpr int32_t half = Size / 2;
    uint32_t sum[3] = {0, 0, 0};
    for (int32_t t = 0; t < Size; ++t) {
        const uint8_t* row = rows[adjust_detail::clamp_int(y + t - half, 0, height - 1)];
        for (int32_t s = 0; s < Size; ++s) {
            const uint8_t* p = row + 3 * adjust_detail::clamp_int(x + s - half, 0, width - 1);
            const uint32_t w = uint32_t(weights[t * Size + s]);
            sum[0] += w * p[0];
            sum[1] += w * p[1];
            sum[2] += w * p[2];
        }
    }
    uint8_t* out = rows[y] + 3 * x;
    for (int c = 0; c < 3; ++c) out[c] = uint8_t(sum[c] / Divisor);
}

template <int32_t Size, int32_t Divisor>
void smooth_fixed(uint8_t* const* rows, int32_t width, int32_t height, SmoothingKernel kernel,
                  const SmoothingSumsKernel sums_kernel) {
    constexpr int32_t half = Size / 2;
    const int32_t* weights = smoothing_kernel_info(kernel).weights;
    const int32_t x_first = half, x_last = width - 1 - half;
    const int32_t* left = weights + half * Size;  // left[s] weighs the pixel half - s to the left
    uint16_t* sums = adjust_detail::smoothing_sums(3 * size_t(width > 0 ? width : 1));

    for (int32_t y = 0; y < height; ++y) {
        if (y < half || y >= height - half || x_first > x_last) {
            for (int32_t x = 0; x < width; ++x)
                border_pixel<Size, Divisor>(rows, width, height, y, x, weights);
            continue;
        }
        const size_t begin = 3 * size_t(x_first);
        const size_t count = 3 * size_t(x_last - x_first + 1);
        const uint8_t* tap_rows[Size];
        for (int32_t t = 0; t < Size; ++t) tap_rows[t] = rows[y + t - half] + begin;
        // The taps known before the row starts; the chain below adds the left ones of the middle
        // row as it writes them.
        const size_t done = sums_kernel(kernel, sums, tap_rows, count);
        smoothing_sums_model(kernel, sums, tap_rows, done, count);

        for (int32_t x = 0; x < x_first; ++x)
            border_pixel<Size, Divisor>(rows, width, height, y, x, weights);
        uint8_t* p = rows[y] + begin;
        const uint16_t* sum = sums;
        // One chain per channel, its left neighbours kept in registers as they are written (not
        // read back from the row, which would add a store-to-load wait to every step).
        const uint32_t w1 = uint32_t(left[half - 1]), w2 = half == 2 ? uint32_t(left[0]) : 0;
        uint32_t b1 = p[-3], g1 = p[-2], r1 = p[-1];
        uint32_t b2 = 0, g2 = 0, r2 = 0;
        if constexpr (half == 2) b2 = p[-6], g2 = p[-5], r2 = p[-4];
        const auto step = [&](uint32_t known_sum, uint32_t& l1, uint32_t& l2) {
            uint32_t v = known_sum + w1 * l1;
            if constexpr (half == 2) v += w2 * l2;
            const uint32_t q = v / Divisor;
            if constexpr (half == 2) l2 = l1;
            l1 = q;
            return uint8_t(q);
        };
        for (int32_t x = x_first; x <= x_last; ++x, p += 3, sum += 3) {
            p[0] = step(sum[0], b1, b2);
            p[1] = step(sum[1], g1, g2);
            p[2] = step(sum[2], r1, r2);
        }
        for (int32_t x = x_last + 1; x < width; ++x)
            border_pixel<Size, Divisor>(rows, width, height, y, x, weights);
    }
}

}  // namespace

namespace adjust_detail {

uint16_t* smoothing_sums(size_t count) {
    thread_local std::vector<uint16_t> sums;
    if (sums.size() < count) sums.resize(count < 720 * 3 ? 720 * 3 : count);
    return sums.data();
}

}  // namespace adjust_detail

void smooth_picture(uint8_t* const* rows, int32_t width, int32_t height, int32_t smooth) {
    if (smooth <= 0 || !picture_ok(rows, width, height)) return;
    const SmoothingKernel kernel = smooth < 35   ? SmoothingKernel::box3
                                   : smooth < 70 ? SmoothingKernel::binomial3
                                                 : SmoothingKernel::round5;
    if (adjust_form() == AdjustForm::reference) {
        // The plain recursive convolution is the model the fast form equals.
        const SmoothingKernelInfo& k = smoothing_kernel_info(kernel);
        return convolve_picture(rows, width, height, k.weights, k.size, k.divisor, 0);
    }
    const SmoothingSumsKernel sums = smoothing_sums_kernel();
    switch (kernel) {
        case SmoothingKernel::box3:
            return smooth_fixed<3, 9>(rows, width, height, kernel, sums);
        case SmoothingKernel::binomial3:
            return smooth_fixed<3, 16>(rows, width, height, kernel, sums);
        case SmoothingKernel::round5:
            return smooth_fixed<5, 52>(rows, width, height, kernel, sums);
    }
}

}  // namespace lumo482
