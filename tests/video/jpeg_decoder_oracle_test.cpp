// The decoder against an independent one (TurboJPEG) on photographs, and its kernels against
// each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "jpeg_test_support.h"
#include "video/jpeg_decoder.h"
#include "video/jpeg_decoder_testing.h"

namespace lumo482 {
namespace {

using namespace testing_support;

constexpr uint32_t kCapacity = 720 * 576 * 3;

class JpegOracleTest : public DecoderFixture {
  protected:
    Bytes decode_with(JpegKernels kernels, const Bytes& jpeg, int* result = nullptr) {
        EXPECT_TRUE(jpeg_decoder_force_kernels(kernels));
        Bytes out(kCapacity, 0x55);
        uint8_t* rows[1] = {out.data()};
        const int rc = jpeg_decode_frame(viewer_.get(), jpeg.data(), uint32_t(jpeg.size()), rows,
                                         kCapacity, 0);
        if (result) *result = rc;
        return out;
    }
};

struct PhotoCase {
    const char* file;
    int width, height;
};
const PhotoCase kPhotoCases[] = {{"board_704x480_420.jpg", 704, 480},
                                 {"desk_640x480_420.jpg", 640, 480},
                                 {"board_640x240_422.jpg", 640, 240},
                                 {"desk_320x240_420.jpg", 320, 240}};

Bytes photo(const char* name) {
    return read_file(std::string(LUMO482_TEST_DATA) + "/photos/" + name);
}

TEST_F(JpegOracleTest, SimdFormMatchesTurboJpegOnPhotographs) {
    const JpegKernels simd =
        jpeg_cpu_has_avx2() ? JpegKernels::simd_avx2 : JpegKernels::simd_portable;
    std::vector<std::pair<std::string, Bytes>> frames;
    for (const PhotoCase& c : kPhotoCases) frames.emplace_back(c.file, photo(c.file));
    // The same photographs re-encoded at other qualities.
    const TestPicture desk = tj_decode_picture(photo("desk_640x480_420.jpg"));
    frames.emplace_back("desk q50", tj_encode(desk, TJSAMP_420, 50));
    frames.emplace_back("desk q95 4:2:2", tj_encode(desk, TJSAMP_422, 95));
    for (const auto& [name, jpeg] : frames) {
        const TestPicture info = tj_decode_picture(jpeg);
        const size_t bytes = size_t(info.width()) * info.height() * 3;
        int rc = -2;
        Bytes ours = decode_with(simd, jpeg, &rc);
        ASSERT_EQ(rc, 0) << name;
        ours.resize(bytes);
        const Bytes reference = tj_decode_bottom_up(jpeg, info.width(), info.height());
        ASSERT_EQ(reference.size(), bytes);
        const double db = psnr(ours, reference);
        EXPECT_GE(db, 38.0) << name;
        RecordProperty(name, std::to_string(db));
        std::printf("%s: %.2f dB\n", name.c_str(), db);
    }
}

// The portable model of the SIMD form and the AVX2 kernels give the same bytes, on photographs
// and on damaged streams.
TEST_F(JpegOracleTest, Avx2KernelsEqualThePortableSimdForm) {
    if (!jpeg_cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
    std::vector<Bytes> frames;
    for (const PhotoCase& c : kPhotoCases) frames.push_back(photo(c.file));
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {  // random bit flips in the scan of a photograph
        Bytes damaged = frames[i % 4];
        for (int n = 0; n < 10; ++n)
            damaged[700 + rng() % (damaged.size() - 700)] ^= 1 << (rng() % 8);
        frames.push_back(damaged);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        int rc_a = 0, rc_b = 0;
        const Bytes a = decode_with(JpegKernels::simd_avx2, frames[i], &rc_a);
        const Bytes b = decode_with(JpegKernels::simd_portable, frames[i], &rc_b);
        EXPECT_EQ(rc_a, rc_b) << i;
        EXPECT_TRUE(a == b) << "frame " << i;
    }
}

// Blocks as a camera makes them: the forward DCT of smooth 8 x 8 patches, quantised.
void camera_like_block(std::mt19937& rng, const int32_t* quant, int16_t* coef, int32_t& dc) {
    double pixels[8][8], smooth[8][8];
    for (auto& row : pixels)
        for (double& p : row) p = double(int(rng() % 241) - 120);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (y + dy >= 0 && y + dy < 8 && x + dx >= 0 && x + dx < 8)
                        sum += pixels[y + dy][x + dx], ++n;
            smooth[y][x] = sum / n;
        }
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double f = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    f += smooth[y][x] * std::cos((2 * x + 1) * v * M_PI / 16) *
                         std::cos((2 * y + 1) * u * M_PI / 16);
            f *= 0.25 * (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2);
            coef[u * 8 + v] = int16_t(std::lround(f / quant[u * 8 + v]));
        }
    dc = coef[0];
}

TEST_F(JpegOracleTest, IdctKernelsAgree) {
    std::mt19937 rng(3);
    int32_t quant[64];
    for (int k = 0; k < 64; ++k) quant[k] = 1 + (k / 8 + k % 8) / 2;
    int worst_forms = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        int16_t coef[64] = {};
        int32_t dc = 0;
        const bool wild = trial % 4 == 0;  // values far outside a picture: the wrapping paths
        if (wild) {
            for (int16_t& c : coef) c = int16_t(rng() % 3 ? 0 : rng());
            dc = int32_t(rng());
            if (trial % 8 == 0)  // only the top-left 4 x 4, where kernels take a shorter path
                for (int k = 0; k < 64; ++k)
                    if (k % 8 >= 4 || k >= 32) coef[k] = 0;
            if (trial % 16 == 4)  // only the first horizontal and vertical frequencies
                for (int k = 0; k < 64; ++k)
                    if (k != 1 && k != 8) coef[k] = 0;
        } else if (trial % 4 == 1) {
            camera_like_block(rng, quant, coef, dc);
            for (int k = 0; k < 64; ++k)
                if (k % 8 >= 3 || k >= 24 || (trial % 8 == 5 && k != 1 && k != 8)) coef[k] = 0;
        } else {
            camera_like_block(rng, quant, coef, dc);
        }
        int32_t scalar[64], portable[64], avx2[64];
        jpeg_test_idct(JpegKernels::scalar, coef, dc, quant, scalar);
        jpeg_test_idct(JpegKernels::simd_portable, coef, dc, quant, portable);
        jpeg_test_idct(JpegKernels::simd_avx2, coef, dc, quant, avx2);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(portable[i], avx2[i]) << "trial " << trial << " at " << i;
            if (!wild) worst_forms = std::max(worst_forms, std::abs(scalar[i] - portable[i]));
        }
    }
    // The forms differ only in the rounding of the constant products: a few 1/256 of a level.
    EXPECT_LE(worst_forms, 32);  // an eighth of a sample level
    RecordProperty("worst_form_difference", worst_forms);
    std::printf("worst difference between the forms: %d\n", worst_forms);
}

