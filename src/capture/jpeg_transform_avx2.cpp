// The unit transform with AVX2, and with AVX-512 where the processor has it. Both yield exactly
// the reference's coefficients.
// AVX2:
// - the flow graph runs in double precision with the same operations in the same order, only
//   four blocks rows (or columns) at a time;
// - the colour conversion and the quantisation are estimated in cheaper arithmetic whose error is
//   far below the margin tested: a value whose estimate lies within that margin of a rounding half
//   is recomputed the exact way (a few in a thousand).
// AVX-512:
// - the colour conversion is exact in single precision (split factors, see split_factor);
// - the flow graph runs in single precision, eight lanes per operation; each estimate is trusted
//   only where a proven bound on its error, scaled by the block's sample range, keeps it clear of
//   a rounding half. The rare block with one too close (a few in a thousand) runs the double flow
//   graph. The four outputs that are exact integer sums are quantised the exact way.
// GCC 12's AVX-512 intrinsics start from "undefined" registers and then warn about them when
// inlined (a known false positive); this file alone turns that warning off.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <utility>

#include "capture/jpeg_transform.h"
#include "platform/simd.h"

namespace lumo482::jpeg_detail {

#if defined(LUMO482_AVX2)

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

LUMO482_AVX2_INLINE __m128i gather_component(__m128i a, __m128i b, __m128i c, int component) {
    const auto* m = kShuffle.mask[component];
    return _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128(reinterpret_cast<const __m128i*>(m[0]))),
                     _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(m[1])))),
        _mm_shuffle_epi8(c, _mm_load_si128(reinterpret_cast<const __m128i*>(m[2]))));
}

// Single-precision estimate: each of the five operations errs by at most half a unit in the last
// place (2^-17 below 256), the exact conversion's own rounding to float by one more, so estimates
// farther than 2^-13 from a half round like the exact value.
LUMO482_AVX2_INLINE __m256 near_half(__m256 v) {
    const __m256 off =
        _mm256_sub_ps(v, _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    return _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), off),
                         _mm256_set1_ps(0.5f - 1.0f / 8192), _CMP_GT_OQ);
}

LUMO482_AVX2_INLINE __m256i round_clamp(__m256 v) {
    const __m256i r = _mm256_cvtps_epi32(v);  // nearest: equal to halves-away off the halves
    return _mm256_min_epi32(_mm256_max_epi32(r, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Samples as the flow graph takes them. Luminance is level-shifted (Y - 128). Chrominance is twice
// the level-shifted mean of each horizontal pair (Cb1 + Cb2 - 256): scaling by two is exact in
// every operation of the flow graph, so its outputs are exactly twice the reference's, and the
// quantisation estimate halves them back.
struct alignas(64) UnitSamples {
    int32_t y[8][16];
    int32_t c[8][16];  // per row Cb in 0..7, Cr in 8..15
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
        int near = 0;  // bit j: pixel j needs the exact way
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
            near |= _mm256_movemask_ps(
                        _mm256_or_ps(near_half(vy), _mm256_or_ps(near_half(vcb), near_half(vcr))))
                    << (8 * h);
            y[h] = round_clamp(vy);
            cb[h] = round_clamp(vcb);
            cr[h] = round_clamp(vcr);
        }
        const __m256i level = _mm256_set1_epi32(128), twice_level = _mm256_set1_epi32(256);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&s->y[i][0]), _mm256_sub_epi32(y[0], level));
        _mm256_store_si256(reinterpret_cast<__m256i*>(&s->y[i][8]), _mm256_sub_epi32(y[1], level));
        if (near) {
            // Exact ties are common (Cr of a pixel without blue and green is a half whenever red
            // is odd): only those pixels go the exact way.
            alignas(32) int32_t cbv[16], crv[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(cbv), cb[0]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(cbv + 8), cb[1]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(crv), cr[0]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(crv + 8), cr[1]);
            while (near) {
                const int j = __builtin_ctz(static_cast<unsigned>(near));
                near &= near - 1;
                convert_pixel(p + 3 * j, &s->y[i][j], &cbv[j], &crv[j]);
                s->y[i][j] -= 128;
            }
            for (int k = 0; k < 8; ++k) {
                s->c[i][k] = cbv[2 * k] + cbv[2 * k + 1] - 256;
                s->c[i][8 + k] = crv[2 * k] + crv[2 * k + 1] - 256;
            }
            continue;
        }
        // Pair sums: hadd works within 128-bit lanes; reorder the 64-bit pieces afterwards.
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(&s->c[i][0]),
            _mm256_sub_epi32(_mm256_permute4x64_epi64(_mm256_hadd_epi32(cb[0], cb[1]), 0xD8),
                             twice_level));
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(&s->c[i][8]),
            _mm256_sub_epi32(_mm256_permute4x64_epi64(_mm256_hadd_epi32(cr[0], cr[1]), 0xD8),
                             twice_level));
    }
}

