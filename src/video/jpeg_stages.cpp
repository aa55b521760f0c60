// The scalar form of the per-block stages and a portable model of the SIMD form. The portable
// SIMD kernels serve processors without AVX2 and are the reference the AVX2 kernels are held to.
#include "video/jpeg_stages.h"

namespace lumo482 {
namespace {

// Constant products of the two forms: the scalar form multiplies in 32 bits and shifts by 9;
// the SIMD form halves first, keeps the low 16 bits (a word lane) and shifts the 32-bit product
// by 8.
struct ScalarProduct {
    static int32_t mul(int32_t v, int32_t c) { return wmul(v, c) >> 9; }
};
struct SimdProduct {
    static int32_t mul(int32_t v, int32_t c) { return (int32_t(int16_t(v >> 1)) * c) >> 8; }
};

template <class P>
inline void idct_1d(const int32_t* in, int in_step, int32_t* out, int out_step) {
    const int32_t x0 = in[0], x1 = in[in_step], x2 = in[2 * in_step], x3 = in[3 * in_step];
    const int32_t x4 = in[4 * in_step], x5 = in[5 * in_step], x6 = in[6 * in_step],
                  x7 = in[7 * in_step];
    const int32_t s17 = wadd(x1, x7), d17 = wsub(x1, x7), s35 = wadd(x3, x5), d53 = wsub(x5, x3);
    const int32_t s26 = wadd(x2, x6), d26 = wsub(x2, x6), s04 = wadd(x0, x4), d04 = wsub(x0, x4);
    const int32_t e1 = wsub(s17, s35), e2 = wadd(d17, d53), e3 = wadd(s35, s17);
    const int32_t p = P::mul(e2, kIdctC6), q = P::mul(d17, kIdctC2p6), r = P::mul(e1, kIdctC4);
    const int32_t s = P::mul(d53, kIdctC2m6), m = P::mul(d26, kIdctC4);
    const int32_t t1 = wadd(p, s), t2 = wadd(s26, m), t3 = wsub(q, p), t4 = wadd(t2, s04);
    const int32_t t5 = wadd(d04, m), t6 = wadd(t3, r), t7 = wsub(d04, m), t8 = wsub(s04, t2);
    const int32_t t9 = wadd(t1, r), t10 = wadd(t3, e3);
    out[0] = wadd(t10, t4);
    out[out_step] = wadd(t6, t5);
    out[2 * out_step] = wadd(t9, t7);
    out[3 * out_step] = wadd(t1, t8);
    out[4 * out_step] = wsub(t8, t1);
    out[5 * out_step] = wsub(t7, t9);
    out[6 * out_step] = wsub(t5, t6);
    out[7 * out_step] = wsub(t4, t10);
}

// A block with only its DC coefficient comes out flat at the prescaled DC value in both forms
// (every constant product is of zero).
inline void fill_block(int32_t* out, ptrdiff_t stride, int32_t value) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) out[y * stride + x] = value;
}

void idct_scalar(const int16_t* coef, int32_t dc, int kind, const int32_t* qp, int32_t* out,
                 ptrdiff_t stride) {
    if (kind == kBlockDcOnly) return fill_block(out, stride, wmul(dc, qp[0]));
    int32_t x[64], tmp[64];
    x[0] = wmul(dc, qp[0]);
    for (int k = 1; k < 64; ++k) x[k] = coef[k] ? wmul(coef[k], qp[k]) : 0;
    for (int u = 0; u < 8; ++u) idct_1d<ScalarProduct>(x + 8 * u, 1, tmp + 8 * u, 1);  // rows
    for (int v = 0; v < 8; ++v)
        idct_1d<ScalarProduct>(tmp + v, 8, out + v, int(stride));  // columns
}

void idct_simd_portable(const int16_t* coef, int32_t dc, int kind, const int32_t* qp, int32_t* out,
                        ptrdiff_t stride) {
    // Dequantisation uses the low 16 bits of each coefficient, the DC included.
    if (kind == kBlockDcOnly) return fill_block(out, stride, wmul(int16_t(dc), qp[0]));
    int32_t x[64], tmp[64];
    for (int k = 0; k < 64; ++k) x[k] = wmul(coef[k], qp[k]);
    for (int v = 0; v < 8; ++v) idct_1d<SimdProduct>(x + v, 8, tmp + v, 8);  // columns
    for (int y = 0; y < 8; ++y) idct_1d<SimdProduct>(tmp + 8 * y, 1, out + y * stride, 1);  // rows
}

inline uint8_t clamp_byte(int32_t v) {
    return uint8_t(v > 255 ? 255 : (v < 0 ? 0 : v));
}

// luma and chroma are transform results without the level: Y = raw + 32768, C = raw.
struct SimdMatrix {
    static void pixel(int32_t raw_y, int32_t cb, int32_t cr, uint8_t* bgr) {
        const int32_t y = wmul(wadd(raw_y, kLevel), 256);
        bgr[0] = clamp_byte(wadd(y, wmul(453, cb)) >> 16);
        bgr[1] = clamp_byte(wsub(wsub(y, wmul(88, cb)), wmul(182, cr)) >> 16);
        bgr[2] = clamp_byte(wadd(y, wmul(358, cr)) >> 16);
    }
};
struct ScalarMatrix {
    static void pixel(int32_t raw_y, int32_t cb, int32_t cr, uint8_t* bgr) {
        // Y' = Y - 80 * 256
        const int32_t y = wmul(wadd(raw_y, kLevel - 20480), 307);
        bgr[0] = clamp_byte(wadd(y, wmul(516, cb)) >> 16);
        bgr[1] = clamp_byte(wsub(wsub(y, wmul(100, cb)), wmul(208, cr)) >> 16);
        bgr[2] = clamp_byte(wadd(y, wmul(408, cr)) >> 16);
    }
};

template <class M>
void color_rows(const int32_t* y0, const int32_t* y1, const int32_t* cb, const int32_t* cr,
                uint8_t* dst0, uint8_t* dst1, int pixels) {
    for (int px = 0; px < pixels; ++px) {
        const int c = px >> 1;
        M::pixel(y0[px], cb[c], cr[c], dst0 + 3 * px);
        if (y1) M::pixel(y1[px], cb[c], cr[c], dst1 + 3 * px);
    }
}

}  // namespace

const JpegStageKernels kJpegScalarKernels = {idct_scalar, color_rows<ScalarMatrix>, nullptr};
const JpegStageKernels kJpegSimdPortableKernels = {idct_simd_portable, color_rows<SimdMatrix>,
                                                   nullptr};

}  // namespace lumo482
