#include "capture/jpeg_encoder.h"
#include "platform/simd.h"

#include <gtest/gtest.h>

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "capture/jpeg_entropy.h"
#include "capture/jpeg_transform.h"
#include "jpeg_test_support.h"

namespace lumo482 {
namespace {

using test::TestPicture;

// Written out independently of the encoder: the zigzag order of the standard's figure and the two
// quantisation tables in natural order.
const int kZigzagOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
const int kLuma[64] = {2, 1, 1, 2,  3,  5,  6,  7,  1, 1,  1,  2,  3,  7,  7,  6,
                       1, 1, 2, 3,  5,  7,  8,  7,  1, 2,  2,  3,  6,  10, 10, 7,
                       2, 2, 4, 7,  8,  13, 12, 9,  3, 4,  6,  8,  10, 13, 14, 11,
                       6, 8, 9, 10, 12, 15, 15, 12, 9, 11, 11, 12, 14, 12, 12, 12};
const int kChroma[64] = {3,  3,  4,  8,  18, 18, 18, 18, 3,  3,  4,  12, 18, 18, 18, 18,
                         4,  4,  10, 18, 18, 18, 18, 18, 8,  12, 18, 18, 18, 18, 18, 18,
                         18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18,
                         18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18};

// Encodes with the transform kernels of `level` (none: the plain reference code; the level in
// force by default, which a run of the suite may set with LUMO482_SIMD).
std::vector<uint8_t> encode(const TestPicture& p, SimdLevel level = simd_level()) {
    std::vector<uint8_t> out(jpeg_worst_case_size(p.width, p.height));
    size_t length = 0;
    const SimdLevel before = simd_level();
    set_simd_level(level);
    EXPECT_EQ(encode_jpeg(p.bgr.data(), p.width, p.height, out.data(), out.size(), &length),
              JpegResult::ok);
    set_simd_level(before);
    out.resize(length);
    return out;
}

// Huffman codes as the test reads them from a DHT segment (code sizes, then codes).
struct TestCodes {
    std::map<int, std::string> code;  // symbol -> bits as '0'/'1'
};

std::map<int, TestCodes> read_dht(const uint8_t* header) {
    std::map<int, TestCodes> tables;
    size_t at = 187 + 4;
    const size_t end = 187 + 2 + 418;
    while (at < end) {
        const int id = header[at++];
        const uint8_t* bits = header + at;
        at += 16;
        int code = 0;
        for (int length = 1; length <= 16; ++length) {
            for (int i = 0; i < bits[length - 1]; ++i) {
                std::string text;
                for (int b = length - 1; b >= 0; --b) text += ((code >> b) & 1) ? '1' : '0';
                tables[id].code[header[at++]] = text;
                ++code;
            }
            code <<= 1;
        }
    }
    return tables;
}

// Builds the expected bit string of a scan.
struct ExpectedBits {
    std::map<int, TestCodes> tables = read_dht(jpeg_header_template());
    std::string bits;