LUMO482_AVX2_INLINE void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// m[2r + h]: row r, columns 4h..4h+3. After: m[2c + h] holds column c, rows 4h..4h+3.
LUMO482_AVX2_INLINE void transpose8(__m256d (&m)[16]) {
    transpose4(m[0], m[2], m[4], m[6]);
    transpose4(m[9], m[11], m[13], m[15]);
    transpose4(m[1], m[3], m[5], m[7]);
    transpose4(m[8], m[10], m[12], m[14]);
    for (int i = 0; i < 4; ++i) std::swap(m[2 * i + 1], m[8 + 2 * i]);
}

// The flow graph of the reference, lane by lane.
LUMO482_AVX2_INLINE void aan_pass(__m256d* d, int step, const DctConstants& k) {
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

// m[2r + h] holds the samples of row r, columns 4h..4h+3; afterwards the flow
// graph's outputs, row v, columns u = 4h..4h+3.
LUMO482_AVX2_INLINE void flow_graph(__m256d (&m)[16], const DctConstants& k) {
    transpose8(m);  // lanes = rows: the row pass runs down the vectors
    aan_pass(m, 2, k);
    aan_pass(m + 1, 2, k);
    transpose8(m);  // lanes = columns again: the column pass
    aan_pass(m, 2, k);
    aan_pass(m + 1, 2, k);
}

// The samples of one block into m: rows of 8 from `samples` (row step `stride`).
LUMO482_AVX2_INLINE void load_block(const int32_t* samples, int stride, __m256d (&m)[16]) {
    for (int r = 0; r < 8; ++r)
        for (int h = 0; h < 2; ++h)
            m[2 * r + h] = _mm256_cvtepi32_pd(
                _mm_load_si128(reinterpret_cast<const __m128i*>(samples + r * stride + 4 * h)));
}

// Estimates the quantised values t = output / (divisor x quantiser) into natural[], in single
// precision, and repairs the coefficients that must go the exact way. The estimate errs by at
// most 3 x 2^-24 |t|, the exact result by 2^-22 |t| (two roundings to single precision), and
// |t| < 2^11 for 8-bit samples, so anything farther than 2^-8 from a half rounds alike. Exact ties
// are common (flat areas give DC values at a half), hence the per-coefficient repair.
LUMO482_AVX2_INLINE void quantise_rows(const __m256d (&flat)[16], int table, const DctConstants& k,
                                       __m256i (&rows)[8]) {
    const float* factor = k.estimate_factor[table];
    const __m256 sign = _mm256_set1_ps(-0.0f), limit = _mm256_set1_ps(0.5f - 1.0f / 256);
    __m256 any_near = _mm256_setzero_ps();
    __m256 near_lanes[8];
    for (int v = 0; v < 8; ++v) {
        const __m256 d = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(flat[2 * v])),
                                              _mm256_cvtpd_ps(flat[2 * v + 1]), 1);
        const __m256 t = _mm256_mul_ps(d, _mm256_load_ps(factor + 8 * v));
        const __m256 r = _mm256_round_ps(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        near_lanes[v] =
            _mm256_cmp_ps(_mm256_andnot_ps(sign, _mm256_sub_ps(t, r)), limit, _CMP_GT_OQ);
        any_near = _mm256_or_ps(any_near, near_lanes[v]);
        rows[v] = _mm256_cvtps_epi32(r);
    }
    if (__builtin_expect(_mm256_movemask_ps(any_near) == 0, 1)) return;
    alignas(32) int32_t natural[64];
    for (int v = 0; v < 8; ++v)
        _mm256_store_si256(reinterpret_cast<__m256i*>(natural + 8 * v), rows[v]);
    for (int v = 0; v < 8; ++v) {
        int lanes = _mm256_movemask_ps(near_lanes[v]);
        if (!lanes) continue;
        alignas(32) double d[8];
        _mm256_store_pd(d, flat[2 * v]);
        _mm256_store_pd(d + 4, flat[2 * v + 1]);
        if (table == 1)  // chrominance outputs are doubled; halving is exact
            for (double& x : d) x *= 0.5;
        while (lanes) {
            const int lane = __builtin_ctz(lanes);
            lanes &= lanes - 1;
            natural[8 * v + lane] = quantise_one_exact(d[lane], table, 8 * v + lane);
        }
    }
    for (int v = 0; v < 8; ++v)
        rows[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(natural + 8 * v));
}

