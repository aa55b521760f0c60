#include "video/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "jpeg_test_support.h"
#include "video/jpeg_decoder_testing.h"

namespace lumo482 {
namespace {

using namespace testing_support;

constexpr uint32_t kCapacity = 720 * 576 * 3;
const std::string kPhotos = std::string(LUMO482_TEST_DATA) + "/photos/";

// Every test runs with the decoder set up for one viewer; the stage form is the one chosen at
// set-up (LUMO482_JPEG_FORM picks it for a whole run) unless a test forces one.
class JpegDecoderTest : public DecoderFixture {
  protected:
    void SetUp() override {
        DecoderFixture::SetUp();
        ASSERT_NE(viewer_->row_table, nullptr);
    }
    void TearDown() override {
        jpeg_decoder_set_pause_observer(nullptr, nullptr);
        DecoderFixture::TearDown();
        EXPECT_EQ(viewer_->row_table, nullptr);
    }

    // Decodes into a buffer of exactly `capacity` bytes filled with `fill`.
    int decode(const Bytes& jpeg, Bytes& out, uint32_t capacity = kCapacity, uint8_t fill = 0x55,
               int pause_ms = 0) {
        out.assign(capacity, fill);
        uint8_t* rows[1] = {out.data()};
        return jpeg_decode_frame(viewer_.get(), jpeg.data(), uint32_t(jpeg.size()), rows, capacity,
                                 pause_ms);
    }
    int decode_again(const Bytes& jpeg, Bytes& out) {
        uint8_t* rows[1] = {out.data()};
        return jpeg_decode_frame(viewer_.get(), jpeg.data(), uint32_t(jpeg.size()), rows,
                                 uint32_t(out.size()), 0);
    }
};

Bytes photo(const char* name) {
    return read_file(kPhotos + name);
}

TEST_F(JpegDecoderTest, PrescaleTableMatchesTheFixedValues) {
    const int32_t expected[64] = {32,  23, 24,  27,  32,  40, 59, 115, 23,  16,  17,  19, 23,
                                  29,  42, 83,  24,  17,  18, 20, 24,  31,  45,  88,  27, 19,
                                  20,  23, 27,  34,  50,  98, 32, 23,  24,  27,  32,  40, 59,
                                  115, 40, 29,  31,  34,  40, 51, 75,  147, 59,  42,  45, 50,
                                  59,  75, 109, 214, 115, 83, 88, 98,  115, 147, 214, 420};
    EXPECT_TRUE(std::equal(expected, expected + 64, jpeg_idct_prescale()));
}

// A uniform 138 grey at quality 100 (all quantisers 1) is a DC-only picture with F = 80.
TEST_F(JpegDecoderTest, DcOnlyBlockGivesTheLevelShiftedSample) {
    int16_t coef[64] = {};
    int32_t quant[64], out[64];
    std::fill(quant, quant + 64, 1);
    for (JpegKernels k :
         {JpegKernels::scalar, JpegKernels::simd_portable, JpegKernels::simd_avx2}) {
        jpeg_test_idct(k, coef, 80, quant, out);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 2560 + 32768) << int(k);
    }