    void code(int table, int symbol) {
        ASSERT_TRUE(tables[table].code.count(symbol)) << table << " " << symbol;
        bits += tables[table].code[symbol];
    }
    void value(int v, int size) {
        const int raw = v < 0 ? v - 1 : v;
        for (int b = size - 1; b >= 0; --b) bits += ((raw >> b) & 1) ? '1' : '0';
    }
    void empty_block(bool luma) {
        code(luma ? 0x00 : 0x01, 0);     // DC difference 0
        code(luma ? 0x10 : 0x11, 0x00);  // EOB
    }
    // Bytes padded with 1-bits, unstuffed.
    std::vector<uint8_t> bytes() const {
        std::string padded = bits;
        while (padded.size() % 8) padded += '1';
        std::vector<uint8_t> out;
        for (size_t i = 0; i < padded.size(); i += 8)
            out.push_back(static_cast<uint8_t>(std::stoi(padded.substr(i, 8), nullptr, 2)));
        return out;
    }
};

std::vector<uint8_t> code_units(const std::vector<jpeg_detail::McuCoefficients>& units) {
    std::vector<uint8_t> out(64 * 1024);
    jpeg_detail::BitWriter w{out.data(), out.data() + out.size()};
    int predictor[3] = {0, 0, 0};
    for (auto unit : units) {
        jpeg_detail::fill_nonzero_masks(&unit);
        EXPECT_TRUE(jpeg_detail::code_mcu(w, unit, predictor));
    }
    w.finish();
    EXPECT_FALSE(w.overflow);
    out.resize(static_cast<size_t>(w.pos - out.data()));
    return out;
}

TEST(JpegHeader, TemplateHoldsTheFixedSegments) {
    const uint8_t* h = jpeg_header_template();
    const std::vector<uint8_t> start = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I',  'F',  0, 1,
                                        0,    1,    0,    72,   0, 72, 0,   0,   0xFF, 0xFE, 0, 31};
    EXPECT_EQ(std::vector<uint8_t>(h, h + 24), start);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 24), 29),
              std::string("VORNEX OPTIKAL CO., LTD. V01\0", 29));
    const std::vector<uint8_t> dqt = {0xFF, 0xDB, 0, 132, 0};
    EXPECT_EQ(std::vector<uint8_t>(h + 53, h + 58), dqt);
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(h[58 + k], kLuma[kZigzagOrder[k]]) << k;
        EXPECT_EQ(h[58 + 65 + k], kChroma[kZigzagOrder[k]]) << k;
    }
    EXPECT_EQ(h[58 + 64], 1);
    const std::vector<uint8_t> dht = {0xFF, 0xC4, 0x01, 0xA2};
    EXPECT_EQ(std::vector<uint8_t>(h + 187, h + 191), dht);
    const std::vector<uint8_t> tail = {0xFF, 0xC0, 0, 17,   8, 0,    240,  1,    64,   3,    1,
                                       0x21, 0,    2, 0x11, 1, 3,    0x11, 1,    0xFF, 0xDA, 0,
                                       12,   3,    1, 0x00, 2, 0x11, 3,    0x11, 0,    63,   0};
    EXPECT_EQ(std::vector<uint8_t>(h + 607, h + 640), tail);
}

// The four Huffman tables in the header must be the typical tables, as libjpeg knows them.
TEST(JpegHeader, HuffmanTablesAreTheTypicalTables) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    const JHUFF_TBL* expected[4] = {cinfo.dc_huff_tbl_ptrs[0], cinfo.dc_huff_tbl_ptrs[1],
                                    cinfo.ac_huff_tbl_ptrs[0], cinfo.ac_huff_tbl_ptrs[1]};
    const int ids[4] = {0x00, 0x01, 0x10, 0x11};
    const uint8_t* h = jpeg_header_template();
    size_t at = 191;
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(h[at++], ids[t]);
        int count = 0;
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(h[at + i], expected[t]->bits[i + 1]) << t << " " << i;
            count += h[at + i];
        }
        at += 16;
        for (int i = 0; i < count; ++i) EXPECT_EQ(h[at + i], expected[t]->huffval[i]) << t;
        at += count;
    }
    EXPECT_EQ(at, 607u);
    jpeg_destroy_compress(&cinfo);
}

TEST(JpegEncoder, SizeBytesChangeAndNothingElseInTheHeader) {
    const std::vector<uint8_t> file = encode(test::scene_picture(160, 120));
    ASSERT_GT(file.size(), 642u);
    EXPECT_EQ(file[612], 0x00);
    EXPECT_EQ(file[613], 0x78);
    EXPECT_EQ(file[614], 0x00);
    EXPECT_EQ(file[615], 0xA0);
    const uint8_t* t = jpeg_header_template();
    for (size_t i = 0; i < 640; ++i)
        if (i < 612 || i > 615) {
            EXPECT_EQ(file[i], t[i]) << i;
        }
    EXPECT_EQ(t[612], 0x00);  // the template keeps its own size
    EXPECT_EQ(t[613], 240);
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file[file.size() - 1], 0xD9);
}

// A uniformly grey picture: every block is DC category 0 and EOB, in unit order Y1 Y2 Cb Cr.
TEST(JpegEncoder, GreyPictureCodesEveryBlockAsDcZeroAndEob) {
    const TestPicture grey = test::flat_picture(48, 16, 128, 128, 128);
    for (SimdLevel level : {SimdLevel::none, simd_level()}) {
        const std::vector<uint8_t> file = encode(grey, level);
        ExpectedBits expected;
        for (int unit = 0; unit < 3 * 2; ++unit)
            for (int block = 0; block < 4; ++block) expected.empty_block(block < 2);
        EXPECT_EQ(test::unstuffed_scan(file.data(), file.size()), expected.bytes());
    }
}