template <bool kChroma>
LUMO482_AVX2 void dct_quantise_avx2(const int32_t* samples, int stride, int16_t* out,
                                    uint64_t* nonzero) {
    const DctConstants& k = dct_constants();
    __m256d m[16];
    load_block(samples, stride, m);
    flow_graph(m, k);
    __m256i rows[8];
    quantise_rows(m, kChroma ? 1 : 0, k, rows);
    alignas(32) int32_t natural[64];
    for (int v = 0; v < 8; ++v)
        _mm256_store_si256(reinterpret_cast<__m256i*>(natural + 8 * v), rows[v]);
    for (int z = 0; z < 64; ++z) out[z] = static_cast<int16_t>(natural[kZigzag[z]]);
    *nonzero = nonzero_mask(out);
}

// Word permutation indexes for the zigzag order over the two registers that packing gives: packs
// interleaves its operands per 128-bit lane, so word 8L + j holds natural n = 4L + j (j < 4) or
// 16 + 4L + j - 4 (j >= 4) of its 32; bit 5 of an index picks the second register.
struct ZigzagIndexes {
    alignas(64) int16_t index[64];
};
constexpr ZigzagIndexes kZigzagIndexes = [] {
    int position[64] = {};
    for (int half = 0; half < 2; ++half)
        for (int p = 0; p < 32; ++p) {
            const int lane = p / 8, j = p % 8;
            const int n = j < 4 ? 4 * lane + j : 16 + 4 * lane + j - 4;
            position[32 * half + n] = 32 * half + p;
        }
    ZigzagIndexes z{};
    for (int i = 0; i < 64; ++i) z.index[i] = static_cast<int16_t>(position[kZigzag[i]]);
    return z;
}();

// Byte permutation gathering blue, green and red of 16 pixels (48 bytes) into bytes 0..15.
struct ByteGather {
    alignas(64) uint8_t index[3][64];
};
constexpr ByteGather kByteGather = [] {
    ByteGather g{};
    for (int c = 0; c < 3; ++c)
        for (int p = 0; p < 16; ++p) g.index[c][p] = static_cast<uint8_t>(3 * p + c);
    return g;
}();

LUMO482_AVX512_INLINE __m512 component(__m512i row, int c) {
    const __m512i bytes = _mm512_permutexvar_epi8(_mm512_load_si512(kByteGather.index[c]), row);
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(bytes)));
}

// Each colour factor as a high part (a multiple of 2^-12) and the rest (a multiple of 2^-27 below
// 2^-12): the products of either part and a byte are exact in single precision, and so are the
// three-term sums of each part (all high terms are multiples of 2^-12 below 2^9, all low ones of
// 2^-27 below 2^-3). One single-precision addition of the two sums then rounds the exact sum to
// single precision, which is what the reference does: no estimate, nothing to recompute.
struct SplitFactor {
    float high, low;
};
constexpr SplitFactor split_factor(float f) {
    const float high = static_cast<float>(static_cast<int>(f * 4096.0f + 0.5f)) / 4096.0f;
    return {high, f - high};
}

struct SplitBroadcast {
    __m512 high, low;
};
LUMO482_AVX512_INLINE SplitBroadcast broadcast(SplitFactor f) {
    return {_mm512_set1_ps(f.high), _mm512_set1_ps(f.low)};
}

