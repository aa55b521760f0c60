// Hooks into the JPEG decoder for tests, benchmarks and fuzzing. Not used by the viewer.
#pragma once

#include <cstdint>

namespace lumo482 {

// The per-block stages: the scalar form, and the SIMD form either in portable code, with AVX2
// intrinsics, or with AVX-512 for pairs of blocks. All SIMD kernels give identical values.
enum class JpegKernels : uint8_t { scalar, simd_portable, simd_avx2, simd_avx512 };

bool jpeg_cpu_has_avx2();
bool jpeg_cpu_has_avx512();
JpegKernels jpeg_decoder_kernels();  // the kernels in use (chosen when the shared state is built)
// Overrides the choice until the shared state is built again. False when AVX2 or AVX-512 is
// asked for and the processor lacks it.
bool jpeg_decoder_force_kernels(JpegKernels kernels);

// Called in place of the mid-frame sleep, with the picture row about to be decoded.
using JpegPauseObserver = void (*)(void* context, int mcu_row_y, int pause_ms);
void jpeg_decoder_set_pause_observer(JpegPauseObserver observer, void* context);

const int32_t* jpeg_idct_prescale();  // 8 x 8, row = vertical frequency

// One block through dequantisation and the inverse DCT of the given kernels. coef holds the
// coefficients in natural order (coef[0] unused: dc is the full DC value), quant the table.
// out receives the 8.8 level-shifted samples (256 * (sample + 128)), row-major.
void jpeg_test_idct(JpegKernels kernels, const int16_t coef[64], int32_t dc,
                    const int32_t quant[64], int32_t out[64]);
// Two blocks as the decoder transforms a pair of them (coef[i][0] is the DC value, in 16
// bits); kernels without a pair form take them one by one.
void jpeg_test_idct_pair(JpegKernels kernels, const int16_t coef[2][64], const int32_t quant[64],
                         int32_t out[2][64]);

}  // namespace lumo482
