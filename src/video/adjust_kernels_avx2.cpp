// AVX2 forms of the adjustment kernels. Built for every x86-64 target through function attributes
// and only called after have_avx2(); each one gives exactly the bytes of the plain form.
#include "video/adjust_kernels.h"

#include "platform/simd.h"

namespace lumo482::adjust_kernels {

#if defined(LUMO482_AVX2)

bool have_avx2() {
    return cpu_has_avx2();
}

namespace {

LUMO482_AVX2 inline __m256i load_two(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

LUMO482_AVX2 inline void store_two(uint8_t* low, uint8_t* high, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

LUMO482_AVX2 inline __m256i widen16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// floor(k * x / 255) for 0 <= x <= 305 and 0 <= kk < 255, exactly: a first guess from a 10-bit
// reciprocal is at most one too small, and the remainder (exact modulo 2^16 because it is below
// 510) says when.
LUMO482_AVX2 inline __m256i div255_product(__m256i x, __m256i kk, __m256i reciprocal) {
    const __m256i guess = _mm256_mulhi_epu16(_mm256_slli_epi16(x, 6), reciprocal);
    const __m256i remainder = _mm256_sub_epi16(_mm256_mullo_epi16(x, kk),
                                               _mm256_mullo_epi16(guess, _mm256_set1_epi16(255)));
    const __m256i low = _mm256_cmpgt_epi16(remainder, _mm256_set1_epi16(254));
    return _mm256_sub_epi16(guess, low);
}

// Weighted luma term: (x * weight + 2^14) >> 15 in one rounding multiply, which equals the rounded
// table for the weights below (the only ones that do; checked against the tables for all 256
// inputs).
constexpr int16_t kLumaWeightRed = 9798, kLumaWeightGreen = 19234, kLumaWeightBlue = 3736;
LUMO482_AVX2 inline __m256i luma_term(__m256i x, __m256i weight) {
    return _mm256_mulhrs_epi16(x, weight);
}

}  // namespace

LUMO482_AVX2 size_t brightness_contrast_avx2(uint8_t* bytes, size_t count, int32_t k,
                                             int32_t shift) {
    // k * x / 255 = x + (k - 255) * x / 255 when k >= 255, so the multiplier stays below 255.
    const int32_t whole = k >= 255 ? 1 : 0;
    const int32_t kk = k - 255 * whole;
    const __m256i kk_v = _mm256_set1_epi16(static_cast<int16_t>(kk));
    const __m256i reciprocal = _mm256_set1_epi16(static_cast<int16_t>((kk * 1024) / 255));
    const __m256i whole_mask = _mm256_set1_epi16(whole ? -1 : 0);
    const __m256i shift_v = _mm256_set1_epi16(static_cast<int16_t>(shift));
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        __m256i halves[2] = {_mm256_unpacklo_epi8(v, zero), _mm256_unpackhi_epi8(v, zero)};
#pragma GCC unroll 2
        for (__m256i& h : halves) {
            // Inputs at or below zero after the shift give 0 whatever the contrast.
            const __m256i x = _mm256_max_epi16(_mm256_add_epi16(h, shift_v), zero);
            h = _mm256_add_epi16(div255_product(x, kk_v, reciprocal),
                                 _mm256_and_si256(x, whole_mask));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i),
                            _mm256_packus_epi16(halves[0], halves[1]));
    }
    return i;
}

LUMO482_AVX2 size_t saturation_avx2(uint8_t* bgr, size_t pixels, int32_t saturation) {
    // Every byte of a pixel gets G + saturation * (byte - G) / 50; for G itself that is G. So each
    // 16-byte third of 16 pixels needs only the G of the pixel each byte belongs to, gathered from
    // an unaligned load that starts at or before that G.
    static const int kGreenOffset[3] = {1, 16, 31};
    const __m256i green_index[3] = {
        _mm256_setr_epi8(0, 0, 0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 15, 0, 0, 0, 3, 3, 3, 6, 6,
                         6, 9, 9, 9, 12, 12, 12, 15),
        _mm256_setr_epi8(0, 0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 15, 15, 0, 0, 3, 3, 3, 6, 6,
                         6, 9, 9, 9, 12, 12, 12, 15, 15),
        _mm256_setr_epi8(0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 15, 15, 15, 0, 3, 3, 3, 6, 6, 6,
                         9, 9, 9, 12, 12, 12, 15, 15, 15)};
    const __m256i sat = _mm256_set1_epi16(static_cast<int16_t>(saturation));
    // floor(a / 50) = (a * 20972) >> 20 for 0 <= a <= 25500.
    const __m256i by50 = _mm256_set1_epi16(static_cast<int16_t>(20972));
    const __m256i zero = _mm256_setzero_si256();
    size_t p = 0;
    for (; p + 32 <= pixels; p += 32) {
        uint8_t* base = bgr + p * 3;
        // Everything is loaded before anything is stored: the green loads overlap the bytes that
        // the previous third stores, and a load across a fresh store stalls.
        __m256i v[3], g[3];
#pragma GCC unroll 3
        for (int third = 0; third < 3; ++third) {
            v[third] = load_two(base + 16 * third, base + 48 + 16 * third);
            g[third] = _mm256_shuffle_epi8(
                load_two(base + kGreenOffset[third], base + 48 + kGreenOffset[third]),
                green_index[third]);
        }
#pragma GCC unroll 3
        for (int third = 0; third < 3; ++third) {
            __m256i halves[2] = {_mm256_unpacklo_epi8(v[third], zero),
                                 _mm256_unpackhi_epi8(v[third], zero)};
            const __m256i g_halves[2] = {_mm256_unpacklo_epi8(g[third], zero),
                                         _mm256_unpackhi_epi8(g[third], zero)};
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const __m256i scaled =
                    _mm256_mullo_epi16(_mm256_sub_epi16(halves[h], g_halves[h]), sat);
                __m256i q =
                    _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(scaled), by50), 4);
                q = _mm256_sign_epi16(q, scaled);  // division toward zero
                halves[h] = _mm256_add_epi16(g_halves[h], q);
            }
            store_two(base + 16 * third, base + 48 + 16 * third,
                      _mm256_packus_epi16(halves[0], halves[1]));
        }
    }
    return p;
}

