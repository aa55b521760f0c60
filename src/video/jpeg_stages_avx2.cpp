// The SIMD form of the per-block stages with AVX2 intrinsics, and with AVX-512 for two blocks at
// once. Same arithmetic, lane for lane, as the portable model in jpeg_stages.cpp: 32-bit lanes
// that wrap, constant products taken from the low 16 bits of (v >> 1) with a word multiply-add,
// exact clamping through saturating packs.
// GCC 12's AVX-512 intrinsics start from "undefined" registers and then warn about them when
// inlined (a known false positive); this file turns that warning off.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <cstring>

#include "platform/simd.h"
#include "video/jpeg_stages.h"

#if defined(LUMO482_AVX2)

namespace lumo482 {
namespace {

// (int16(v >> 1) * c) >> 8 in every lane: with c < 2^15 in the low word and 0 in the high word,
// the word multiply-add yields exactly the low word's signed product.
LUMO482_AVX2 inline __m256i mulc(__m256i v, __m256i c) {
    return _mm256_srai_epi32(_mm256_madd_epi16(_mm256_srai_epi32(v, 1), c), 8);
}

LUMO482_AVX2 inline void idct_pass(__m256i* x) {
    const __m256i c4 = _mm256_set1_epi32(kIdctC4), c2p6 = _mm256_set1_epi32(kIdctC2p6);
    const __m256i c2m6 = _mm256_set1_epi32(kIdctC2m6), c6 = _mm256_set1_epi32(kIdctC6);
    const __m256i s17 = _mm256_add_epi32(x[1], x[7]), d17 = _mm256_sub_epi32(x[1], x[7]);
    const __m256i s35 = _mm256_add_epi32(x[3], x[5]), d53 = _mm256_sub_epi32(x[5], x[3]);
    const __m256i s26 = _mm256_add_epi32(x[2], x[6]), d26 = _mm256_sub_epi32(x[2], x[6]);
    const __m256i s04 = _mm256_add_epi32(x[0], x[4]), d04 = _mm256_sub_epi32(x[0], x[4]);
    const __m256i e1 = _mm256_sub_epi32(s17, s35), e2 = _mm256_add_epi32(d17, d53);
    const __m256i e3 = _mm256_add_epi32(s35, s17);
    const __m256i p = mulc(e2, c6), q = mulc(d17, c2p6), r = mulc(e1, c4);
    const __m256i s = mulc(d53, c2m6), m = mulc(d26, c4);
    const __m256i t1 = _mm256_add_epi32(p, s), t2 = _mm256_add_epi32(s26, m);
    const __m256i t3 = _mm256_sub_epi32(q, p), t4 = _mm256_add_epi32(t2, s04);
    const __m256i t5 = _mm256_add_epi32(d04, m), t6 = _mm256_add_epi32(t3, r);
    const __m256i t7 = _mm256_sub_epi32(d04, m), t8 = _mm256_sub_epi32(s04, t2);
    const __m256i t9 = _mm256_add_epi32(t1, r), t10 = _mm256_add_epi32(t3, e3);
    x[0] = _mm256_add_epi32(t10, t4);
    x[1] = _mm256_add_epi32(t6, t5);
    x[2] = _mm256_add_epi32(t9, t7);
    x[3] = _mm256_add_epi32(t1, t8);
    x[4] = _mm256_sub_epi32(t8, t1);
    x[5] = _mm256_sub_epi32(t7, t9);
    x[6] = _mm256_sub_epi32(t5, t6);
    x[7] = _mm256_sub_epi32(t4, t10);
}

LUMO482_AVX2 inline void transpose(__m256i* r) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The pass with x4..x7 zero: the same values as idct_pass, fewer operations.
LUMO482_AVX2 inline void idct_pass_low(const __m256i* x, __m256i* o) {
    const __m256i c4 = _mm256_set1_epi32(kIdctC4), c2p6 = _mm256_set1_epi32(kIdctC2p6);
    const __m256i c2m6 = _mm256_set1_epi32(kIdctC2m6), c6 = _mm256_set1_epi32(kIdctC6);
    const __m256i x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
    const __m256i d53 = _mm256_sub_epi32(_mm256_setzero_si256(), x3);
    const __m256i e12 = _mm256_sub_epi32(x1, x3);  // e1 and e2 coincide
    const __m256i e3 = _mm256_add_epi32(x3, x1);
    const __m256i p = mulc(e12, c6), q = mulc(x1, c2p6), r = mulc(e12, c4);
    const __m256i s = mulc(d53, c2m6), m = mulc(x2, c4);
    const __m256i t1 = _mm256_add_epi32(p, s), t2 = _mm256_add_epi32(x2, m);
    const __m256i t3 = _mm256_sub_epi32(q, p), t4 = _mm256_add_epi32(t2, x0);
    const __m256i t5 = _mm256_add_epi32(x0, m), t6 = _mm256_add_epi32(t3, r);
    const __m256i t7 = _mm256_sub_epi32(x0, m), t8 = _mm256_sub_epi32(x0, t2);
    const __m256i t9 = _mm256_add_epi32(t1, r), t10 = _mm256_add_epi32(t3, e3);
    o[0] = _mm256_add_epi32(t10, t4);
    o[1] = _mm256_add_epi32(t6, t5);
    o[2] = _mm256_add_epi32(t9, t7);
    o[3] = _mm256_add_epi32(t1, t8);
    o[4] = _mm256_sub_epi32(t8, t1);
    o[5] = _mm256_sub_epi32(t7, t9);
    o[6] = _mm256_sub_epi32(t5, t6);
    o[7] = _mm256_sub_epi32(t4, t10);
}

// Columns 0..3 of eight rows (lanes 4..7 zero) into four registers, one per column.
LUMO482_AVX2 inline void transpose_low(const __m256i* o, __m256i* r) {
    const __m256i p0 = _mm256_inserti128_si256(o[0], _mm256_castsi256_si128(o[4]), 1);
    const __m256i p1 = _mm256_inserti128_si256(o[1], _mm256_castsi256_si128(o[5]), 1);
    const __m256i p2 = _mm256_inserti128_si256(o[2], _mm256_castsi256_si128(o[6]), 1);
    const __m256i p3 = _mm256_inserti128_si256(o[3], _mm256_castsi256_si128(o[7]), 1);
    const __m256i t0 = _mm256_unpacklo_epi32(p0, p1), t1 = _mm256_unpackhi_epi32(p0, p1);
    const __m256i t2 = _mm256_unpacklo_epi32(p2, p3), t3 = _mm256_unpackhi_epi32(p2, p3);
    r[0] = _mm256_unpacklo_epi64(t0, t2);
    r[1] = _mm256_unpackhi_epi64(t0, t2);
    r[2] = _mm256_unpacklo_epi64(t1, t3);
    r[3] = _mm256_unpackhi_epi64(t1, t3);
}

// One pass of the transform with only x0 and x1 nonzero adds g(x1)[k] to x0 at output k. With
// p, q, r the constant products of x1, g is q - p + x1, q - p + r, p + r, p and their negatives
// in mirror order. Here for two values at once: g(v)[0..3] in the low half, g(w)[0..3] in the
// high half.
LUMO482_AVX2 inline __m256i first_order_halves(int32_t v, int32_t w) {
    const __m256i x1 = _mm256_inserti128_si256(_mm256_set1_epi32(v), _mm_set1_epi32(w), 1);
    const __m256i p = mulc(x1, _mm256_set1_epi32(kIdctC6));
    const __m256i q = mulc(x1, _mm256_set1_epi32(kIdctC2p6));
    const __m256i r = mulc(x1, _mm256_set1_epi32(kIdctC4));
    const __m256i qp = _mm256_sub_epi32(q, p);
    const __m256i a = _mm256_blend_epi32(qp, p, 0xCC);                       // qp qp p p
    const __m256i b = _mm256_blend_epi32(_mm256_setzero_si256(), r, 0x66);   // 0 r r 0
    const __m256i c = _mm256_blend_epi32(_mm256_setzero_si256(), x1, 0x11);  // v 0 0 0
    return _mm256_add_epi32(_mm256_add_epi32(a, b), c);
}

// The eight values g[0..7] from the four of a half (first = 0 or 4).
LUMO482_AVX2 inline __m256i first_order_terms(__m256i halves, int first) {
    const __m256i mirror =
        _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 3, 2, 1, 0), _mm256_set1_epi32(first));
    return _mm256_sign_epi32(_mm256_permutevar8x32_epi32(halves, mirror),
                             _mm256_setr_epi32(1, 1, 1, 1, -1, -1, -1, -1));
}