TEST(JpegEntropy, LongZeroRunsUseZrl) {
    jpeg_detail::McuCoefficients unit{};
    unit.blocks[0][41] = 1;  // 40 zeros before it
    ExpectedBits expected;
    expected.code(0x00, 0);
    expected.code(0x10, 0xF0);
    expected.code(0x10, 0xF0);
    expected.code(0x10, 0x81);  // run 8, size 1
    expected.value(1, 1);
    expected.code(0x10, 0x00);
    expected.empty_block(true);
    expected.empty_block(false);
    expected.empty_block(false);
    EXPECT_EQ(code_units({unit}), expected.bytes());
}

TEST(JpegEntropy, NegativeDcAndAcValuesAndLastCoefficientWithoutEob) {
    jpeg_detail::McuCoefficients unit{};
    unit.blocks[0][0] = -3;   // difference -3: category 2, bits 00
    unit.blocks[1][0] = 5;    // difference +8 from -3: category 4, bits 1000
    unit.blocks[2][63] = -1;  // last coefficient: no EOB after it
    unit.blocks[3][1] = -200;
    ExpectedBits expected;
    expected.code(0x00, 2);
    expected.bits += "00";
    expected.code(0x10, 0x00);
    expected.code(0x00, 4);
    expected.bits += "1000";
    expected.code(0x10, 0x00);
    expected.code(0x01, 0);
    expected.code(0x11, 0xF0);
    expected.code(0x11, 0xF0);
    expected.code(0x11, 0xF0);
    expected.code(0x11, 0xE1);  // run 14, size 1
    expected.bits += "0";
    expected.code(0x01, 0);
    expected.code(0x11, 0x08);  // run 0, size 8
    expected.value(-200, 8);
    expected.code(0x11, 0x00);
    EXPECT_EQ(code_units({unit}), expected.bytes());
}

// The largest codable values code as their category; one beyond is refused, not mis-coded.
TEST(JpegEntropy, LargestValuesCodeAndBeyondAreRefused) {
    struct Case {
        int dc;
        int ac;
        bool codable;
    };
    const Case cases[] = {{2047, 1023, true}, {-2047, -1023, true}, {0, 1024, false},
                          {0, -1024, false},  {2048, 0, false},     {-2048, 0, false},
                          {0, 32767, false},  {0, -32768, false}};
    for (const Case& c : cases) {
        jpeg_detail::McuCoefficients unit{};
        unit.blocks[0][0] = static_cast<int16_t>(c.dc);
        unit.blocks[0][5] = static_cast<int16_t>(c.ac);
        if (!c.codable) {
            jpeg_detail::fill_nonzero_masks(&unit);
            std::vector<uint8_t> out(1024);
            jpeg_detail::BitWriter w{out.data(), out.data() + out.size()};
            int predictor[3] = {0, 0, 0};
            EXPECT_FALSE(jpeg_detail::code_mcu(w, unit, predictor)) << c.dc << " " << c.ac;
            continue;
        }
        std::vector<uint8_t> unstuffed;
        const std::vector<uint8_t> coded = code_units({unit});
        for (size_t i = 0; i < coded.size(); ++i) {
            unstuffed.push_back(coded[i]);
            if (coded[i] == 0xFF) ++i;  // the stuffed zero
        }
        ExpectedBits expected;
        expected.code(0x00, 11);
        expected.value(c.dc, 11);
        expected.code(0x10, 0x4A);  // run 4, size 10
        expected.value(c.ac, 10);
        expected.code(0x10, 0x00);
        for (int b = 1; b < 4; ++b) {  // the other blocks: DC 0 (difference -dc for Y2) and EOB
            if (b == 1) {
                expected.code(0x00, 11);
                expected.value(-c.dc, 11);
            } else {
                expected.code(0x01, 0);
            }
            expected.code(b == 1 ? 0x10 : 0x11, 0x00);
        }
        EXPECT_EQ(unstuffed, expected.bytes()) << c.dc;
    }
}

TEST(JpegEntropy, FfBytesAreStuffedIncludingThePaddedLastByte) {
    struct Case {
        std::vector<std::pair<uint32_t, int>> puts;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {{{0xFF, 8}}, {0xFF, 0x00}},
        {{{0xFFFFFFFF, 32}}, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}},
        {{{0x7F, 7}}, {0xFF, 0x00}},  // padding completes an FF
        {{{0x12, 8}, {0xFF, 8}, {0x34, 8}, {0x56, 8}}, {0x12, 0xFF, 0, 0x34, 0x56}},
        {{{0x0, 1}}, {0x7F}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(64);
        jpeg_detail::BitWriter w{out.data(), out.data() + out.size()};
        for (auto [value, count] : c.puts) w.put(value, count);
        w.finish();
        out.resize(static_cast<size_t>(w.pos - out.data()));
        EXPECT_EQ(out, c.bytes);
    }
}

