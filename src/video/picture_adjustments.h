// Picture adjustments run by the frame decode thread on each decoded picture, in place: smoothing
// (a recursive convolution), the level stretch for one camera picture format, automatic white
// balance, sharpening, saturation, and brightness with contrast.
//
// Every operation takes the picture as a list of row addresses (one per row, `height` entries, each
// row `width` * 3 bytes of blue, green, red) and changes it in place. Nonsense sizes (width or
// height below 1, a null row list) leave the picture alone.
#pragma once

#include <cstdint>

namespace lumo482 {

// Smoothing strength 1 to 34 picks a 3x3 box, 35 to 69 a 1-2-1 kernel, 70 and above a 5x5 kernel.
// Zero and negative values leave the picture alone.
void smooth_picture(uint8_t* const* rows, int32_t width, int32_t height, int32_t smooth);

// Input-level stretch per channel (start of the input range; the end is fixed at 255). The three
// tables are built at the first call in the process and reused for every later call.
void stretch_levels(uint8_t* const* rows, int32_t width, int32_t height, int32_t start_r,
                    int32_t start_g, int32_t start_b);

// Automatic white balance with a strength of 0 to 100 (50 corrects fully). Strength 0 resets the
// process-wide white-balance fade and leaves the picture alone.
void auto_white_balance(uint8_t* const* rows, int32_t width, int32_t height, int32_t strength);

// Edge-weighted sharpening, 0 to 100. Rows 0, 1 and the last two, and columns 0, 1 and the last
// two are never changed. Uses a luma plane in a work buffer owned by the calling thread.
void sharpen_picture(uint8_t* const* rows, int32_t width, int32_t height, int32_t sharpness);

// Saturation 0 (grey) to 100; 50 leaves the picture unchanged.
void adjust_saturation(uint8_t* const* rows, int32_t width, int32_t height, int32_t saturation);

// Brightness and contrast, each 0 to 100; 50 and 50 leave the picture unchanged. Contrast scales
// about black, brightness shifts the input before the scaling.
void adjust_brightness_contrast(uint8_t* const* rows, int32_t width, int32_t height,
                                int32_t brightness, int32_t contrast);

// Sharpening (when sharpness is above 0), then saturation, then brightness with contrast, in one
// pass down the row list: the same bytes as the three calls above one after another, with each
// row read and written once. The frame decode thread calls this one; the reference form runs the
// three separate operations.
void adjust_sharpen_saturation_brightness(uint8_t* const* rows, int32_t width, int32_t height,
                                          int32_t sharpness, int32_t saturation, int32_t brightness,
                                          int32_t contrast);

// Convolution with a size x size kernel of weights (row by row), written back at once into the
// picture: pixels visited later (rows further down the list, pixels to the right) see already
// filtered neighbours above and to the left. Each channel becomes sum / divisor + bias, clamped to
// 0..255 (sum + bias when the divisor is 0). Neighbours past the picture edge repeat the edge.
void convolve_picture(uint8_t* const* rows, int32_t width, int32_t height, const int32_t* kernel,
                      int32_t size, int32_t divisor, int32_t bias);

// Makes the calling thread's work buffers (sharpening's luma plane, the convolution's row sums)
// for pictures up to 720x576, so that no frame allocates. A decode thread calls it at its start;
// without it the first frame that needs a buffer makes it. Freed when the thread ends.
void prepare_adjustment_work();

// Which implementation the adjustments use. `fast` (the default) uses lookup tables, one pass
// where it can, and the kernels of the process's SIMD level (platform/simd.h); `reference` is the
// plain per-pixel form, kept for tests to check the fast one by. Both give the same bytes.
enum class AdjustForm { reference, fast };
AdjustForm adjust_form();
void set_adjust_form(AdjustForm form);

// The process-wide white-balance fade, as a copy (for tests and diagnostics).
struct WhiteBalanceState {
    int64_t base_b = 128;
    int64_t base_r = 128;
    int64_t target_b = 128;
    int64_t target_r = 128;
    int32_t step = 0;
    uint8_t measure = 1;
    uint8_t started = 1;
};
WhiteBalanceState white_balance_state();

}  // namespace lumo482
