#include <algorithm>
#include <cmath>

#include "capture/jpeg_transform.h"

namespace lumo482::jpeg_detail {

namespace {

// A value of the single-precision flow graph as its largest magnitude and a bound on its distance
// from the value computed without rounding, for any input of magnitude up to the given one.
struct Bounded {
    double magnitude, error;
};
constexpr double kUnitRoundoff = 0x1p-24;

Bounded plus(Bounded a, Bounded b) {  // also minus: the bounds are the same
    const double m = a.magnitude + b.magnitude;
    return {m, a.error + b.error + m * kUnitRoundoff};
}

// The constant itself is rounded to single precision, then the product.
Bounded times(Bounded a, double c) {
    const double m = a.magnitude * std::fabs(c);
    return {m, a.error * std::fabs(c) + 2 * m * kUnitRoundoff};
}

// The same operations as aan_pass, on bounds.
void aan_pass_bounds(Bounded* d, int step, const DctConstants& k) {
    const Bounded tmp0 = plus(d[0], d[7 * step]), tmp7 = tmp0;
    const Bounded tmp1 = plus(d[step], d[6 * step]), tmp6 = tmp1;
    const Bounded tmp2 = plus(d[2 * step], d[5 * step]), tmp5 = tmp2;
    const Bounded tmp3 = plus(d[3 * step], d[4 * step]), tmp4 = tmp3;
    Bounded tmp10 = plus(tmp0, tmp3), tmp13 = tmp10;
    Bounded tmp11 = plus(tmp1, tmp2), tmp12 = tmp11;
    d[0] = plus(tmp10, tmp11);
    d[4 * step] = d[0];
    const Bounded z1 = times(plus(tmp12, tmp13), k.c4);
    d[2 * step] = plus(tmp13, z1);
    d[6 * step] = d[2 * step];
    tmp10 = plus(tmp4, tmp5);
    tmp11 = plus(tmp5, tmp6);
    tmp12 = plus(tmp6, tmp7);
    const Bounded z5 = times(plus(tmp10, tmp12), k.c6);
    const Bounded z2 = plus(times(tmp10, k.c2_minus_c6), z5);
    const Bounded z4 = plus(times(tmp12, k.c2_plus_c6), z5);
    const Bounded z3 = times(tmp11, k.c4);
    const Bounded z11 = plus(tmp7, z3), z13 = z11;
    d[5 * step] = plus(z13, z2);
    d[3 * step] = d[5 * step];
    d[step] = plus(z11, z4);
    d[7 * step] = d[step];
}

// Bounds for samples within 1 of the block's midpoint (centred samples give the same rounded
// values: every product and every rounded sum takes differences of samples only), so a block
// whose samples lie within h of their midpoint has h times these bounds. The estimate
// t = output x factor adds two roundings (the factor, the product), the exact result two more
// (the two quotients), each at most 2^-24 |t|. The double-precision flow graph's own error is some
// 2^-29 of the single one's: the 1.25 covers it, and kEstimateSlack the rounding of the limit.
void bound_single_precision_error(DctConstants* k) {
    for (int table = 0; table < 2; ++table) {
        Bounded d[64];
        for (Bounded& b : d) b = {1.0, 0.0};
        for (int y = 0; y < 8; ++y) aan_pass_bounds(d + 8 * y, 1, *k);
        for (int x = 0; x < 8; ++x) aan_pass_bounds(d + x, 8, *k);
        for (int n = 0; n < 64; ++n) {
            const double factor = k->estimate_factor[table][n];
            const double margin =
                1.25 * (d[n].error * factor + 4 * d[n].magnitude * factor * kUnitRoundoff);
            const bool exact = (n % 8) % 4 == 0 && (n / 8) % 4 == 0;
            // Rounded up a little so that the float holds at least the bound.
            k->estimate_margin_max[table] =
                std::max(k->estimate_margin_max[table], static_cast<float>(margin * (1 + 0x1p-20)));
            k->estimate_margin[table][n] =
                exact ? 0.0f : static_cast<float>(margin * (1 + 0x1p-20));
        }
    }
}

DctConstants make_dct_constants() {
    DctConstants k{};
    const double pi = std::acos(-1.0);
    k.c4 = std::cos(pi / 4);
    k.c6 = std::cos(3 * pi / 8);
    k.c2_minus_c6 = std::cos(pi / 8) - std::cos(3 * pi / 8);
    k.c2_plus_c6 = std::cos(pi / 8) + std::cos(3 * pi / 8);
    double c[8];
    c[0] = std::cos(pi / 4);
    for (int i = 1; i < 8; ++i) c[i] = std::cos(i * pi / 16);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) k.divisor[v * 8 + u] = 16.0 * c[u] * c[v];
    for (int n = 0; n < 64; ++n) {
        k.estimate_factor[0][n] = static_cast<float>(1.0 / (k.divisor[n] * kLumaQuant[n]));
        k.estimate_factor[1][n] = static_cast<float>(0.5 / (k.divisor[n] * kChromaQuant[n]));
    }
    bound_single_precision_error(&k);
    const int exact[4] = {0, 4, 32, 36};
    k.exact_divisors_near_eight = true;
    for (int i = 0; i < 4; ++i) {
        if (std::fabs(k.divisor[exact[i]] - 8.0) > 8.0 * 0x1p-30)
            k.exact_divisors_near_eight = false;
        k.exact_divisor[i] = k.divisor[exact[i]];
        k.exact_quantiser[0][i] = kQuantDivisors.table[0][exact[i]];
        k.exact_quantiser[1][i] = kQuantDivisors.table[1][exact[i]];
    }
    return k;
}

// One eight-point flow graph pass over d[0], d[step], ... d[7 * step], in place.
void aan_pass(double* d, int step, const DctConstants& k) {
    const double tmp0 = d[0] + d[7 * step], tmp7 = d[0] - d[7 * step];
    const double tmp1 = d[step] + d[6 * step], tmp6 = d[step] - d[6 * step];
    const double tmp2 = d[2 * step] + d[5 * step], tmp5 = d[2 * step] - d[5 * step];
    const double tmp3 = d[3 * step] + d[4 * step], tmp4 = d[3 * step] - d[4 * step];

    double tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    double tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    d[0] = tmp10 + tmp11;
    d[4 * step] = tmp10 - tmp11;
    const double z1 = (tmp12 + tmp13) * k.c4;
    d[2 * step] = tmp13 + z1;
    d[6 * step] = tmp13 - z1;

    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    const double z5 = (tmp10 - tmp12) * k.c6;
    const double z2 = k.c2_minus_c6 * tmp10 + z5;
    const double z4 = k.c2_plus_c6 * tmp12 + z5;
    const double z3 = tmp11 * k.c4;
    const double z11 = tmp7 + z3, z13 = tmp7 - z3;
    d[5 * step] = z13 + z2;
    d[3 * step] = z13 - z2;
    d[step] = z11 + z4;
    d[7 * step] = z11 - z4;
}

// Level-shifted samples in, quantised coefficients out (zigzag order).
void dct_quantise(double* d, int table, int16_t* out) {
    const DctConstants& k = dct_constants();
    for (int y = 0; y < 8; ++y) aan_pass(d + 8 * y, 1, k);
    for (int x = 0; x < 8; ++x) aan_pass(d + x, 8, k);
    quantise_exact(d, table, out);
}

int clamp_byte(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The products of a float factor and a byte are exact in double and so are their sums (all
// multiples of 2^-27 below 2^9), so the order of the additions does not matter here.
int convert(float fb, float fg, float fr, double offset, int b, int g, int r) {
    const double sum = static_cast<double>(fb) * b + static_cast<double>(fg) * g +
                       static_cast<double>(fr) * r + offset;
    return clamp_byte(round_half_away(static_cast<float>(sum)));
}

}  // namespace

int quantise_one_exact(double d, int table, int natural_index) {
    const float f = static_cast<float>(d / dct_constants().divisor[natural_index]);
    return round_half_away(f / kQuantDivisors.table[table][natural_index]);
}

void quantise_exact(const double* d, int table, int16_t* out) {
    for (int n = 0; n < 64; ++n)
        out[kZigzagPosition[n]] = static_cast<int16_t>(quantise_one_exact(d[n], table, n));
}

void convert_pixel(const uint8_t* bgr, int* y, int* cb, int* cr) {
    const int b = bgr[0], g = bgr[1], r = bgr[2];
    *y = convert(kYB, kYG, kYR, 0.0, b, g, r);
    *cb = convert(kCbB, -kCbG, -kCbR, 128.0, b, g, r);
    *cr = convert(-kCrB, -kCrG, kCrR, 128.0, b, g, r);
}

const DctConstants& dct_constants() {
    static const DctConstants constants = make_dct_constants();
    return constants;
}

void transform_mcu_reference(const uint8_t* top_left, ptrdiff_t row_step, McuCoefficients* out) {
    int y[8][16], cb[8][16], cr[8][16];
    for (int i = 0; i < 8; ++i) {
        const uint8_t* p = top_left + row_step * i;
        for (int j = 0; j < 16; ++j, p += 3) convert_pixel(p, &y[i][j], &cb[i][j], &cr[i][j]);
    }
    double d[64];
    for (int half = 0; half < 2; ++half) {
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) d[i * 8 + j] = y[i][half * 8 + j] - 128.0;
        dct_quantise(d, 0, out->blocks[half]);
    }
    for (int c = 0; c < 2; ++c) {
        const int(*plane)[16] = c == 0 ? cb : cr;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                // The mean of two floats holding integers: exact, not rounded.
                const float mean = (static_cast<float>(plane[i][2 * j]) +
                                    static_cast<float>(plane[i][2 * j + 1])) *
                                   0.5f;
                d[i * 8 + j] = static_cast<double>(mean) - 128.0;
            }
        dct_quantise(d, 1, out->blocks[2 + c]);
    }
    fill_nonzero_masks(out);
}

const TransformKernels kTransformPortableKernels{transform_mcu_reference};

}  // namespace lumo482::jpeg_detail