LUMO482_AVX2 void idct_avx2(const int16_t* coef, int32_t dc, int kind, const int32_t* qp,
                            int32_t* out, ptrdiff_t stride) {
    auto dst = [out, stride](int row) { return reinterpret_cast<__m256i*>(out + row * stride); };
    if (kind == kBlockFirstOrder) {
        // Only a = x(0,0), b = x(1,0) and c = x(0,1): the column pass gives a + g(b)[y] in
        // column 0 and c in column 1, the row pass adds g(c)[x] to the first; the sums wrap,
        // so their order does not matter. out(y, x) = a + g(b)[y] + g(c)[x].
        const int32_t a = wmul(coef[0], qp[0]);
        const __m256i g = first_order_halves(wmul(coef[8], qp[8]), wmul(coef[1], qp[1]));
        const __m256i column = _mm256_add_epi32(_mm256_set1_epi32(a), first_order_terms(g, 0));
        const __m256i row = first_order_terms(g, 4);
        alignas(32) int32_t col[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(col), column);
        for (int i = 0; i < 8; ++i)
            _mm256_store_si256(dst(i), _mm256_add_epi32(_mm256_set1_epi32(col[i]), row));
        return;
    }
    if (kind == kBlockLowFreq) {
        // Rows 4..7 and columns 4..7 are zero, and stay so through the column pass.
        __m256i x[8], r[4];
        for (int u = 0; u < 4; ++u) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * u));
            const __m256i q = _mm256_load_si256(reinterpret_cast<const __m256i*>(qp + 8 * u));
            r[u] = _mm256_mullo_epi32(_mm256_cvtepi16_epi32(c), q);
        }
        idct_pass_low(r, x);  // columns
        transpose_low(x, r);
        idct_pass_low(r, x);  // rows
        transpose(x);
        for (int i = 0; i < 8; ++i) _mm256_store_si256(dst(i), x[i]);
        return;
    }
    if (kind == kBlockDcOnly) {
        const __m256i v = _mm256_set1_epi32(wmul(int16_t(dc), qp[0]));
        for (int i = 0; i < 8; ++i) _mm256_store_si256(dst(i), v);
        return;
    }
    __m256i x[8];
    for (int u = 0; u < 8; ++u) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * u));
        const __m256i q = _mm256_load_si256(reinterpret_cast<const __m256i*>(qp + 8 * u));
        x[u] = _mm256_mullo_epi32(_mm256_cvtepi16_epi32(c), q);
    }
    idct_pass(x);  // columns: a register holds one row, so the pass runs down the columns
    transpose(x);
    idct_pass(x);  // rows
    transpose(x);
    for (int i = 0; i < 8; ++i) _mm256_store_si256(dst(i), x[i]);
}