namespace {

// Channel of each 16-bit value after unpacking one 16-byte third of 16 pixels: `half` 0 takes bytes
// 0-7 of the third, 1 bytes 8-15; the same in both 128-bit lanes (they hold the same phase).
LUMO482_AVX2 inline __m256i per_channel(int third, int half, const int32_t value[3]) {
    alignas(32) int16_t v[16];
    for (int i = 0; i < 8; ++i)
        v[i] = v[i + 8] = static_cast<int16_t>(value[(16 * third + 8 * half + i) % 3]);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
}

}  // namespace

LUMO482_AVX2 size_t levels_avx2(uint8_t* bgr, size_t pixels, int32_t start_b, int32_t start_g,
                                int32_t start_r) {
    const int32_t start[3] = {start_b, start_g, start_r};
    int32_t span[3], reciprocal[3];
    for (int c = 0; c < 3; ++c) {
        span[c] = 255 - start[c];
        reciprocal[c] = 65536 / span[c];  // at most 32768: spans of 2 and more
    }
    __m256i s[3][2], d[3][2], d_less[3][2], m[3][2];
    for (int t = 0; t < 3; ++t)
        for (int h = 0; h < 2; ++h) {
            s[t][h] = per_channel(t, h, start);
            d[t][h] = per_channel(t, h, span);
            d_less[t][h] = _mm256_sub_epi16(d[t][h], _mm256_set1_epi16(1));
            m[t][h] = per_channel(t, h, reciprocal);
        }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi16(255);
    size_t p = 0;
    for (; p + 32 <= pixels; p += 32) {
        uint8_t* base = bgr + p * 3;
#pragma GCC unroll 3
        for (int t = 0; t < 3; ++t) {
            uint8_t* low = base + 16 * t;
            const __m256i v = load_two(low, low + 48);
            __m256i halves[2] = {_mm256_unpacklo_epi8(v, zero), _mm256_unpackhi_epi8(v, zero)};
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                // n = (v - s) * 256 fits 16 bits unsigned; the reciprocal guess is at most one
                // short, and the remainder (below 2 * span) tells.
                const __m256i n = _mm256_slli_epi16(_mm256_subs_epu16(halves[h], s[t][h]), 8);
                const __m256i guess = _mm256_mulhi_epu16(n, m[t][h]);
                const __m256i rest = _mm256_sub_epi16(n, _mm256_mullo_epi16(guess, d[t][h]));
                const __m256i q = _mm256_sub_epi16(guess, _mm256_cmpgt_epi16(rest, d_less[t][h]));
                halves[h] = _mm256_min_epu16(q, top);
            }
            store_two(low, low + 48, _mm256_packus_epi16(halves[0], halves[1]));
        }
    }
    return p;
}