TEST(JpegEntropy, BitWriterStopsAtTheEndOfItsBuffer) {
    std::vector<uint8_t> out(8, 0xAA);
    jpeg_detail::BitWriter w{out.data(), out.data() + 5};
    for (int i = 0; i < 4; ++i) w.put(0xFFFFFFFF, 32);
    w.finish();
    EXPECT_TRUE(w.overflow);
    EXPECT_LE(w.pos, out.data() + 5);
    EXPECT_EQ(out[5], 0xAA);
}

// Every stuffed file decodes and matches its source closely; both paths give the same bytes.
TEST(JpegEncoder, FilesDecodeWithLibjpegAndMatchTheSource) {
    struct Case {
        const char* name;
        TestPicture picture;
        double min_psnr;
    };
    const Case cases[] = {
        {"scene 640x480", test::scene_picture(640, 480), 35.0},
        {"scene 704x576", test::scene_picture(704, 576), 35.0},
        {"scene 160x120", test::scene_picture(160, 120), 35.0},
        {"smallest 16x8", test::flat_picture(16, 8, 30, 100, 200), 35.0},
        {"grey", test::flat_picture(64, 32, 128, 128, 128), 35.0},
        {"black", test::flat_picture(64, 32, 0, 0, 0), 35.0},
        {"white", test::flat_picture(64, 32, 255, 255, 255), 35.0},
        // Noise loses its colour detail to 4:2:2 by design; it still has to decode.
        {"noise", test::noise_picture(320, 240, 7), 0.0},
        {"bars", test::bars_picture(320, 240), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = encode(c.picture, simd_level());
        EXPECT_EQ(file, encode(c.picture, SimdLevel::none));
        const test::DecodedJpeg decoded = test::decode_with_turbojpeg(file.data(), file.size());
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.width, c.picture.width);
        EXPECT_EQ(decoded.height, c.picture.height);
        EXPECT_EQ(decoded.subsampling, TJSAMP_422);
        EXPECT_GE(test::psnr(decoded.bgr.data(), c.picture.bgr.data(), c.picture.bgr.size()),
                  c.min_psnr);
        for (size_t i = 640; i + 2 < file.size(); ++i) {
            if (file[i] == 0xFF) {
                ASSERT_EQ(file[i + 1], 0x00) << i;
            }
        }
    }
}

TEST(JpegEncoder, ReferenceAndFastPathsAgreeOnManyPictures) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        TestPicture p = test::noise_picture(64, 48, seed);
        // Mix flat and noisy rows so that rounding of means and halves is exercised.
        for (int y = 0; y < p.height; y += 3)
            for (int x = 0; x < p.width; ++x) {
                uint8_t* px = p.pixel(x, y);
                px[0] = px[1] = px[2] = static_cast<uint8_t>(seed * 13 + x);
            }
        EXPECT_EQ(encode(p, simd_level()), encode(p, SimdLevel::none)) << seed;
    }
}

