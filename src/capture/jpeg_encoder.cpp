/*
 * Encodes a bottom-up BGR picture as a baseline JPEG behind one fixed 640-byte header, which is
 * built and checked at compile time from the Huffman and quantisation tables. encode_jpeg copies
 * that header, patches in the picture size, then walks 16 x 8 units from the picture's top row.
 * Each unit goes through the selected transform kernel and then code_mcu. One BitWriter and three
 * DC predictors carry across all units, and the stream ends with 1-bit padding and the end marker.
 */
#include "capture/jpeg_encoder.h"

#include <array>
#include <cstring>

#include "capture/jpeg_entropy.h"
#include "capture/jpeg_transform.h"

namespace lumo482 {

using namespace jpeg_detail;

namespace {

// The typical Huffman tables (BITS: count of codes per length 1..16, then HUFFVAL).
struct HuffmanSpec {
    uint8_t bits[16];
    uint8_t values[162];
    int count;
};

// Copies BITS and the first count symbols; the rest of values stays zero, so count must not exceed
// 162.
constexpr HuffmanSpec make_spec(const uint8_t (&bits)[16], const uint8_t* values, int count) {
    HuffmanSpec spec{};
    for (int i = 0; i < 16; ++i) spec.bits[i] = bits[i];
    for (int i = 0; i < count; ++i) spec.values[i] = values[i];
    spec.count = count;
    return spec;
}

constexpr HuffmanSpec kDcLuma = make_spec(kDcLumaBits, kDcVals, 12);
constexpr HuffmanSpec kDcChroma = make_spec(kDcChromaBits, kDcVals, 12);
constexpr HuffmanSpec kAcLuma = make_spec(kAcLumaBits, kAcLumaVals, 162);
constexpr HuffmanSpec kAcChroma = make_spec(kAcChromaBits, kAcChromaVals, 162);

// Code sizes, then codes, then the symbol-ordered tables (T.81 Annex C).
constexpr HuffmanCodes derive_codes(const HuffmanSpec& spec) {
    HuffmanCodes out{};
    uint32_t code = 0;
    int k = 0;
    // Codes are canonical: they count up by one within a length, then the shift doubles the code
    // for the next length. With one 2-bit code 00, the first 3-bit code is 010.
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < spec.bits[length - 1]; ++i, ++k) {
            // Symbols absent from the spec keep length 0, which marks them as having no code.
            out.code[spec.values[k]] = static_cast<uint16_t>(code);
            out.length[spec.values[k]] = static_cast<uint8_t>(length);
            out.packed[spec.values[k]] = code << 8 | static_cast<uint32_t>(length);
            ++code;
        }
        code <<= 1;
    }
    return out;
}

// code_mcu relies on this order: [0] and [2] are the luminance DC and AC tables, [1] and [3] the
// chrominance ones.
constexpr HuffmanCodes kCodes[4] = {derive_codes(kDcLuma), derive_codes(kDcChroma),
                                    derive_codes(kAcLuma), derive_codes(kAcChroma)};

constexpr std::array<uint8_t, kJpegHeaderSize> make_header() {
    std::array<uint8_t, kJpegHeaderSize> h{};
    size_t at = 0;
    auto put = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) h[at++] = static_cast<uint8_t>(b);
    };
    put({0xFF, 0xD8});
    put({0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 0, 1, 0, 72, 0, 72, 0, 0});
    // Segment length 31 is the 2 length bytes, the 28 comment characters and the zero byte written
    // next.
    put({0xFF, 0xFE, 0, 31});
    const char comment[] = "VORNEX OPTIKAL CO., LTD. V01";
    for (int i = 0; i < 28; ++i) h[at++] = static_cast<uint8_t>(comment[i]);
    put({0});
    // Length 132 is 2 + 2 x (1 table byte + 64 values); each table is stored in zigzag order.
    put({0xFF, 0xDB, 0, 132, 0});
    for (int i = 0; i < 64; ++i) h[at++] = kLumaQuant[kZigzag[i]];
    put({1});
    for (int i = 0; i < 64; ++i) h[at++] = kChromaQuant[kZigzag[i]];
    // Length 418 is 2 + 4 x (1 class byte + 16 BITS) + 12 + 12 + 162 + 162 symbols.
    put({0xFF, 0xC4, 418 >> 8, 418 & 0xFF});
    const HuffmanSpec* specs[4] = {&kDcLuma, &kDcChroma, &kAcLuma, &kAcChroma};
    const int classes[4] = {0x00, 0x01, 0x10, 0x11};
    for (int t = 0; t < 4; ++t) {
        h[at++] = static_cast<uint8_t>(classes[t]);
        for (int i = 0; i < 16; ++i) h[at++] = specs[t]->bits[i];
        for (int i = 0; i < specs[t]->count; ++i) h[at++] = specs[t]->values[i];
    }
    put({0xFF, 0xC0, 0, 17, 8, 0, 240, 320 >> 8, 320 & 0xFF, 3, 1, 0x21, 0, 2, 0x11, 1, 3, 0x11,
         1});
    put({0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
    // kHeader is constexpr, so reaching this throw turns a layout mismatch into a compile error.
    if (at != kJpegHeaderSize) throw "header layout";  // compile-time check
    return h;
}

constexpr std::array<uint8_t, kJpegHeaderSize> kHeader = make_header();
// Pins the frame marker at 607 and 608, which places height at 612 and 613 and width at 614 and
// 615, the bytes encode_jpeg patches.
static_assert(kHeader[607] == 0xFF && kHeader[608] == 0xC0 && kHeader[626] == 0xFF);

}  // namespace