// Where channel_bytes leaves pixel q (0 to 15) of a register half: pixels 0-7 at the even
// bytes, 8-15 at the odd ones.
constexpr int channel_byte_of(int q) {
    return q < 8 ? 2 * q : 2 * (q - 8) + 1;
}

// Byte shuffles that interleave the B, G and R bytes of 16 pixels into 48 bytes of BGR pixels,
// the same in both halves of a register.
struct InterleaveMasks {
    alignas(32) uint8_t m[3][3][32];  // [output vector][channel][byte]
};
constexpr InterleaveMasks make_masks() {
    InterleaveMasks masks{};
    for (int j = 0; j < 48; ++j)
        for (int ch = 0; ch < 3; ++ch)
            for (int half = 0; half < 2; ++half)
                masks.m[j / 16][ch][16 * half + j % 16] =
                    j % 3 == ch ? uint8_t(channel_byte_of(j / 3)) : 0x80;
    return masks;
}
constexpr InterleaveMasks kMasks = make_masks();

// The chroma terms of 32 pixels (16 chroma values), each value widened to its two pixels: per
// channel four registers of 8 pixels. The level of Y (32768 * 256) rides in them.
struct ChromaTerms {
    __m256i t[3][4];  // [blue, green, red][pixels 8j .. 8j + 7]
};

