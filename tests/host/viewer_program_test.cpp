// The viewer program as a user runs it: command line, exit codes, and what it leaves behind
// against the camera simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camsim/camsim.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the viewer with `args`, drive "c:" at `drive` and the `extra_env` settings, and collects
// its output.
RunResult run_viewer(const std::vector<std::string>& args, const fs::path& drive,
                     const std::vector<std::string>& extra_env = {}) {
    const fs::path out = drive / "stdout.txt", err = drive / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(LUMO482_VIEWER_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text{"LUMO482_DRIVE_C=" + drive.string(),
                                      "LUMO482_DISPLAY=headless", "PATH=/usr/bin:/bin"};
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    if (posix_spawn(&pid, LUMO482_VIEWER_PROGRAM, &actions, nullptr, argv.data(), env.data()) ==
        0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

class ViewerProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumo482-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        drive_ = pattern;
    }
    void TearDown() override { fs::remove_all(drive_); }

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
    const std::string bytes = slurp(wav);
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
    const std::string jpeg = slurp(drive_ / "tmp" / "webcam" / "0cam1.jpg");
    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                  static_cast<unsigned long>(jpeg.size()), &width, &height,
                                  &subsampling, &colourspace),
              0);
    tjDestroy(tj);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_TRUE(fs::exists(drive_ / "tmp" / "webcam" / "cam1index"));

    // The screenshot is the 640x480 window with a picture in it, not a black one.
    const std::string bmp = slurp(shot);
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

}  // namespace
