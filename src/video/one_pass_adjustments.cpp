// Sharpening, saturation and brightness/contrast in one pass down the row list. Run one after
// another they go over the whole picture four times (luma, sharpening, saturation, brightness);
// here each row is read once, two rows ahead, into a few rows of work space that stay in the
// first-level cache, and written once, all three steps done in registers.
#include "video/adjust_common.h"
#include "video/picture_adjustments.h"

namespace lumo482 {

using adjust_detail::clamp_byte;
using adjust_detail::clamp_int;
using adjust_detail::picture_ok;

namespace {

// Sharpening row y reads the luma of rows y - 2, y and y + 2 of the unchanged picture, so the luma
// of row y + 2 is made before row y changes, and five rows of work space are alive at a time.
constexpr int32_t kLumaRows = 5;

struct ColourSteps {
    bool saturate;
    bool tone;
    int32_t saturation;  // held to 0..100; 50 when not saturating
    int32_t scaled[511];
    adjust_detail::ToneCurve curve;  // brightness = contrast = 50 when not toning
};

// Saturation then the tone curve for pixels begin .. end - 1, in the plain form.
void colour_pixels(uint8_t* row, size_t begin, size_t end, const ColourSteps& steps) {
    for (size_t x = begin; x < end; ++x) {
        uint8_t* p = row + 3 * x;
        if (steps.saturate) {
            const int32_t g = p[1];
            p[0] = clamp_byte(g + steps.scaled[p[0] - g + 255]);
            p[2] = clamp_byte(g + steps.scaled[p[2] - g + 255]);
        }
        if (steps.tone) {
            p[0] = steps.curve.tone[p[0]];
            p[1] = steps.curve.tone[p[1]];
            p[2] = steps.curve.tone[p[2]];
        }
    }
}

using adjust_kernels::AdjustKernels;

void make_luma_row(const AdjustKernels& kernels, const uint8_t* bgr, uint8_t* luma, size_t pixels) {
    const size_t done = kernels.luma(bgr, luma, pixels);
    adjust_detail::luma_row(bgr, luma, done, pixels);
}

// Saturation then the tone curve of a whole row.
void colour_row(const AdjustKernels& kernels, uint8_t* row, size_t pixels,
                const ColourSteps& steps) {
    const size_t done =
        kernels.colour_row(row, pixels, steps.saturation, steps.curve.k, steps.curve.shift);
    colour_pixels(row, done, pixels, steps);
}

// With the planar kernels and rows of at least 36 pixels (32 to sharpen): every row is split into
// planes of blue, green and red and a 16-bit luma row while it is still unchanged, two rows ahead,
// and the row is then made from its planes in one kernel.
void planar_pass(const AdjustKernels& kernels, uint8_t* const* rows, int32_t width, int32_t height,
                 int32_t sharpness, const ColourSteps& steps) {
    const size_t w = static_cast<size_t>(width);
    const size_t plane = (w + 31) & ~size_t{31};
    const size_t slot = 5 * plane;  // blue, green, red, then luma at two bytes a pixel
    uint8_t* work = adjust_detail::luma_plane(kLumaRows * slot);
    const auto slot_of = [&](int32_t y) {
        return work + static_cast<size_t>(y % kLumaRows) * slot;
    };
    const auto luma_of = [&](int32_t y) {
        return reinterpret_cast<int16_t*>(slot_of(y) + 3 * plane);
    };
    const auto split = [&](int32_t y) {
        uint8_t* s = slot_of(y);
        kernels.split_row(rows[y], s, s + plane, s + 2 * plane, luma_of(y), w);
    };
    split(0);
    split(1);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rows[y];
        if (y + 2 < height) split(y + 2);
        // The row split next may not be in the cache: ask for it while this one is made.
        if (y + 3 < height)
            for (size_t at = 0; at < 3 * w; at += 64) __builtin_prefetch(rows[y + 3] + at, 0, 3);
        if (y >= 2 && y <= height - 3) {
            const uint8_t* s = slot_of(y);
            kernels.sharpen_colour_planes(row, s, s + plane, s + 2 * plane, luma_of(y - 2),
                                          luma_of(y), luma_of(y + 2), 2, width - 2, sharpness,
                                          steps.saturation, steps.curve.k, steps.curve.shift);
            // The kept border columns get the colour steps alone.
            colour_pixels(row, 0, 2, steps);
            colour_pixels(row, w - 2, w, steps);
        } else {
            colour_row(kernels, row, w, steps);
        }
    }
}

}  // namespace

void adjust_sharpen_saturation_brightness(uint8_t* const* rows, int32_t width, int32_t height,
                                          int32_t sharpness, int32_t saturation, int32_t brightness,
                                          int32_t contrast) {
    if (adjust_form() == AdjustForm::reference) {
        if (sharpness > 0) sharpen_picture(rows, width, height, sharpness);
        adjust_saturation(rows, width, height, saturation);
        adjust_brightness_contrast(rows, width, height, brightness, contrast);
        return;
    }
    if (!picture_ok(rows, width, height)) return;
    ColourSteps steps;
    steps.saturate = saturation != 50;
    steps.tone = !(brightness == 50 && contrast == 50);
    sharpness = clamp_int(sharpness, 0, 100);
    // Sharpness 0 changes nothing; pictures below 5x5 have no pixel away from the kept border.
    const bool sharpen = sharpness > 0 && width >= 5 && height >= 5;
    if (!steps.saturate && !steps.tone) {
        if (sharpen) sharpen_picture(rows, width, height, sharpness);
        return;
    }
    // A single step is one pass already, and skips the other step's neutral arithmetic.
    if (!sharpen && !steps.tone) return adjust_saturation(rows, width, height, saturation);
    if (!sharpen && !steps.saturate)
        return adjust_brightness_contrast(rows, width, height, brightness, contrast);
    steps.saturation = steps.saturate ? clamp_int(saturation, 0, 100) : 50;
    adjust_detail::make_saturation_table(steps.scaled, steps.saturation);
    if (steps.tone)
        adjust_detail::make_tone_curve(&steps.curve, brightness, contrast);
    else
        adjust_detail::make_tone_curve(&steps.curve, 50, 50);

    const AdjustKernels& kernels = adjust_detail::kernels();
    if (sharpen && kernels.split_row != nullptr && width >= 36) {
        planar_pass(kernels, rows, width, height, sharpness, steps);
        return;
    }
    // Otherwise row by row: the luma of row y + 2 is made before row y changes, then row y is
    // sharpened and coloured while it is in the cache.
    const size_t w = static_cast<size_t>(width);
    uint8_t* luma_rows = sharpen ? adjust_detail::luma_plane(kLumaRows * w) : nullptr;
    const auto luma_of = [&](int32_t y) {
        return luma_rows + static_cast<size_t>(y % kLumaRows) * w;
    };
    if (sharpen) {
        make_luma_row(kernels, rows[0], luma_of(0), w);
        make_luma_row(kernels, rows[1], luma_of(1), w);
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rows[y];
        if (sharpen && y + 2 < height) make_luma_row(kernels, rows[y + 2], luma_of(y + 2), w);
        if (sharpen && y >= 2 && y <= height - 3) {
            const uint8_t* up = luma_of(y - 2);
            const uint8_t* mid = luma_of(y);
            const uint8_t* down = luma_of(y + 2);
            const int32_t x = kernels.sharpen_row(row, up, mid, down, 2, width - 2, sharpness);
            adjust_detail::sharpen_row(row, up, mid, down, x, width - 2, sharpness);
        }
        colour_row(kernels, row, w, steps);
    }
}

}  // namespace lumo482