    const Bytes jpeg = tj_encode(flat_picture(32, 32, 138, 138, 138), TJSAMP_420, 100);
    struct Case {
        JpegKernels kernels;
        uint8_t grey;  // the scalar matrix stretches luma: (307 (Y - 80*256)) >> 16
    } cases[] = {{JpegKernels::simd_avx2, 138},
                 {JpegKernels::simd_portable, 138},
                 {JpegKernels::scalar, 69}};
    for (const Case& c : cases) {
        if (!jpeg_decoder_force_kernels(c.kernels)) continue;
        Bytes out;
        ASSERT_EQ(decode(jpeg, out), 0);
        for (size_t i = 0; i < 32 * 32 * 3; ++i) ASSERT_EQ(out[i], c.grey) << int(c.kernels);
        EXPECT_EQ(out[32 * 32 * 3], 0x55);  // nothing past the picture
    }
}

// Buffer sizes and orientation: the top picture row is the last row in memory.
TEST_F(JpegDecoderTest, PictureFillsExactlyItsBytesBottomUp) {
    struct Case {
        int width, height, subsamp;
        uint32_t bytes;
    } cases[] = {{704, 480, TJSAMP_420, 1013760}, {640, 240, TJSAMP_422, 460800}};
    for (const Case& c : cases) {
        TestPicture p = flat_picture(c.width, c.height, 255, 0, 0);  // blue
        for (int y = 0; y < 16; ++y)                                 // red top
            for (int x = 0; x < c.width; ++x) p.set(x, y, {0, 0, 255});
        const Bytes jpeg = tj_encode(p, c.subsamp, 90);
        Bytes out;
        ASSERT_EQ(decode(jpeg, out, c.bytes - 1), -1);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x55; }));
        ASSERT_EQ(decode(jpeg, out, c.bytes), 0);
        const size_t last_row = size_t(c.height - 1) * c.width * 3;
        EXPECT_GT(out[last_row + 2], 150);  // red at the end of memory
        EXPECT_LT(out[last_row + 0], 60);
        EXPECT_GT(out[0], 150);  // blue at the start
        EXPECT_LT(out[2], 60);
    }
}

TEST_F(JpegDecoderTest, PictureSizeLimits) {
    struct Case {
        int width, height;
        int result;
    } cases[] = {{720, 576, 0}, {736, 576, -1}, {320, 592, -1}};
    for (const Case& c : cases) {
        const Bytes jpeg = tj_encode(flat_picture(c.width, c.height, 90, 90, 90), TJSAMP_420, 50);
        Bytes out;
        EXPECT_EQ(decode(jpeg, out, kCapacity), c.result) << c.width << "x" << c.height;
    }
}

TEST_F(JpegDecoderTest, RefusedStreams) {
    const TestPicture p = flat_picture(64, 32, 10, 200, 30);
    Segments no_sof = split(tj_encode(p, TJSAMP_420, 75));
    drop_segments(no_sof, 0xC0);
    Segments dqt16 = split(tj_encode(p, TJSAMP_420, 75));
    drop_segments(dqt16, 0xDB);
    Bytes table16 = {0x10};  // Pq = 1: 16-bit values
    table16.resize(1 + 128, 1);
    insert_before_sos(dqt16, 0xDB, table16);
    Segments dqt_bad_id = split(tj_encode(p, TJSAMP_420, 75));
    Bytes table2 = {0x02};
    table2.resize(65, 1);
    insert_before_sos(dqt_bad_id, 0xDB, table2);
    Bytes truncated_header = tj_encode(p, TJSAMP_420, 75);
    truncated_header.resize(100);

    const struct {
        const char* name;
        Bytes jpeg;
    } cases[] = {
        {"4:4:4", tj_encode(p, TJSAMP_444, 75)},
        {"4:1:1", tj_encode(p, TJSAMP_411, 75)},
        {"grey", tj_encode(p, TJSAMP_GRAY, 75)},
        {"progressive", tj_encode(p, TJSAMP_420, 75, TJFLAG_PROGRESSIVE)},
        {"no SOF0 before SOS", join(no_sof)},
        {"16-bit DQT", join(dqt16)},
        {"DQT table id 2", join(dqt_bad_id)},
        {"headers cut", truncated_header},
        {"empty", Bytes{}},
        {"three bytes", Bytes{0xFF, 0xD8, 0xFF}},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_EQ(decode(c.jpeg, out), -1) << c.name;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x55; }))
            << c.name;
    }
}

// The decoder always uses the built-in tables, whatever a DHT segment says.
TEST_F(JpegDecoderTest, DhtSegmentsChangeNothing) {
    const Bytes jpeg = photo("desk_320x240_420.jpg");
    Segments other = split(jpeg);
    for (auto& seg : other.segments)
        if (seg.first == 0xC4)
            for (size_t i = 5; i < seg.second.size(); ++i) seg.second[i] ^= 0x5A;
    Bytes reference, out;
    ASSERT_EQ(decode(jpeg, reference), 0);
    ASSERT_EQ(decode(join(other), out), 0);
    EXPECT_EQ(reference, out);
}

