// The AVI file service: the RIFF layout, what ffprobe and ffmpeg read from it, a file that stays
// playable while it grows (as a killed writer leaves it), and the refusals.
#include "platform/avi/avi_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "../avi_probe.h"
#include "platform/avi/avi_compressors.h"
#include "platform/avi/iyuv_convert.h"

namespace lumo482 {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under /tmp, created in SetUp and removed whole in TearDown, so
// file names such as b.avi and d.avi can be reused across loop passes within a test.
class AviFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so folder_ takes the name it actually created.
        char pattern[] = "/tmp/lumo482-avi-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // The tmpfs is detached before remove_all, which could not otherwise empty a mounted
        // folder; the return value is ignored, since most tests mount nothing there.
        umount2((folder_ / "small").c_str(), MNT_DETACH);  // the full-disk test's file system
        fs::remove_all(folder_);
    }
    std::string path(const char* name) const { return (folder_ / name).string(); }

    fs::path folder_;
};

// A test picture: gradients, so every compressor's output is checked everywhere.
std::vector<uint8_t> picture(int w, int h, int seed) {
    // Three bytes per pixel in B, G, R order; the size_t cast keeps w * h from being computed in
    // int.
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
            // The uint8_t casts wrap every channel, so any size gives a gradient over the whole
            // byte range, and the seed shifts the blue channel from frame to frame.
            p[0] = uint8_t(x * 3 + seed), p[1] = uint8_t(y * 5), p[2] = uint8_t(255 - x * 2 - y);
        }
    return bgr;
}

BitmapInfoHeader rgb_header(int w, int h) {
    // The fields follow the BITMAPINFOHEADER layout: a 40-byte header, one plane, 24 bits per
    // pixel, with the image size given as w * h * 3 with no row padding.
    return BitmapInfoHeader{40, w, h, 1, 24, 0, uint32_t(w * h * 3), 0, 0, 0, 0};
}

// One video stream compressed by `code`, ten frames a second, optionally a sound stream.
struct Recording {
    // Null when avi_file_open_write fails; open_recording then returns at once with every stream
    // null.
    AviFile* file = nullptr;
    AviStream* video = nullptr;
    AviStream* audio = nullptr;
    // frames and blocks count only successful writes and serve as the start position of the next
    // write, so a failed write is retried at the same position.
    int32_t frames = 0;
    int32_t blocks = 0;
};

// The video stream is opened raw and then wrapped in a compressor for code. A refused compressor
// or a refused format leaves video null while file stays open, so callers release file in any
// case.
Recording open_recording(const std::string& path, const char (&code)[5], int w, int h,
                         bool with_sound) {
    Recording r;
    int32_t error = 0;
    r.file = avi_file_open_write(path.c_str(), &error);
    if (!r.file) return r;
    AviStreamInfo info;
    info.type = make_fourcc("vids");
    info.handler = make_fourcc(code);
    info.scale = 1;
    info.rate = 10;
    info.frame_right = w, info.frame_bottom = h;
    std::snprintf(info.name, sizeof info.name, "Video Stream");
    AviStream* raw = avi_file_create_stream(r.file, info, &error);
    AviCompressOptions options;
    options.type = make_fourcc("vids");
    options.handler = make_fourcc(code);
    options.key_frame_every = 1;
    options.flags = kAviCompressKeyFrames | kAviCompressValid;
    r.video = avi_make_compressed_stream(raw, options, &error);
    const BitmapInfoHeader header = rgb_header(w, h);
    // The format is set at position 0, before any frame, which is the point
    // RefusalsLeaveNothingHalfMade shows a later format change cannot move.
    if (r.video && avi_stream_set_format(r.video, 0, &header, sizeof header) != 0)
        r.video = nullptr;
    if (with_sound) {
        AviStreamInfo sound;
        sound.type = make_fourcc("auds");
        // 5588 / 256 is about 21.8 blocks a second, matching 11025 Hz divided by 505 samples per
        // 256-byte block.
        sound.scale = 256, sound.rate = 5588, sound.sample_size = 256;
        std::snprintf(sound.name, sizeof sound.name, "Audio");
        r.audio = avi_file_create_stream(r.file, sound, &error);
        // A sound format as 16-bit words; PlayersReadTheStreamsAndFrames expects players to read
        // it as adpcm_ima_wav at 11025 Hz with 505 samples per block.
        const uint16_t format[10] = {0x11, 1, 11025, 0, 5588, 0, 256, 4, 2, 505};
        avi_stream_set_format(r.audio, 0, format, sizeof format);
    }
    return r;
}

