// The record thread fed through its two hand-offs exactly as the decode thread and the audio
// receiver feed it: sound blocks and their countdown, no sound stream before the first datagram,
// frames repeated when pictures lag the clock, size changes, continuation files, a disk running
// low, a disk that fills or is read-only, a file in use and the uncompressed fallback.
#include "capture/record_thread.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../avi_probe.h"
#include "audio/adpcm_decoder.h"
#include "capture/avi_writer.h"
#include "machine_lacks.h"
#include "platform/avi/avi_compressors.h"
#include "platform/avi/avi_file.h"
#include "platform/files.h"
#include "platform/windows/window.h"
#include "support/faulty_disk.h"

namespace lumo482 {
namespace {

namespace fs = std::filesystem;

// A block as the viewer's own decoder plays it.
std::vector<int16_t> decode_ima_block(const uint8_t* block) {
    uint8_t pcm[1010];
    adpcm_decode_block(block, pcm);
    std::vector<int16_t> out(505);
    std::memcpy(out.data(), pcm, sizeof pcm);
    return out;
}

// A payload of four well-formed blocks with random codes.
std::vector<uint8_t> sound_payload(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> payload(1024);
    for (uint8_t& b : payload) b = uint8_t(random());
    for (int k = 0; k < 4; ++k) payload[256 * k + 2] %= 89, payload[256 * k + 3] = 0;
    return payload;
}

class RecordThread : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumo482-rec-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        state_ = make_viewer_state();
        state_->recorder_writer = &kAviWriterOps;
        state_->recorder_writer_state = make_avi_writer_state();
        state_->recorder_stop = 1;
        state_->recorder_frame_rate = 10;
        set_picture(640, 480);
    }
    void TearDown() override {
        stop();
        free_avi_writer_state(state_->recorder_writer_state);
        set_avi_compressor_available(make_fourcc("IYUV"), true);
        fs::remove_all(folder_);
    }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    // The picture on display: its size and a pattern that changes with `seed`.
    void set_picture(int w, int h, int seed = 0) {
        PictureBuffer& p = state_->pictures[0];
        p.picture_header.width = w;
        p.picture_header.height = h;
        p.picture_header.size_image = uint32_t(w * h * 3);
        state_->shown_width = w;
        state_->shown_height = h;
        for (int i = 0; i < w * h * 3; ++i)
            p.pixels[i] = uint8_t(i / 3 % w + seed * 40 + i % 3 * 60);
    }

    bool start(const std::string& file) {
        copy_text(state_->recorder_path, file.c_str());
        if (!start_record_thread(state_.get())) return false;
        for (int i = 0; i < 500; ++i) {
            if (state_->recorder_state == 1 && state_->recorder_stop == 0) return true;
            if (state_->recorder_thread.load() == nullptr) return false;
            sleep_ms(10);
        }
        return false;
    }
    void stop() {
        request_record_stop(state_.get());
        for (int i = 0; i < 1000 && state_->recorder_thread.load() != nullptr; ++i) sleep_ms(10);
    }
    bool ended() {
        for (int i = 0; i < 1000 && state_->recorder_thread.load() != nullptr; ++i) sleep_ms(10);
        return state_->recorder_thread.load() == nullptr;
    }

