// Smoothing: the recursive convolution with one of three fixed kernels, made fast by knowing the
// kernel at compile time.
//
// The filter runs in place, top to bottom and left to right, and each pixel reads its neighbours
// above and to the left as already filtered. Everything a row needs except its left neighbours is
// known before its chain reaches it: the sums of those taps are made sixteen values a step (every
// weight and pixel is small enough for 16-bit sums). What is left is a chain per channel: the sum,
// plus the left neighbours just written, divided by the kernel's weight total, which is a
// constant. All weights are non-negative and sum to the divisor, so the quotient is already a
// byte: the same bytes as the plain form's division and clamp.
//
// The chains are the cost: each step waits for the one before. So rows go in pairs, as a
// wavefront: the lower row's chain runs two chunks of sixteen pixels behind the upper one's, in
// the same loop, once the upper row's pixels it reads are final. Six independent chains keep the
// processor busy where three left it waiting.
#include <vector>

#include "video/adjust_common.h"
#include "video/picture_adjustments.h"
#include "video/smoothing_sums.h"

namespace lumo482 {

using adjust_detail::picture_ok;

namespace {

// One row's chain: the next pixel to write, its known sums, and the left neighbours just written
// (the nearest in registers; the one before, for 5 x 5, read back from the row, which is off the
// chain's critical path).
struct Chain {
    uint8_t* p;
    const uint16_t* sum;
    uint32_t b, g, r;
};

template <SmoothingKernel K>
struct Fixed {
    static constexpr SmoothingKernelInfo info = smoothing_kernel_info(K);
    static constexpr int32_t size = info.size, half = size / 2;
    static constexpr uint32_t divisor = uint32_t(info.divisor);
    static constexpr uint32_t w1 = uint32_t(info.weights[half * size + half - 1]);
    static constexpr uint32_t w2 = half == 2 ? uint32_t(info.weights[half * size]) : 0;
    static constexpr int32_t kChunk = 16;  // pixels

    static Chain start(uint8_t* p, const uint16_t* sum) { return {p, sum, p[-3], p[-2], p[-1]}; }

    __attribute__((always_inline)) static uint32_t one(uint32_t known, uint32_t l1, uint32_t l2) {
        return (known + w1 * l1 + w2 * l2) / divisor;
    }
    __attribute__((always_inline)) static void step(Chain& c) {
        uint8_t* p = c.p;
        const uint16_t* sum = c.sum;
        c.b = one(sum[0], c.b, half == 2 ? p[-6] : 0);
        c.g = one(sum[1], c.g, half == 2 ? p[-5] : 0);
        c.r = one(sum[2], c.r, half == 2 ? p[-4] : 0);
        p[0] = uint8_t(c.b);
        p[1] = uint8_t(c.g);
        p[2] = uint8_t(c.r);
        c.p = p + 3;
        c.sum = sum + 3;
    }
    static void run(Chain& c, int32_t pixels) {
        for (int32_t x = 0; x < pixels; ++x) step(c);
    }
    // Two rows' chunks of kChunk pixels in one loop.
    static void run_both(Chain& a, Chain& b) {
        for (int32_t x = 0; x < kChunk; ++x) {
            step(a);
            step(b);
        }
    }
};

// One pixel at the picture's border: neighbours clamped to the picture.
template <SmoothingKernel K>
void border_pixel(uint8_t* const* rows, int32_t width, int32_t height, int32_t y, int32_t x) {
    using F = Fixed<K>;
    const uint8_t* taps[F::size];
    int32_t columns[F::size];
    for (int32_t t = 0; t < F::size; ++t) {
        taps[t] = rows[adjust_detail::clamp_int(y + t - F::half, 0, height - 1)];
        columns[t] = 3 * adjust_detail::clamp_int(x + t - F::half, 0, width - 1);
    }
    uint32_t b = 0, g = 0, r = 0;
#pragma GCC unroll 5
    for (int32_t t = 0; t < F::size; ++t)
#pragma GCC unroll 5
        for (int32_t s = 0; s < F::size; ++s) {
            const uint8_t* p = taps[t] + columns[s];
            const uint32_t w = uint32_t(F::info.weights[t * F::size + s]);
            b += w * p[0];
            g += w * p[1];
            r += w * p[2];
        }
    uint8_t* out = rows[y] + 3 * x;
    out[0] = uint8_t(b / F::divisor);
    out[1] = uint8_t(g / F::divisor);
    out[2] = uint8_t(r / F::divisor);
}

template <SmoothingKernel K>
void border_pixels(uint8_t* const* rows, int32_t width, int32_t height, int32_t y, int32_t from,
                   int32_t to) {
    for (int32_t x = from; x < to; ++x) border_pixel<K>(rows, width, height, y, x);
}

template <SmoothingKernel K>
class Smoother {
    using F = Fixed<K>;
    static constexpr int32_t half = F::half, kChunk = F::kChunk;

  public:
    Smoother(uint8_t* const* rows, int32_t width, int32_t height, SmoothingSumsKernel kernel)
        : rows_(rows),
          width_(width),
          height_(height),
          kernel_(kernel),
          x_first_(half),
          pixels_(width - 2 * half),
          count_(3 * size_t(pixels_ > 0 ? pixels_ : 0)),
          sums_(adjust_detail::smoothing_sums(2 * 3 * size_t(width))) {}