// Blocks transformed two at a time (the AVX-512 kernels) give each block's values of the
// portable model: camera blocks, and wild ones whose arithmetic wraps, in both halves.
TEST_F(JpegOracleTest, IdctPairsGiveEachBlocksValues) {
    if (!jpeg_cpu_has_avx512()) GTEST_SKIP() << "no AVX-512";
    std::mt19937 rng(5);
    int32_t quant[64];
    for (int k = 0; k < 64; ++k) quant[k] = 1 + int(rng() % 255);
    for (int trial = 0; trial < 2000; ++trial) {
        int16_t coef[2][64] = {};
        for (int b = 0; b < 2; ++b) {
            int32_t dc = 0;
            if ((trial >> b) % 3 == 0) {
                for (int16_t& c : coef[b]) c = int16_t(rng() % 3 ? 0 : rng());
            } else {
                camera_like_block(rng, quant, coef[b], dc);
            }
        }
        int32_t pair[2][64], single[64];
        jpeg_test_idct_pair(JpegKernels::simd_avx512, coef, quant, pair);
        for (int b = 0; b < 2; ++b) {
            jpeg_test_idct(JpegKernels::simd_portable, coef[b], coef[b][0], quant, single);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(pair[b][i], single[i])
                    << "trial " << trial << " block " << b << " at " << i;
        }
    }
}