// Quantisation tables: a frame without DQT uses the last ones; both DQT forms load the same.
TEST_F(JpegDecoderTest, QuantisationTablesCarryOverAndBothFormsLoad) {
    const Bytes q85 = photo("desk_320x240_420.jpg");
    Bytes reference, out;
    ASSERT_EQ(decode(q85, reference), 0);

    Segments without = split(q85);
    drop_segments(without, 0xDB);
    const Bytes other = tj_encode(flat_picture(16, 16, 1, 2, 3), TJSAMP_420, 20);
    ASSERT_EQ(decode(other, out), 0);  // loads other tables
    ASSERT_EQ(decode(q85, out), 0);    // and back
    ASSERT_EQ(decode(join(without), out), 0);
    EXPECT_EQ(reference, out);

    // The two 67-byte segments merged into one 132-byte segment.
    Segments merged = split(q85);
    Bytes both;
    for (const auto& seg : merged.segments)
        if (seg.first == 0xDB) both.insert(both.end(), seg.second.begin() + 4, seg.second.end());
    ASSERT_EQ(both.size(), 130u);
    drop_segments(merged, 0xDB);
    insert_before_sos(merged, 0xDB, both);
    ASSERT_EQ(decode(other, out), 0);
    ASSERT_EQ(decode(join(merged), out), 0);
    EXPECT_EQ(reference, out);
}

// A frame cut in the middle decodes its first rows; the rest keep the older picture.
TEST_F(JpegDecoderTest, TruncatedFrameKeepsOlderRows) {
    const Bytes full = photo("desk_640x480_420.jpg");
    Bytes reference;
    ASSERT_EQ(decode(full, reference), 0);
    const Bytes cut(full.begin(), full.begin() + full.size() / 2);
    Bytes out;
    ASSERT_EQ(decode(cut, out), 0);
    const size_t row = 640 * 3;
    int decoded_rows = 0, old_rows = 0;
    for (int y = 0; y < 480; ++y) {  // picture row y lives at memory row 479 - y
        const auto begin = out.begin() + (479 - y) * row;
        if (std::equal(begin, begin + row, reference.begin() + (479 - y) * row)) {
            EXPECT_EQ(old_rows, 0) << "decoded row " << y << " below an old one";
            ++decoded_rows;
        } else if (std::all_of(begin, begin + row, [](uint8_t v) { return v == 0x55; })) {
            ++old_rows;
        }
    }
    EXPECT_GT(decoded_rows, 32);
    EXPECT_GT(old_rows, 32);
    EXPECT_LE(480 - decoded_rows - old_rows, 16) << "only the MCU row with the cut may be mixed";
}

// The byte after a 0xFF in the scan is dropped unexamined, whatever it is: a photograph whose
// stuffing bytes are replaced decodes to the same picture, all along its scan.
TEST_F(JpegDecoderTest, ByteAfterEachFFInTheScanIsDroppedWhateverItIs) {
    const Bytes original = photo("desk_640x480_420.jpg");
    Bytes reference;
    ASSERT_EQ(decode(original, reference), 0);
    const Segments parts = split(original);
    for (const uint8_t replacement : {0xD3, 0xFF, 0x7A}) {
        Segments changed = parts;
        int replaced = 0;
        for (size_t i = 0; i + 1 < changed.scan.size(); ++i)
            if (changed.scan[i] == 0xFF && changed.scan[i + 1] == 0x00)
                changed.scan[++i] = replacement, ++replaced;
        ASSERT_GT(replaced, 100) << "the photograph's scan should be stuffed all along";
        Bytes out;
        ASSERT_EQ(decode(join(changed), out), 0);
        EXPECT_TRUE(out == reference) << "after 0xFF " << int(replacement);
    }
}

struct PauseLog {
    int calls = 0;
    int y = -1;
    int pause_ms = -1;
    const uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    bool rows_above_done = false, rows_below_untouched = false;
};

