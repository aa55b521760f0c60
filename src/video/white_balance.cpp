// Automatic white balance: a sampled measurement of the picture's colour cast every 33 frames,
// and gains that glide from the last measurement to the new one over the frames in between.
#include <mutex>

#include "video/adjust_common.h"
#include "video/picture_adjustments.h"

namespace lumo482 {

using adjust_detail::picture_ok;

namespace {

// One fade for the whole process, shared by every viewer's decode thread. Gains are x128.
// Kept in 64 bits so that extreme measurements cannot wrap.
std::mutex g_wb_lock;
WhiteBalanceState g_wb;

// Rule numbers by G/R ratio class (row, o / 32) and G/B ratio class (column, m / 32). The rules
// weigh a sample by how near it lies to the region of plausible grey-world casts.
constexpr uint8_t kDecision[8][8] = {{0, 13, 10, 13, 3, 0, 0, 0}, {12, 7, 4, 7, 3, 10, 4, 4},
                                     {6, 1, 1, 1, 6, 1, 1, 1},    {1, 1, 1, 1, 1, 1, 1, 6},
                                     {1, 1, 1, 5, 1, 2, 5, 0},    {7, 11, 11, 12, 11, 0, 0, 0},
                                     {12, 12, 0, 0, 0, 0, 0, 0},  {0, 0, 0, 0, 0, 0, 0, 0}};

uint32_t rule_weight(uint32_t rule, uint32_t o, uint32_t m) {
    const uint32_t p = 4 * (o % 32), p_rest = 4 * (32 - o % 32);
    const uint32_t q = 4 * (m % 32), q_rest = 4 * (32 - m % 32);
    auto max = [](uint32_t a, uint32_t b) { return a > b ? a : b; };
    auto min = [](uint32_t a, uint32_t b) { return a < b ? a : b; };
    switch (rule) {
        case 1:
            return 128;
        case 2:
            return q_rest;
        case 3:
            return q;
        case 4:
            return p;
        case 5:
            return p_rest;
        case 6:
            return max(p, q);
        case 7:
            return max(p_rest, q_rest);
        case 8:
            return max(p, q_rest);
        case 9:
            return max(p_rest, q);
        case 10:
            return min(p, q);
        case 11:
            return min(p_rest, q_rest);
        case 12:
            return min(p, q_rest);
        case 13:
            return min(p_rest, q);
        default:
            return 0;
    }
}

struct Measurement {
    bool found = false;
    int64_t cb = 128;
    int64_t cr = 128;
};

// Samples every 4th pixel of every 4th row of the list.
Measurement measure(uint8_t* const* rows, int32_t width, int32_t height) {
    uint64_t sum_b = 0, sum_g = 0, sum_r = 0;
    for (int32_t y = 0; y < height; y += 4) {
        const uint8_t* row = rows[y];
        for (int32_t x = 0; x < width; x += 4) {
            const uint32_t b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
            if (b == 0 || r == 0) continue;
            const uint32_t m = g * 128 / b;
            const uint32_t o = g * 128 / r;
            if (m >= 256 || o >= 256 || (m == 128 && o == 128)) continue;
            const uint32_t w = rule_weight(kDecision[o / 32][m / 32], o, m);
            sum_b += (w * b) >> 7;
            sum_g += (w * g) >> 7;
            sum_r += (w * r) >> 7;
        }
    }
    Measurement result;
    if ((sum_b >> 7) > 0 && (sum_r >> 7) > 0) {
        result.found = true;
        result.cb = static_cast<int64_t>(sum_g / (sum_b >> 7));
        result.cr = static_cast<int64_t>(sum_g / (sum_r >> 7));
    }
    return result;
}

void build_gain_table(uint8_t* table, int64_t gain) {
    for (int64_t i = 0; i < 256; ++i) {
        const int64_t v = (i * gain) >> 7;
        table[i] = static_cast<uint8_t>(v > 255 ? 255 : (v < 0 ? 0 : v));
    }
}

}  // namespace

WhiteBalanceState white_balance_state() {
    std::lock_guard<std::mutex> hold(g_wb_lock);
    return g_wb;
}

void auto_white_balance(uint8_t* const* rows, int32_t width, int32_t height, int32_t strength) {
    int64_t gain_b, gain_r, gain_g = 128;
    {
        std::lock_guard<std::mutex> hold(g_wb_lock);
        // A negative strength (a negative "awb" setting) counts as off rather than as a huge
        // unsigned strength.
        if (strength <= 0) {
            g_wb.measure = 0;
            g_wb.step = 0;
            g_wb.base_b = g_wb.base_r = g_wb.target_b = g_wb.target_r = 128;
            g_wb.started = 0;
            return;
        }
        if (!picture_ok(rows, width, height)) return;
        if (g_wb.started == 0) {
            g_wb.measure = 1;
            g_wb.started = 1;
        }
        // 50 corrects the measured cast fully, 100 doubles it. Above 100 only the arithmetic
        // would grow, not the picture's correction.
        if (strength > 100) strength = 100;
        const int64_t s = static_cast<int64_t>(strength) * 128 / 50;
        if (g_wb.measure == 1) {
            const Measurement found = measure(rows, width, height);
            const int64_t cb = found.found ? found.cb : g_wb.base_b;
            const int64_t cr = found.found ? found.cr : g_wb.base_r;
            g_wb.target_b = (((cb - 128) * s) >> 7) + 128;
            g_wb.target_r = (((cr - 128) * s) >> 7) + 128;
            g_wb.measure = 0;
        }
        gain_b = g_wb.base_b + (((g_wb.target_b - g_wb.base_b) * g_wb.step) >> 5);
        gain_r = g_wb.base_r + (((g_wb.target_r - g_wb.base_r) * g_wb.step) >> 5);
        g_wb.step += 1;
        if (g_wb.step > 32) {
            g_wb.base_b = g_wb.target_b;
            g_wb.base_r = g_wb.target_r;
            g_wb.step = 0;
            g_wb.measure = 1;
        }
    }
    // A strongly cast picture can drive a gain to zero or below; it would then divide by zero
    // below and turn the tables negative. A gain of 1/128 is as far as it goes.
    if (gain_b < 1) gain_b = 1;
    if (gain_r < 1) gain_r = 1;
    // No gain below 1.0: lift the other two instead, so the correction never darkens a channel.
    if (gain_r > gain_b && gain_b < 128) {
        gain_g = 16384 / gain_b;
        gain_r = (gain_r * gain_g) >> 7;
        gain_b = 128;
    } else if (gain_r < gain_b && gain_r < 128) {
        gain_g = 16384 / gain_r;
        gain_b = (gain_b * gain_g) >> 7;
        gain_r = 128;
    }
    // Gains of 1.0 (a fade that starts from or stays at neutral) give every byte back.
    if (gain_b == 128 && gain_g == 128 && gain_r == 128) return;
    uint8_t blue[256], green[256], red[256];
    build_gain_table(blue, gain_b);
    build_gain_table(green, gain_g);
    build_gain_table(red, gain_r);
    // Gains from 32640 on turn every input above 0 into 255, so the vector form's 16-bit gains
    // (held at 32767) give the same bytes.
    const adjust_kernels::AdjustKernels& kernels = adjust_detail::kernels();
    auto gain16 = [](int64_t g) { return static_cast<int32_t>(g > 32767 ? 32767 : g); };
    const size_t pixels = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rows[y];
        size_t x = kernels.gains(row, pixels, gain16(gain_b), gain16(gain_g), gain16(gain_r));
        for (uint8_t* p = row + 3 * x; x < pixels; ++x, p += 3) {
            p[0] = blue[p[0]];
            p[1] = green[p[1]];
            p[2] = red[p[2]];
        }
    }
}

}  // namespace lumo482