LUMO482_AVX2 inline void chroma_terms(const int32_t* cb, const int32_t* cr, ChromaTerms& ct) {
    const __m256i bias = _mm256_set1_epi32(1 << 23);
    const __m256i dup_left = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i dup_right = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    for (int k = 0; k < 2; ++k) {
        const __m256i vb = _mm256_load_si256(reinterpret_cast<const __m256i*>(cb + 8 * k));
        const __m256i vr = _mm256_load_si256(reinterpret_cast<const __m256i*>(cr + 8 * k));
        const __m256i tb = _mm256_add_epi32(_mm256_mullo_epi32(vb, _mm256_set1_epi32(453)), bias);
        const __m256i tg =
            _mm256_sub_epi32(_mm256_sub_epi32(bias, _mm256_mullo_epi32(vb, _mm256_set1_epi32(88))),
                             _mm256_mullo_epi32(vr, _mm256_set1_epi32(182)));
        const __m256i tr = _mm256_add_epi32(_mm256_mullo_epi32(vr, _mm256_set1_epi32(358)), bias);
        ct.t[0][2 * k] = _mm256_permutevar8x32_epi32(tb, dup_left);
        ct.t[0][2 * k + 1] = _mm256_permutevar8x32_epi32(tb, dup_right);
        ct.t[1][2 * k] = _mm256_permutevar8x32_epi32(tg, dup_left);
        ct.t[1][2 * k + 1] = _mm256_permutevar8x32_epi32(tg, dup_right);
        ct.t[2][2 * k] = _mm256_permutevar8x32_epi32(tr, dup_left);
        ct.t[2][2 * k + 1] = _mm256_permutevar8x32_epi32(tr, dup_right);
    }
}

// (256 Y + term) >> 16 of 32 pixels of one channel, clamped to bytes: pixels 0-15 in the low
// half, 16-31 in the high half, each half in the order of channel_byte_of. The shift by 16 is
// taking the high 16 bits of each lane (a blend of words), which always fit, as the packs below
// need them.
LUMO482_AVX2 inline __m256i channel_bytes(const __m256i* y256, const __m256i* term) {
    const __m256i s0 = _mm256_add_epi32(y256[0], term[0]), s1 = _mm256_add_epi32(y256[1], term[1]);
    const __m256i s2 = _mm256_add_epi32(y256[2], term[2]), s3 = _mm256_add_epi32(y256[3], term[3]);
    // words: high halves of pixels 0 8 1 9 2 10 3 11 | 4 12 5 13 6 14 7 15, likewise 16-31
    const __m256i lo = _mm256_blend_epi16(_mm256_srli_epi32(s0, 16), s1, 0xAA);
    const __m256i hi = _mm256_blend_epi16(_mm256_srli_epi32(s2, 16), s3, 0xAA);
    // The pack leaves pixels 0-3/8-11, 16-19/24-27 | 4-7/12-15, 20-23/28-31 in 8-byte groups;
    // moving 4-byte groups brings 0-15 to the low half.
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi),
                                       _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

