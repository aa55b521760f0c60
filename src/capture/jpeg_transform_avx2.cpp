// The unit transform with AVX2. It yields exactly the reference's coefficients:
// - the flow graph runs in double precision with the same operations in the same order, only
//   four blocks rows (or columns) at a time;
// - the colour conversion and the quantisation are estimated in cheaper arithmetic whose error is
//   far below the margin tested: a value whose estimate lies within that margin of a rounding half
//   is recomputed the exact way (a few in a thousand).
#include <immintrin.h>

#include <utility>

#include "capture/jpeg_transform.h"

#define LUMO482_AVX2 __attribute__((target("avx2")))

namespace lumo482::jpeg_detail {

namespace {

// pshufb masks gathering the blue, green and red bytes of 16 pixels (48 bytes, three 16-byte
// loads): [component][load][output byte]; 0x80 gives a zero byte.
struct ShuffleMasks {
    alignas(16) uint8_t mask[3][3][16];
};
constexpr ShuffleMasks kShuffle = [] {
    ShuffleMasks m{};
    for (int c = 0; c < 3; ++c)
        for (int load = 0; load < 3; ++load)
            for (int p = 0; p < 16; ++p) {
                const int source = 3 * p + c - 16 * load;
                m.mask[c][load][p] =
                    source >= 0 && source < 16 ? static_cast<uint8_t>(source) : 0x80;
            }
    return m;
}();

LUMO482_AVX2 inline __m128i gather_component(__m128i a, __m128i b, __m128i c, int component) {
    const auto* m = kShuffle.mask[component];
    return _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128(reinterpret_cast<const __m128i*>(m[0]))),
                     _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(m[1])))),
        _mm_shuffle_epi8(c, _mm_load_si128(reinterpret_cast<const __m128i*>(m[2]))));
}

// Single-precision estimate: each of the five operations errs by at most half a unit in the last
// place (2^-17 below 256), the exact conversion's own rounding to float by one more, so estimates
// farther than 2^-13 from a half round like the exact value.
LUMO482_AVX2 inline __m256 near_half(__m256 v) {
    const __m256 fraction = _mm256_sub_ps(v, _mm256_floor_ps(v));
    const __m256 distance =
        _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(fraction, _mm256_set1_ps(0.5f)));
    return _mm256_cmp_ps(distance, _mm256_set1_ps(1.0f / 8192), _CMP_LT_OQ);
}

LUMO482_AVX2 inline __m256i round_clamp(__m256 v) {
    const __m256i r = _mm256_cvtps_epi32(v);  // nearest: equal to halves-away off the halves
    return _mm256_min_epi32(_mm256_max_epi32(r, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

struct alignas(32) UnitSamples {
    int32_t y[8][16];  // rounded Y
    int32_t cb[8][8];  // sums of horizontal pairs of rounded Cb
    int32_t cr[8][8];
};

LUMO482_AVX2 void convert_unit(const uint8_t* top_left, ptrdiff_t row_step, UnitSamples* s) {
    const __m256 yb = _mm256_set1_ps(kYB), yg = _mm256_set1_ps(kYG), yr = _mm256_set1_ps(kYR);
    const __m256 cbb = _mm256_set1_ps(kCbB), cbg = _mm256_set1_ps(kCbG), cbr = _mm256_set1_ps(kCbR);
    const __m256 crg = _mm256_set1_ps(kCrG), crb = _mm256_set1_ps(kCrB), crr = _mm256_set1_ps(kCrR);
    const __m256 offset = _mm256_set1_ps(128.0f);
    for (int i = 0; i < 8; ++i) {
        const uint8_t* p = top_left + row_step * i;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i blue = gather_component(a, b, c, 0);
        const __m128i green = gather_component(a, b, c, 1);
        const __m128i red = gather_component(a, b, c, 2);
        __m256i y[2], cb[2], cr[2];
        __m256 near = _mm256_setzero_ps();
        for (int h = 0; h < 2; ++h) {
            const __m128i bb = h ? _mm_srli_si128(blue, 8) : blue;
            const __m128i gg = h ? _mm_srli_si128(green, 8) : green;
            const __m128i rr = h ? _mm_srli_si128(red, 8) : red;
            const __m256 fb = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bb));
            const __m256 fg = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(gg));
            const __m256 fr = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(rr));
            const __m256 vy = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(yb, fb), _mm256_mul_ps(yg, fg)), _mm256_mul_ps(yr, fr));
            const __m256 vcb = _mm256_add_ps(
                _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(cbb, fb), _mm256_mul_ps(cbg, fg)),
                              _mm256_mul_ps(cbr, fr)),
                offset);
            const __m256 vcr = _mm256_add_ps(
                _mm256_add_ps(
                    _mm256_sub_ps(_mm256_setzero_ps(),
                                  _mm256_add_ps(_mm256_mul_ps(crg, fg), _mm256_mul_ps(crb, fb))),
                    _mm256_mul_ps(crr, fr)),
                offset);
            near = _mm256_or_ps(
                near, _mm256_or_ps(near_half(vy), _mm256_or_ps(near_half(vcb), near_half(vcr))));
            y[h] = round_clamp(vy);
            cb[h] = round_clamp(vcb);
            cr[h] = round_clamp(vcr);
        }
        if (_mm256_movemask_ps(near) != 0) {
            int cbv[16], crv[16];
            for (int j = 0; j < 16; ++j) convert_pixel(p + 3 * j, &s->y[i][j], &cbv[j], &crv[j]);
            for (int k = 0; k < 8; ++k) {
                s->cb[i][k] = cbv[2 * k] + cbv[2 * k + 1];
                s->cr[i][k] = crv[2 * k] + crv[2 * k + 1];
            }
            continue;
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(&s->y[i][0]), y[0]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&s->y[i][8]), y[1]);
        // Pair sums: hadd works within 128-bit lanes; reorder the 64-bit pieces afterwards.
        _mm256_store_si256(reinterpret_cast<__m256i*>(s->cb[i]),
                           _mm256_permute4x64_epi64(_mm256_hadd_epi32(cb[0], cb[1]), 0xD8));
        _mm256_store_si256(reinterpret_cast<__m256i*>(s->cr[i]),
                           _mm256_permute4x64_epi64(_mm256_hadd_epi32(cr[0], cr[1]), 0xD8));
    }
}

