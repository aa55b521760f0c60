// Per-block stages of the JPEG decoder (inverse DCT, chroma replication with colour conversion)
// in their interchangeable kernels. Internal to the decoder.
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
    // prescale (mod 2^32). out: the transform results without the +32768 level (row-major).
    // qp and out are 32-byte aligned, as are the blocks the colour conversion reads.
    void (*idct)(const int16_t* coef, int32_t dc, int kind, const int32_t* qp, int32_t* out);
    // Colour conversion of one MCU: luma blocks Y0..Y3 (Y2, Y3 only for 4:2:0), one chroma block
    // each for Cb and Cr replicated across the MCU. top: the MCU's top-left pixel; row_step: the
    // byte offset from one picture row to the next one down; width x height: pixels to write.
    void (*color)(const int32_t* const* luma, const int32_t* cb, const int32_t* cr, bool is420,
                  uint8_t* top, ptrdiff_t row_step, int width, int height);
};

extern const JpegStageKernels kJpegScalarKernels;
extern const JpegStageKernels kJpegSimdPortableKernels;
extern const JpegStageKernels kJpegSimdAvx2Kernels;  // only valid where AVX2 exists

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
