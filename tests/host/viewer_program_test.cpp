// The viewer program as a user runs it: command line, exit codes, and what it leaves behind
// against the camera simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../avi_probe.h"
#include "camsim/camsim.h"
#include "support/files.h"
#include "support/turbojpeg.h"
#include "viewer_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using lumo482::test::read_text;
using lumo482::test::run_viewer;
using lumo482::test::RunResult;
using lumo482::test::spawn_viewer;
using lumo482::test::wait_viewer;

class ViewerProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumo482-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        drive_ = pattern;
    }
    void TearDown() override {
        umount2((drive_ / "small").c_str(), MNT_DETACH);  // the full-disk test's file system
        fs::remove_all(drive_);
    }

    std::string page_for(const camsim::Server& camera, const std::string& query) const {
        return "http://127.0.0.1:" + std::to_string(camera.port()) + "/index.htm?" + query;
    }

    fs::path drive_;
};

TEST_F(ViewerProgram, RefusesBadCommandLinesWithOneLineReasons) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{}, "no page address"},
        {{"--frobnicate", "demo"}, "unknown option --frobnicate"},
        {{"demo", "--seconds", "soon"}, "bad number of seconds"},
        {{"demo", "--set", "novalue"}, "--set wants NAME=VALUE"},
        {{"demo", "--set", "Colour=3"}, "no property named Colour"},
        {{"demo", "--call", "Port"}, "no method named Port"},
        {{"demo", "--get", "Motor_up"}, "no property named Motor_up"},
        {{"demo", "--set", "Port=eighty"}, "bad value for Port"},
        {{"demo", "--window", "0x10"}, "bad window size"},
        {{"demo", "http://cam/"}, "unexpected argument"},
        {{"demo", "--record"}, "--record needs a value"},
        {{"demo", "--record", "x.avi", "--record-rate", "7"}, "bad record rate"},
        {{"demo", "--serve"}, "--serve needs a value"},
        {{"demo", "--serve", "80000"}, "bad --serve address"},
        {{"demo", "--serve", "8o80"}, "bad --serve address"},
        {{"demo", "--serve", "camera:8080"}, "bad --serve address"},
        {{"demo", "--serve", "1.2.3.4:"}, "bad --serve address"},
        {{"demo", "--serve", "1.2.3:80"}, "bad --serve address"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_viewer(c.args, drive_);
        EXPECT_EQ(r.exit_code, 2) << c.reason;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    const RunResult help = run_viewer({"--help"}, drive_);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("usage: lumo482-viewer"), std::string::npos);
}

TEST_F(ViewerProgram, ServeSaysSoWhenItCannotListen) {
    // An address of the documentation range, which no interface here has.
    const RunResult r = run_viewer({"demo", "--serve", "192.0.2.1:0", "--seconds", "0"}, drive_);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot listen on the --serve address"), std::string::npos) << r.err;
}

TEST_F(ViewerProgram, SecondsZeroStopsRightAfterTheStart) {
    const RunResult r = run_viewer({"demo", "--seconds", "0", "--get", "video_on"}, drive_);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "video_on=1\nvideo_on=1\n");
}

TEST_F(ViewerProgram, DemoShowsAHundredFramesAndExitsCleanly) {
    const RunResult r = run_viewer(
        {"--headless", "--frames", "100", "--seconds", "60", "demo", "--get", "img_width"}, drive_);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "img_width=0\nimg_width=640\n");
}