LUMO482_AVX2 size_t gains_avx2(uint8_t* bgr, size_t pixels, int32_t gain_b, int32_t gain_g,
                               int32_t gain_r) {
    const int32_t gain[3] = {gain_b, gain_g, gain_r};
    __m256i g[3][2];
    for (int t = 0; t < 3; ++t)
        for (int h = 0; h < 2; ++h) g[t][h] = per_channel(t, h, gain);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi16(255);
    size_t p = 0;
    for (; p + 32 <= pixels; p += 32) {
        uint8_t* base = bgr + p * 3;
#pragma GCC unroll 3
        for (int t = 0; t < 3; ++t) {
            uint8_t* low = base + 16 * t;
            const __m256i v = load_two(low, low + 48);
            __m256i halves[2] = {_mm256_unpacklo_epi8(v, zero), _mm256_unpackhi_epi8(v, zero)};
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                // v * gain < 2^23: (v * gain) >> 7 from the high and low 16 bits of the product.
                const __m256i lo = _mm256_mullo_epi16(halves[h], g[t][h]);
                const __m256i hi = _mm256_mulhi_epu16(halves[h], g[t][h]);
                const __m256i shifted =
                    _mm256_or_si256(_mm256_slli_epi16(hi, 9), _mm256_srli_epi16(lo, 7));
                halves[h] = _mm256_min_epu16(shifted, top);
            }
            store_two(low, low + 48, _mm256_packus_epi16(halves[0], halves[1]));
        }
    }
    return p;
}

LUMO482_AVX2 size_t accumulate_avx2(int32_t* acc, const uint8_t* src, size_t count,
                                    int32_t weight) {
    const __m256i w = _mm256_set1_epi32(weight);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m256i a = _mm256_cvtepu8_epi32(bytes);
        const __m256i b = _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8));
        __m256i* out = reinterpret_cast<__m256i*>(acc + i);
        _mm256_storeu_si256(out,
                            _mm256_add_epi32(_mm256_loadu_si256(out), _mm256_mullo_epi32(a, w)));
        _mm256_storeu_si256(
            out + 1, _mm256_add_epi32(_mm256_loadu_si256(out + 1), _mm256_mullo_epi32(b, w)));
    }
    return i;
}

LUMO482_AVX2 size_t luma_avx2(const uint8_t* bgr, uint8_t* luma, size_t pixels) {
    // Deinterleave 16 pixels per 128-bit lane (the second lane takes the next 16 pixels).
    const __m256i pick_b[3] = {
        _mm256_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12,
                         15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1),
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13)};
    const __m256i pick_g[3] = {
        _mm256_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10,
                         13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
        _mm256_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1),
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14)};
    const __m256i pick_r[3] = {
        _mm256_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11,
                         14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
        _mm256_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1),
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15)};
    const __m256i w_r = _mm256_set1_epi16(kLumaWeightRed);
    const __m256i w_g = _mm256_set1_epi16(kLumaWeightGreen);
    const __m256i w_b = _mm256_set1_epi16(kLumaWeightBlue);
    const __m256i zero = _mm256_setzero_si256();
    size_t p = 0;
    for (; p + 32 <= pixels; p += 32) {
        const uint8_t* base = bgr + p * 3;
        __m256i c[3];
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) c[i] = load_two(base + 16 * i, base + 48 + 16 * i);
        __m256i b = zero, g = zero, r = zero;
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) {
            b = _mm256_or_si256(b, _mm256_shuffle_epi8(c[i], pick_b[i]));
            g = _mm256_or_si256(g, _mm256_shuffle_epi8(c[i], pick_g[i]));
            r = _mm256_or_si256(r, _mm256_shuffle_epi8(c[i], pick_r[i]));
        }
        const __m256i lo =
            _mm256_add_epi16(_mm256_add_epi16(luma_term(_mm256_unpacklo_epi8(r, zero), w_r),
                                              luma_term(_mm256_unpacklo_epi8(g, zero), w_g)),
                             luma_term(_mm256_unpacklo_epi8(b, zero), w_b));
        const __m256i hi =
            _mm256_add_epi16(_mm256_add_epi16(luma_term(_mm256_unpackhi_epi8(r, zero), w_r),
                                              luma_term(_mm256_unpackhi_epi8(g, zero), w_g)),
                             luma_term(_mm256_unpackhi_epi8(b, zero), w_b));
        store_two(luma + p, luma + p + 16, _mm256_packus_epi16(lo, hi));
    }
    return p;
}

