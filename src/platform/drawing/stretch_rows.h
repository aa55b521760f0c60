// Row kernels of the picture stretch: neighbouring 24-bit samples to 32-bit pixels, each XORed
// with `invert`. Internal to src/platform/drawing.
#pragma once

#include <cstdint>

namespace lumo482 {

struct StretchKernels {
    void (*copy_row)(uint32_t* out, const uint8_t* p, int32_t count, uint32_t invert);
};

// The portable model: a 4-byte load per pixel, all but the last, whose fourth byte may lie past
// the picture.
extern const StretchKernels kStretchPortableKernels;
// Equal to the model byte for byte; the portable model where there is no AVX2.
extern const StretchKernels kStretchAvx2Kernels;

// The table of the SIMD level in force.
const StretchKernels& stretch_kernels();

void copy_row_plain(uint32_t* out, const uint8_t* p, int32_t count, uint32_t invert);

}  // namespace lumo482
