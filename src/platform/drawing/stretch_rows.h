// Row kernels of the picture stretch: neighbouring 24-bit samples to 32-bit pixels, each XORed
// with `invert`. Internal to src/platform/drawing.
#pragma once

#include <cstdint>

namespace lumo482 {

// The portable model: a 4-byte load per pixel, all but the last, whose fourth byte may lie past
// the picture.
void copy_row_plain(uint32_t* out, const uint8_t* p, int32_t count, uint32_t invert);

// The AVX2 form, equal to the model byte for byte; only on x86 and only where the processor has
// AVX2 (the caller checks).
void copy_row_avx2(uint32_t* out, const uint8_t* p, int32_t count, uint32_t invert);

}  // namespace lumo482
