// Point operations: brightness and contrast, saturation and the level stretch, plus the choice of
// implementation form.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "video/adjust_common.h"
#include "video/picture_adjustments.h"

namespace lumo482 {

using adjust_detail::clamp_byte;
using adjust_detail::clamp_int;
using adjust_detail::picture_ok;
using adjust_detail::row_bytes;

namespace {

// Starts as the fast form; loads and stores are atomic, so set_adjust_form can switch it while
// other threads read it.
std::atomic<AdjustForm> g_form{AdjustForm::fast};

// The level tables of the whole process: built by the first stretch and reused by every later one,
// whatever starts it passes.
struct LevelTables {
    // Indexed by an input byte: entries below the channel's start are 0, and entry 255 is 255 for
    // every start.
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
    // The starts the tables were built from, passed to the vector kernel in place of the tables.
    int32_t start_r, start_g, start_b;  // held to 0..255
};
LevelTables g_levels;
// Makes the table build run once even when several threads call stretch_levels first at the same
// moment; those calls wait until the build is done.
std::once_flag g_levels_built;

}  // namespace

AdjustForm adjust_form() {
    return g_form.load(std::memory_order_relaxed);
}

void set_adjust_form(AdjustForm form) {
    g_form.store(form, std::memory_order_relaxed);
}

namespace adjust_kernels {

void make_level_table(uint8_t* table, int32_t start) {
    // Starts outside 0..255 would index past the table; hold them to the byte range.
    const int32_t s = clamp_int(start, 0, 255);
    for (int32_t i = 0; i < s; ++i) table[i] = 0;
    // Fills entries s to 254 with i * 256 / (255 - s): for s = 100 the top entry is 154 * 256 /
    // 155 = 254. The divisor is never 0, because s = 255 leaves this loop empty.
    for (int32_t i = 0; i <= 254 - s; ++i) {
        const int32_t v = i * 256 / (255 - s);
        table[s + i] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    // Set outside the loop, which stops at 254, so the top input maps to 255 for every start, 255
    // included.
    table[255] = 255;
}

}  // namespace adjust_kernels

namespace adjust_detail {

void make_tone_curve(ToneCurve* curve, int32_t brightness, int32_t contrast) {
    brightness = clamp_int(brightness, 0, 100);
    contrast = clamp_int(contrast, 0, 100);
    // Contrast 0 gives 127, 50 gives 255, 100 gives 382: a gain about black, not mid-grey.
    curve->k = (((contrast - 50) >> 1) + 50) * 255 / 50;
    // The shift of -50 to 50 is added to the input before the gain. Brightness 60 with contrast 50
    // gives k = 255 and shift 10, so 100 becomes 110 and 250 is clamped from 260 to 255.
    curve->shift = brightness - 50;
    for (int32_t i = 0; i < 256; ++i)
        curve->tone[i] = clamp_byte(curve->k * (i + curve->shift) / 255);
}

void make_saturation_table(int32_t* scaled, int32_t saturation) {
    saturation = clamp_int(saturation, 0, 100);
    // Index d + 255 holds the red or blue offset from green, scaled by saturation / 50 and
    // truncated toward zero: saturation 75 with d = 40 gives 60, and saturation 0 gives 0 for
    // every d.
    for (int32_t d = -255; d <= 255; ++d) scaled[d + 255] = saturation * d / 50;
}

}  // namespace adjust_detail

void adjust_brightness_contrast(uint8_t* const* rows, int32_t width, int32_t height,
                                int32_t brightness, int32_t contrast) {
    if (!picture_ok(rows, width, height)) return;
    // The neutral test uses the raw values, before make_tone_curve clamps them, so 150 and 50
    // still run, with brightness held to 100.
    if (brightness == 50 && contrast == 50) return;
    adjust_detail::ToneCurve curve;
    adjust_detail::make_tone_curve(&curve, brightness, contrast);

    const adjust_kernels::AdjustKernels& kernels = adjust_detail::kernels();
    const size_t count = row_bytes(width);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = rows[y];
        // The kernel returns how many bytes it handled, and the table finishes the rest. Every
        // byte of the row goes through the same curve, whatever its channel.
        size_t i = kernels.brightness_contrast(p, count, curve.k, curve.shift);
        for (; i < count; ++i) p[i] = curve.tone[p[i]];
    }
}

void adjust_saturation(uint8_t* const* rows, int32_t width, int32_t height, int32_t saturation) {
    if (!picture_ok(rows, width, height)) return;
    // As with brightness, an exact 50 returns before any clamping.
    if (saturation == 50) return;
    saturation = clamp_int(saturation, 0, 100);
    int32_t scaled[511];
    adjust_detail::make_saturation_table(scaled, saturation);

    const adjust_kernels::AdjustKernels& kernels = adjust_detail::kernels();
    const size_t pixels = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rows[y];
        // The kernel reports how many pixels it finished, and the loop below picks up at that
        // pixel.
        size_t x = kernels.saturation(row, pixels, saturation);
        for (uint8_t* p = row + 3 * x; x < pixels; ++x, p += 3) {
            const int32_t g = p[1];
            // Green stays, while blue and red are set at the scaled distance from green, so
            // saturation 0 makes each pixel grey at its green value. Differences lie in -255 to
            // 255, which keeps the index in 0 to 510.
            p[0] = clamp_byte(g + scaled[p[0] - g + 255]);
            p[2] = clamp_byte(g + scaled[p[2] - g + 255]);
        }
    }
}

void stretch_levels(uint8_t* const* rows, int32_t width, int32_t height, int32_t start_r,
                    int32_t start_g, int32_t start_b) {
    // The build comes before the picture check, so even a first call with a rejected picture fixes
    // the tables; the starts passed by later calls are ignored.
    std::call_once(g_levels_built, [&] {
        adjust_kernels::make_level_table(g_levels.red, start_r);
        adjust_kernels::make_level_table(g_levels.green, start_g);
        adjust_kernels::make_level_table(g_levels.blue, start_b);
        g_levels.start_r = clamp_int(start_r, 0, 255);
        g_levels.start_g = clamp_int(start_g, 0, 255);
        g_levels.start_b = clamp_int(start_b, 0, 255);
    });
    if (!picture_ok(rows, width, height)) return;
    // The vector form divides by 255 - start, so it takes spans of 2 and more (starts to 253).
    const bool spans_ok =
        g_levels.start_r <= 253 && g_levels.start_g <= 253 && g_levels.start_b <= 253;
    const adjust_kernels::AdjustKernels& kernels = adjust_detail::kernels();
    const size_t pixels = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rows[y];
        // When any start is above 253, x stays 0 and the table loop does every pixel of the row.
        // The kernel takes the starts in blue, green, red order, the same order as the bytes.
        size_t x = spans_ok ? kernels.levels(row, pixels, g_levels.start_b, g_levels.start_g,
                                             g_levels.start_r)
                            : 0;
        for (uint8_t* p = row + 3 * x; x < pixels; ++x, p += 3) {
            p[0] = g_levels.blue[p[0]];
            p[1] = g_levels.green[p[1]];
            p[2] = g_levels.red[p[2]];
        }
    }
}

}  // namespace lumo482