LUMO482_AVX2 inline void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// m[r][h]: row r, columns 4h..4h+3. After: m[c][h] holds column c, rows 4h..4h+3.
LUMO482_AVX2 inline void transpose8(__m256d m[8][2]) {
    transpose4(m[0][0], m[1][0], m[2][0], m[3][0]);
    transpose4(m[4][1], m[5][1], m[6][1], m[7][1]);
    transpose4(m[0][1], m[1][1], m[2][1], m[3][1]);
    transpose4(m[4][0], m[5][0], m[6][0], m[7][0]);
    for (int i = 0; i < 4; ++i) std::swap(m[i][1], m[4 + i][0]);
}

// The flow graph of the reference, lane by lane.
LUMO482_AVX2 inline void aan_pass(__m256d* d, int step, const DctConstants& k) {
    const __m256d c4 = _mm256_set1_pd(k.c4), c6 = _mm256_set1_pd(k.c6);
    const __m256d c2m6 = _mm256_set1_pd(k.c2_minus_c6), c2p6 = _mm256_set1_pd(k.c2_plus_c6);
#define A(x, y) _mm256_add_pd(x, y)
#define S(x, y) _mm256_sub_pd(x, y)
#define M(x, y) _mm256_mul_pd(x, y)
    const __m256d tmp0 = A(d[0], d[7 * step]), tmp7 = S(d[0], d[7 * step]);
    const __m256d tmp1 = A(d[step], d[6 * step]), tmp6 = S(d[step], d[6 * step]);
    const __m256d tmp2 = A(d[2 * step], d[5 * step]), tmp5 = S(d[2 * step], d[5 * step]);
    const __m256d tmp3 = A(d[3 * step], d[4 * step]), tmp4 = S(d[3 * step], d[4 * step]);

    __m256d tmp10 = A(tmp0, tmp3), tmp13 = S(tmp0, tmp3);
    __m256d tmp11 = A(tmp1, tmp2), tmp12 = S(tmp1, tmp2);
    d[0] = A(tmp10, tmp11);
    d[4 * step] = S(tmp10, tmp11);
    const __m256d z1 = M(A(tmp12, tmp13), c4);
    d[2 * step] = A(tmp13, z1);
    d[6 * step] = S(tmp13, z1);

    tmp10 = A(tmp4, tmp5);
    tmp11 = A(tmp5, tmp6);
    tmp12 = A(tmp6, tmp7);
    const __m256d z5 = M(S(tmp10, tmp12), c6);
    const __m256d z2 = A(M(c2m6, tmp10), z5);
    const __m256d z4 = A(M(c2p6, tmp12), z5);
    const __m256d z3 = M(tmp11, c4);
    const __m256d z11 = A(tmp7, z3), z13 = S(tmp7, z3);
    d[5 * step] = A(z13, z2);
    d[3 * step] = S(z13, z2);
    d[step] = A(z11, z4);
    d[7 * step] = S(z11, z4);
#undef A
#undef S
#undef M
}