// 32 pixels of one row into 96 bytes at dst.
LUMO482_AVX2 inline void color_32(const int32_t* y, const ChromaTerms& ct, uint8_t* dst) {
    __m256i y256[4];
    for (int j = 0; j < 4; ++j)
        y256[j] =
            _mm256_slli_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(y + 8 * j)), 8);
    const __m256i b = channel_bytes(y256, ct.t[0]);
    const __m256i g = channel_bytes(y256, ct.t[1]);
    const __m256i r = channel_bytes(y256, ct.t[2]);
    for (int o = 0; o < 3; ++o) {
        const auto* m = kMasks.m[o];
        const __m256i v = _mm256_or_si256(
            _mm256_or_si256(
                _mm256_shuffle_epi8(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(m[0]))),
                _mm256_shuffle_epi8(g, _mm256_load_si256(reinterpret_cast<const __m256i*>(m[1])))),
            _mm256_shuffle_epi8(r, _mm256_load_si256(reinterpret_cast<const __m256i*>(m[2]))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * o), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48 + 16 * o),
                         _mm256_extracti128_si256(v, 1));
    }
}

LUMO482_AVX2 void color_rows_avx2(const int32_t* y0, const int32_t* y1, const int32_t* cb,
                                  const int32_t* cr, uint8_t* dst0, uint8_t* dst1, int pixels) {
    ChromaTerms ct;
    int px = 0;
    for (; px + 32 <= pixels; px += 32) {
        chroma_terms(cb + px / 2, cr + px / 2, ct);
        color_32(y0 + px, ct, dst0 + 3 * px);
        if (y1) color_32(y1 + px, ct, dst1 + 3 * px);
    }
    if (px == pixels) return;
    // The last pixels: a whole step from the rows of transform results (readable to the next 32
    // pixels) into a buffer, of which only the picture's pixels are copied.
    alignas(32) uint8_t tmp[96];
    const size_t bytes = size_t(pixels - px) * 3;
    chroma_terms(cb + px / 2, cr + px / 2, ct);
    color_32(y0 + px, ct, tmp);
    std::memcpy(dst0 + 3 * px, tmp, bytes);
    if (y1) {
        color_32(y1 + px, ct, tmp);
        std::memcpy(dst1 + 3 * px, tmp, bytes);
    }
}

// ---- AVX-512: two blocks at once, block a in the low half of each register, b in the high.

LUMO482_AVX512_INLINE __m512i mulc512(__m512i v, __m512i c) {
    return _mm512_srai_epi32(_mm512_madd_epi16(_mm512_srai_epi32(v, 1), c), 8);
}

// idct_pass on both halves.
LUMO482_AVX512_INLINE void idct_pass512(__m512i* x) {
    const __m512i c4 = _mm512_set1_epi32(kIdctC4), c2p6 = _mm512_set1_epi32(kIdctC2p6);
    const __m512i c2m6 = _mm512_set1_epi32(kIdctC2m6), c6 = _mm512_set1_epi32(kIdctC6);
    const __m512i s17 = _mm512_add_epi32(x[1], x[7]), d17 = _mm512_sub_epi32(x[1], x[7]);
    const __m512i s35 = _mm512_add_epi32(x[3], x[5]), d53 = _mm512_sub_epi32(x[5], x[3]);
    const __m512i s26 = _mm512_add_epi32(x[2], x[6]), d26 = _mm512_sub_epi32(x[2], x[6]);
    const __m512i s04 = _mm512_add_epi32(x[0], x[4]), d04 = _mm512_sub_epi32(x[0], x[4]);
    const __m512i e1 = _mm512_sub_epi32(s17, s35), e2 = _mm512_add_epi32(d17, d53);
    const __m512i e3 = _mm512_add_epi32(s35, s17);
    const __m512i p = mulc512(e2, c6), q = mulc512(d17, c2p6), r = mulc512(e1, c4);
    const __m512i s = mulc512(d53, c2m6), m = mulc512(d26, c4);
    const __m512i t1 = _mm512_add_epi32(p, s), t2 = _mm512_add_epi32(s26, m);
    const __m512i t3 = _mm512_sub_epi32(q, p), t4 = _mm512_add_epi32(t2, s04);
    const __m512i t5 = _mm512_add_epi32(d04, m), t6 = _mm512_add_epi32(t3, r);
    const __m512i t7 = _mm512_sub_epi32(d04, m), t8 = _mm512_sub_epi32(s04, t2);
    const __m512i t9 = _mm512_add_epi32(t1, r), t10 = _mm512_add_epi32(t3, e3);
    x[0] = _mm512_add_epi32(t10, t4);
    x[1] = _mm512_add_epi32(t6, t5);
    x[2] = _mm512_add_epi32(t9, t7);
    x[3] = _mm512_add_epi32(t1, t8);
    x[4] = _mm512_sub_epi32(t8, t1);
    x[5] = _mm512_sub_epi32(t7, t9);
    x[6] = _mm512_sub_epi32(t5, t6);
    x[7] = _mm512_sub_epi32(t4, t10);
}

