// Edge-weighted sharpening on a luma plane.
#include <cstdlib>
#include <vector>

#include "video/adjust_common.h"
#include "video/picture_adjustments.h"

namespace lumo482 {

using adjust_detail::clamp_byte;
using adjust_detail::clamp_int;
using adjust_detail::picture_ok;
using adjust_kernels::kLumaBlue;
using adjust_kernels::kLumaGreen;
using adjust_kernels::kLumaRed;

namespace {

// A luma value is a sum of three table entries and must fit its byte.
static_assert(kLumaRed.v[255] + kLumaGreen.v[255] + kLumaBlue.v[255] <= 255);

// The largest camera picture; the plane grows past it only for a larger picture, once.
constexpr size_t kLumaPlaneBytes = 720 * 576;

}  // namespace

namespace adjust_detail {

// One luma plane per decode thread.
uint8_t* luma_plane(size_t bytes) {
    thread_local std::vector<uint8_t> plane;
    if (plane.size() < bytes) plane.resize(bytes < kLumaPlaneBytes ? kLumaPlaneBytes : bytes);
    return plane.data();
}

void luma_row(const uint8_t* bgr, uint8_t* luma, size_t begin, size_t pixels) {
    for (size_t x = begin; x < pixels; ++x) {
        const uint8_t* p = bgr + 3 * x;
        luma[x] = static_cast<uint8_t>(kLumaRed.v[p[2]] + kLumaGreen.v[p[1]] + kLumaBlue.v[p[0]]);
    }
}

// The correction grows with the contrast across the pixel in each direction, so flat areas and
// thin noise between equal neighbours stay, and edges are steepened.
void sharpen_row(uint8_t* row, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                 int32_t x_begin, int32_t x_end, int32_t sharpness) {
    for (int32_t x = x_begin; x < x_end; ++x) {
        const int32_t c2 = 2 * mid[x];
        const int32_t left = mid[x - 2], right = mid[x + 2];
        const int32_t above = up[x], below = down[x];
        const int32_t weighted = (c2 - left - right) * std::abs(left - right) +
                                 (c2 - above - below) * std::abs(above - below);
        const int32_t delta = (weighted * sharpness) >> 13;
        uint8_t* p = row + 3 * x;
        p[0] = clamp_byte(p[0] + delta);
        p[1] = clamp_byte(p[1] + delta);
        p[2] = clamp_byte(p[2] + delta);
    }
}

}  // namespace adjust_detail

void sharpen_picture(uint8_t* const* rows, int32_t width, int32_t height, int32_t sharpness) {
    if (!picture_ok(rows, width, height)) return;
    sharpness = clamp_int(sharpness, 0, 100);
    // Two rows and two columns on each side keep their values. Pixels are visited in pairs from
    // column 2 on; with an odd width the last pair would reach past the row end, so the last
    // column handled is width - 3 for every width.
    if (width < 5 || height < 5) return;

    const adjust_kernels::AdjustKernels& kernels = adjust_detail::kernels();
    const size_t w = static_cast<size_t>(width);
    uint8_t* luma = adjust_detail::luma_plane(w * static_cast<size_t>(height));
    // Every delta comes from the unchanged picture: the whole plane is made first.
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* out = luma + static_cast<size_t>(y) * w;
        const size_t done = kernels.luma(rows[y], out, w);
        adjust_detail::luma_row(rows[y], out, done, w);
    }
    for (int32_t y = 2; y <= height - 3; ++y) {
        const uint8_t* mid = luma + static_cast<size_t>(y) * w;
        const uint8_t* up = mid - 2 * w;
        const uint8_t* down = mid + 2 * w;
        const int32_t x = kernels.sharpen_row(rows[y], up, mid, down, 2, width - 2, sharpness);
        adjust_detail::sharpen_row(rows[y], up, mid, down, x, width - 2, sharpness);
    }
}

}  // namespace lumo482