// m[r][h] holds the level-shifted samples of row r, columns 4h..4h+3.
LUMO482_AVX2 void dct_quantise(__m256d m[8][2], int table, int16_t* out) {
    const DctConstants& k = dct_constants();
    transpose8(m);  // lanes = rows: the row pass runs down the vectors
    __m256d* flat = &m[0][0];
    aan_pass(flat, 2, k);
    aan_pass(flat + 1, 2, k);
    transpose8(m);  // lanes = columns again: the column pass
    aan_pass(flat, 2, k);
    aan_pass(flat + 1, 2, k);

    // Estimate the quantised values t; any within the margin of a half goes the exact way.
    // Estimate and exact result both lie within 2^-22 |t| of the true quotient (two roundings
    // to single precision at most); the margin is 2^-19 |t| + 2^-30.
    const double* reciprocal = k.reciprocal[table];
    const __m256d sign = _mm256_set1_pd(-0.0), half = _mm256_set1_pd(0.5);
    const __m256d relative = _mm256_set1_pd(1.0 / (1 << 19)), absolute = _mm256_set1_pd(0x1p-30);
    __m256d any_near = _mm256_setzero_pd();
    __m256d near_lanes[16];
    alignas(16) int32_t natural[64];
    for (int n = 0; n < 16; ++n) {
        const __m256d t = _mm256_mul_pd(flat[n], _mm256_load_pd(reciprocal + 4 * n));
        const __m256d r = _mm256_round_pd(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256d distance = _mm256_sub_pd(half, _mm256_andnot_pd(sign, _mm256_sub_pd(t, r)));
        const __m256d margin =
            _mm256_add_pd(_mm256_mul_pd(_mm256_andnot_pd(sign, t), relative), absolute);
        near_lanes[n] = _mm256_cmp_pd(distance, margin, _CMP_LT_OQ);
        any_near = _mm256_or_pd(any_near, near_lanes[n]);
        _mm_store_si128(reinterpret_cast<__m128i*>(natural + 4 * n), _mm256_cvtpd_epi32(r));
    }
    // Exact ties are common (flat areas give DC values at a half), so only those lanes go the
    // exact way.
    uint64_t near = 0;  // bit n: coefficient n
    if (_mm256_movemask_pd(any_near) != 0)
        for (int n = 0; n < 16; ++n)
            near |= static_cast<uint64_t>(_mm256_movemask_pd(near_lanes[n])) << (4 * n);
    while (near) {
        const int n = __builtin_ctzll(near);
        near &= near - 1;
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, flat[n / 4]);
        natural[n] = quantise_one_exact(lanes[n % 4], table, n);
    }
    for (int z = 0; z < 64; ++z) out[z] = static_cast<int16_t>(natural[kZigzag[z]]);
}

LUMO482_AVX2 void transform_mcu_avx2(const uint8_t* top_left, ptrdiff_t row_step,
                                     McuCoefficients* out) {
    UnitSamples s;
    convert_unit(top_left, row_step, &s);
    __m256d m[8][2];
    const __m256d shift = _mm256_set1_pd(128.0);
    for (int half = 0; half < 2; ++half) {
        for (int r = 0; r < 8; ++r)
            for (int h = 0; h < 2; ++h)
                m[r][h] =
                    _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_load_si128(
                                      reinterpret_cast<const __m128i*>(&s.y[r][half * 8 + 4 * h]))),
                                  shift);
        dct_quantise(m, 0, out->blocks[half]);
    }
    const __m256d halve = _mm256_set1_pd(0.5);
    for (int c = 0; c < 2; ++c) {
        const int32_t(*sums)[8] = c == 0 ? s.cb : s.cr;
        for (int r = 0; r < 8; ++r)
            for (int h = 0; h < 2; ++h)
                m[r][h] = _mm256_sub_pd(
                    _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_load_si128(
                                      reinterpret_cast<const __m128i*>(&sums[r][4 * h]))),
                                  halve),
                    shift);
        dct_quantise(m, 1, out->blocks[2 + c]);
    }
}

}  // namespace

TransformMcu vectorised_transform() {
    static const TransformMcu chosen =
        __builtin_cpu_supports("avx2") ? transform_mcu_avx2 : nullptr;
    return chosen;
}

}  // namespace lumo482::jpeg_detail
