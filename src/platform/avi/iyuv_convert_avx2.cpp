// The AVX2 kernel of the IYUV conversion: sixteen pixels of two rows at a time, the same integer
// arithmetic as the portable model (word multiply-adds of pixel values or 2 x 2 sums, which stay
// far inside 32 bits), so the bytes are identical.
#include "platform/avi/iyuv_convert.h"
#include "platform/simd.h"

namespace lumo482 {

#if defined(LUMO482_AVX2)

namespace {

struct Channels {
    __m256i b, g, r;  // 16 unsigned 16-bit values each, pixel order
};

// Eight pixels (24 bytes) as three vectors of 16-bit values. The second load starts 8 bytes in,
// so nothing past the 24 bytes is read; pixels 5 to 7 come from it.
LUMO482_AVX2_INLINE void split8(const uint8_t* p, __m128i* b, __m128i* g, __m128i* r) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const char z = -1;
    *b = _mm_or_si128(
        _mm_shuffle_epi8(lo, _mm_setr_epi8(0, z, 3, z, 6, z, 9, z, 12, z, z, z, z, z, z, z)),
        _mm_shuffle_epi8(hi, _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 7, z, 10, z, 13, z)));
    *g = _mm_or_si128(
        _mm_shuffle_epi8(lo, _mm_setr_epi8(1, z, 4, z, 7, z, 10, z, 13, z, z, z, z, z, z, z)),
        _mm_shuffle_epi8(hi, _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 8, z, 11, z, 14, z)));
    *r = _mm_or_si128(
        _mm_shuffle_epi8(lo, _mm_setr_epi8(2, z, 5, z, 8, z, 11, z, 14, z, z, z, z, z, z, z)),
        _mm_shuffle_epi8(hi, _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 9, z, 12, z, 15, z)));
}

LUMO482_AVX2_INLINE Channels split16(const uint8_t* p) {
    __m128i b0, g0, r0, b1, g1, r1;
    split8(p, &b0, &g0, &r0);
    split8(p + 24, &b1, &g1, &r1);
    return Channels{_mm256_set_m128i(b1, b0), _mm256_set_m128i(g1, g0), _mm256_set_m128i(r1, r0)};
}

LUMO482_AVX2_INLINE __m256i pair_weights(int32_t low, int32_t high) {
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                                                  (static_cast<uint32_t>(low) & 0xFFFF)));
}

// (a . wa + b . wb + offset) >> shift in each 32-bit lane, a and b holding pairs of words.
template <int shift>
LUMO482_AVX2_INLINE __m256i weigh(__m256i a, __m256i wa, __m256i b, __m256i wb, __m256i offset) {
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, wa), _mm256_madd_epi16(b, wb)),
                         offset),
        shift);
}

// The 16 luma bytes of 16 pixels.
LUMO482_AVX2_INLINE void store_luma(const Channels& c, uint8_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wbg = pair_weights(kIyuvYB, kIyuvYG), wr = pair_weights(kIyuvYR, 0);
    const __m256i offset = _mm256_set1_epi32(kIyuvYOffset);
    const __m256i lo = weigh<15>(_mm256_unpacklo_epi16(c.b, c.g), wbg,
                                 _mm256_unpacklo_epi16(c.r, zero), wr, offset);
    const __m256i hi = weigh<15>(_mm256_unpackhi_epi16(c.b, c.g), wbg,
                                 _mm256_unpackhi_epi16(c.r, zero), wr, offset);
    const __m256i words = _mm256_packs_epi32(lo, hi);  // pixels 0-7 | 8-15
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

LUMO482_AVX2 void row_pair_avx2(const uint8_t* top, const uint8_t* bottom, int width,
                                uint8_t* y_top, uint8_t* y_bottom, uint8_t* u, uint8_t* v) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i wu_bg = pair_weights(kIyuvUB, kIyuvUG), wu_r = pair_weights(kIyuvUR, 0);
    const __m256i wv_rg = pair_weights(kIyuvVR, kIyuvVG), wv_b = pair_weights(kIyuvVB, 0);
    const __m256i offset = _mm256_set1_epi32(kIyuvCOffset);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Channels t = split16(top + 3 * x), b = split16(bottom + 3 * x);
        store_luma(t, y_top + x);
        store_luma(b, y_bottom + x);
        // Sums of 2 x 2 pixels: the rows added as words, then neighbouring words into 32 bits.
        const __m256i sb = _mm256_madd_epi16(_mm256_add_epi16(t.b, b.b), ones);
        const __m256i sg = _mm256_madd_epi16(_mm256_add_epi16(t.g, b.g), ones);
        const __m256i sr = _mm256_madd_epi16(_mm256_add_epi16(t.r, b.r), ones);
        const __m256i sg_high = _mm256_slli_epi32(sg, 16);
        const __m256i cu = weigh<17>(_mm256_or_si256(sb, sg_high), wu_bg, sr, wu_r, offset);
        const __m256i cv = weigh<17>(_mm256_or_si256(sr, sg_high), wv_rg, sb, wv_b, offset);
        const __m256i words = _mm256_packs_epi32(cu, cv);  // U0-3 V0-3 | U4-7 V4-7
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
        const __m128i uv = _mm256_castsi256_si128(bytes);  // U0-7, V0-7
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), uv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(uv, 8));
    }
    if (x < width)
        iyuv_row_pair_portable(top + 3 * x, bottom + 3 * x, width - x, y_top + x, y_bottom + x,
                               u + x / 2, v + x / 2);
}

}  // namespace

const IyuvKernels kIyuvAvx2Kernels = {row_pair_avx2};

#else

const IyuvKernels kIyuvAvx2Kernels = {iyuv_row_pair_portable};

#endif

}  // namespace lumo482
