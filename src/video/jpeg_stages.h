// Stages of the JPEG decoder in their interchangeable kernels: the inverse DCT of a block, and the
// colour conversion of picture rows (chroma replicated as it is read). Internal to the decoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo482 {

// What a block holds, so that kernels may skip work on zeros (the results stay the same).
enum JpegBlockKind : int {
    kBlockDcOnly = 0,      // no AC coefficient other than zero
    kBlockFirstOrder = 1,  // nonzero coefficients only at zigzag positions 0 to 2: a gradient
    kBlockLowFreq = 2,     // nonzero coefficients only at zigzag positions 0 to 9 (top-left 4 x 4)
    kBlockFull = 3,
};

struct JpegStageKernels {
    // Dequantised, prescaled inverse DCT of one block. coef: natural order, coef[0] holds the low
    // 16 bits of the DC value, dc the full value; kind: JpegBlockKind; qp: quantisation x
    // prescale (mod 2^32). out: the transform results without the +32768 level, 8 rows of 8
    // values, out_stride values apart. qp and out (and every out row) are 32-byte aligned.
    void (*idct)(const int16_t* coef, int32_t dc, int kind, const int32_t* qp, int32_t* out,
                 ptrdiff_t out_stride);
    // Colour conversion of one or two picture rows that share a row of chroma (4:2:0 pairs rows,
    // 4:2:2 does not; y1 and dst1 are null for a single row). y0, y1: transform results of the
    // luma, `pixels` values; cb, cr: those of the chroma, one value for two pixels. dst0, dst1:
    // the BGR pixels of the rows. The rows of transform results are 32-byte aligned and may be
    // read up to the next multiple of 64 pixels; what lies past `pixels` is never written out.
    void (*color_rows)(const int32_t* y0, const int32_t* y1, const int32_t* cb, const int32_t* cr,
                       uint8_t* dst0, uint8_t* dst1, int pixels);
    // idct of two blocks under one table, into out_a and out_b (32-byte aligned rows, stride
    // apart), by the whole transform whatever their kinds: the same values as two calls of idct.
    // Null where the kernels have nothing faster than those two calls.
    void (*idct_pair)(const int16_t* coef_a, const int16_t* coef_b, const int32_t* qp,
                      int32_t* out_a, int32_t* out_b, ptrdiff_t stride);
};

extern const JpegStageKernels kJpegScalarKernels;
extern const JpegStageKernels kJpegSimdPortableKernels;
extern const JpegStageKernels kJpegSimdAvx2Kernels;    // only valid where AVX2 exists
extern const JpegStageKernels kJpegSimdAvx512Kernels;  // only valid where AVX-512 exists

// Arithmetic in the stages wraps at 32 bits, as the registers do.
inline int32_t wadd(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) + uint32_t(b));
}
inline int32_t wsub(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) - uint32_t(b));
}
inline int32_t wmul(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) * uint32_t(b));
}

inline constexpr int32_t kIdctC4 = 362;    // 2 * trunc(256 cos(pi/4))
inline constexpr int32_t kIdctC2p6 = 668;  // 2 * trunc(256 (cos(pi/8) + cos(3pi/8)))
inline constexpr int32_t kIdctC2m6 = 276;  // 2 * trunc(256 (cos(pi/8) - cos(3pi/8)))
inline constexpr int32_t kIdctC6 = 194;    // 2 * trunc(256 cos(3pi/8))
inline constexpr int32_t kLevel = 32768;   // 128 in 8.8 fixed point

}  // namespace lumo482
