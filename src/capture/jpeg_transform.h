// Inside the JPEG encoder: the per-unit transform (colour conversion, 4:2:2 means, forward DCT,
// quantisation) in a plain version and vectorised ones that give identical results.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "resources/jpeg_standard_tables.h"

namespace lumo482::jpeg_detail {

// One minimum coded unit of 16 x 8 pixels: Y1, Y2, Cb, Cr, quantised, in zigzag order.
struct alignas(64) McuCoefficients {
    int16_t blocks[4][64];
    uint64_t nonzero[4];  // bit k set when blocks[b][k] is not zero
};

// `top_left` points at the unit's top-left pixel; `row_step` is the byte distance from one picture
// row to the row below it (negative for bottom-up pictures).
using TransformMcu = void (*)(const uint8_t* top_left, ptrdiff_t row_step, McuCoefficients* out);

void transform_mcu_reference(const uint8_t* top_left, ptrdiff_t row_step, McuCoefficients* out);

// The exact colour conversion of one pixel (B, G, R bytes) to rounded, clamped Y, Cb, Cr.
void convert_pixel(const uint8_t* bgr, int* y, int* cb, int* cr);
// The exact scaling and quantisation of flow-graph outputs (natural order in, zigzag out).
void quantise_exact(const double* d, int table, int16_t* out);
int quantise_one_exact(double d, int table, int natural_index);

// The transform of each SIMD level; every one gives exactly the reference's coefficients.
struct TransformKernels {
    TransformMcu transform_mcu;
};
extern const TransformKernels kTransformPortableKernels;  // transform_mcu_reference
extern const TransformKernels kTransformAvx2Kernels;
extern const TransformKernels kTransformAvx512Kernels;
// The table of the SIMD level in force.
const TransformKernels& transform_kernels();

// Colour factors, single precision as stored.
inline constexpr float kYB = 0.114f, kYG = 0.587f, kYR = 0.299f;
inline constexpr float kCbB = 0.499f, kCbG = 0.331f, kCbR = 0.168f;
inline constexpr float kCrG = 0.419f, kCrB = 0.081f, kCrR = 0.5f;

// Flow-graph constants and the per-coefficient divisor 16 c(u) c(v) that turns the flow graph's
// outputs into F(u,v); both versions use these same doubles.
struct alignas(64) DctConstants {
    double c4;           // cos(pi/4)
    double c6;           // cos(3pi/8)
    double c2_minus_c6;  // cos(pi/8) - cos(3pi/8)
    double c2_plus_c6;   // cos(pi/8) + cos(3pi/8)
    double divisor[64];  // natural order, row v, column u
    // The vectorised code's estimate of the quantised value, used only where it cannot differ
    // from the exact result: [0] luminance 1 / (divisor x quantiser); [1] chrominance, whose
    // flow-graph outputs arrive doubled, 0.5 / (divisor x quantiser).
    alignas(64) float estimate_factor[2][64];
    // The single-precision flow graph's estimate t of the same value is trusted when
    // |t - nearest integer| <= 0.5 - h x estimate_margin - kEstimateSlack, where h is half the
    // range of the block's samples: its error, proven below that, grows with the differences
    // between samples only (sums of samples are exact integers). Zero for the four outputs that
    // are exact integer sums (u and v in {0, 4}), which are finished exactly instead.
    alignas(64) float estimate_margin[2][64];
    float estimate_margin_max[2];  // the largest of each table, for a first check of a block
    // The four outputs that are exact integer sums, natural indexes 0, 4, 32, 36: their divisors
    // and quantisers ([0] luminance, [1] chrominance).
    alignas(32) double exact_divisor[4];
    alignas(16) float exact_quantiser[2][4];
    // 16 c(u) c(v) for those is 8 but for rounding; when within 8 x 2^-30 of it, an integer
    // output d below 2^16 gives d / 8 exactly once the quotient is rounded to single precision.
    bool exact_divisors_near_eight;
};
inline constexpr float kEstimateSlack = 0x1p-20f;
const DctConstants& dct_constants();

// Quantisation tables, natural order (row v = vertical frequency, column u = horizontal).
inline constexpr uint8_t kLumaQuant[64] = {2, 1,  1,  2,  3,  5,  6,  7,   //
                                           1, 1,  1,  2,  3,  7,  7,  6,   //
                                           1, 1,  2,  3,  5,  7,  8,  7,   //
                                           1, 2,  2,  3,  6,  10, 10, 7,   //
                                           2, 2,  4,  7,  8,  13, 12, 9,   //
                                           3, 4,  6,  8,  10, 13, 14, 11,  //
                                           6, 8,  9,  10, 12, 15, 15, 12,  //
                                           9, 11, 11, 12, 14, 12, 12, 12};
inline constexpr uint8_t kChromaQuant[64] = {3,  3,  4,  8,  18, 18, 18, 18,  //
                                             3,  3,  4,  12, 18, 18, 18, 18,  //
                                             4,  4,  10, 18, 18, 18, 18, 18,  //
                                             8,  12, 18, 18, 18, 18, 18, 18,  //
                                             18, 18, 18, 18, 18, 18, 18, 18,  //
                                             18, 18, 18, 18, 18, 18, 18, 18,  //
                                             18, 18, 18, 18, 18, 18, 18, 18,  //
                                             18, 18, 18, 18, 18, 18, 18, 18};

// Natural index -> zigzag position.
inline constexpr struct ZigzagPositions {
    uint8_t at[64];
    constexpr uint8_t operator[](int n) const { return at[n]; }
} kZigzagPosition = [] {
    ZigzagPositions p{};
    for (int k = 0; k < 64; ++k) p.at[kZigzag[k]] = static_cast<uint8_t>(k);
    return p;
}();

struct QuantDivisors {   // kept as floats: the division is done in single precision
    float table[2][64];  // [0] luminance, [1] chrominance, natural order
};
inline constexpr QuantDivisors kQuantDivisors = [] {
    QuantDivisors q{};
    for (int n = 0; n < 64; ++n) {
        q.table[0][n] = kLumaQuant[n];
        q.table[1][n] = kChromaQuant[n];
    }
    return q;
}();

// Bit k set when block[k] is not zero.
inline uint64_t nonzero_mask(const int16_t* block) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(zeros))) << (16 * i);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= static_cast<uint64_t>(block[k] != 0) << k;
    return mask;
#endif
}

inline void fill_nonzero_masks(McuCoefficients* unit) {
    for (int b = 0; b < 4; ++b) unit->nonzero[b] = nonzero_mask(unit->blocks[b]);
}

// Halves away from zero. The + 0.5 is exact in double, so this is the true rounding of v.
inline int round_half_away(float v) {
    return v > 0.0f ? static_cast<int>(static_cast<double>(v) + 0.5)
                    : static_cast<int>(static_cast<double>(v) - 0.5);
}

}  // namespace lumo482::jpeg_detail
