// The AVX2 kernels against the portable model of the SIMD form, byte for byte, on a table of
// pictures chosen to reach every path of the fast code: clipped edges, both subsamplings, noisy
// pictures with large coefficients, wrapping arithmetic, and streams that break off or go bad
// (where rows keep what the buffer held). Every form also stays inside the picture's bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "camsim/camsim.h"
#include "jpeg_test_support.h"
#include "video/jpeg_decoder.h"
#include "video/jpeg_decoder_testing.h"

namespace lumo482 {
namespace {

using namespace testing_support;

struct FormCase {
    std::string name;
    Bytes jpeg;
    int width, height;
};

using test::noise_picture;

// A scan of random symbols (any DC size, runs, AC values up to the tables' largest size) under a
// quantiser of 255 everywhere: coefficients far beyond a real picture, so the 32-bit arithmetic
// wraps and the colour clamps at both ends. Ends with whole MCUs, then garbage.
Bytes wild_stream(int width, int height, int subsamp, uint32_t seed) {
    Segments s = split(tj_encode(noise_picture(width, height, seed), subsamp, 100));
    const HuffmanCodes codes = read_dht(s);
    for (auto& seg : s.segments)
        if (seg.first == 0xDB)
            for (size_t i = 5; i < seg.second.size(); ++i)
                if ((i - 4) % 65 != 0) seg.second[i] = 255;
    std::mt19937 rng(seed);
    BitWriter w;
    auto put_symbol = [&](int cls, int table, int sym) {
        const auto& c = codes.code[cls][table].at(sym);
        w.put(c.first, c.second);
    };
    const int mcu_h = subsamp == TJSAMP_420 ? 16 : 8;
    const int mcus = ((width + 15) / 16) * ((height + mcu_h - 1) / mcu_h);
    const int luma = subsamp == TJSAMP_420 ? 4 : 2;
    for (int m = 0; m < mcus; ++m)
        for (int b = 0; b < luma + 2; ++b) {
            const int t = b < luma ? 0 : 1;
            const int dc_size = int(rng() % 12);
            put_symbol(0, t, dc_size);
            if (dc_size) w.put(rng() & ((1u << dc_size) - 1), dc_size);
            const int style = int(rng() % 4);  // 0 DC only, 1 low frequencies, 2-3 anything
            int k = 1;
            while (style != 0 && k < 64) {
                const int run = int(rng() % (style == 1 ? 2 : 6));
                const int size = 1 + int(rng() % 10);
                if (style == 1 && k + run > 9) break;
                if (k + run > 63) break;
                put_symbol(1, t, run << 4 | size);
                w.put(rng() & ((1u << size) - 1), size);
                k += run + 1;
            }
            if (k < 64) put_symbol(1, t, 0x00);
        }
    s.scan = w.finish();
    for (int i = 0; i < 40; ++i) s.scan.push_back(uint8_t(rng()));
    return join(s);
}

std::vector<FormCase> form_cases() {
    const std::string photos = std::string(LUMO482_TEST_DATA) + "/photos/";
    const TestPicture desk = tj_decode_picture(read_file(photos + "desk_640x480_420.jpg"));
    const TestPicture board = tj_decode_picture(read_file(photos + "board_704x480_420.jpg"));
    std::vector<FormCase> cases;
    auto add = [&](std::string name, Bytes jpeg) {
        int width = 0, height = 0;
        test::tj_picture_size(jpeg, &width, &height);
        cases.push_back({std::move(name), std::move(jpeg), width, height});
    };
    for (const char* f : {"board_704x480_420.jpg", "desk_640x480_420.jpg", "board_640x240_422.jpg",
                          "desk_320x240_420.jpg"})
        add(f, read_file(photos + f));

    // The frames the viewer decodes most: the simulated camera's test pattern.
    camsim::Server camera;
    camsim::StreamConfig config;
    for (camsim::Subsampling ss : {camsim::Subsampling::s420, camsim::Subsampling::s422}) {
        config.subsampling = ss;
        config.height = ss == camsim::Subsampling::s420 ? 480 : 240;
        if (camera.set_stream(config)) {
            const Bytes frame = camera.compose_frame(3);
            add(ss == camsim::Subsampling::s420 ? "camsim 640x480 4:2:0" : "camsim 640x240 4:2:2",
                Bytes(frame.begin() + camsim::kFrameHeaderSize, frame.end()));
        }
    }

    struct Sized {
        int width, height, subsamp, quality;
        bool noise;
    } sized[] = {{720, 576, TJSAMP_420, 100, false},
                 {704, 576, TJSAMP_422, 98, false},
                 {100, 75, TJSAMP_420, 90, false},
                 {250, 130, TJSAMP_422, 75, false},
                 {17, 9, TJSAMP_420, 95, false},
                 {30, 13, TJSAMP_422, 95, false},
                 {8, 8, TJSAMP_420, 50, false},
                 {1, 1, TJSAMP_422, 95, false},
                 {40, 33, TJSAMP_420, 20, false},
                 {640, 480, TJSAMP_420, 100, true},
                 {353, 287, TJSAMP_422, 100, true},
                 {97, 61, TJSAMP_420, 60, true},
                 // wider than any camera picture: transformed in more than one go
                 {1000, 60, TJSAMP_420, 90, false},
                 {1100, 40, TJSAMP_422, 95, true}};
    for (const Sized& z : sized) {
        const TestPicture p = z.noise ? noise_picture(z.width, z.height, uint32_t(z.width))
                                      : resample(z.width > 400 ? board : desk, z.width, z.height);
        char name[64];
        std::snprintf(name, sizeof name, "%s %dx%d %s q%d", z.noise ? "noise" : "photo", z.width,
                      z.height, z.subsamp == TJSAMP_420 ? "4:2:0" : "4:2:2", z.quality);
        add(name, tj_encode(p, z.subsamp, z.quality));
    }
    // The wide pictures cut short.
    for (const FormCase& c : std::vector<FormCase>(cases.end() - 2, cases.end())) {
        const Bytes cut(c.jpeg.begin(), c.jpeg.begin() + ptrdiff_t(c.jpeg.size() * 6 / 10));
        cases.push_back({c.name + " cut at " + std::to_string(cut.size()), cut, c.width, c.height});
    }
    for (int i = 0; i < 3; ++i) {
        const int subsamp = i == 1 ? TJSAMP_422 : TJSAMP_420;
        const int width = i == 2 ? 90 : 320, height = i == 2 ? 70 : 240;
        add("wild " + std::to_string(i), wild_stream(width, height, subsamp, uint32_t(11 + i)));
    }

    // Broken streams: cut short at several places, and bit flips in the scan.
    const size_t photo_count = cases.size();
    std::mt19937 rng(5);
    for (size_t i = 0; i < photo_count; i += 3) {
        const FormCase c = cases[i];  // a copy: cases grows below
        for (double part : {0.3, 0.77}) {
            Bytes cut(c.jpeg.begin(), c.jpeg.begin() + ptrdiff_t(double(c.jpeg.size()) * part));
            cases.push_back(
                {c.name + " cut at " + std::to_string(cut.size()), cut, c.width, c.height});
        }
        Bytes flipped = c.jpeg;
        const size_t scan_start = c.jpeg.size() / 4;
        for (int n = 0; n < 12; ++n)
            flipped[scan_start + rng() % (flipped.size() - scan_start)] ^=
                uint8_t(1 << (rng() % 8));
        cases.push_back({c.name + " flipped", flipped, c.width, c.height});
    }
    return cases;
}

using JpegFormsAgreeTest = DecoderFixture;

constexpr size_t kGuard = 64;

// Decodes into a buffer of exactly the picture's bytes, between guard bytes, that holds an older
// picture (a pattern that differs from pixel to pixel, so rows that are kept show it).
Bytes decode_form(ViewerState* viewer, JpegKernels kernels, const FormCase& c, int* result) {
    EXPECT_TRUE(jpeg_decoder_force_kernels(kernels));
    const size_t bytes = size_t(c.width) * c.height * 3;
    Bytes buffer(bytes + 2 * kGuard);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 7 + (i >> 9));
    const Bytes before = buffer;
    uint8_t* rows[1] = {buffer.data() + kGuard};
    *result =
        jpeg_decode_frame(viewer, c.jpeg.data(), uint32_t(c.jpeg.size()), rows, uint32_t(bytes), 0);
    for (size_t i = 0; i < kGuard; ++i) {
        EXPECT_EQ(buffer[i], before[i]) << c.name << ": wrote before the picture";
        EXPECT_EQ(buffer[kGuard + bytes + i], before[kGuard + bytes + i])
            << c.name << ": wrote past the picture";
    }
    return Bytes(buffer.begin() + kGuard, buffer.end() - kGuard);
}

uint64_t digest(const Bytes& b) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t v : b) h = (h ^ v) * 1099511628211ull;
    return h;
}