    // The decode thread's side of the hand-off (without its clock): copy the picture into the
    // next free frame buffer and wake the recorder. Waits until the recorder has taken it.
    bool hand_picture() {
        auto& entry = state_->recorder_video_slots[state_->recorder_video_index];
        const uint32_t size = state_->pictures[0].picture_header.size_image;
        if (state_->recorder_stop != 0 || entry.busy != 0 || entry.capacity < size) return false;
        {
            // Under the picture lock, as the decode thread copies: a record thread that is ending
            // frees the buffers under it.
            CriticalSectionGuard guard(state_->recorder_video_lock_object);
            if (entry.destination) std::memcpy(entry.destination, state_->pictures[0].pixels, size);
        }
        entry.busy.fetch_add(1);
        state_->recorder_video_sem.load()->release(1);
        state_->recorder_video_index = (state_->recorder_video_index + 1) % 6;
        if (state_->recorder_frames_wanted > 0) state_->recorder_frames_wanted.fetch_sub(1);
        for (int i = 0; i < 500 && entry.busy != 0; ++i) sleep_ms(2);
        return entry.busy == 0;
    }
    // The audio receiver's side: hand the payload over unless the buffer is still full.
    bool hand_sound(const std::vector<uint8_t>& payload) {
        ViewerState::RecorderAudioBuffer& buffer = state_->recorder_audio_buffer;
        if (buffer.full != 0) return false;
        std::memcpy(buffer.data, payload.data(), payload.size());
        buffer.length = int32_t(payload.size());
        buffer.full.fetch_add(1);
        state_->recorder_audio_sem.load()->release(1);
        return true;
    }
    void describe_sound() {
        state_->audio_on = 1;
        // As the receiver writes it after every datagram.
        state_->recorder_audio_format = AdpcmWaveFormat{0x11, 1, 11025, 5588, 2, 4, 2, 505};
        state_->recorder_audio_format_written = 1;
    }
    std::string status() {
        std::lock_guard lock(state_->recorder_status_lock);
        return state_->recorder_status_pending;
    }
    std::vector<std::string> movi_ids(const std::string& file) {
        std::vector<std::string> ids;
        for (const auto& c : avi_probe::chunks(avi_probe::read_file(file)))
            if (c.path == "AVI /movi") ids.push_back(c.id);
        return ids;
    }

    fs::path folder_;
    std::unique_ptr<ViewerState> state_;
};

// The sound goes in as 256-byte blocks that players decode to the receiver's samples; the first
// block written is the one held on the fifteenth pass that finds the buffer full.
TEST_F(RecordThread, SoundBlocksFromTheFifteenthPassDecodeToTheSentSamples) {
    describe_sound();
    const std::string file = path("sound.avi");
    ASSERT_TRUE(start(file));
    const auto first = sound_payload(1), second = sound_payload(2);
    ASSERT_TRUE(hand_sound(first));  // one pass, woken by the sound
    for (int pass = 2; pass <= 14; ++pass) ASSERT_TRUE(hand_picture());
    EXPECT_FALSE(hand_sound(second)) << "the held payload is still waiting for its pass";
    ASSERT_TRUE(hand_picture());  // pass 15: the picture, then the sound
    for (int i = 0; i < 200 && state_->recorder_audio_buffer.full != 0; ++i) sleep_ms(5);
    ASSERT_TRUE(hand_sound(second));  // written at once from now on
    for (int i = 0; i < 200 && state_->recorder_audio_buffer.full != 0; ++i) sleep_ms(5);
    stop();

    std::vector<std::string> expected(14, "00dc");
    expected.push_back("01wb");
    expected.push_back("01wb");
    EXPECT_EQ(movi_ids(file), expected);
    // The file's sound format: the receiver's record with 256-byte blocks.
    const auto bytes = avi_probe::read_file(file);
    int strh = 0;
    for (const auto& c : avi_probe::chunks(bytes)) {
        if (c.id == "strh" && strh++ == 1) {
            EXPECT_EQ(avi_probe::le32(&bytes[c.data_at + 20]), 256u);   // scale
            EXPECT_EQ(avi_probe::le32(&bytes[c.data_at + 24]), 5588u);  // rate
            EXPECT_EQ(avi_probe::le32(&bytes[c.data_at + 32]), 8u);     // length in blocks
            EXPECT_EQ(avi_probe::le32(&bytes[c.data_at + 44]), 256u);   // sample size
        }
        if (c.id == "strf" && strh == 2) {
            EXPECT_EQ(c.size, 20u);
            EXPECT_EQ(bytes[c.data_at + 12] | bytes[c.data_at + 13] << 8, 256);  // block align
            EXPECT_EQ(bytes[c.data_at + 18] | bytes[c.data_at + 19] << 8, 505);
        }
    }
    EXPECT_EQ(state_->recorder_audio_format.block_align, 2) << "the receiver's record keeps 2";
    if (!avi_probe::have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    std::vector<int16_t> sent;
    for (const auto* payload : {&first, &second})
        for (int k = 0; k < 4; ++k) {
            const auto block = decode_ima_block(payload->data() + 256 * k);
            sent.insert(sent.end(), block.begin(), block.end());
        }
    int exit_status = -1;
    const std::vector<int16_t> heard = avi_probe::decode_sound(file, &exit_status);
    EXPECT_EQ(exit_status, 0);
    ASSERT_EQ(heard.size(), sent.size());
    // Players expand each code with a slightly finer rounding than the published shift-and-add
    // steps the viewer uses, so samples may differ by a little; a block read at the wrong
    // boundary or with the wrong block size would differ everywhere.
    int worst = 0;
    double total = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        worst = std::max(worst, std::abs(int(heard[i]) - int(sent[i])));
        total += std::abs(int(heard[i]) - int(sent[i]));
    }
    EXPECT_LE(worst, 16);
    EXPECT_LE(total / sent.size(), 4.0);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(heard[505 * k], sent[505 * k]) << "block " << k;
    RecordProperty("worst_difference", worst);
}