    void run() {
        int32_t y = 0;
        for (; y < half && y < height_; ++y) border_pixels<K>(rows_, width_, height_, y, 0, width_);
        const int32_t interior_end = height_ - half;
        if (pixels_ <= 0) {
            for (; y < height_; ++y) border_pixels<K>(rows_, width_, height_, y, 0, width_);
            return;
        }
        // Pairs need a few chunks of row to run two behind; narrower pictures go row by row.
        if (pixels_ >= 3 * kChunk)
            for (; y + 1 < interior_end; y += 2) pair(y);
        for (; y < interior_end; ++y) single(y);
        for (; y < height_; ++y) border_pixels<K>(rows_, width_, height_, y, 0, width_);
    }

  private:
    void tap_rows_of(int32_t y, const uint8_t** taps) const {
        for (int32_t t = 0; t < F::size; ++t) taps[t] = rows_[y + t - half] + 3 * size_t(x_first_);
    }
    // Sums of values [begin, end) of the row range.
    void sums(SmoothingRows which, uint16_t* into, const uint8_t* const* taps, size_t begin,
              size_t end) const {
        const uint8_t* shifted[F::size];
        for (int32_t t = 0; t < F::size; ++t) shifted[t] = taps[t] + begin;
        const size_t done = kernel_(K, which, into + begin, shifted, end - begin);
        smoothing_sums_model(K, which, into + begin, shifted, done, end - begin);
    }

    void single(int32_t y) {
        const uint8_t* taps[F::size];
        tap_rows_of(y, taps);
        sums(SmoothingRows::all, sums_, taps, 0, count_);
        border_pixels<K>(rows_, width_, height_, y, 0, x_first_);
        Chain c = F::start(rows_[y] + 3 * size_t(x_first_), sums_);
        F::run(c, pixels_);
        border_pixels<K>(rows_, width_, height_, y, x_first_ + pixels_, width_);
    }

    // Rows y (a) and y + 1 (b). b's sums start without the taps of row y, its row above, and get
    // them chunk by chunk once a has written the pixels they read.
    void pair(int32_t y) {
        uint16_t* sums_a = sums_;
        uint16_t* sums_b = sums_ + count_;
        const uint8_t* taps_a[F::size];
        const uint8_t* taps_b[F::size];
        tap_rows_of(y, taps_a);
        tap_rows_of(y + 1, taps_b);
        sums(SmoothingRows::all, sums_a, taps_a, 0, count_);
        sums(SmoothingRows::all_but_above, sums_b, taps_b, 0, count_);

        border_pixels<K>(rows_, width_, height_, y, 0, x_first_);
        Chain a = F::start(rows_[y] + 3 * size_t(x_first_), sums_a);
        Chain b{};
        const int32_t chunks = (pixels_ + kChunk - 1) / kChunk;
        const auto chunk_pixels = [&](int32_t k) {
            return k == chunks - 1 ? pixels_ - k * kChunk : kChunk;
        };
        for (int32_t k = 0; k < chunks + 2; ++k) {
            const int32_t m = k - 2;  // b's chunk
            if (m >= 0) {
                // a is final up to the end of its chunk m + 1 (and its right border, when that
                // was its last): every pixel of row y that b's chunk m reads.
                const size_t begin = 3 * size_t(m) * kChunk;
                sums(SmoothingRows::above_only, sums_b, taps_b, begin,
                     begin + 3 * size_t(chunk_pixels(m)));
            }
            const bool a_runs = k < chunks, b_runs = m >= 0;
            if (a_runs && b_runs && chunk_pixels(k) == kChunk && chunk_pixels(m) == kChunk) {
                F::run_both(a, b);
            } else {
                if (a_runs) F::run(a, chunk_pixels(k));
                if (b_runs) F::run(b, chunk_pixels(m));
            }
            if (k == chunks - 1)
                border_pixels<K>(rows_, width_, height_, y, x_first_ + pixels_, width_);
            if (k == 0) {
                // b's left border reads row y only within a's first chunk.
                border_pixels<K>(rows_, width_, height_, y + 1, 0, x_first_);
                b = F::start(rows_[y + 1] + 3 * size_t(x_first_), sums_b);
            }
        }
        border_pixels<K>(rows_, width_, height_, y + 1, x_first_ + pixels_, width_);
    }

    uint8_t* const* rows_;
    int32_t width_, height_;
    SmoothingSumsKernel kernel_;
    int32_t x_first_, pixels_;
    size_t count_;
    uint16_t* sums_;
};

}  // namespace

namespace adjust_detail {

uint16_t* smoothing_sums(size_t count) {
    thread_local std::vector<uint16_t> sums;
    if (sums.size() < count) sums.resize(count < 2 * 720 * 3 ? 2 * 720 * 3 : count);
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
    const SmoothingSumsKernel sums = adjust_detail::kernels().smoothing_sums;
    switch (kernel) {
        case SmoothingKernel::box3:
            return Smoother<SmoothingKernel::box3>(rows, width, height, sums).run();
        case SmoothingKernel::binomial3:
            return Smoother<SmoothingKernel::binomial3>(rows, width, height, sums).run();
        case SmoothingKernel::round5:
            return Smoother<SmoothingKernel::round5>(rows, width, height, sums).run();
    }
}

}  // namespace lumo482