namespace {

// Sharpening delta of 16 pixels (16-bit lanes, each within 3175) from their luma and their luma
// neighbours. |difference| * sharpness stays within 25500, and the pair sums within 32 bits.
LUMO482_AVX2 inline __m256i sharpen_delta(__m256i c, __m256i left, __m256i right, __m256i above,
                                          __m256i below, __m256i strength) {
    const __m256i c2 = _mm256_add_epi16(c, c);
    const __m256i dh = _mm256_sub_epi16(_mm256_sub_epi16(c2, left), right);
    const __m256i dv = _mm256_sub_epi16(_mm256_sub_epi16(c2, above), below);
    const __m256i wh =
        _mm256_mullo_epi16(_mm256_abs_epi16(_mm256_sub_epi16(left, right)), strength);
    const __m256i wv =
        _mm256_mullo_epi16(_mm256_abs_epi16(_mm256_sub_epi16(above, below)), strength);
    const __m256i lo = _mm256_srai_epi32(
        _mm256_madd_epi16(_mm256_unpacklo_epi16(dh, dv), _mm256_unpacklo_epi16(wh, wv)), 13);
    const __m256i hi = _mm256_srai_epi32(
        _mm256_madd_epi16(_mm256_unpackhi_epi16(dh, dv), _mm256_unpackhi_epi16(wh, wv)), 13);
    return _mm256_packs_epi32(lo, hi);
}

}  // namespace

LUMO482_AVX2 int32_t sharpen_row_avx2(uint8_t* row, const uint8_t* up, const uint8_t* mid,
                                      const uint8_t* down, int32_t x_begin, int32_t x_end,
                                      int32_t sharpness) {
    // Spread 8 per-pixel deltas (16-bit) over the 24 channel values of those pixels: byte pairs
    // of the delta for pixel j/3 of each group of eight channels.
#define LUMO482_SPREAD(a, b, c, d, e, f, g, h)                                                \
    2 * a, 2 * a + 1, 2 * b, 2 * b + 1, 2 * c, 2 * c + 1, 2 * d, 2 * d + 1, 2 * e, 2 * e + 1, \
        2 * f, 2 * f + 1, 2 * g, 2 * g + 1, 2 * h, 2 * h + 1
#define LUMO482_SPREAD_A LUMO482_SPREAD(0, 0, 0, 1, 1, 1, 2, 2)
#define LUMO482_SPREAD_B LUMO482_SPREAD(2, 3, 3, 3, 4, 4, 4, 5)
#define LUMO482_SPREAD_C LUMO482_SPREAD(5, 5, 6, 6, 6, 7, 7, 7)
    const __m256i spread0 = _mm256_setr_epi8(LUMO482_SPREAD_A, LUMO482_SPREAD_B);
    const __m256i spread1 = _mm256_setr_epi8(LUMO482_SPREAD_C, LUMO482_SPREAD_A);
    const __m256i spread2 = _mm256_setr_epi8(LUMO482_SPREAD_B, LUMO482_SPREAD_C);
#undef LUMO482_SPREAD_A
#undef LUMO482_SPREAD_B
#undef LUMO482_SPREAD_C
#undef LUMO482_SPREAD
    const __m256i strength = _mm256_set1_epi16(static_cast<int16_t>(sharpness));
    int32_t x = x_begin;
    // Each block reads luma up to x + 17, inside the row while x + 16 <= x_end <= width - 2.
    for (; x + 16 <= x_end; x += 16) {
        const __m256i delta =
            sharpen_delta(widen16(mid + x), widen16(mid + x - 2), widen16(mid + x + 2),
                          widen16(up + x), widen16(down + x), strength);  // pixels 0-7 | 8-15

        uint8_t* p = row + 3 * x;
        const __m256i first = _mm256_permute4x64_epi64(delta, 0x44);
        const __m256i last = _mm256_permute4x64_epi64(delta, 0xEE);
        const __m256i v0 = _mm256_add_epi16(widen16(p), _mm256_shuffle_epi8(first, spread0));
        const __m256i v1 = _mm256_add_epi16(widen16(p + 16), _mm256_shuffle_epi8(delta, spread1));
        const __m256i v2 = _mm256_add_epi16(widen16(p + 32), _mm256_shuffle_epi8(last, spread2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(p + 32),
            _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v2, v2), 0xD8)));
    }
    return x;
}