// Pictures built to sit on or next to rounding halves and at the extremes of the transform's value
// range: the fast path's estimates must hand every such case to its exact arithmetic.
TEST(JpegEncoder, ReferenceAndFastPathsAgreeOnTiesAndExtremes) {
    using Pattern = uint8_t (*)(int x, int y, int c, uint32_t r);
    struct Case {
        const char* name;
        Pattern pattern;
    };
    const Case cases[] = {
        // Every block flat, a different value per block and component: DC ties, half means.
        {"flat blocks",
         [](int x, int y, int c, uint32_t r) {
             return static_cast<uint8_t>((x / 8) * 7 + (y / 8) * 29 + c * 83 + r);
         }},
        // Flat pairs that differ by one: chrominance means at a half.
        {"odd pairs",
         [](int x, int y, int c, uint32_t r) {
             return static_cast<uint8_t>((y / 8) * 31 + c * 50 + r + (x & 1));
         }},
        {"gradients",
         [](int x, int y, int c, uint32_t r) {
             const int slope = static_cast<int>(r % 5) + 1;
             return static_cast<uint8_t>((c == 0 ? x : c == 1 ? y : x + y) * slope + r);
         }},
        // Full-swing checkers and stripes: the largest coefficients the samples allow.
        {"checkers",
         [](int x, int y, int c, uint32_t r) {
             const int period = 1 << (r % 3 + c % 2);
             return static_cast<uint8_t>(((x / period + y / period) & 1) ? 255 : 0);
         }},
        {"stripes",
         [](int x, int y, int c, uint32_t r) {
             return static_cast<uint8_t>((((c == 1 ? y : x) >> (r % 3)) & 1) ? 255 : 0);
         }},
        // One pixel off a flat block: small AC values near halves after quantisation.
        {"impulses",
         [](int x, int y, int c, uint32_t r) {
             const bool hit =
                 x % 8 == static_cast<int>(r % 8) && y % 8 == static_cast<int>(r / 8 % 8);
             return static_cast<uint8_t>(hit ? 128 + static_cast<int>(r % 64) - c : 128);
         }},
        // Basis-like cosines of small amplitude, rounded: coefficients of a few units.
        {"cosines",
         [](int x, int y, int c, uint32_t r) {
             const double u = static_cast<double>(r % 8), v = static_cast<double>(r / 8 % 8);
             const double w = std::cos((2 * (x % 8) + 1) * u * M_PI / 16) *
                              std::cos((2 * (y % 8) + 1) * v * M_PI / 16);
             return static_cast<uint8_t>(std::lround(128 + (4 + c + r % 7) * w));
         }},
    };
    for (const Case& c : cases)
        for (uint32_t seed = 0; seed < 24; ++seed) {
            TestPicture p{64, 32, std::vector<uint8_t>(64 * 32 * 3)};
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    for (int k = 0; k < 3; ++k)
                        p.pixel(x, y)[k] =
                            c.pattern(x, y, k, seed * 37 + (x / 16) * 11 + (y / 8) * 3);
            ASSERT_EQ(encode(p, simd_level()), encode(p, SimdLevel::none))
                << c.name << " seed " << seed;
        }
    // One colour per unit, so that a sample off by one changes a DC value: the darkest and the
    // brightest colours, where the conversion's rounding and clamping have their edge cases.
    {
        TestPicture p{16 * 64, 8 * 64, std::vector<uint8_t>(16 * 64 * 8 * 64 * 3)};
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const int colour = (y / 8) * 64 + x / 16;  // 12 bits: 4 per component
                for (int k = 0; k < 3; ++k) {
                    const int v = colour >> (4 * k) & 15;
                    p.pixel(x, y)[k] = static_cast<uint8_t>(v < 8 ? v : 240 + v);
                }
            }
        ASSERT_EQ(encode(p, simd_level()), encode(p, SimdLevel::none)) << "colour ends";
    }
    // Near misses that are not exact ties are rare (a few per million coefficients): enough of
    // them to catch estimates trusted too close to a half.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const TestPicture p = test::noise_picture(704, 576, seed);
        ASSERT_EQ(encode(p, simd_level()), encode(p, SimdLevel::none)) << "noise " << seed;
    }
}

// The coded coefficients are the quantised F(u,v) of the standard's DCT definition, computed here
// straight from the cosine sums. Values within a hair of a rounding half may differ by one.
TEST(JpegEncoder, CoefficientsAreTheQuantisedDct) {
    // Noise: long codes, many FF bytes to stuff, words leaving the writer at every position.
    const int width = 128, height = 64;
    const TestPicture p = test::noise_picture(width, height, 99);
    const std::vector<uint8_t> file = encode(p);

    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);

    auto level = [&](int component, int x, int row) {
        // The colour conversion as the file format documents it, rounded halves away.
        const uint8_t* px = const_cast<TestPicture&>(p).pixel(x, row);
        const double b = px[0], g = px[1], r = px[2];
        double v;
        if (component == 0)
            v = double(0.114f) * b + double(0.587f) * g + double(0.299f) * r;
        else if (component == 1)
            v = double(0.499f) * b - double(0.331f) * g - double(0.168f) * r + 128;
        else
            v = -double(0.419f) * g - double(0.081f) * b + double(0.5f) * r + 128;
        const float f = static_cast<float>(v);
        const double rounded = f > 0 ? std::trunc(double(f) + 0.5) : std::trunc(double(f) - 0.5);
        return std::min(255.0, std::max(0.0, rounded));
    };
    int checked = 0;
    for (int component = 0; component < 3; ++component) {
        const int blocks_across = component == 0 ? width / 8 : width / 16;
        for (int by = 0; by < height / 8; ++by) {
            JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(&cinfo), arrays[component], by, 1, FALSE);
            for (int bx = 0; bx < blocks_across; ++bx) {
                double s[8][8];
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        if (component == 0) {
                            s[y][x] = level(0, bx * 8 + x, by * 8 + y);
                        } else {
                            s[y][x] = (level(component, bx * 16 + 2 * x, by * 8 + y) +
                                       level(component, bx * 16 + 2 * x + 1, by * 8 + y)) /
                                      2;
                        }
                    }
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        double sum = 0;
                        for (int y = 0; y < 8; ++y)
                            for (int x = 0; x < 8; ++x)
                                sum += (s[y][x] - 128) * std::cos((2 * x + 1) * u * M_PI / 16) *
                                       std::cos((2 * y + 1) * v * M_PI / 16);
                        const double a = (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2);
                        const double q = (component == 0 ? kLuma : kChroma)[v * 8 + u];
                        const double exact = 0.25 * a * sum / q;
                        const double expected =
                            exact > 0 ? std::trunc(exact + 0.5) : std::trunc(exact - 0.5);
                        const int coded = rows[0][bx][v * 8 + u];
                        const double half_distance =
                            std::abs(std::abs(exact - std::trunc(exact)) - 0.5);
                        if (half_distance > 1e-4) {
                            EXPECT_EQ(coded, expected) << component << " " << bx << " " << u << v;
                        } else {
                            EXPECT_LE(std::abs(coded - expected), 1.0);
                        }
                        ++checked;
                    }
            }
        }
    }
    EXPECT_EQ(checked, (width / 8 + width / 8) * (height / 8) * 64);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