int32_t write_frame(Recording& r, const std::vector<uint8_t>& pixels) {
    // Each frame is written as a key frame at position r.frames, so consecutive calls append in
    // order.
    const int32_t e = avi_stream_write(r.video, r.frames, 1, pixels.data(), uint32_t(pixels.size()),
                                       kAviSampleKeyFrame, nullptr, nullptr);
    if (e == 0) ++r.frames;
    return e;
}

// Four 256-byte IMA ADPCM blocks of silence.
int32_t write_sound(Recording& r) {
    // 1,024 bytes are four blocks of the stream's 256-byte sample size, so blocks advances by 4.
    const std::vector<uint8_t> blocks(1024, 0);
    const int32_t e = avi_stream_write(r.audio, r.blocks, 4, blocks.data(), 1024,
                                       kAviSampleKeyFrame, nullptr, nullptr);
    if (e == 0) r.blocks += 4;
    return e;
}

TEST_F(AviFileTest, RiffLayoutWithHeadersListsAndIndex) {
    Recording r = open_recording(path("a.avi"), "IYUV", 64, 48, true);
    ASSERT_NE(r.video, nullptr);
    // Video and sound writes alternate, so the movi list is expected to interleave 00dc and 01wb
    // chunks in write order.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(write_frame(r, picture(64, 48, i)), 0);
        ASSERT_EQ(write_sound(r), 0);
    }
    avi_file_release(r.file);

    const auto file = avi_probe::read_file(path("a.avi"));
    std::vector<std::string> layout;
    for (const auto& c : avi_probe::chunks(file)) layout.push_back(c.path + ":" + c.id);
    const std::vector<std::string> expected = {":AVI ",
                                               "AVI :hdrl",
                                               "AVI /hdrl:avih",
                                               "AVI /hdrl:strl",
                                               "AVI /hdrl/strl:strh",
                                               "AVI /hdrl/strl:strf",
                                               "AVI /hdrl/strl:strn",
                                               "AVI /hdrl:strl",
                                               "AVI /hdrl/strl:strh",
                                               "AVI /hdrl/strl:strf",
                                               "AVI /hdrl/strl:strn",
                                               "AVI :movi",
                                               "AVI /movi:00dc",
                                               "AVI /movi:01wb",
                                               "AVI /movi:00dc",
                                               "AVI /movi:01wb",
                                               "AVI /movi:00dc",
                                               "AVI /movi:01wb",
                                               "AVI :idx1"};
    EXPECT_EQ(layout, expected);
    // The counts: frames in the main header, lengths (frames, blocks) in the stream headers,
    // one index entry per chunk with the key-frame flag.
    const auto all = avi_probe::chunks(file);
    const auto find = [&](const std::string& id, int nth) {
        for (const auto& c : all)
            if (c.id == id && nth-- == 0) return c;
        return avi_probe::Chunk{};
    };
    // Offset 16 of avih holds the total frame count: 3.
    EXPECT_EQ(avi_probe::le32(&file[find("avih", 0).data_at + 16]), 3u);
    EXPECT_EQ(avi_probe::le32(&file[find("strh", 0).data_at + 32]), 3u);
    // The sound stream's length is counted in blocks: 3 writes of 4 blocks gives 12.
    EXPECT_EQ(avi_probe::le32(&file[find("strh", 1).data_at + 32]), 12u);
    const auto idx = find("idx1", 0);
    // One 16-byte idx1 entry per movi chunk: 3 video plus 3 sound gives 6.
    ASSERT_EQ(idx.size, 6u * 16);
    // The flags word sits at offset 4 of each entry, and 0x10 is the AVI key-frame flag.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(avi_probe::le32(&file[idx.data_at + 16 * i + 4]), 0x10u);
    // Offset 16 of the video strf is the bitmap compression field, which carries the IYUV code.
    EXPECT_EQ(avi_probe::le32(&file[find("strf", 0).data_at + 16]), make_fourcc("IYUV"));
}