// Halves away from zero as floor(v + 0.5). The sum v + 0.5 is exact except just below a power of
// two, where rounding it cannot pass an integer unless v lies in (0.5 - 2^-24, 0.5); and no
// conversion comes out below 0 or above 255.5 (Y and Cb stay within 0 .. 255.25, Cr within
// 0.5 .. 255.5). Checked for all 2^24 colours against convert_pixel; only Cr can reach 256.
LUMO482_AVX512_INLINE __m512i round_half_up(__m512 v) {
    return _mm512_cvt_roundps_epi32(_mm512_add_ps(v, _mm512_set1_ps(0.5f)),
                                    _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// The colour conversion, exactly, one row of 16 pixels per register.
LUMO482_AVX512 void convert_unit_avx512(const uint8_t* top_left, ptrdiff_t row_step,
                                        UnitSamples* s) {
    const SplitBroadcast yb = broadcast(split_factor(kYB)), yg = broadcast(split_factor(kYG)),
                         yr = broadcast(split_factor(kYR));
    const SplitBroadcast cbb = broadcast(split_factor(kCbB)), cbg = broadcast(split_factor(kCbG)),
                         cbr = broadcast(split_factor(kCbR));
    const SplitBroadcast crg = broadcast(split_factor(kCrG)), crb = broadcast(split_factor(kCrB)),
                         crr = broadcast(split_factor(kCrR));
    const __m512 offset = _mm512_set1_ps(128.0f);
#define A(x, y) _mm512_add_ps(x, y)
#define S(x, y) _mm512_sub_ps(x, y)
#define M(x, y) _mm512_mul_ps(x, y)
    for (int i = 0; i < 8; ++i) {
        const uint8_t* p = top_left + row_step * i;
        const __m512i row = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFull, p);  // 48 bytes
        const __m512 fb = component(row, 0), fg = component(row, 1), fr = component(row, 2);
        const __m512 vy = A(A(A(M(yb.high, fb), M(yg.high, fg)), M(yr.high, fr)),
                            A(A(M(yb.low, fb), M(yg.low, fg)), M(yr.low, fr)));
        const __m512 vcb = A(A(S(S(M(cbb.high, fb), M(cbg.high, fg)), M(cbr.high, fr)), offset),
                             S(S(M(cbb.low, fb), M(cbg.low, fg)), M(cbr.low, fr)));
        const __m512 vcr = A(A(S(S(M(crr.high, fr), M(crg.high, fg)), M(crb.high, fb)), offset),
                             S(S(M(crr.low, fr), M(crg.low, fg)), M(crb.low, fb)));
        const __m512i y = round_half_up(vy), cb = round_half_up(vcb);
        const __m512i cr = _mm512_min_epi32(round_half_up(vcr), _mm512_set1_epi32(255));
        _mm512_store_si512(s->y[i], _mm512_sub_epi32(y, _mm512_set1_epi32(128)));
        // Pair sums: Cb's in the low half of each 64-bit lane, Cr's in the high half; then the Cb
        // sums in order, the Cr sums after them.
        const __m512i sums =
            _mm512_mask_blend_epi32(0xAAAA, _mm512_add_epi32(cb, _mm512_srli_epi64(cb, 32)),
                                    _mm512_add_epi32(cr, _mm512_slli_epi64(cr, 32)));
        const __m512i order =
            _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
        _mm512_store_si512(s->c[i], _mm512_sub_epi32(_mm512_permutexvar_epi32(order, sums),
                                                     _mm512_set1_epi32(256)));
    }
}
#undef A
#undef S
#undef M

LUMO482_AVX512_INLINE __m512i join(__m256i low, __m256i high) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

template <bool kChroma>
__attribute__((noinline)) LUMO482_AVX512 void dct_quantise_avx512_double(const int32_t* samples,
                                                                         int stride, int16_t* out,
                                                                         uint64_t* nonzero) {
    const DctConstants& k = dct_constants();
    __m256d m[16];
    load_block(samples, stride, m);
    flow_graph(m, k);
    __m256i rows[8];
    quantise_rows(m, kChroma ? 1 : 0, k, rows);
    const __m512i lo = _mm512_packs_epi32(join(rows[0], rows[1]), join(rows[2], rows[3]));
    const __m512i hi = _mm512_packs_epi32(join(rows[4], rows[5]), join(rows[6], rows[7]));
    const __m512i first =
        _mm512_permutex2var_epi16(lo, _mm512_load_si512(kZigzagIndexes.index), hi);
    const __m512i second =
        _mm512_permutex2var_epi16(lo, _mm512_load_si512(kZigzagIndexes.index + 32), hi);
    _mm512_storeu_si512(out, first);
    _mm512_storeu_si512(out + 32, second);
    *nonzero = static_cast<uint64_t>(_mm512_test_epi16_mask(first, first)) |
               static_cast<uint64_t>(_mm512_test_epi16_mask(second, second)) << 32;
}

// m[r] holds row r of eight; afterwards m[c] holds column c.
LUMO482_AVX2_INLINE void transpose8(__m256 (&m)[8]) {
    __m256 t[8], u[8];
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_ps(m[2 * i], m[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_ps(m[2 * i], m[2 * i + 1]);
    }
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
        u[4 * h + 0] = _mm256_shuffle_ps(t[4 * h], t[4 * h + 2], 0x44);
        u[4 * h + 1] = _mm256_shuffle_ps(t[4 * h], t[4 * h + 2], 0xEE);
        u[4 * h + 2] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], 0x44);
        u[4 * h + 3] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], 0xEE);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        m[i] = _mm256_permute2f128_ps(u[i], u[4 + i], 0x20);
        m[4 + i] = _mm256_permute2f128_ps(u[i], u[4 + i], 0x31);
    }
}