// The demo plays the simulator's sound (here into a WAV file); --no-audio turns it off.
TEST_F(ViewerProgram, DemoPlaysTheSimulatorsSound) {
    const fs::path wav = drive_ / "demo.wav";
    const std::vector<std::string> into_wav{"LUMO482_AUDIO_OUT=wav:" + wav.string()};
    RunResult r =
        run_viewer({"--headless", "--seconds", "3", "demo", "--get", "audio_on"}, drive_, into_wav);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "audio_on=1\naudio_on=1\n");
    const std::string bytes = read_text(wav);
    ASSERT_GE(bytes.size(), 44u + 2 * 4040) << "at least two datagrams of sound";
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(bytes.compare(36, 4, "data"), 0);
    size_t loud = 0;  // the simulator's tone, not silence
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
        const int16_t sample = int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
        loud += sample > 2000 || sample < -2000;
    }
    EXPECT_GT(loud, 1000u);

    fs::remove(wav);
    // A drive of its own: the first run left a background picture there, which the viewer would
    // load (and never free, which AddressSanitizer reports).
    const fs::path second = drive_ / "second";
    fs::create_directories(second);
    r = run_viewer({"--headless", "--seconds", "1", "--no-audio", "demo", "--get", "audio_on"},
                   second, into_wav);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "audio_on=0\naudio_on=0\n");
    EXPECT_FALSE(fs::exists(wav));
}

TEST_F(ViewerProgram, ShowsTheCameraTakesASnapshotAndReportsProperties) {
    camsim::Server camera;
    ASSERT_TRUE(camera.start());
    const fs::path shot = drive_ / "shot.bmp";
    const RunResult r =
        run_viewer({"--frames", "15", "--seconds", "20", "--call", "snapshot", "--get", "img_width",
                    "--get", "img_height", "--get", "IP", "--screenshot", shot.string(),
                    page_for(camera, "Video=y&webcamID=cam1")},
                   drive_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Before the window exists no frame is on display; at exit the 640x480 picture is.
    EXPECT_EQ(r.out,
              "img_width=0\nimg_height=0\nIP=127.0.0.1\nimg_width=640\nimg_height=480\n"
              "IP=127.0.0.1\n");
    EXPECT_NE(r.err.find("Receiving data..."), std::string::npos) << "status lines go to stderr";

    // The snapshot replaced placeholder 0 of the ring with the camera's picture.
    const std::vector<uint8_t> jpeg =
        lumo482::test::read_file(drive_ / "tmp" / "webcam" / "0cam1.jpg");
    const lumo482::test::DecodedJpeg decoded =
        lumo482::test::decode_with_turbojpeg(jpeg.data(), jpeg.size());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, 640);
    EXPECT_EQ(decoded.height, 480);
    EXPECT_TRUE(fs::exists(drive_ / "tmp" / "webcam" / "cam1index"));

    // The screenshot is the 640x480 window with a picture in it, not a black one.
    const std::string bmp = read_text(shot);
    ASSERT_EQ(bmp.size(), 54u + 640 * 480 * 3);
    size_t lit = 0;
    for (size_t i = 54; i < bmp.size(); ++i) lit += bmp[i] != 0;
    EXPECT_GT(lit, bmp.size() / 4);
}

TEST_F(ViewerProgram, MotorCallsReachTheCamera) {
    camsim::Server camera;
    ASSERT_TRUE(camera.start());
    const RunResult r =
        run_viewer({"--frames", "3", "--seconds", "20", "--set", "Authorization=QUJD", "--call",
                    "Motor_up", "--call", "Motor_cruise", page_for(camera, "Video=y")},
                   drive_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> commands;
    for (const camsim::Request& request : camera.requests())
        if (request.kind == camsim::RequestKind::command) commands.push_back(request.bytes);
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "GET /cgi-bin/Motor-up Authorization: Basic QUJD \r\n\r\n",
                            "GET /cgi-bin/Motor-cruise Authorization: Basic QUJD \r\n\r\n"}));
}