namespace {

// pshufb control for 16 bytes per 128-bit lane, the same in both lanes.
struct alignas(32) ByteShuffle {
    int8_t v[32];
};

// A lane's 48 bytes are three 16-byte chunks; byte p of chunk i holds channel (i + p) mod 3 (as 16
// is 1 mod 3). So for each channel, the chunk to take byte p from, i = (channel - p) mod 3, differs
// per position, and one vector can hold all 16 bytes of a channel at the positions where they sit
// in their chunks: two blends make it from the chunks, one shuffle puts it in pixel order, and the
// same in reverse on the way back.
constexpr int chunk_of(int channel, int p) {
    return ((channel - p) % 3 + 3) % 3;
}

// Blend mask: the positions whose bytes of `channel` come from chunk `chunk`.
constexpr ByteShuffle from_chunk(int channel, int chunk) {
    ByteShuffle s{};
    for (int p = 0; p < 16; ++p) s.v[p] = s.v[p + 16] = chunk_of(channel, p) == chunk ? -1 : 0;
    return s;
}

// Pixel order from chunk positions: pixel j's byte 3 j + channel is at position (3 j + channel)
// mod 16 of its chunk.
constexpr ByteShuffle to_pixel_order(int channel) {
    ByteShuffle s{};
    for (int j = 0; j < 16; ++j) s.v[j] = s.v[j + 16] = static_cast<int8_t>((3 * j + channel) % 16);
    return s;
}

// The way back: position p takes the pixel whose byte sits there, (16 i + p) / 3 with i as above.
constexpr ByteShuffle to_chunk_order(int channel) {
    ByteShuffle s{};
    for (int p = 0; p < 16; ++p)
        s.v[p] = s.v[p + 16] = static_cast<int8_t>((16 * chunk_of(channel, p) + p) / 3);
    return s;
}

// Blend mask: the positions of chunk `chunk` that hold `channel`.
constexpr ByteShuffle holds_channel(int chunk, int channel) {
    ByteShuffle s{};
    for (int p = 0; p < 16; ++p) s.v[p] = s.v[p + 16] = (chunk + p) % 3 == channel ? -1 : 0;
    return s;
}

constexpr ByteShuffle kFromChunk[3][2] = {{from_chunk(0, 1), from_chunk(0, 2)},
                                          {from_chunk(1, 1), from_chunk(1, 2)},
                                          {from_chunk(2, 1), from_chunk(2, 2)}};
constexpr ByteShuffle kToPixelOrder[3] = {to_pixel_order(0), to_pixel_order(1), to_pixel_order(2)};
constexpr ByteShuffle kToChunkOrder[3] = {to_chunk_order(0), to_chunk_order(1), to_chunk_order(2)};
constexpr ByteShuffle kHoldsChannel[3][2] = {{holds_channel(0, 1), holds_channel(0, 2)},
                                             {holds_channel(1, 1), holds_channel(1, 2)},
                                             {holds_channel(2, 1), holds_channel(2, 2)}};

LUMO482_AVX2 inline __m256i at(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

LUMO482_AVX2 inline __m256i shuffle(__m256i v, const ByteShuffle& s) {
    return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(s.v)));
}

// a where the mask is 0, b where it is -1.
LUMO482_AVX2 inline __m256i blend(__m256i a, __m256i b, const ByteShuffle& mask) {
    return _mm256_blendv_epi8(a, b, _mm256_load_si256(reinterpret_cast<const __m256i*>(mask.v)));
}

struct ColourConstants {
    __m256i strength;          // sharpness
    __m256i saturation;        // ceil(saturation * 2^14 / 50): (|d| * 4 * it) >> 16 is |d| s / 50
    __m256i shift, low, high;  // tone input: min(max(v + shift, low), high)
    __m256i gain;              // k / 255 (k below 255) or (k - 255) / 255, as a 16-bit fraction
};

