// The AVX2 form of the stretch's row copy.

#include "platform/drawing/stretch_rows.h"
#include "platform/simd.h"

namespace lumo482 {

#if defined(LUMO482_AVX2)

namespace {

// Eight pixels per step: two 16-byte loads 12 bytes apart, each spread over four pixels by one
// byte shuffle. A load reads 4 bytes past the samples it uses, so the last pixels go the plain way.
LUMO482_AVX2 void copy_row_avx2(uint32_t* out, const uint8_t* p, int32_t count, uint32_t invert) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i flip = _mm256_set1_epi32(static_cast<int32_t>(invert));
    int32_t c = 0;
    // The load for pixels c+4..c+7 ends at byte 3c + 28, which must lie before pixel `count`.
    for (; c + 10 <= count; c += 8) {
        const uint8_t* q = p + 3 * c;
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c),
                            _mm256_xor_si256(_mm256_shuffle_epi8(bytes, spread), flip));
    }
    copy_row_plain(out + c, p + 3 * c, count - c, invert);
}

}  // namespace

const StretchKernels kStretchAvx2Kernels{copy_row_avx2};

#else

const StretchKernels kStretchAvx2Kernels{copy_row_plain};

#endif

const StretchKernels& stretch_kernels() {
    return simd_level() >= SimdLevel::avx2 ? kStretchAvx2Kernels : kStretchPortableKernels;
}

}  // namespace lumo482