// transpose on both halves: the unpacks work within 128-bit lanes as in AVX2; the last step
// gathers each half's lanes with a two-source permute instead of the 128-bit permute.
LUMO482_AVX512_INLINE void transpose512(__m512i* r) {
    const __m512i t0 = _mm512_unpacklo_epi32(r[0], r[1]), t1 = _mm512_unpackhi_epi32(r[0], r[1]);
    const __m512i t2 = _mm512_unpacklo_epi32(r[2], r[3]), t3 = _mm512_unpackhi_epi32(r[2], r[3]);
    const __m512i t4 = _mm512_unpacklo_epi32(r[4], r[5]), t5 = _mm512_unpackhi_epi32(r[4], r[5]);
    const __m512i t6 = _mm512_unpacklo_epi32(r[6], r[7]), t7 = _mm512_unpackhi_epi32(r[6], r[7]);
    const __m512i u0 = _mm512_unpacklo_epi64(t0, t2), u1 = _mm512_unpackhi_epi64(t0, t2);
    const __m512i u2 = _mm512_unpacklo_epi64(t1, t3), u3 = _mm512_unpackhi_epi64(t1, t3);
    const __m512i u4 = _mm512_unpacklo_epi64(t4, t6), u5 = _mm512_unpackhi_epi64(t4, t6);
    const __m512i u6 = _mm512_unpacklo_epi64(t5, t7), u7 = _mm512_unpackhi_epi64(t5, t7);
    // quadwords: the first 128-bit lane of each half from u0..u3, the second from u4..u7
    const __m512i low = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i high = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    r[0] = _mm512_permutex2var_epi64(u0, low, u4);
    r[1] = _mm512_permutex2var_epi64(u1, low, u5);
    r[2] = _mm512_permutex2var_epi64(u2, low, u6);
    r[3] = _mm512_permutex2var_epi64(u3, low, u7);
    r[4] = _mm512_permutex2var_epi64(u0, high, u4);
    r[5] = _mm512_permutex2var_epi64(u1, high, u5);
    r[6] = _mm512_permutex2var_epi64(u2, high, u6);
    r[7] = _mm512_permutex2var_epi64(u3, high, u7);
}