// Every file in tests/data/jpeg (damaged streams made by hand, fuzzer findings) decodes
// without harm in every kernel; the hand-made ones with a known result.
TEST_F(JpegOracleTest, RegressionFilesDecodeSafely) {
    const std::map<std::string, int> expected = {
        {"soi_only.jpg", -1},         {"sof0_short.jpg", -1},        {"dqt_past_end.jpg", -1},
        {"dimensions_65535.jpg", -1}, {"dimensions_zero.jpg", 0},    {"scan_ends_in_ff.jpg", 0},
        {"scan_all_ff.jpg", 0},       {"odd_size_cut_scan.jpg", 0},  {"sos_at_end.jpg", 0},
        {"restart_markers.jpg", 0},   {"segment_length_tiny.jpg", 0}};
    const std::filesystem::path dir = std::string(LUMO482_TEST_DATA) + "/jpeg";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const Bytes data = read_file(entry.path().string());
        const auto known = expected.find(entry.path().filename().string());
        for (JpegKernels k : {JpegKernels::scalar, JpegKernels::simd_portable,
                              JpegKernels::simd_avx2, JpegKernels::simd_avx512}) {
            if (k == JpegKernels::simd_avx2 && !jpeg_cpu_has_avx2()) continue;
            if (k == JpegKernels::simd_avx512 && !jpeg_cpu_has_avx512()) continue;
            int rc = -2;
            decode_with(k, data, &rc);
            if (known != expected.end())
                EXPECT_EQ(rc, known->second) << entry.path();
            else
                EXPECT_TRUE(rc == 0 || rc == -1) << entry.path();
        }
        ++files;
    }
    EXPECT_GE(files, int(expected.size()));
}

// 64-bit FNV-1a of the decoder's result code and its whole output buffer.
uint64_t output_hash(int rc, const Bytes& out) {
    uint64_t h = 0xcbf29ce484222325u;
    auto add = [&h](uint8_t byte) { h = (h ^ byte) * 0x100000001b3u; };
    for (int i = 0; i < 4; ++i) add(uint8_t(uint32_t(rc) >> (8 * i)));
    for (uint8_t byte : out) add(byte);
    return h;
}

// Beside the closeness to TurboJPEG above: every byte each form writes for the regression files
// and the photographs, as hashes recorded in tests/data/jpeg_decoded_hashes.txt ("file form
// hash"; the AVX2 kernels must give the portable SIMD model's). A change in any output byte of
// either form shows here. After a deliberate change of the output, rewrite the table with
// LUMO482_WRITE_JPEG_HASHES=1 and say why in the commit.
TEST_F(JpegOracleTest, DecodedBytesOfEveryFormKeepTheirHashes) {
    const std::string data = LUMO482_TEST_DATA;
    const std::string table_path = data + "/jpeg_decoded_hashes.txt";
    std::map<std::string, std::string> recorded;  // "file form" -> hash
    {
        std::istringstream table(test::read_text(table_path));
        std::string file, form, hash;
        while (table >> file >> form >> hash) recorded[file + " " + form] = hash;
    }
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"/jpeg", "/photos"})
        for (const auto& entry : std::filesystem::directory_iterator(data + folder))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    // Each decode starts from a fresh decoder: a stream without tables would otherwise use
    // those of the file before it.
    const auto fresh_decoder = [this] {
        viewer_->stop_flag = 1;
        jpeg_decoder_setup(viewer_.get());
        viewer_->stop_flag = 0;
        jpeg_decoder_setup(viewer_.get());
    };
    std::string written;
    for (const std::filesystem::path& path : files) {
        const Bytes jpeg = read_file(path.string());
        const std::string name =
            path.parent_path().filename().string() + "/" + path.filename().string();
        std::map<std::string, uint64_t> hashes;
        for (const auto& [form, kernels] : {std::pair{"scalar", JpegKernels::scalar},
                                            std::pair{"simd", JpegKernels::simd_portable}}) {
            fresh_decoder();
            int rc = -2;
            const Bytes out = decode_with(kernels, jpeg, &rc);
            hashes[form] = output_hash(rc, out);
        }
        for (const auto& [fast, offered] :
             {std::pair{JpegKernels::simd_avx2, jpeg_cpu_has_avx2()},
              std::pair{JpegKernels::simd_avx512, jpeg_cpu_has_avx512()}}) {
            if (!offered) continue;
            fresh_decoder();
            int rc = -2;
            const Bytes out = decode_with(fast, jpeg, &rc);
            EXPECT_EQ(output_hash(rc, out), hashes["simd"])
                << name << ": kernels " << int(fast) << " against the model";
        }
        for (const auto& [form, hash] : hashes) {
            char text[17];
            std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
            written += name + " " + form + " " + text + "\n";
            const auto at = recorded.find(name + " " + form);
            if (at == recorded.end())
                ADD_FAILURE() << name << " " << form << ": no recorded hash";
            else
                EXPECT_EQ(at->second, text) << name << " " << form;
        }
    }
    if (const char* write = std::getenv("LUMO482_WRITE_JPEG_HASHES"); write && *write == '1') {
        std::ofstream(table_path) << written;
    }
}

}  // namespace
}  // namespace lumo482