void observe_pause(void* context, int y, int pause_ms) {
    auto* log = static_cast<PauseLog*>(context);
    ++log->calls;
    log->y = y;
    log->pause_ms = pause_ms;
    const size_t row = size_t(log->width) * 3;
    auto row_is_old = [&](int py) {
        const uint8_t* r = log->pixels + size_t(log->height - 1 - py) * row;
        return std::all_of(r, r + row, [](uint8_t v) { return v == 0x55; });
    };
    log->rows_above_done = !row_is_old(0) && !row_is_old(y - 1);
    log->rows_below_untouched = row_is_old(y) && row_is_old(log->height - 1);
}

TEST_F(JpegDecoderTest, SinglePauseBeforeTheMcuRowAtHalfHeight) {
    struct Case {
        const char* file;
        int width, height, expected_y;
    } cases[] = {{"board_704x480_420.jpg", 704, 480, 240},
                 {"board_640x240_422.jpg", 640, 240, 120}};
    for (const Case& c : cases) {
        PauseLog log;
        log.width = c.width;
        log.height = c.height;
        jpeg_decoder_set_pause_observer(observe_pause, &log);
        Bytes out(kCapacity, 0x55);
        log.pixels = out.data();
        uint8_t* rows[1] = {out.data()};
        const Bytes jpeg = photo(c.file);
        ASSERT_EQ(jpeg_decode_frame(viewer_.get(), jpeg.data(), uint32_t(jpeg.size()), rows,
                                    kCapacity, 12),
                  0);
        EXPECT_EQ(log.calls, 1);
        EXPECT_EQ(log.y, c.expected_y);
        EXPECT_EQ(log.pause_ms, 12);
        EXPECT_TRUE(log.rows_above_done);
        EXPECT_TRUE(log.rows_below_untouched);
    }
}

// Odd sizes: whole blocks are decoded, but nothing outside the picture is written (the buffer
// is exactly the picture's size, so a stray byte is an overflow), and the picture matches.
TEST_F(JpegDecoderTest, PicturesOfPartialMcusAreClipped) {
    const TestPicture src = tj_decode_picture(photo("desk_320x240_420.jpg"));
    struct Case {
        int width, height, subsamp;
    } cases[] = {{100, 50, TJSAMP_420},
                 {17, 9, TJSAMP_420},
                 {30, 13, TJSAMP_422},
                 {8, 8, TJSAMP_420},
                 {1, 1, TJSAMP_422}};
    for (const Case& c : cases) {
        const Bytes jpeg = tj_encode(resample(src, c.width, c.height), c.subsamp, 95);
        const uint32_t bytes = uint32_t(c.width * c.height * 3);
        Bytes out;
        ASSERT_EQ(decode(jpeg, out, bytes), 0) << c.width << "x" << c.height;
        if (jpeg_decoder_kernels() != JpegKernels::scalar) {
            const Bytes reference = tj_decode_bottom_up(jpeg, c.width, c.height);
            EXPECT_GE(psnr(out, reference), 30.0) << c.width << "x" << c.height;
        }
    }
}

// Entropy-coded data written symbol by symbol, with the codes of a reference stream's tables.
struct ScanWriter {
    explicit ScanWriter(const HuffmanCodes& codes) : h(codes) {}
    void symbol(int cls, int table, int sym) {
        const auto it = h.code[cls][table].find(sym);
        ASSERT_NE(it, h.code[cls][table].end()) << sym;
        w.put(it->second.first, it->second.second);
    }
    void dc(int table, int diff) {
        symbol(0, table, category(diff));
        put_value(w, diff, category(diff));
    }
    void ac(int table, int run, int value) {
        symbol(1, table, run << 4 | category(value));
        put_value(w, value, category(value));
    }
    void flat_block(int table, int diff) {
        dc(table, diff);
        symbol(1, table, 0x00);  // EOB
    }
    void flat_mcu(int luma_diff) {
        flat_block(0, luma_diff);
        for (int i = 0; i < 3; ++i) flat_block(0, 0);
        flat_block(1, 0);
        flat_block(1, 0);
    }
    const HuffmanCodes& h;
    BitWriter w;
};