LUMO482_AVX2 ColourConstants colour_constants(int32_t sharpness, int32_t saturation, int32_t k,
                                              int32_t shift) {
    ColourConstants c;
    c.strength = _mm256_set1_epi16(static_cast<int16_t>(sharpness));
    c.saturation = _mm256_set1_epi16(static_cast<int16_t>((saturation * 16384 + 49) / 50));
    // Clamping the saturated value to 0..255 and then the shifted value to 0 and up is one clamp
    // of v + shift. The cap is the first input whose result reaches 255: no need to go further.
    const int32_t cap = (255 * 255 + k - 1) / k;
    const int32_t high = 255 + shift < cap ? 255 + shift : cap;
    c.shift = _mm256_set1_epi16(static_cast<int16_t>(shift));
    c.low = _mm256_set1_epi16(static_cast<int16_t>(shift > 0 ? shift : 0));
    c.high = _mm256_set1_epi16(static_cast<int16_t>(high));
    const int32_t fraction = k >= 255 ? k - 255 : k;
    c.gain = _mm256_set1_epi16(static_cast<int16_t>((fraction * 65536 + 254) / 255));
    return c;
}

// Saturation of one colour c against green g (16-bit lanes, green 0..255), plus the tone curve's
// input shift, which comes in already added to green (shifted_g).
LUMO482_AVX2 inline __m256i saturate(__m256i c, __m256i g, __m256i shifted_g,
                                     const ColourConstants& k) {
    const __m256i d = _mm256_sub_epi16(c, g);
    const __m256i q = _mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_abs_epi16(d), 2), k.saturation);
    return _mm256_add_epi16(shifted_g, _mm256_sign_epi16(q, d));  // the division is toward zero
}

// clamp(k * (clamp(v) + shift) / 255) from v + shift, or more than 255 where that is 255 (the byte
// pack clamps). Inputs at or below zero after the shift give 0, and inputs are held to at most
// ceil(255 * 255 / k), where the result is 255 anyway. One high multiply by the gain rounded up
// then gives the quotient exactly (kWhole: k of 255 and more, x + x (k - 255) / 255): the
// rounding adds less than 1/255 for inputs up to 256, and for every k and shift that brightness
// and contrast 0..100 give (all of them checked by the tests) over the whole input range.
template <bool kWhole>
LUMO482_AVX2 inline __m256i tone(__m256i shifted, const ColourConstants& k) {
    const __m256i x = _mm256_min_epi16(_mm256_max_epi16(shifted, k.low), k.high);
    const __m256i part = _mm256_mulhi_epu16(x, k.gain);
    return kWhole ? _mm256_add_epi16(x, part) : part;
}

// 32 pixels as blue, green and red vectors (lane 0 pixels 0-15, lane 1 pixels 16-31) from the 96
// bytes at bgr.
LUMO482_AVX2 __attribute__((always_inline)) inline void split_block(const uint8_t* bgr,
                                                                    __m256i ch[3]) {
    const __m256i c[3] = {load_two(bgr, bgr + 48), load_two(bgr + 16, bgr + 64),
                          load_two(bgr + 32, bgr + 80)};
#pragma GCC unroll 3
    for (int channel = 0; channel < 3; ++channel)
        ch[channel] =
            shuffle(blend(blend(c[0], c[1], kFromChunk[channel][0]), c[2], kFromChunk[channel][1]),
                    kToPixelOrder[channel]);
}

// Saturation and the tone curve of 32 pixels given as channel vectors, stored back interleaved
// at bgr.
template <bool kWhole>
LUMO482_AVX2 __attribute__((always_inline)) inline void colour_and_store(const __m256i ch[3],
                                                                         const ColourConstants& k,
                                                                         uint8_t* bgr) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i g[2] = {_mm256_unpacklo_epi8(ch[1], zero), _mm256_unpackhi_epi8(ch[1], zero)};
    const __m256i b[2] = {_mm256_unpacklo_epi8(ch[0], zero), _mm256_unpackhi_epi8(ch[0], zero)};
    const __m256i r[2] = {_mm256_unpacklo_epi8(ch[2], zero), _mm256_unpackhi_epi8(ch[2], zero)};
    const __m256i gs[2] = {_mm256_add_epi16(g[0], k.shift), _mm256_add_epi16(g[1], k.shift)};
    const __m256i done[3] = {_mm256_packus_epi16(tone<kWhole>(saturate(b[0], g[0], gs[0], k), k),
                                                 tone<kWhole>(saturate(b[1], g[1], gs[1], k), k)),
                             _mm256_packus_epi16(tone<kWhole>(gs[0], k), tone<kWhole>(gs[1], k)),
                             _mm256_packus_epi16(tone<kWhole>(saturate(r[0], g[0], gs[0], k), k),
                                                 tone<kWhole>(saturate(r[1], g[1], gs[1], k), k))};
    const __m256i rotated[3] = {shuffle(done[0], kToChunkOrder[0]),
                                shuffle(done[1], kToChunkOrder[1]),
                                shuffle(done[2], kToChunkOrder[2])};