// Where the pictures of fast kernels and the model differ: the first differing pixel.
void expect_same_picture(const FormCase& c, const Bytes& fast, const Bytes& model) {
    if (fast == model) return;
    size_t i = 0;
    while (fast[i] == model[i]) ++i;
    const size_t row_bytes = size_t(c.width) * 3;
    ADD_FAILURE() << c.name << ": first difference at picture row "
                  << c.height - 1 - int(i / row_bytes) << ", column " << (i % row_bytes) / 3;
}

TEST_F(JpegFormsAgreeTest, Avx2KernelsGiveThePortableModelsBytes) {
    const bool avx2 = jpeg_cpu_has_avx2();
    for (const FormCase& c : form_cases()) {
        ASSERT_GT(c.width, 0) << c.name;
        int rc_scalar = -2, rc_model = -2, rc_avx2 = -2;
        const Bytes scalar = decode_form(viewer_.get(), JpegKernels::scalar, c, &rc_scalar);
        const Bytes model = decode_form(viewer_.get(), JpegKernels::simd_portable, c, &rc_model);
        EXPECT_EQ(rc_model, rc_scalar) << c.name;
        // The digests let a change of the decoder be checked against the pictures of the one
        // before it (--gtest_output=xml).
        char hex[40];
        std::snprintf(hex, sizeof hex, "%016llx %016llx", (unsigned long long)digest(scalar),
                      (unsigned long long)digest(model));
        RecordProperty(c.name, hex);
        if (!avx2) continue;
        const Bytes fast = decode_form(viewer_.get(), JpegKernels::simd_avx2, c, &rc_avx2);
        EXPECT_EQ(rc_avx2, rc_model) << c.name;
        expect_same_picture(c, fast, model);
    }
}

// The AVX-512 kernels transform the blocks of an MCU in pairs where one of them is whole.
TEST_F(JpegFormsAgreeTest, Avx512KernelsGiveThePortableModelsBytes) {
    if (!jpeg_cpu_has_avx512()) GTEST_SKIP() << "no AVX-512";
    for (const FormCase& c : form_cases()) {
        int rc_model = -2, rc_fast = -2;
        const Bytes model = decode_form(viewer_.get(), JpegKernels::simd_portable, c, &rc_model);
        const Bytes fast = decode_form(viewer_.get(), JpegKernels::simd_avx512, c, &rc_fast);
        EXPECT_EQ(rc_fast, rc_model) << c.name;
        expect_same_picture(c, fast, model);
    }
}

}  // namespace
}  // namespace lumo482