TEST(JpegEncoder, RejectsSizesAndBuffersItCannotServe) {
    const TestPicture p = test::scene_picture(32, 16);
    std::vector<uint8_t> out(jpeg_worst_case_size(32, 16));
    size_t length = 99;
    struct Case {
        int width, height;
    };
    for (Case c : {Case{0, 8}, Case{16, 0}, Case{15, 8}, Case{16, 7}, Case{-16, 8}, Case{16, -8},
                   Case{65536, 8}}) {
        EXPECT_EQ(encode_jpeg(p.bgr.data(), c.width, c.height, out.data(), out.size(), &length),
                  JpegResult::bad_size)
            << c.width << "x" << c.height;
        EXPECT_EQ(length, 0u);
    }
    EXPECT_EQ(encode_jpeg(nullptr, 32, 16, out.data(), out.size(), &length), JpegResult::bad_size);

    ASSERT_EQ(encode_jpeg(p.bgr.data(), 32, 16, out.data(), out.size(), &length), JpegResult::ok);
    const size_t needed = length;
    std::vector<uint8_t> exact(needed);
    EXPECT_EQ(encode_jpeg(p.bgr.data(), 32, 16, exact.data(), exact.size(), &length),
              JpegResult::ok);
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), out.begin()));
    for (size_t capacity : {size_t{0}, size_t{641}, needed - 1}) {
        std::vector<uint8_t> small(capacity + 1, 0xAA);
        EXPECT_EQ(encode_jpeg(p.bgr.data(), 32, 16, small.data(), capacity, &length),
                  JpegResult::buffer_too_small)
            << capacity;
        EXPECT_EQ(small[capacity], 0xAA) << "wrote past the capacity";
    }
}

// Worst case: noise in every block still fits the advertised bound.
TEST(JpegEncoder, NoiseFitsTheWorstCaseSize) {
    const TestPicture p = test::noise_picture(128, 64, 3);
    std::vector<uint8_t> out(jpeg_worst_case_size(128, 64));
    size_t length = 0;
    EXPECT_EQ(encode_jpeg(p.bgr.data(), 128, 64, out.data(), out.size(), &length), JpegResult::ok);
    EXPECT_LT(length, out.size());
}

// The encoder's transform follows the process's SIMD level.
TEST(JpegEncoder, TransformTableFollowsTheLevel) {
    const SimdLevel before = simd_level();
    struct Case {
        SimdLevel level;
        const jpeg_detail::TransformKernels* table;
    } cases[] = {{SimdLevel::none, &jpeg_detail::kTransformPortableKernels},
                 {SimdLevel::avx2, &jpeg_detail::kTransformAvx2Kernels},
                 {SimdLevel::avx512, &jpeg_detail::kTransformAvx512Kernels}};
    for (const Case& c : cases) {
        if (set_simd_level(c.level) != c.level) continue;  // not on this processor
        EXPECT_EQ(&jpeg_detail::transform_kernels(), c.table) << simd_level_name(c.level);
    }
    set_simd_level(before);
}

}  // namespace
}  // namespace lumo482