// The whole transform of two blocks under one table (idct_avx2 of kind kBlockFull on each).
LUMO482_AVX512 void idct_pair_avx512(const int16_t* coef_a, const int16_t* coef_b,
                                     const int32_t* qp, int32_t* out_a, int32_t* out_b,
                                     ptrdiff_t stride) {
    __m512i x[8];
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef_a + 8 * u));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef_b + 8 * u));
        const __m512i c =
            _mm512_cvtepi16_epi32(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1));
        const __m512i q =
            _mm512_broadcast_i64x4(_mm256_load_si256(reinterpret_cast<const __m256i*>(qp + 8 * u)));
        x[u] = _mm512_mullo_epi32(c, q);
    }
    idct_pass512(x);  // columns
    transpose512(x);
    idct_pass512(x);  // rows
    transpose512(x);
    if (out_b == out_a + 8) {  // side by side in a row of luma: one store per row
        for (int i = 0; i < 8; ++i)
            _mm512_storeu_si512(reinterpret_cast<__m512i*>(out_a + i * stride), x[i]);
        return;
    }
    for (int i = 0; i < 8; ++i) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(out_a + i * stride),
                           _mm512_castsi512_si256(x[i]));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out_b + i * stride),
                           _mm512_extracti64x4_epi64(x[i], 1));
    }
}

// Colour conversion of 64 pixels per step: the arithmetic of channel_bytes on 16 lanes, and the
// bytes of the three channels interleaved into BGR pixels with byte permutes (VBMI), which take
// them in whatever order the packs leave them.

// Where the packs of channel_bytes512 leave pixel p (0 to 63) of a step: s0..s3 hold pixels
// 16j..16j+15; in each 128-bit lane L the pack takes the words of lo (s0 even, s1 odd) and then
// those of hi (s2, s3).
constexpr int packed_byte_of(int p) {
    const int j = p / 16, lane = (p % 16) / 4, i = p % 4;
    return 16 * lane + 8 * (j / 2) + 2 * i + (j % 2);
}

struct InterleaveIndexes {
    alignas(64) uint8_t blue_green[3][64];  // two-source permute of blue (0-63) and green (64-127)
    alignas(64) uint8_t red[3][64];         // permute of red, for the red bytes
    uint64_t red_mask[3];
};
constexpr InterleaveIndexes make_interleave_indexes() {
    InterleaveIndexes x{};
    for (int o = 0; o < 3; ++o)
        for (int b = 0; b < 64; ++b) {
            const int j = 64 * o + b, pixel = j / 3, channel = j % 3;
            const int at = packed_byte_of(pixel);
            x.blue_green[o][b] = uint8_t(channel == 1 ? 64 + at : at);
            x.red[o][b] = uint8_t(at);
            if (channel == 2) x.red_mask[o] |= uint64_t(1) << b;
        }
    return x;
}
constexpr InterleaveIndexes kInterleave = make_interleave_indexes();

// (256 Y + term) >> 16 of 64 pixels of one channel, clamped to bytes, in the order of
// packed_byte_of.
LUMO482_AVX512_INLINE __m512i channel_bytes512(const __m512i* y256, const __m512i* term) {
    const __m512i s0 = _mm512_add_epi32(y256[0], term[0]), s1 = _mm512_add_epi32(y256[1], term[1]);
    const __m512i s2 = _mm512_add_epi32(y256[2], term[2]), s3 = _mm512_add_epi32(y256[3], term[3]);
    const __m512i lo = _mm512_mask_blend_epi16(0xAAAAAAAA, _mm512_srli_epi32(s0, 16), s1);
    const __m512i hi = _mm512_mask_blend_epi16(0xAAAAAAAA, _mm512_srli_epi32(s2, 16), s3);
    return _mm512_packus_epi16(lo, hi);
}

// The chroma terms of 64 pixels (32 chroma values), each widened to its two pixels.
struct ChromaTerms512 {
    __m512i t[3][4];  // [blue, green, red][pixels 16j .. 16j + 15]
};

