// The smoothing sums sixteen values a step, in 16 bits (no sum of the smoothing kernels reaches
// 65,536). The kernels are the same in row t and row size - 1 - t, so where both rows of such a
// pair are wanted they are added first and weighed once; the weights are constants, so a weight
// of 1 costs no multiply and a power of two a shift.
#include "video/smoothing_sums.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <utility>

namespace lumo482 {
namespace {

#define LUMO482_SMOOTH_AVX2 __attribute__((target("avx2"), always_inline)) inline
// Lambdas do not take the target of the function around them.
#define LUMO482_LAMBDA_AVX2 __attribute__((target("avx2"), always_inline))

template <int32_t W>
LUMO482_SMOOTH_AVX2 __m256i weigh(__m256i v) {
    static_assert(W > 0 && W < 256);
    if constexpr (W == 1) return v;
    if constexpr ((W & (W - 1)) == 0) return _mm256_slli_epi16(v, __builtin_ctz(W));
    return _mm256_mullo_epi16(v, _mm256_set1_epi16(W));
}

LUMO482_SMOOTH_AVX2 __m256i widen(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// One tap: the 16 values `at(S)` of column offset S, weighed; nothing for a zero weight.
template <int32_t Size, const int32_t* Weights, int32_t Row, int32_t S, typename At>
LUMO482_SMOOTH_AVX2 __m256i add_tap(__m256i acc, At at) {
    constexpr int32_t w = Weights[Row * Size + S];
    if constexpr (w == 0)
        return acc;
    else
        return _mm256_add_epi16(acc, weigh<w>(at(S)));
}

// The taps of row Row from column offset First to the last.
template <int32_t Size, const int32_t* Weights, int32_t Row, int32_t First, typename At>
LUMO482_SMOOTH_AVX2 __m256i add_taps(__m256i acc, At at) {
    [&]<int32_t... S>(std::integer_sequence<int32_t, S...>) LUMO482_LAMBDA_AVX2 {
        ((acc = add_tap<Size, Weights, Row, First + S>(acc, at)), ...);
    }
    (std::make_integer_sequence<int32_t, Size - First>{});
    return acc;
}

// Rows t and Size - 1 - t weigh alike, which the pairing relies on.
template <int32_t Size, const int32_t* Weights>
constexpr bool rows_pair_up() {
    for (int32_t t = 0; t < Size / 2; ++t)
        for (int32_t s = 0; s < Size; ++s)
            if (Weights[t * Size + s] != Weights[(Size - 1 - t) * Size + s]) return false;
    return true;
}

template <int32_t Size, const int32_t* Weights, SmoothingRows Rows>
__attribute__((target("avx2"))) size_t sums_of(uint16_t* sums, const uint8_t* const* tap_rows,
                                               size_t count) {
    static_assert(rows_pair_up<Size, Weights>());
    constexpr int32_t half = Size / 2, above = half - 1;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto column = [&](const uint8_t* row, int32_t s) LUMO482_LAMBDA_AVX2 {
            return widen(row + ptrdiff_t(i) + 3 * (s - half));
        };
        __m256i acc;
        if constexpr (Rows == SmoothingRows::above_only) {
            acc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
            acc = add_taps<Size, Weights, above, 0>(
                acc, [&](int32_t s) LUMO482_LAMBDA_AVX2 { return column(tap_rows[above], s); });
        } else {
            acc = _mm256_setzero_si256();
            // Rows T and Size - 1 - T: weighed once as a pair, or the lower one alone when the
            // row above the middle is left out.
            [&]<int32_t... T>(std::integer_sequence<int32_t, T...>) LUMO482_LAMBDA_AVX2 {
                ((acc = add_taps<Size, Weights, T, 0>(
                      acc,
                      [&](int32_t s) LUMO482_LAMBDA_AVX2 {
                          if constexpr (Rows == SmoothingRows::all_but_above && T == above)
                              return column(tap_rows[Size - 1 - T], s);
                          else
                              return _mm256_add_epi16(column(tap_rows[T], s),
                                                      column(tap_rows[Size - 1 - T], s));
                      })),
                 ...);
            }
            (std::make_integer_sequence<int32_t, half>{});
            // The middle row from its centre rightwards.
            acc = add_taps<Size, Weights, half, half>(
                acc, [&](int32_t s) LUMO482_LAMBDA_AVX2 { return column(tap_rows[half], s); });
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), acc);
    }
    return i;
}

template <int32_t Size, const int32_t* Weights>
size_t sums_for_rows(SmoothingRows rows, uint16_t* sums, const uint8_t* const* tap_rows,
                     size_t count) {
    switch (rows) {
        case SmoothingRows::all:
            return sums_of<Size, Weights, SmoothingRows::all>(sums, tap_rows, count);
        case SmoothingRows::all_but_above:
            return sums_of<Size, Weights, SmoothingRows::all_but_above>(sums, tap_rows, count);
        case SmoothingRows::above_only:
            return sums_of<Size, Weights, SmoothingRows::above_only>(sums, tap_rows, count);
    }
    return 0;
}

}  // namespace

size_t smoothing_sums_avx2(SmoothingKernel kernel, SmoothingRows rows, uint16_t* sums,
                           const uint8_t* const* tap_rows, size_t count) {
    switch (kernel) {
        case SmoothingKernel::box3:
            return sums_for_rows<3, kSmoothingBox3>(rows, sums, tap_rows, count);
        case SmoothingKernel::binomial3:
            return sums_for_rows<3, kSmoothingBinomial3>(rows, sums, tap_rows, count);
        case SmoothingKernel::round5:
            return sums_for_rows<5, kSmoothingRound5>(rows, sums, tap_rows, count);
    }
    return 0;
}

}  // namespace lumo482

#else

namespace lumo482 {

size_t smoothing_sums_avx2(SmoothingKernel, SmoothingRows, uint16_t*, const uint8_t* const*,
                           size_t) {
    return 0;
}

}  // namespace lumo482

#endif