TEST_F(AviFileTest, PlayersReadTheStreamsAndFrames) {
    if (!avi_probe::have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    struct Case {
        const char* code;
        int width, height;
        const char* codec;
        const char* tag;
        double min_psnr;
    };
    // Six pixels a row is 18 bytes: "DIB " rows are padded to 20, and stay exact.
    for (const Case& c : {Case{"IYUV", 64, 48, "rawvideo", "IYUV", 35},
                          Case{"DIB ", 64, 48, "rawvideo", "[0][0][0][0]", 99},
                          Case{"DIB ", 6, 4, "rawvideo", "[0][0][0][0]", 99}}) {
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.width));
        const std::string file = path("b.avi");
        // Builds the char[5] that open_recording's reference parameter needs from the case's
        // four-character code.
        Recording r = open_recording(file, {c.code[0], c.code[1], c.code[2], c.code[3], 0}, c.width,
                                     c.height, true);
        ASSERT_NE(r.video, nullptr);
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(write_frame(r, picture(c.width, c.height, 10 * i)), 0);
            ASSERT_EQ(write_sound(r), 0);
        }
        avi_file_release(r.file);
        const auto streams = avi_probe::streams(file);
        ASSERT_EQ(streams.size(), 2u);
        const auto* video = avi_probe::stream_of_type(streams, "video");
        const auto* sound = avi_probe::stream_of_type(streams, "audio");
        ASSERT_TRUE(video && sound);
        EXPECT_EQ(video->at("codec_name"), c.codec);
        EXPECT_EQ(video->at("codec_tag_string"), c.tag);
        EXPECT_EQ(video->at("width"), std::to_string(c.width));
        EXPECT_EQ(video->at("height"), std::to_string(c.height));
        EXPECT_EQ(video->at("r_frame_rate"), "10/1");
        EXPECT_EQ(video->at("nb_read_frames"), "5");
        EXPECT_EQ(sound->at("codec_name"), "adpcm_ima_wav");
        EXPECT_EQ(sound->at("sample_rate"), "11025");
        const auto frames = avi_probe::decode_frames(file, c.width, c.height);
        ASSERT_EQ(frames.size(), 5u);
        for (int i = 0; i < 5; ++i) {
            const auto source = picture(c.width, c.height, 10 * i);
            EXPECT_GE(avi_probe::psnr(frames[i], avi_probe::bgr_bottom_up_to_rgb(
                                                     source.data(), c.width, c.height)),
                      c.min_psnr);
        }
        // Five payloads of four blocks of 505 samples each.
        EXPECT_EQ(avi_probe::decode_sound(file).size(), 5u * 4 * 505);
    }
}

// A writer killed before it releases the file leaves the headers and chunks of every complete
// write: the copy taken after each write (no index yet) plays to its last frame.
TEST_F(AviFileTest, FileIsPlayableAfterEveryWrite) {
    if (!avi_probe::have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    Recording r = open_recording(path("c.avi"), "IYUV", 32, 16, true);
    ASSERT_NE(r.video, nullptr);
    // Sound goes in after every second frame only, so some copies end on a video chunk and others
    // on a sound chunk.
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(write_frame(r, picture(32, 16, i)), 0);
        if (i % 2 == 0) {
            ASSERT_EQ(write_sound(r), 0);
        }
        // The copy stands in for what a killed writer leaves: the file as it is after the write,
        // with no idx1 yet.
        fs::copy_file(path("c.avi"), path("copy.avi"), fs::copy_options::overwrite_existing);
        const auto streams = avi_probe::streams(path("copy.avi"));
        const auto* video = avi_probe::stream_of_type(streams, "video");
        ASSERT_NE(video, nullptr);
        // The copy taken after write i must show i frames, with the last one decoding close to
        // picture i.
        EXPECT_EQ(video->at("nb_read_frames"), std::to_string(i));
        const auto frames = avi_probe::decode_frames(path("copy.avi"), 32, 16);
        ASSERT_EQ(frames.size(), size_t(i));
        const auto last = picture(32, 16, i);
        EXPECT_GE(
            avi_probe::psnr(frames.back(), avi_probe::bgr_bottom_up_to_rgb(last.data(), 32, 16)),
            35);
    }
    avi_file_release(r.file);
}