// The flow graph of the reference in single precision, eight rows (or columns) at once.
LUMO482_AVX2_INLINE void aan_pass_single(__m256* d, const DctConstants& k) {
    const __m256 c4 = _mm256_set1_ps(static_cast<float>(k.c4));
    const __m256 c6 = _mm256_set1_ps(static_cast<float>(k.c6));
    const __m256 c2m6 = _mm256_set1_ps(static_cast<float>(k.c2_minus_c6));
    const __m256 c2p6 = _mm256_set1_ps(static_cast<float>(k.c2_plus_c6));
#define A(x, y) _mm256_add_ps(x, y)
#define S(x, y) _mm256_sub_ps(x, y)
#define M(x, y) _mm256_mul_ps(x, y)
    const __m256 tmp0 = A(d[0], d[7]), tmp7 = S(d[0], d[7]);
    const __m256 tmp1 = A(d[1], d[6]), tmp6 = S(d[1], d[6]);
    const __m256 tmp2 = A(d[2], d[5]), tmp5 = S(d[2], d[5]);
    const __m256 tmp3 = A(d[3], d[4]), tmp4 = S(d[3], d[4]);

    __m256 tmp10 = A(tmp0, tmp3), tmp13 = S(tmp0, tmp3);
    __m256 tmp11 = A(tmp1, tmp2), tmp12 = S(tmp1, tmp2);
    d[0] = A(tmp10, tmp11);
    d[4] = S(tmp10, tmp11);
    const __m256 z1 = M(A(tmp12, tmp13), c4);
    d[2] = A(tmp13, z1);
    d[6] = S(tmp13, z1);

    tmp10 = A(tmp4, tmp5);
    tmp11 = A(tmp5, tmp6);
    tmp12 = A(tmp6, tmp7);
    const __m256 z5 = M(S(tmp10, tmp12), c6);
    const __m256 z2 = A(M(c2m6, tmp10), z5);
    const __m256 z4 = A(M(c2p6, tmp12), z5);
    const __m256 z3 = M(tmp11, c4);
    const __m256 z11 = A(tmp7, z3), z13 = S(tmp7, z3);
    d[5] = A(z13, z2);
    d[3] = S(z13, z2);
    d[1] = A(z11, z4);
    d[7] = S(z11, z4);
#undef A
#undef S
#undef M
}

// The outputs that are exact integer sums (lanes 0 and 4 of rows 0 and 4), quantised the exact
// way: their quotients can be exact halves. Into those lanes of rows[0] and rows[4].
template <bool kChroma>
LUMO482_AVX2_INLINE void quantise_exact_outputs(__m256 row0, __m256 row4, const DctConstants& k,
                                                __m256i (&rows)[8]) {
    const __m128 pair0 =
        _mm_unpacklo_ps(_mm256_castps256_ps128(row0), _mm256_extractf128_ps(row0, 1));
    const __m128 pair4 =
        _mm_unpacklo_ps(_mm256_castps256_ps128(row4), _mm256_extractf128_ps(row4, 1));
    const __m128 outputs = _mm_movelh_ps(pair0, pair4);  // natural 0, 4, 32, 36
    __m128 scaled;  // the output over its divisor, rounded to single precision
    if (__builtin_expect(k.exact_divisors_near_eight, 1)) {
        // The integer over 8 (over 16 for the doubled chrominance) is exact in single precision
        // and lies within 2^-30 of the quotient: the rounding gives it.
        scaled = _mm_mul_ps(outputs, _mm_set1_ps(kChroma ? 0.0625f : 0.125f));
    } else {
        __m256d d = _mm256_cvtps_pd(outputs);
        if (kChroma) d = _mm256_mul_pd(d, _mm256_set1_pd(0.5));  // doubled outputs; exact
        scaled = _mm256_cvtpd_ps(_mm256_div_pd(d, _mm256_load_pd(k.exact_divisor)));
    }
    const __m128 f = _mm_div_ps(scaled, _mm_load_ps(k.exact_quantiser[kChroma ? 1 : 0]));
    const __m256d x = _mm256_cvtps_pd(f);
    const __m256d half = _mm256_or_pd(_mm256_and_pd(x, _mm256_set1_pd(-0.0)), _mm256_set1_pd(0.5));
    const __m256i q = _mm256_castsi128_si256(_mm256_cvttpd_epi32(_mm256_add_pd(x, half)));
    rows[0] = _mm256_blend_epi32(
        rows[0], _mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1)), 0x11);
    rows[4] = _mm256_blend_epi32(
        rows[4], _mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3)), 0x11);
}

