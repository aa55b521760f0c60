// Planar YUV 4:2:0 ("IYUV": a Y plane, then U, then V, each top row first) from a 24-bit
// bottom-up BGR picture, in interchangeable kernels.
//
// The conversion is exact integer arithmetic (studio range, the usual SDTV matrix), so every
// kernel gives the same bytes:
//   Y = (8414 R + 16519 G + 3208 B + 16 * 2^15 + 2^14) >> 15                       (16..235)
//   U = (-4857 SR - 9535 SG + 14392 SB + 128 * 2^17 + 2^16) >> 17                  (16..240)
//   V = (14392 SR - 12052 SG - 2340 SB + 128 * 2^17 + 2^16) >> 17                  (16..240)
// where SR, SG, SB are the sums of the 2 x 2 pixels that share a chroma sample. The weights are
// the matrix coefficients in units of 2^-15, rounded so that each chroma row sums to exactly 0
// (grey stays at U = V = 128) and the luma row to 219/255 of 2^15.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo482 {

inline constexpr int32_t kIyuvYR = 8414, kIyuvYG = 16519, kIyuvYB = 3208;
inline constexpr int32_t kIyuvUR = -4857, kIyuvUG = -9535, kIyuvUB = 14392;
inline constexpr int32_t kIyuvVR = 14392, kIyuvVG = -12052, kIyuvVB = -2340;
inline constexpr int32_t kIyuvYOffset = (16 << 15) + (1 << 14);
inline constexpr int32_t kIyuvCOffset = (128 << 17) + (1 << 16);

struct IyuvKernels {
    // One pair of picture rows, top row first (already in top-down order): `width` (even) BGR
    // pixels each. Writes `width` luma bytes per row and width / 2 bytes of U and of V.
    void (*row_pair)(const uint8_t* top, const uint8_t* bottom, int width, uint8_t* y_top,
                     uint8_t* y_bottom, uint8_t* u, uint8_t* v);
};

// The portable model, which the other forms equal byte for byte.
extern const IyuvKernels kIyuvPortableKernels;
void iyuv_row_pair_portable(const uint8_t* top, const uint8_t* bottom, int width, uint8_t* y_top,
                            uint8_t* y_bottom, uint8_t* u, uint8_t* v);
// The AVX2 form; the portable model where there is no AVX2.
extern const IyuvKernels kIyuvAvx2Kernels;

// The table of the SIMD level in force (platform/simd.h).
const IyuvKernels& iyuv_kernels();

// Bytes of one IYUV picture; 0 when the size cannot be made (not positive, or odd).
size_t iyuv_frame_bytes(int32_t width, int32_t height);

// Converts a bottom-up BGR picture (rows of width * 3 bytes, no padding) into `out`
// (iyuv_frame_bytes bytes) with `kernels`.
void iyuv_from_bgr_bottom_up(const IyuvKernels& kernels, const uint8_t* bgr, int32_t width,
                             int32_t height, uint8_t* out);

}  // namespace lumo482