LUMO482_AVX512_INLINE void chroma_terms512(const int32_t* cb, const int32_t* cr,
                                           ChromaTerms512& ct) {
    const __m512i bias = _mm512_set1_epi32(1 << 23);
    const __m512i dup_low = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i dup_high =
        _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
    for (int k = 0; k < 2; ++k) {
        const __m512i vb = _mm512_loadu_si512(cb + 16 * k);
        const __m512i vr = _mm512_loadu_si512(cr + 16 * k);
        const __m512i tb = _mm512_add_epi32(_mm512_mullo_epi32(vb, _mm512_set1_epi32(453)), bias);
        const __m512i tg =
            _mm512_sub_epi32(_mm512_sub_epi32(bias, _mm512_mullo_epi32(vb, _mm512_set1_epi32(88))),
                             _mm512_mullo_epi32(vr, _mm512_set1_epi32(182)));
        const __m512i tr = _mm512_add_epi32(_mm512_mullo_epi32(vr, _mm512_set1_epi32(358)), bias);
        ct.t[0][2 * k] = _mm512_permutexvar_epi32(dup_low, tb);
        ct.t[0][2 * k + 1] = _mm512_permutexvar_epi32(dup_high, tb);
        ct.t[1][2 * k] = _mm512_permutexvar_epi32(dup_low, tg);
        ct.t[1][2 * k + 1] = _mm512_permutexvar_epi32(dup_high, tg);
        ct.t[2][2 * k] = _mm512_permutexvar_epi32(dup_low, tr);
        ct.t[2][2 * k + 1] = _mm512_permutexvar_epi32(dup_high, tr);
    }
}

// 64 pixels of one row into 192 bytes at dst.
LUMO482_AVX512_INLINE void color_64(const int32_t* y, const ChromaTerms512& ct, uint8_t* dst) {
    __m512i y256[4];
    for (int j = 0; j < 4; ++j) y256[j] = _mm512_slli_epi32(_mm512_loadu_si512(y + 16 * j), 8);
    const __m512i b = channel_bytes512(y256, ct.t[0]);
    const __m512i g = channel_bytes512(y256, ct.t[1]);
    const __m512i r = channel_bytes512(y256, ct.t[2]);
    for (int o = 0; o < 3; ++o) {
        const __m512i bg =
            _mm512_permutex2var_epi8(b, _mm512_load_si512(kInterleave.blue_green[o]), g);
        const __m512i v = _mm512_mask_permutexvar_epi8(bg, kInterleave.red_mask[o],
                                                       _mm512_load_si512(kInterleave.red[o]), r);
        _mm512_storeu_si512(dst + 64 * o, v);
    }
}

LUMO482_AVX512 void color_rows_avx512(const int32_t* y0, const int32_t* y1, const int32_t* cb,
                                      const int32_t* cr, uint8_t* dst0, uint8_t* dst1, int pixels) {
    ChromaTerms512 ct;
    int px = 0;
    for (; px + 64 <= pixels; px += 64) {
        chroma_terms512(cb + px / 2, cr + px / 2, ct);
        color_64(y0 + px, ct, dst0 + 3 * px);
        if (y1) color_64(y1 + px, ct, dst1 + 3 * px);
    }
    if (px == pixels) return;
    // The last pixels: a whole step from the rows of transform results (readable to the next 64
    // pixels) into a buffer, of which only the picture's pixels are copied.
    alignas(64) uint8_t tmp[192];
    const size_t bytes = size_t(pixels - px) * 3;
    chroma_terms512(cb + px / 2, cr + px / 2, ct);
    color_64(y0 + px, ct, tmp);
    std::memcpy(dst0 + 3 * px, tmp, bytes);
    if (y1) {
        color_64(y1 + px, ct, tmp);
        std::memcpy(dst1 + 3 * px, tmp, bytes);
    }
}

}  // namespace

const JpegStageKernels kJpegSimdAvx2Kernels = {idct_avx2, color_rows_avx2, nullptr};
const JpegStageKernels kJpegSimdAvx512Kernels = {idct_avx2, color_rows_avx512, idct_pair_avx512};

}  // namespace lumo482

#else

namespace lumo482 {
const JpegStageKernels kJpegSimdAvx2Kernels = {nullptr, nullptr, nullptr};  // never chosen here
const JpegStageKernels kJpegSimdAvx512Kernels = {nullptr, nullptr, nullptr};
}  // namespace lumo482

#endif