TEST_F(RecordThread, NoSoundStreamBeforeTheFirstDatagram) {
    state_->audio_on = 1;  // sound on, but nothing heard yet: the format is all zeros
    const std::string file = path("quiet.avi");
    ASSERT_TRUE(start(file));
    ASSERT_TRUE(hand_picture());
    // A payload arriving meanwhile is passed by after its countdown, not written.
    state_->recorder_audio_format = AdpcmWaveFormat{0x11, 1, 11025, 5588, 2, 4, 2, 505};
    state_->recorder_audio_format_written = 1;
    ASSERT_TRUE(hand_sound(sound_payload(3)));
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(hand_picture());
    for (int i = 0; i < 200 && state_->recorder_audio_buffer.full != 0; ++i) sleep_ms(5);
    EXPECT_EQ(state_->recorder_audio_buffer.full, 0);
    stop();
    const auto ids = movi_ids(file);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "01wb"), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "00dc"), 16);
    if (!avi_probe::have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    const auto streams = avi_probe::streams(file);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("codec_type"), "video");
}

// At one frame a second, a picture after a silence of three seconds is written again until the
// frame count has caught up with the elapsed whole seconds.
TEST_F(RecordThread, LaggingPicturesAreRepeatedToKeepPace) {
    state_->recorder_frame_rate = 1;
    const std::string file = path("pace.avi");
    ASSERT_TRUE(start(file));
    const uint32_t started = tick_count();
    ASSERT_TRUE(hand_picture());
    sleep_ms(3300);
    ASSERT_TRUE(hand_picture());
    const uint32_t seconds = (tick_count() - started) / 1000;
    stop();
    const auto ids = movi_ids(file);
    // 1 + the second picture + (elapsed - 1) repeats.
    EXPECT_EQ(ids.size(), size_t(seconds) + 1);
    EXPECT_GE(state_->recorder_frames_wanted, 0);
}

TEST_F(RecordThread, PictureSizeChangeEndsTheRecordingExceptAt704) {
    struct Case {
        int width, height;
        bool ends;
    };
    for (const Case& c : {Case{704, 480, false}, Case{320, 240, true}}) {
        SCOPED_TRACE(c.width);
        set_picture(640, 480);
        const std::string file = path("size" + std::to_string(c.width) + ".avi");
        ASSERT_TRUE(start(file));
        ASSERT_TRUE(hand_picture());
        state_->pictures[0].picture_header.width = c.width;
        state_->pictures[0].picture_header.height = c.height;
        state_->shown_width = c.width;
        state_->shown_height = c.height;
        // The buffers keep the size of the recording's start; a pass is made by a time-out.
        state_->recorder_video_slots[state_->recorder_video_index].busy.fetch_add(1);
        state_->recorder_video_sem.load()->release(1);
        sleep_ms(300);
        EXPECT_EQ(state_->recorder_thread.load() == nullptr, c.ends);
        EXPECT_EQ(state_->recorder_state, c.ends ? 0 : 1);
        stop();
        ASSERT_TRUE(ended());
    }
}