TEST_F(AviFileTest, RefusalsLeaveNothingHalfMade) {
    int32_t error = 0;
    // A folder that does not exist, and a file another writer holds.
    EXPECT_EQ(avi_file_open_write(path("none/x.avi").c_str(), &error), nullptr);
    EXPECT_EQ(error, kAviAccessDenied);
    Recording held = open_recording(path("held.avi"), "IYUV", 16, 16, false);
    ASSERT_NE(held.file, nullptr);
    // A second writer on a file that is already open for writing is refused.
    EXPECT_EQ(avi_file_open_write(path("held.avi").c_str(), &error), nullptr);
    EXPECT_EQ(error, kAviAccessDenied);
    // With one frame written, the next expected position is 1, and the calls below test that
    // state.
    ASSERT_EQ(write_frame(held, picture(16, 16, 0)), 0);
    // A picture of another format, a write out of turn, a stream after the first write.
    const BitmapInfoHeader other = rgb_header(32, 16);
    // A format of another size at position 1 is refused.
    EXPECT_NE(avi_stream_set_format(held.video, 1, &other, sizeof other), 0);
    const auto pixels = picture(16, 16, 1);
    // Position 5 skips ahead of the next expected position, 1, so the write is refused.
    EXPECT_NE(avi_stream_write(held.video, 5, 1, pixels.data(), uint32_t(pixels.size()),
                               kAviSampleKeyFrame, nullptr, nullptr),
              0);
    AviStreamInfo late;
    late.type = make_fourcc("auds");
    // A stream cannot be added once a frame has been written.
    EXPECT_EQ(avi_file_create_stream(held.file, late, &error), nullptr);
    avi_file_release(held.file);

    // Compressors: an unknown code, IYUV switched off, IYUV for an odd size (DIB takes it).
    struct Case {
        const char* code;
        int width;
        bool iyuv_available;
        bool made;
    };
    // A width of 15 is odd, which IYUV refuses and "DIB " accepts.
    for (const Case& c : {Case{"XVID", 16, true, false}, Case{"IYUV", 16, false, false},
                          Case{"IYUV", 15, true, false}, Case{"DIB ", 15, true, true}}) {
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.width));
        // Availability is a process-wide switch, reset to true after the loop so later tests see
        // IYUV again.
        set_avi_compressor_available(make_fourcc("IYUV"), c.iyuv_available);
        Recording r = open_recording(path("d.avi"), {c.code[0], c.code[1], c.code[2], c.code[3], 0},
                                     c.width, 16, false);
        EXPECT_EQ(r.video != nullptr, c.made);
        avi_file_release(r.file);
    }
    set_avi_compressor_available(make_fourcc("IYUV"), true);
}

// A disk that fills: the write that does not fit reports 112 and leaves no partial chunk; the
// file plays to its last complete frame.
TEST_F(AviFileTest, FullDiskReportsAndKeepsTheFilePlayable) {
    if (!avi_probe::have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    const fs::path mount_point = folder_ / "small";
    fs::create_directory(mount_point);
    // A 256 KiB tmpfs; mounting needs root, so elsewhere the test is skipped.
    if (mount("lumo482", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const std::string file = (mount_point / "full.avi").string();
    Recording r = open_recording(file, "IYUV", 160, 120, false);
    ASSERT_NE(r.video, nullptr);
    int32_t result = 0;
    // At 12 bits per pixel an IYUV frame of 160x120 takes 28,800 bytes, so 20 of them (576,000
    // bytes) exceed the 262,144-byte tmpfs; the loop stops at the first write that fails.
    for (int i = 0; i < 20 && result == 0; ++i) result = write_frame(r, picture(160, 120, i));
    EXPECT_EQ(result, kAviDiskFull);
    // r.frames counts only the writes that returned 0, so it is the number of complete frames the
    // file should decode to.
    const int32_t written = r.frames;
    EXPECT_GT(written, 0);
    avi_file_release(r.file);
    // The file is copied out before the tmpfs is detached, because decoding happens afterwards.
    fs::copy_file(file, path("full.avi"));
    umount2(mount_point.c_str(), MNT_DETACH);
    const auto frames = avi_probe::decode_frames(path("full.avi"), 160, 120);
    EXPECT_EQ(frames.size(), size_t(written));
}

}  // namespace
}  // namespace lumo482