// A stream of the given size at quality 100 (every quantiser 1) with the scan replaced.
struct CraftedStream {
    explicit CraftedStream(int width, int height)
        : parts(split(tj_encode(flat_picture(width, height, 0, 0, 0), TJSAMP_420, 100))),
          codes(read_dht(parts)) {}
    Bytes with_scan(ScanWriter& scan) {
        Segments s = parts;
        s.scan = scan.w.finish();
        return join(s);
    }
    Segments parts;
    HuffmanCodes codes;
};

// Level of a flat block with DC value F, as the form in use writes it.
uint8_t flat_level(int f) {
    const int32_t y = 32 * f + 32768;
    if (jpeg_decoder_kernels() == JpegKernels::scalar) return uint8_t(((y - 20480) * 307) >> 16);
    return uint8_t(y >> 8);
}

// Flat blocks through the colour matrix of each form: DC values F give 32 F in 8.8 fixed point
// (32 F + 32768 for luma), and the pixel is the matrix row of the form, clamped.
TEST_F(JpegDecoderTest, ColourMatrixOfEachForm) {
    struct Case {
        int y, cb, cr;  // DC values
    } cases[] = {{80, 0, 0}, {-300, 200, -150}, {500, -400, 300}, {-1000, 900, 900}, {30, -60, 45}};
    auto clamp = [](int64_t v) { return uint8_t(v > 255 ? 255 : v < 0 ? 0 : v); };
    for (const Case& c : cases) {
        CraftedStream stream(16, 16);
        ScanWriter scan(stream.codes);
        scan.flat_block(0, c.y);
        for (int i = 0; i < 3; ++i) scan.flat_block(0, 0);
        scan.flat_block(1, c.cb);
        scan.flat_block(1, c.cr);
        Bytes out;
        ASSERT_EQ(decode(stream.with_scan(scan), out, 16 * 16 * 3), 0);
        const int64_t y = 32 * c.y + 32768, cb = 32 * c.cb, cr = 32 * c.cr;
        uint8_t bgr[3];
        if (jpeg_decoder_kernels() == JpegKernels::scalar) {
            const int64_t yy = 307 * (y - 20480);
            bgr[0] = clamp((yy + 516 * cb) >> 16);
            bgr[1] = clamp((yy - 100 * cb - 208 * cr) >> 16);
            bgr[2] = clamp((yy + 408 * cr) >> 16);
        } else {
            bgr[0] = clamp((256 * y + 453 * cb) >> 16);
            bgr[1] = clamp((256 * y - 88 * cb - 182 * cr) >> 16);
            bgr[2] = clamp((256 * y + 358 * cr) >> 16);
        }
        for (int p = 0; p < 16 * 16; ++p)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(out[p * 3 + ch], bgr[ch])
                    << "F = " << c.y << "," << c.cb << "," << c.cr << " pixel " << p;
    }
}

// A block that fails abandons the rest of its MCU row; the next row goes on from the bits after
// the failure, with the DC predictor as the last good block left it.
TEST_F(JpegDecoderTest, FailedBlockAbandonsTheRestOfItsMcuRow) {
    CraftedStream stream(32, 32);
    ScanWriter scan(stream.codes);
    scan.flat_mcu(0);      // MCU (0, 0)
    scan.w.put(0x1FF, 9);  // MCU (16, 0): nine 1 bits are no luma DC code
    scan.flat_mcu(8);      // MCU (0, 16): DC 8 from here on
    scan.flat_mcu(0);      // MCU (16, 16)
    Bytes out;
    ASSERT_EQ(decode(stream.with_scan(scan), out, 32 * 32 * 3), 0);
    auto pixel = [&](int x, int y) { return out[(size_t(31 - y) * 32 + x) * 3 + 1]; };
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const uint8_t expected = y >= 16 ? flat_level(8) : x < 16 ? flat_level(0) : 0x55;
            ASSERT_EQ(pixel(x, y), expected) << x << "," << y;
        }
}