#pragma GCC unroll 3
    for (int chunk = 0; chunk < 3; ++chunk)
        store_two(bgr + 16 * chunk, bgr + 48 + 16 * chunk,
                  blend(blend(rotated[0], rotated[1], kHoldsChannel[chunk][0]), rotated[2],
                        kHoldsChannel[chunk][1]));
}

LUMO482_AVX2 inline __m256i load16(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sharpening, saturation and the tone curve of the 32 pixels from x on, read from the planes and
// written to the row.
template <bool kWhole>
LUMO482_AVX2 __attribute__((always_inline)) inline void planes_block(
    uint8_t* row, const uint8_t* const planes[3], const int16_t* up, const int16_t* mid,
    const int16_t* down, int32_t x, const ColourConstants& k) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i d0 = sharpen_delta(load16(mid + x), load16(mid + x - 2), load16(mid + x + 2),
                                     load16(up + x), load16(down + x), k.strength);
    const __m256i d1 =
        sharpen_delta(load16(mid + x + 16), load16(mid + x + 14), load16(mid + x + 18),
                      load16(up + x + 16), load16(down + x + 16), k.strength);
    // clamp(v + delta) as a saturating add of the positive part and a saturating subtraction of
    // the negative part (one of them is zero). The packs interleave the two halves' lanes.
    const __m256i plus = _mm256_permute4x64_epi64(_mm256_packus_epi16(d0, d1), 0xD8);
    const __m256i minus = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_sub_epi16(zero, d0), _mm256_sub_epi16(zero, d1)), 0xD8);
    __m256i ch[3];
#pragma GCC unroll 3
    for (int channel = 0; channel < 3; ++channel)
        ch[channel] = _mm256_subs_epu8(_mm256_adds_epu8(at(planes[channel] + x), plus), minus);
    colour_and_store<kWhole>(ch, k, row + 3 * x);
}

}  // namespace

namespace {

// One block of split_row_avx2.
LUMO482_AVX2 inline void split_and_store(const uint8_t* bgr, uint8_t* b, uint8_t* g, uint8_t* r,
                                         int16_t* luma) {
    const __m256i w_r = _mm256_set1_epi16(kLumaWeightRed);
    const __m256i w_g = _mm256_set1_epi16(kLumaWeightGreen);
    const __m256i w_b = _mm256_set1_epi16(kLumaWeightBlue);
    const __m256i zero = _mm256_setzero_si256();
    __m256i ch[3];
    split_block(bgr, ch);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b), ch[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(g), ch[1]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r), ch[2]);
    const __m256i lo =
        _mm256_add_epi16(_mm256_add_epi16(luma_term(_mm256_unpacklo_epi8(ch[2], zero), w_r),
                                          luma_term(_mm256_unpacklo_epi8(ch[1], zero), w_g)),
                         luma_term(_mm256_unpacklo_epi8(ch[0], zero), w_b));
    const __m256i hi =
        _mm256_add_epi16(_mm256_add_epi16(luma_term(_mm256_unpackhi_epi8(ch[2], zero), w_r),
                                          luma_term(_mm256_unpackhi_epi8(ch[1], zero), w_g)),
                         luma_term(_mm256_unpackhi_epi8(ch[0], zero), w_b));
    // lo holds pixels 0-7 and 16-23, hi 8-15 and 24-31.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma + 16),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
}

}  // namespace

LUMO482_AVX2 size_t split_row_avx2(const uint8_t* bgr, uint8_t* b, uint8_t* g, uint8_t* r,
                                   int16_t* luma, size_t pixels) {
    if (pixels < 32) return 0;
    size_t p = 0;
    for (; p + 32 <= pixels; p += 32) split_and_store(bgr + 3 * p, b + p, g + p, r + p, luma + p);
    // The output is apart from the input, so a last block may overlap the one before.
    if (p < pixels) {
        p = pixels - 32;
        split_and_store(bgr + 3 * p, b + p, g + p, r + p, luma + p);
    }
    return pixels;
}

