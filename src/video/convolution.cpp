// Recursive convolution with any kernel (smoothing has its own fast form for its fixed kernels).
#include <cstdlib>
#include <vector>

#include "video/adjust_common.h"
#include "video/picture_adjustments.h"

namespace lumo482 {

using adjust_detail::clamp_byte;
using adjust_detail::clamp_int;
using adjust_detail::picture_ok;

namespace {

struct Kernel {
    const int32_t* weights;
    int32_t size;
    int32_t half;
    int32_t divisor;
    int32_t bias;
};

uint8_t finish(int64_t sum, const Kernel& k) {
    // Wide enough that no kernel, however odd, can overflow the division or the bias.
    __int128 v = sum;
    if (k.divisor != 0) v /= k.divisor;
    v += k.bias;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One pixel as the plain form does it: edge-clamped neighbours, read from the picture as it is now
// (already filtered above and to the left).
void convolve_pixel(uint8_t* const* rows, int32_t width, int32_t height, int32_t y, int32_t x,
                    const Kernel& k) {
    // Unsigned sums wrap instead of overflowing; for any real kernel they are exact.
    uint64_t sum[3] = {0, 0, 0};
    for (int32_t t = 0; t < k.size; ++t) {
        const uint8_t* row = rows[clamp_int(y + t - k.half, 0, height - 1)];
        const int32_t* w = k.weights + static_cast<size_t>(t) * k.size;
        for (int32_t s = 0; s < k.size; ++s) {
            const uint8_t* p = row + 3 * clamp_int(x + s - k.half, 0, width - 1);
            const uint64_t weight = static_cast<uint64_t>(static_cast<int64_t>(w[s]));
            sum[0] += weight * p[0];
            sum[1] += weight * p[1];
            sum[2] += weight * p[2];
        }
    }
    uint8_t* out = rows[y] + 3 * x;
    out[0] = finish(static_cast<int64_t>(sum[0]), k);
    out[1] = finish(static_cast<int64_t>(sum[1]), k);
    out[2] = finish(static_cast<int64_t>(sum[2]), k);
}

void convolve_reference(uint8_t* const* rows, int32_t width, int32_t height, const Kernel& k) {
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) convolve_pixel(rows, width, height, y, x, k);
}

// n / d toward zero for a fixed d > 0 and |n| < 2^31, by one multiplication: with
// l = ceil(log2 d), k = 31 + l and m = ceil(2^k / d), m * d exceeds 2^k by less than 2^l, which
// keeps floor(|n| * m / 2^k) exact for every |n| below 2^31.
class Divider {
  public:
    explicit Divider(int32_t d) {
        int32_t l = 0;
        while ((int64_t{1} << l) < d) ++l;
        shift_ = 31 + l;
        multiplier_ =
            ((uint64_t{1} << shift_) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d);
    }
    int32_t divide(int32_t n) const {
        if (n >= 0) return static_cast<int32_t>((static_cast<uint64_t>(n) * multiplier_) >> shift_);
        return -static_cast<int32_t>(
            (static_cast<uint64_t>(-static_cast<int64_t>(n)) * multiplier_) >> shift_);
    }

  private:
    uint64_t multiplier_;
    int32_t shift_;
};

// The same result faster: away from the edges no neighbour needs clamping, and everything except
// the pixels to the left in the same row (already filtered) is known before the row starts, so
// it is summed for the whole row first, eight sums at a time. Only the left
// neighbours are added pixel by pixel. Rows are distinct buffers, as the decode thread's are.
void convolve_fast(uint8_t* const* rows, int32_t width, int32_t height, const Kernel& k) {
    const int32_t before = k.half, after = k.size - 1 - k.half;
    const int32_t x_first = before, x_last = width - 1 - after;
    const Divider divider(k.divisor > 0 ? k.divisor : 1);
    const adjust_kernels::AdjustKernels& kernels = adjust_detail::kernels();
    int32_t* acc = adjust_detail::row_sums(3 * static_cast<size_t>(width));

    for (int32_t y = 0; y < height; ++y) {
        if (y < before || y > height - 1 - after || x_first > x_last) {
            for (int32_t x = 0; x < width; ++x) convolve_pixel(rows, width, height, y, x, k);
            continue;
        }
        uint8_t* row = rows[y];
        const size_t begin = 3 * static_cast<size_t>(x_first);
        const size_t end = 3 * static_cast<size_t>(x_last) + 3;
        for (size_t i = begin; i < end; ++i) acc[i] = 0;
        for (int32_t t = 0; t < k.size; ++t) {
            const uint8_t* src = rows[y + t - k.half];
            const int32_t* w = k.weights + static_cast<size_t>(t) * k.size;
            for (int32_t s = (t == k.half ? k.half : 0); s < k.size; ++s) {
                const int32_t weight = w[s];
                if (weight == 0) continue;
                const uint8_t* shifted = src + 3 * (s - k.half);
                size_t i = begin;
                i += kernels.accumulate(acc + i, shifted + i, end - i, weight);
                for (; i < end; ++i) acc[i] += weight * shifted[i];
            }
        }
        for (int32_t x = 0; x < x_first; ++x) convolve_pixel(rows, width, height, y, x, k);
        const int32_t* left = k.weights + static_cast<size_t>(k.half) * k.size;
        for (int32_t x = x_first; x <= x_last; ++x) {
            uint8_t* p = row + 3 * x;
            for (int32_t c = 0; c < 3; ++c) {
                int32_t sum = acc[3 * x + c];
                for (int32_t s = 0; s < k.half; ++s) sum += left[s] * p[3 * (s - k.half) + c];
                const int32_t q = k.divisor != 0 ? divider.divide(sum) : sum;
                p[c] = clamp_byte(static_cast<int64_t>(q) + k.bias);
            }
        }
        for (int32_t x = x_last + 1; x < width; ++x) convolve_pixel(rows, width, height, y, x, k);
    }
}

// The fast form keeps its sums in 32 bits; kernels whose sums could leave them take the plain form.
bool fits_fast_form(const Kernel& k) {
    if (k.divisor < 0) return false;
    int64_t total = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(k.size) * k.size; ++i)
        total += std::llabs(k.weights[i]);
    return total <= (int64_t{1} << 31) / 256 - 1;
}

}  // namespace

namespace adjust_detail {

// Row sums of the convolution, one per channel value of a row.
int32_t* row_sums(size_t count) {
    thread_local std::vector<int32_t> sums;
    if (sums.size() < count) sums.resize(count < 720 * 3 ? 720 * 3 : count);
    return sums.data();
}

}  // namespace adjust_detail

void prepare_adjustment_work() {
    adjust_detail::luma_plane(720 * 576);
    adjust_detail::row_sums(720 * 3);
    adjust_detail::smoothing_sums(2 * 720 * 3);
}

void convolve_picture(uint8_t* const* rows, int32_t width, int32_t height, const int32_t* kernel,
                      int32_t size, int32_t divisor, int32_t bias) {
    if (!picture_ok(rows, width, height) || kernel == nullptr || size < 1) return;
    const Kernel k{kernel, size, size / 2, divisor, bias};
    if (adjust_form() == AdjustForm::fast && fits_fast_form(k))
        convolve_fast(rows, width, height, k);
    else
        convolve_reference(rows, width, height, k);
}

}  // namespace lumo482