// Runs that would carry a coefficient past position 63 fail the block instead of writing
// outside it; a run ending exactly at 63 is fine.
TEST_F(JpegDecoderTest, RunsPastTheEndOfABlockFailTheBlock) {
    const struct {
        const char* name;
        void (*ac)(ScanWriter&);
        bool decoded;
    } cases[] = {
        {"run to 64",
         [](ScanWriter& s) {
             for (int i = 0; i < 4; ++i) s.ac(0, 15, 1);
         },
         false},
        {"ZRL to 65",
         [](ScanWriter& s) {
             for (int i = 0; i < 4; ++i) s.symbol(1, 0, 0xF0);
         },
         false},
        {"ZRL to 64",
         [](ScanWriter& s) {
             for (int i = 0; i < 3; ++i) s.symbol(1, 0, 0xF0);
             s.ac(0, 14, 1);
             s.ac(0, 0, 1);
         },
         false},
        {"value at 63",
         [](ScanWriter& s) {
             for (int i = 0; i < 3; ++i) s.symbol(1, 0, 0xF0);
             s.ac(0, 14, 1);
         },
         true},
    };
    for (const auto& c : cases) {
        CraftedStream stream(16, 16);
        ScanWriter scan(stream.codes);
        scan.dc(0, 0);
        c.ac(scan);
        for (int i = 0; i < 3; ++i) scan.flat_block(0, 0);
        scan.flat_block(1, 0);
        scan.flat_block(1, 0);
        Bytes out;
        ASSERT_EQ(decode(stream.with_scan(scan), out, 16 * 16 * 3), 0) << c.name;
        const bool untouched =
            std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x55; });
        EXPECT_EQ(untouched, !c.decoded) << c.name;
    }
}

// A block whose last coefficient sits at position 63 has no end-of-block code: the bits after
// it are the next block's, even when they begin like that code (the luma DC code of size 4 and a
// negative value starts 1010, as the luma end of block does).
TEST_F(JpegDecoderTest, NoEndOfBlockIsReadAfterPosition63) {
    CraftedStream stream(16, 16);
    ScanWriter scan(stream.codes);
    scan.dc(0, 0);
    for (int i = 0; i < 3; ++i) scan.symbol(1, 0, 0xF0);  // zeros 1 to 48
    scan.ac(0, 13, 1);                                    // zeros 49 to 61, 1 at 62
    scan.ac(0, 0, 1);                                     // 1 at 63, a short code
    scan.flat_block(0, -8);                               // Y1: DC 0 - 8
    for (int i = 0; i < 2; ++i) scan.flat_block(0, 0);    // Y2, Y3 keep DC -8
    scan.flat_block(1, 0);
    scan.flat_block(1, 0);
    Bytes out;
    ASSERT_EQ(decode(stream.with_scan(scan), out, 16 * 16 * 3), 0);
    // Y1 (top right), Y2 and Y3 (bottom half) are flat at DC -8; rows are stored bottom-up.
    for (int y = 0; y < 16; ++y)
        for (int x = y < 8 ? 8 : 0; x < 16; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(out[size_t(15 - y) * 48 + size_t(x) * 3 + ch], flat_level(-8))
                    << "pixel " << x << "," << y;
}

TEST_F(JpegDecoderTest, SetupCountsViewersAndKeepsSharedStateUntilTheLast) {
    const Bytes jpeg = photo("desk_320x240_420.jpg");
    auto second = make_viewer_state();
    second->stop_flag = 0;
    jpeg_decoder_setup(second.get());
    ASSERT_NE(second->row_table, nullptr);
    jpeg_decoder_setup(second.get());  // a second start of the same viewer counts once
    second->stop_flag = 1;
    jpeg_decoder_setup(second.get());
    EXPECT_EQ(second->row_table, nullptr);
    Bytes out;
    EXPECT_EQ(decode(jpeg, out), 0);  // the first viewer still holds the shared state

    viewer_->stop_flag = 1;
    jpeg_decoder_setup(viewer_.get());
    EXPECT_EQ(decode(jpeg, out), -1);   // no viewer: nothing to decode with
    jpeg_decoder_setup(viewer_.get());  // a stop without a start changes nothing
    viewer_->stop_flag = 0;
    jpeg_decoder_setup(viewer_.get());
    EXPECT_EQ(decode(jpeg, out), 0);
}

}  // namespace
}  // namespace lumo482