// The flow graph in single precision, eight lanes per operation: the quantised rows (natural
// order). Its estimates decide the result wherever their proven error bound keeps them clear of a
// rounding half; false when any estimate is too close and the block must go the double way.
template <bool kChroma>
LUMO482_AVX2_INLINE bool dct_quantise_single(const int32_t* samples, int stride,
                                             __m256i (&rows)[8]) {
    const DctConstants& k = dct_constants();
    __m256 m[8];
    __m256i low = _mm256_set1_epi32(INT32_MAX), high = _mm256_set1_epi32(INT32_MIN);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const __m256i row =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(samples + r * stride));
        low = _mm256_min_epi32(low, row);
        high = _mm256_max_epi32(high, row);
        m[r] = _mm256_cvtepi32_ps(row);
    }
    // Smallest and largest sample in every lane.
    low = _mm256_min_epi32(low, _mm256_permute2x128_si256(low, low, 1));
    high = _mm256_max_epi32(high, _mm256_permute2x128_si256(high, high, 1));
    low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, 0x4E));
    high = _mm256_max_epi32(high, _mm256_shuffle_epi32(high, 0x4E));
    low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, 0xB1));
    high = _mm256_max_epi32(high, _mm256_shuffle_epi32(high, 0xB1));
    transpose8(m);  // lanes = rows: the row pass runs down the registers
    aan_pass_single(m, k);
    transpose8(m);  // lanes = columns again: the column pass
    aan_pass_single(m, k);
    const float* factor = k.estimate_factor[kChroma ? 1 : 0];
    const float* margin = k.estimate_margin[kChroma ? 1 : 0];
    const __m256 sign = _mm256_set1_ps(-0.0f);
    // Half the range of the samples, in every lane.
    const __m256 half_range =
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(high, low)), _mm256_set1_ps(0.5f));
    const __m256 limit_base = _mm256_set1_ps(0.5f - kEstimateSlack);
    // Lanes 0 and 4 of rows 0 and 4 are finished exactly below: left out of the checks.
    const __m256 checked = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, -1, -1, 0, -1, -1, -1));
    // First against the block's loosest limit, lane by lane only when that fails.
    __m256 t[8], off[8], worst = _mm256_setzero_ps();
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        t[v] = _mm256_mul_ps(m[v], _mm256_load_ps(factor + 8 * v));
        const __m256 r = _mm256_round_ps(t[v], _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        off[v] = _mm256_andnot_ps(sign, _mm256_sub_ps(t[v], r));
        if (v % 4 == 0) off[v] = _mm256_and_ps(off[v], checked);
        worst = _mm256_max_ps(worst, off[v]);
        rows[v] = _mm256_cvtps_epi32(r);
    }
    const __m256 loosest = _mm256_sub_ps(
        limit_base,
        _mm256_mul_ps(half_range, _mm256_set1_ps(k.estimate_margin_max[kChroma ? 1 : 0])));
    if (__builtin_expect(_mm256_movemask_ps(_mm256_cmp_ps(worst, loosest, _CMP_GT_OQ)) != 0, 0)) {
        __m256 any_near = _mm256_setzero_ps();
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) {
            const __m256 limit = _mm256_sub_ps(
                limit_base, _mm256_mul_ps(half_range, _mm256_load_ps(margin + 8 * v)));
            any_near = _mm256_or_ps(any_near, _mm256_cmp_ps(off[v], limit, _CMP_GT_OQ));
        }
        if (_mm256_movemask_ps(any_near) != 0) return false;
    }
    quantise_exact_outputs<kChroma>(m[0], m[4], k, rows);
    return true;
}