namespace jpeg_detail {

// The && chain stops at the first block with no code. store still runs so that the writer's
// accumulator matches what was put.
bool code_mcu(BitWriter& writer, const McuCoefficients& mcu, int predictor[3]) {
    FastBits w(writer);
    const bool ok =
        encode_block(w, mcu.blocks[0], mcu.nonzero[0], predictor[0], kCodes[0], kCodes[2]) &&
        encode_block(w, mcu.blocks[1], mcu.nonzero[1], predictor[0], kCodes[0], kCodes[2]) &&
        encode_block(w, mcu.blocks[2], mcu.nonzero[2], predictor[1], kCodes[1], kCodes[3]) &&
        encode_block(w, mcu.blocks[3], mcu.nonzero[3], predictor[2], kCodes[1], kCodes[3]);
    w.store();
    return ok;
}

}  // namespace jpeg_detail

const uint8_t* jpeg_header_template() {
    return kHeader.data();
}

size_t jpeg_worst_case_size(int width, int height) {
    if (width <= 0 || height <= 0) return kJpegHeaderSize + 2;
    // Per block: DC code (11) + 11 bits, 63 x (16-bit code + 10 bits), every byte stuffed.
    const size_t blocks = static_cast<size_t>(width / 16 + 1) * (height / 8 + 1) * 4;
    // For 320 x 240 there are 21 x 31 x 4 = 2604 blocks of 2 x 208 bytes, so the result is
    // 1,083,264 + 650 = 1,083,914.
    return kJpegHeaderSize + 2 + blocks * 2 * ((22 + 63 * 26) / 8 + 1) + 8;
}

JpegResult encode_jpeg(const uint8_t* pixels, int width, int height, uint8_t* out, size_t capacity,
                       size_t* out_length) {
    if (out_length) *out_length = 0;
    if (!pixels || !out || width <= 0 || height <= 0 || width % 16 != 0 || height % 8 != 0 ||
        width > kJpegMaxDimension || height > kJpegMaxDimension)
        return JpegResult::bad_size;
    if (capacity < kJpegHeaderSize + 2) return JpegResult::buffer_too_small;

    std::memcpy(out, kHeader.data(), kJpegHeaderSize);
    out[612] = static_cast<uint8_t>(height >> 8);
    out[613] = static_cast<uint8_t>(height);
    out[614] = static_cast<uint8_t>(width >> 8);
    out[615] = static_cast<uint8_t>(width);

    const TransformMcu transform = transform_kernels().transform_mcu;

    // The end is held two bytes short so that the end marker always fits; it is restored after
    // finish.
    BitWriter w{out + kJpegHeaderSize, out + capacity - 2};
    int predictor[3] = {0, 0, 0};
    const ptrdiff_t stride = static_cast<ptrdiff_t>(width) * 3;
    McuCoefficients mcu;
    for (int row = 0; row < height; row += 8) {
        // Picture row `row` from the top is memory row height - 1 - row.
        const uint8_t* top = pixels + static_cast<ptrdiff_t>(height - 1 - row) * stride;
        for (int col = 0; col < width; col += 16) {
            // Eight rows are read side by side; fetch a few units ahead in each of them.
            if (col + 64 < width)
                for (int i = 0; i < 8; ++i) __builtin_prefetch(top + (col + 64) * 3 - stride * i);
            transform(top + col * 3, -stride, &mcu);
            if (!code_mcu(w, mcu, predictor)) return JpegResult::value_out_of_range;
            // An overflow stops the loop early; the bytes written so far are not a usable file.
            if (w.overflow) return JpegResult::buffer_too_small;
        }
    }
    w.finish();
    if (w.overflow) return JpegResult::buffer_too_small;
    w.end += 2;  // room kept for the end marker
    *w.pos++ = 0xFF;
    *w.pos++ = 0xD9;
    if (out_length) *out_length = static_cast<size_t>(w.pos - out);
    return JpegResult::ok;
}

}  // namespace lumo482