// A page address that turns both video and sound off starts a viewer that shows nothing: the
// program says so in one line and runs all the same; with video off the calls run at once, even
// when the program stops right after the start.
TEST_F(ViewerProgram, CallsRunAtOnceWithVideoOffAndAnIdleAddressIsReported) {
    camsim::Server camera;
    ASSERT_TRUE(camera.start());
    const std::string warning = "video and sound are both off";
    struct Case {
        const char* query;
        bool warns;
    } cases[] = {{"webcamID=cam1", true}, {"Audio=y&webcamID=cam1", false}};
    for (const Case& c : cases) {
        camera.clear_requests();
        const RunResult r =
            run_viewer({"--seconds", "0", "--call", "Motor_up", page_for(camera, c.query)}, drive_);
        EXPECT_EQ(r.exit_code, 0) << c.query << ": " << r.err;
        const size_t at = r.err.find(warning);
        EXPECT_EQ(at != std::string::npos, c.warns) << c.query << ": " << r.err;
        if (c.warns) {
            EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "one line";
        }
        EXPECT_TRUE(camera.wait_for_requests(camsim::RequestKind::command, 1, 5000))
            << c.query << ": the call did not run";
    }
}

// --record works the record dialog: the recorded picture sizes, the frame rate, the
// "IYUV" code, and the status box's lines on standard error.
TEST_F(ViewerProgram, RecordOptionRecordsThroughTheDialog) {
    if (!avi_probe::have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    struct Case {
        const char* camera;
        const char* rate;
        const char* size;
        int width, height;
    };
    for (const Case& c :
         {Case{"640x240", "5", "640*480", 640, 480}, Case{"160x112", "10", "160*120", 160, 120}}) {
        SCOPED_TRACE(c.camera);
        // A drive of its own for each run: the first run leaves the placeholder picture behind,
        // which a second viewer would load as its background.
        const fs::path drive = drive_ / c.camera;
        fs::create_directory(drive);
        const std::string file = (drive / "rec.avi").string();
        const RunResult r =
            run_viewer({"demo", "--headless", "--camera-size", c.camera, "--seconds", "3",
                        "--record", file, "--record-rate", c.rate},
                       drive, {"LUMO482_AUDIO_OUT=null"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find(std::string(c.size) + " pid 1\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string(c.size) + " " + c.rate + " f/s Pid 1\n"),
                  std::string::npos)
            << r.err;
        int frames = -1, seconds = -1;
        long long bytes = -1;
        const size_t line = r.err.find(" frame , ");
        ASSERT_NE(line, std::string::npos) << r.err;
        ASSERT_EQ(std::sscanf(r.err.c_str() + r.err.rfind('\n', line) + 1,
                              "%d frame , %d sec ,%lld bytes", &frames, &seconds, &bytes),
                  3);
        EXPECT_EQ(uint64_t(bytes), fs::file_size(file));
        const auto streams = avi_probe::streams(file);
        const auto* video = avi_probe::stream_of_type(streams, "video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->at("codec_tag_string"), "IYUV");
        EXPECT_EQ(video->at("width"), std::to_string(c.width));
        EXPECT_EQ(video->at("height"), std::to_string(c.height));
        EXPECT_EQ(video->at("r_frame_rate"), std::string(c.rate) + "/1");
        // The finishing line counts the last frame's number, from 0.
        EXPECT_EQ(video->at("nb_read_frames"), std::to_string(frames + 1));
        EXPECT_GE(frames + 1, std::stoi(c.rate));  // at least a second's worth in three
    }
}

// Killed mid-recording: the file plays to its last complete frame.
TEST_F(ViewerProgram, RecordingKilledMidwayStillPlays) {
    if (!avi_probe::have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    const std::string file = (drive_ / "killed.avi").string();
    const pid_t pid = spawn_viewer({"demo", "--headless", "--record", file, "--record-rate", "10"},
                                   drive_, {"LUMO482_AUDIO_OUT=null"});
    ASSERT_GT(pid, 0);
    // Some twenty frames of 460,800 bytes.
    for (int i = 0; i < 300 && (!fs::exists(file) || fs::file_size(file) < 10000000); ++i)
        usleep(50000);
    kill(pid, SIGKILL);
    const RunResult r = wait_viewer(pid, drive_);
    EXPECT_EQ(r.exit_code, 128 + SIGKILL);
    const auto streams = avi_probe::streams(file);
    const auto* video = avi_probe::stream_of_type(streams, "video");
    ASSERT_NE(video, nullptr);
    const int counted = std::stoi(video->at("nb_read_frames"));
    EXPECT_GE(counted, 10);
    int status = -1;
    const auto frames = avi_probe::decode_frames(file, 640, 480, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(frames.size(), size_t(counted));
}

// A disk that fills while recording (a small file system): the recording ends with the
// "DiskFull, record stop" line and the file plays.
TEST_F(ViewerProgram, RecordingOntoAFullDiskStopsAndPlays) {
    if (!avi_probe::have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    const fs::path small = drive_ / "small";
    fs::create_directory(small);
    if (mount("lumo482", small.c_str(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const std::string file = (small / "full.avi").string();
    const RunResult r = run_viewer(
        {"demo", "--headless", "--seconds", "6", "--record", file, "--record-rate", "10"}, drive_,
        {"LUMO482_AUDIO_OUT=null"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("DiskFull, record stop"), std::string::npos) << r.err;
    const auto frames = avi_probe::decode_frames(file, 640, 480);
    EXPECT_GE(frames.size(), 10u);
    const auto streams = avi_probe::streams(file);
    const auto* video = avi_probe::stream_of_type(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->at("nb_read_frames"), std::to_string(frames.size()));
    umount2(small.c_str(), MNT_DETACH);
}

// The recording's sound is the sound the viewer played: every 505-sample block ffmpeg decodes
// from the file (but the silent filler blocks) is a block of what went to the sound output.
TEST_F(ViewerProgram, RecordedSoundIsTheSoundPlayed) {
    if (!avi_probe::have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    const fs::path wav = drive_ / "played.wav";
    const std::string file = (drive_ / "sound.avi").string();
    const RunResult r = run_viewer(
        {"demo", "--headless", "--seconds", "8", "--record", file, "--record-rate", "10"}, drive_,
        {"LUMO482_AUDIO_OUT=wav:" + wav.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto streams = avi_probe::streams(file);
    const auto* sound = avi_probe::stream_of_type(streams, "audio");
    ASSERT_NE(sound, nullptr) << "the first datagram came before the first frame was shown";
    EXPECT_EQ(sound->at("codec_name"), "adpcm_ima_wav");
    EXPECT_EQ(sound->at("sample_rate"), "11025");
    int status = -1;
    const std::vector<int16_t> recorded = avi_probe::decode_sound(file, &status);
    EXPECT_EQ(status, 0);
    const std::vector<int16_t> played = avi_probe::decode_sound(wav.string());
    constexpr size_t kBlock = 505;
    ASSERT_EQ(recorded.size() % kBlock, 0u);
    // Players expand the codes with a finer rounding than the viewer's decoder: a block matches
    // when its first sample (the block's predictor) is equal and the rest within a few steps.
    auto matches = [&](size_t r_at, size_t p_at) {
        if (recorded[r_at] != played[p_at]) return false;
        for (size_t i = 1; i < kBlock; ++i)
            if (std::abs(int(recorded[r_at + i]) - int(played[p_at + i])) > 64) return false;
        return true;
    };
    size_t found = 0;
    for (size_t at = 0; at < recorded.size(); at += kBlock) {
        bool silent = true;
        for (size_t i = 0; i < kBlock && silent; ++i) silent = recorded[at + i] == 0;
        if (silent) continue;  // a filler block
        size_t p = 0;
        while (p + kBlock <= played.size() && !matches(at, p)) p += kBlock;
        EXPECT_LE(p + kBlock, played.size())
            << "recorded block " << at / kBlock << " was not played";
        ++found;
    }
    EXPECT_GE(found, 40u) << "ten datagrams or more";
}

}  // namespace