// A smaller split size (set only by tests): the recording goes on in name01, name02, each file
// finished with its line and playable.
TEST_F(RecordThread, ContinuationFilesAtTheSplitSize) {
    set_picture(160, 120);
    state_->recorder_split_bytes = 3 * 160 * 120 * 3 / 2;  // three IYUV frames
    ASSERT_TRUE(start(path("cam.avi")));
    for (int i = 0; i < 8; ++i) {
        set_picture(160, 120, i);
        ASSERT_TRUE(hand_picture());
    }
    stop();
    const std::string text = status();
    EXPECT_EQ(text.rfind("160*120 10 f/s Pid ", 0), 0u) << text;
    // Three finishing lines: two full files (last frame 2) and the last one.
    EXPECT_NE(text.find("\r\n2 frame , 0 sec ,"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n1 frame , 0 sec ,"), std::string::npos) << text;
    for (const char* name : {"cam.avi", "cam01.avi", "cam02.avi"}) {
        SCOPED_TRACE(name);
        const auto ids = movi_ids(path(name));
        EXPECT_EQ(ids.size(), std::string(name) == "cam02.avi" ? 2u : 3u);
        if (avi_probe::have_ffmpeg()) {
            EXPECT_EQ(avi_probe::decode_frames(path(name), 160, 120).size(), ids.size());
        }
    }
    EXPECT_FALSE(fs::exists(path("cam03.avi")));
    EXPECT_STREQ(state_->recorder_path, path("cam02.avi").c_str());
}

// The free space, counted down as frames are written, falls below the floor (raised by the
// test): that frame is written, the recording ends with "DiskFull, record stop".
TEST_F(RecordThread, LowDiskEndsWithDiskFullAndAPlayableFile) {
    const uint64_t frame = 640 * 480 * 3 / 2;
    const uint64_t free = *free_disk_bytes(folder_.c_str());
    state_->recorder_low_space_bytes = free - 3 * frame - frame / 2;
    const std::string file = path("full.avi");
    ASSERT_TRUE(start(file));
    for (int i = 0; i < 6 && state_->recorder_thread.load() != nullptr; ++i) hand_picture();
    ASSERT_TRUE(ended());
    EXPECT_EQ(state_->recorder_state, 0);
    const std::string text = status();
    ASSERT_GE(text.size(), 21u);
    EXPECT_EQ(text.substr(text.size() - 21), "DiskFull, record stop");
    // Others share this disk, so the frame that crosses the floor may come a little early.
    int last_frame = -1;
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("\r\n") + 2, "%d frame", &last_frame), 1)
        << text;
    EXPECT_GE(last_frame, 0);
    EXPECT_LE(last_frame, 3);
    if (!avi_probe::have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    EXPECT_EQ(avi_probe::decode_frames(file, 640, 480).size(), size_t(last_frame + 1));
}

// What the record thread did on a small tmpfs of its own (support/faulty_disk.h).
struct RecordingReport {
    bool started = false;
    bool ended = false;
    int32_t recorder_state = -1;
    int32_t recorder_stop = -1;
    char status[1024] = {};
};

// A disk that is full or read-only at START, or fills while the recording runs (another program
// takes the space): the status box says what happened, the thread ends, and a file that was
// begun plays up to its last frame written.
TEST_F(RecordThread, DiskFaultsAreReportedAndLeaveAPlayableFile) {
    if (const std::string why = test_support::lacks_private_mounts(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char* name;
        test::DiskFault fault;
        bool with_sound;
        bool fills_while_recording;
        const char* status_ends;  // the status box's last text
    };
    const Case cases[] = {
        {"full at START", test::DiskFault::full, false, false, "DiskFull, record stop\r\n"},
        {"read-only folder", test::DiskFault::read_only, false, false, "can't open file\r\n"},
        {"fills while recording", test::DiskFault::small, false, true, "DiskFull, record stop"},
        {"fills while recording sound", test::DiskFault::small, true, true,
         "DiskFull, record stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path disk = folder_ / "disk", after = folder_ / "after";
        fs::remove_all(disk);
        fs::remove_all(after);
        fs::create_directories(disk);
        fs::create_directories(after);
        if (c.with_sound) {
            describe_sound();
            set_picture(320, 240);
        }
        const std::string file = (disk / "rec.avi").string();
        auto act = [&](RecordingReport* report) {
            report->started = start(file);
            if (report->started && c.fills_while_recording) {
                // Past the sound's countdown, so that sound is in the file as well.
                for (int i = 0; i < (c.with_sound ? 16 : 2); ++i) {
                    if (c.with_sound) hand_sound(sound_payload(uint32_t(i)));
                    hand_picture();
                }
                test::fill_disk(disk.string());
                for (int i = 0; i < 10 && state_->recorder_thread.load() != nullptr; ++i) {
                    if (c.with_sound) hand_sound(sound_payload(uint32_t(100 + i)));
                    hand_picture();
                }
            }
            report->ended = ended();
            stop();
            report->recorder_state = state_->recorder_state;
            report->recorder_stop = state_->recorder_stop;
            copy_text(report->status, status().c_str());
        };
        const auto run = test::run_on_faulty_disk<RecordingReport>(
            disk, after, 4 << 20, c.fault, [](RecordingReport*) {}, act);
        if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
        ASSERT_TRUE(run.exited && run.exit_code == 0)
            << "the recording crashed: signal " << run.signal << ", exit code " << run.exit_code;
        const RecordingReport& r = run.report;
        EXPECT_EQ(r.started, c.fills_while_recording);
        EXPECT_TRUE(r.ended) << "the record thread did not end by itself";
        EXPECT_EQ(r.recorder_state, 0);
        EXPECT_EQ(r.recorder_stop, 1);
        const std::string text = r.status;
        const std::string ending = c.status_ends;
        ASSERT_GE(text.size(), ending.size()) << text;
        EXPECT_EQ(text.substr(text.size() - ending.size()), ending) << text;
        const fs::path recorded = after / "rec.avi";
        if (!c.fills_while_recording) {
            EXPECT_FALSE(fs::exists(recorded) && fs::file_size(recorded) > 0);
            continue;
        }
        // The finishing line: "<last frame> frame , <seconds> sec ,<bytes> bytes".
        int last_frame = -1;
        ASSERT_EQ(std::sscanf(text.c_str() + text.find("\r\n") + 2, "%d frame", &last_frame), 1)
            << text;
        EXPECT_GE(last_frame, c.with_sound ? 15 : 1);
        const std::vector<std::string> ids = movi_ids(recorded.string());
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "00dc"), last_frame + 1);
        if (!avi_probe::have_ffmpeg()) continue;
        const int width = c.with_sound ? 320 : 640, height = c.with_sound ? 240 : 480;
        int decoded = 0;
        EXPECT_EQ(avi_probe::decode_frames(recorded.string(), width, height, &decoded).size(),
                  size_t(last_frame + 1));
        EXPECT_EQ(decoded, 0);
        if (c.with_sound) {
            EXPECT_EQ(std::count(ids.begin(), ids.end(), "01wb") > 0, true);
            int sound_status = -1;
            EXPECT_FALSE(avi_probe::decode_sound(recorded.string(), &sound_status).empty());
            EXPECT_EQ(sound_status, 0);
        }
    }
}

TEST_F(RecordThread, FileInUseIsReportedAndNothingRecorded) {
    const std::string file = path("held.avi");
    const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_FALSE(start(file));
    ASSERT_TRUE(ended());
    EXPECT_EQ(state_->recorder_state, 0);
    EXPECT_EQ(state_->recorder_stop, 1);
    EXPECT_EQ(status(), "can't open file\r\n");
    EXPECT_STREQ(state_->recorder_in_use_path, file.c_str());
    close(fd);
}

// STOP pressed while the thread still opens its file (a slow disk): the stop is not lost, the
// recording ends at once and its file is finished.
TEST_F(RecordThread, StopWhileTheFileOpensEndsTheRecording) {
    static const RecorderWriterOps kSlowOpen{[](ViewerState* state, uint32_t fourcc) {
                                                 sleep_ms(150);
                                                 return kAviWriterOps.open(state, fourcc);
                                             },
                                             kAviWriterOps.write_video, kAviWriterOps.write_audio,
                                             kAviWriterOps.close};
    state_->recorder_writer = &kSlowOpen;
    const std::string file = path("quick.avi");
    copy_text(state_->recorder_path, file.c_str());
    ASSERT_TRUE(start_record_thread(state_.get()));
    request_record_stop(state_.get());
    ASSERT_TRUE(ended()) << "the record thread never saw the stop";
    EXPECT_NE(status().find(" frame , "), std::string::npos) << status();
    EXPECT_EQ(state_->recorder_stop, 1);
}

TEST_F(RecordThread, UncompressedWhenIyuvCannotBeMade) {
    set_avi_compressor_available(make_fourcc("IYUV"), false);
    const std::string file = path("dib.avi");
    ASSERT_TRUE(start(file));
    ASSERT_TRUE(hand_picture());
    stop();
    EXPECT_EQ(movi_ids(file), std::vector<std::string>{"00db"});
    if (!avi_probe::have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    const auto streams = avi_probe::streams(file);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("codec_tag_string"), "[0][0][0][0]");
    const auto frames = avi_probe::decode_frames(file, 640, 480);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], avi_probe::bgr_bottom_up_to_rgb(state_->pictures[0].pixels, 640, 480));
}