namespace {

template <bool kWhole>
LUMO482_AVX2 void planes_row(uint8_t* row, const uint8_t* const planes[3], const int16_t* up,
                             const int16_t* mid, const int16_t* down, int32_t x_begin,
                             int32_t x_end, const ColourConstants& c) {
    int32_t x = x_begin;
    for (; x + 32 <= x_end; x += 32) planes_block<kWhole>(row, planes, up, mid, down, x, c);
    // Everything is read from the planes, so a last block overlapping the one before writes the
    // shared pixels with the same bytes.
    if (x < x_end) planes_block<kWhole>(row, planes, up, mid, down, x_end - 32, c);
}

template <bool kWhole>
LUMO482_AVX2 void colour_row(uint8_t* bgr, size_t pixels, const ColourConstants& c) {
    // The last 32 pixels are worked out first, from the unchanged row, and stored last: the ones
    // they share with the last whole block come out the same both times.
    const size_t last = pixels - 32;
    const bool ragged = pixels % 32 != 0;
    __m256i tail[3];
    if (ragged) split_block(bgr + 3 * last, tail);
    size_t p = 0;
    for (; p + 32 <= pixels; p += 32) {
        __m256i ch[3];
        split_block(bgr + 3 * p, ch);
        colour_and_store<kWhole>(ch, c, bgr + 3 * p);
    }
    if (ragged) colour_and_store<kWhole>(tail, c, bgr + 3 * last);
}

}  // namespace

LUMO482_AVX2 int32_t sharpen_colour_planes_avx2(uint8_t* row, const uint8_t* b, const uint8_t* g,
                                                const uint8_t* r, const int16_t* up,
                                                const int16_t* mid, const int16_t* down,
                                                int32_t x_begin, int32_t x_end, int32_t sharpness,
                                                int32_t saturation, int32_t k, int32_t shift) {
    if (x_end - x_begin < 32) return x_begin;
    const ColourConstants c = colour_constants(sharpness, saturation, k, shift);
    const uint8_t* const planes[3] = {b, g, r};
    if (k >= 255)
        planes_row<true>(row, planes, up, mid, down, x_begin, x_end, c);
    else
        planes_row<false>(row, planes, up, mid, down, x_begin, x_end, c);
    return x_end;
}

LUMO482_AVX2 size_t colour_row_avx2(uint8_t* bgr, size_t pixels, int32_t saturation, int32_t k,
                                    int32_t shift) {
    if (pixels < 32) return 0;
    const ColourConstants c = colour_constants(0, saturation, k, shift);
    if (k >= 255)
        colour_row<true>(bgr, pixels, c);
    else
        colour_row<false>(bgr, pixels, c);
    return pixels;
}

const AdjustKernels kAdjustAvx2Kernels{brightness_contrast_avx2,
                                       saturation_avx2,
                                       levels_avx2,
                                       gains_avx2,
                                       accumulate_avx2,
                                       luma_avx2,
                                       sharpen_row_avx2,
                                       colour_row_avx2,
                                       split_row_avx2,
                                       sharpen_colour_planes_avx2,
                                       smoothing_sums_avx2};

#else  // no x86: the plain forms do everything

bool have_avx2() {
    return false;
}
size_t brightness_contrast_avx2(uint8_t*, size_t, int32_t, int32_t) {
    return 0;
}
size_t saturation_avx2(uint8_t*, size_t, int32_t) {
    return 0;
}
size_t luma_avx2(const uint8_t*, uint8_t*, size_t) {
    return 0;
}
int32_t sharpen_row_avx2(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t x_begin,
                         int32_t, int32_t) {
    return x_begin;
}
size_t levels_avx2(uint8_t*, size_t, int32_t, int32_t, int32_t) {
    return 0;
}
size_t gains_avx2(uint8_t*, size_t, int32_t, int32_t, int32_t) {
    return 0;
}
size_t accumulate_avx2(int32_t*, const uint8_t*, size_t, int32_t) {
    return 0;
}
size_t split_row_avx2(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int16_t*, size_t) {
    return 0;
}
int32_t sharpen_colour_planes_avx2(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                   const int16_t*, const int16_t*, const int16_t*, int32_t x_begin,
                                   int32_t, int32_t, int32_t, int32_t, int32_t) {
    return x_begin;
}
size_t colour_row_avx2(uint8_t*, size_t, int32_t, int32_t, int32_t) {
    return 0;
}

const AdjustKernels kAdjustAvx2Kernels{brightness_contrast_avx2,
                                       saturation_avx2,
                                       levels_avx2,
                                       gains_avx2,
                                       accumulate_avx2,
                                       luma_avx2,
                                       sharpen_row_avx2,
                                       colour_row_avx2,
                                       nullptr,
                                       nullptr,
                                       smoothing_sums_avx2};

#endif

}  // namespace lumo482::adjust_kernels
