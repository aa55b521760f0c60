/*
 * Turns a bottom-up 24-bit BGR picture into planar IYUV by handing each pair of picture rows,
 * taken from the top, to a row-pair kernel. iyuv_kernels picks that kernel from the SIMD level in
 * force. The portable kernel here computes one luma byte per pixel and one U and V byte per 2 x 2
 * block. iyuv_frame_bytes gives the output size and rejects sizes the planes cannot hold.
 */
#include "platform/avi/iyuv_convert.h"

#include "platform/simd.h"

namespace lumo482 {

// The portable model: the arithmetic of the header, pixel by pixel.
void iyuv_row_pair_portable(const uint8_t* top, const uint8_t* bottom, int width, uint8_t* y_top,
                            uint8_t* y_bottom, uint8_t* u, uint8_t* v) {
    // Steps two pixels at a time, so an odd width would read and write one pixel past the row.
    for (int x = 0; x < width; x += 2) {
        const uint8_t* p[4] = {top + 3 * x, top + 3 * x + 3, bottom + 3 * x, bottom + 3 * x + 3};
        int32_t sb = 0, sg = 0, sr = 0;
        for (int k = 0; k < 4; ++k) {
            const int32_t b = p[k][0], g = p[k][1], r = p[k][2];
            // The weights are in units of 2^-15, so the shift by 15 scales back, and the half unit
            // in kIyuvYOffset rounds to nearest.
            const uint8_t luma = static_cast<uint8_t>(
                (kIyuvYR * r + kIyuvYG * g + kIyuvYB * b + kIyuvYOffset) >> 15);
            (k < 2 ? y_top : y_bottom)[x + (k & 1)] = luma;
            sb += b, sg += g, sr += r;
        }
        // Shifting by 17 is the 15 of the weights plus 2 for averaging four pixels. For mid grey
        // every sum is 512 and the chroma weights add to 0, so U = (128 * 2^17 + 2^16) >> 17 =
        // 128.
        u[x / 2] =
            static_cast<uint8_t>((kIyuvUR * sr + kIyuvUG * sg + kIyuvUB * sb + kIyuvCOffset) >> 17);
        v[x / 2] =
            static_cast<uint8_t>((kIyuvVR * sr + kIyuvVG * sg + kIyuvVB * sb + kIyuvCOffset) >> 17);
    }
}

const IyuvKernels kIyuvPortableKernels = {iyuv_row_pair_portable};

const IyuvKernels& iyuv_kernels() {
    return simd_level() >= SimdLevel::avx2 ? kIyuvAvx2Kernels : kIyuvPortableKernels;
}

size_t iyuv_frame_bytes(int32_t width, int32_t height) {
    // One chroma sample covers 2 x 2 pixels, so both sides must be even.
    if (width <= 0 || height <= 0 || (width & 1) || (height & 1)) return 0;
    // For example, 4 x 2 gives 8 luma bytes plus 2 of U and 2 of V, which is 12 = 4 * 2 * 3 / 2.
    return static_cast<size_t>(width) * height * 3 / 2;
}

void iyuv_from_bgr_bottom_up(const IyuvKernels& kernels, const uint8_t* bgr, int32_t width,
                             int32_t height, uint8_t* out) {
    const size_t row_bytes = static_cast<size_t>(width) * 3;
    const size_t luma_bytes = static_cast<size_t>(width) * height;
    uint8_t* u_plane = out + luma_bytes;
    uint8_t* v_plane = u_plane + luma_bytes / 4;
    for (int32_t y = 0; y < height; y += 2) {
        // Output row y is the picture's row y from the top: bottom-up row height - 1 - y.
        const uint8_t* top = bgr + static_cast<size_t>(height - 1 - y) * row_bytes;
        // The next picture row down is stored one row earlier in a bottom-up buffer. With even y
        // and even height, height - 1 - y is at least 1, so this row stays inside the buffer.
        const uint8_t* bottom = top - row_bytes;
        kernels.row_pair(top, bottom, width, out + static_cast<size_t>(y) * width,
                         out + static_cast<size_t>(y + 1) * width, u_plane + (y / 2) * (width / 2),
                         v_plane + (y / 2) * (width / 2));
    }
}

}  // namespace lumo482