// Pictures of fields (640 x 240, format 8) are recorded at 640 x 480, each row twice; 160-wide
// ones at 160 x 120 whatever their height.
TEST_F(RecordThread, RecordedSizesScaleNearestNeighbour) {
    struct Case {
        int width, height, format, out_width, out_height;
    };
    for (const Case& c :
         {Case{640, 240, 8, 640, 480}, Case{160, 112, 0, 160, 120}, Case{320, 240, 0, 320, 240}}) {
        SCOPED_TRACE(c.height);
        set_picture(c.width, c.height);
        for (int y = 0; y < c.height; ++y)  // rows told apart by their colour
            for (int x = 0; x < c.width * 3; ++x)
                state_->pictures[0].pixels[y * c.width * 3 + x] = uint8_t(y);
        state_->picture_format = uint16_t(c.format);
        const std::string file = path("scaled" + std::to_string(c.height) + ".avi");
        ASSERT_TRUE(start(file));
        ASSERT_TRUE(hand_picture());
        stop();
        state_->recorder_width = c.width, state_->recorder_height = c.height;
        int32_t w = 0, h = 0;
        recorded_size(state_.get(), &w, &h);
        EXPECT_EQ(w, c.out_width);
        EXPECT_EQ(h, c.out_height);
        std::vector<uint8_t> scaled(size_t(w) * h * 3);
        scale_nearest(state_->pictures[0].pixels, c.width, c.height, scaled.data(), w, h);
        for (int i = 0; i < h; ++i) EXPECT_EQ(scaled[size_t(i) * w * 3], uint8_t(i * c.height / h));
        if (!avi_probe::have_ffmpeg()) continue;
        const auto streams = avi_probe::streams(file);
        ASSERT_FALSE(streams.empty());
        EXPECT_EQ(streams[0].at("width"), std::to_string(c.out_width));
        EXPECT_EQ(streams[0].at("height"), std::to_string(c.out_height));
    }
}