template <bool kChroma>
LUMO482_AVX512 void dct_quantise_avx512(const int32_t* samples, int stride, int16_t* out,
                                        uint64_t* nonzero) {
    __m256i rows[8];
    if (__builtin_expect(!dct_quantise_single<kChroma>(samples, stride, rows), 0)) {
        dct_quantise_avx512_double<kChroma>(samples, stride, out, nonzero);
        return;
    }
    const __m512i lo = _mm512_packs_epi32(join(rows[0], rows[1]), join(rows[2], rows[3]));
    const __m512i hi = _mm512_packs_epi32(join(rows[4], rows[5]), join(rows[6], rows[7]));
    const __m512i first =
        _mm512_permutex2var_epi16(lo, _mm512_load_si512(kZigzagIndexes.index), hi);
    const __m512i second =
        _mm512_permutex2var_epi16(lo, _mm512_load_si512(kZigzagIndexes.index + 32), hi);
    _mm512_storeu_si512(out, first);
    _mm512_storeu_si512(out + 32, second);
    *nonzero = static_cast<uint64_t>(_mm512_test_epi16_mask(first, first)) |
               static_cast<uint64_t>(_mm512_test_epi16_mask(second, second)) << 32;
}

template <bool kChroma>
LUMO482_AVX2 void dct_quantise_avx2_single(const int32_t* samples, int stride, int16_t* out,
                                           uint64_t* nonzero) {
    __m256i rows[8];
    if (__builtin_expect(!dct_quantise_single<kChroma>(samples, stride, rows), 0)) {
        dct_quantise_avx2<kChroma>(samples, stride, out, nonzero);
        return;
    }
    alignas(32) int32_t natural[64];
    for (int v = 0; v < 8; ++v)
        _mm256_store_si256(reinterpret_cast<__m256i*>(natural + 8 * v), rows[v]);
    for (int z = 0; z < 64; ++z) out[z] = static_cast<int16_t>(natural[kZigzag[z]]);
    *nonzero = nonzero_mask(out);
}

using DctQuantise = void (*)(const int32_t* samples, int stride, int16_t* out, uint64_t* nonzero);

using ConvertUnit = void (*)(const uint8_t* top_left, ptrdiff_t row_step, UnitSamples* s);

template <ConvertUnit kConvert, DctQuantise kLuma, DctQuantise kChroma>
LUMO482_AVX2_INLINE void transform_unit(const uint8_t* top_left, ptrdiff_t row_step,
                                        McuCoefficients* out) {
    UnitSamples s;
    kConvert(top_left, row_step, &s);
    kLuma(&s.y[0][0], 16, out->blocks[0], &out->nonzero[0]);
    kLuma(&s.y[0][8], 16, out->blocks[1], &out->nonzero[1]);
    kChroma(&s.c[0][0], 16, out->blocks[2], &out->nonzero[2]);
    kChroma(&s.c[0][8], 16, out->blocks[3], &out->nonzero[3]);
}

LUMO482_AVX2 void transform_mcu_avx2(const uint8_t* top_left, ptrdiff_t row_step,
                                     McuCoefficients* out) {
    transform_unit<convert_unit, dct_quantise_avx2_single<false>, dct_quantise_avx2_single<true>>(
        top_left, row_step, out);
}

LUMO482_AVX512 void transform_mcu_avx512(const uint8_t* top_left, ptrdiff_t row_step,
                                         McuCoefficients* out) {
    transform_unit<convert_unit_avx512, dct_quantise_avx512<false>, dct_quantise_avx512<true>>(
        top_left, row_step, out);
}

}  // namespace

const TransformKernels kTransformAvx2Kernels{transform_mcu_avx2};
const TransformKernels kTransformAvx512Kernels{transform_mcu_avx512};

#else  // no x86: the reference transform at every level, which is never above none here

const TransformKernels kTransformAvx2Kernels{transform_mcu_reference};
const TransformKernels kTransformAvx512Kernels{transform_mcu_reference};

#endif

const TransformKernels& transform_kernels() {
    switch (simd_level()) {
        case SimdLevel::avx512:
            return kTransformAvx512Kernels;
        case SimdLevel::avx2:
            return kTransformAvx2Kernels;
        case SimdLevel::none:
            break;
    }
    return kTransformPortableKernels;
}

}  // namespace lumo482::jpeg_detail
