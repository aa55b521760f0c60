// The portable table of the adjustment kernels: no blocks done, so the plain form at each call
// site does every pixel.
#include "video/adjust_kernels.h"

namespace lumo482::adjust_kernels {

namespace {

size_t no_bytes(uint8_t*, size_t, int32_t, int32_t) {
    return 0;
}
size_t no_saturation(uint8_t*, size_t, int32_t) {
    return 0;
}
size_t no_pixels(uint8_t*, size_t, int32_t, int32_t, int32_t) {
    return 0;
}
size_t no_sums(int32_t*, const uint8_t*, size_t, int32_t) {
    return 0;
}
size_t no_luma(const uint8_t*, uint8_t*, size_t) {
    return 0;
}
int32_t no_sharpening(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t x_begin,
                      int32_t, int32_t) {
    return x_begin;
}

}  // namespace

const AdjustKernels kAdjustPortableKernels{no_bytes, no_saturation, no_pixels,          no_pixels,
                                           no_sums,  no_luma,       no_sharpening,      no_pixels,
                                           nullptr,  nullptr,       smoothing_sums_none};

}  // namespace lumo482::adjust_kernels