TEST(RecorderPath, SplitAndContinuationNames) {
    struct Case {
        const char* path;
        const char* drive;
        const char* dir;
        const char* name;
        const char* ext;
        const char* second;
    };
    const Case cases[] = {
        {"c:\\tmp\\webcam\\aCAM.avi", "c:", "\\tmp\\webcam\\", "aCAM", ".avi",
         "c:\\tmp\\webcam\\aCAM01.avi"},
        {"/var/rec/x.y.avi", "", "/var/rec/", "x.y", ".avi", "/var/rec/x.y01.avi"},
        {"plain", "", "", "plain", "", "plain01"},
        {"d:clip.avi", "d:", "", "clip", ".avi", "d:clip01.avi"},
    };
    auto state = make_viewer_state();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        copy_text(state->recorder_path, c.path);
        split_recorder_path(state.get());
        EXPECT_STREQ(state->recorder_drive, c.drive);
        EXPECT_STREQ(state->recorder_dir, c.dir);
        EXPECT_STREQ(state->recorder_fname, c.name);
        EXPECT_STREQ(state->recorder_ext, c.ext);
        char next[260];
        continuation_path(state.get(), 1, next, sizeof next);
        EXPECT_STREQ(next, c.second);
    }
}

}  // namespace
}  // namespace lumo482
