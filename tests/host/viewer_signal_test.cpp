// Ctrl-C (SIGINT) and kill (SIGTERM) reach the viewer program in each of its states: while its
// connect to the camera hangs, waiting on a camera that sends nothing, streaming, in the pause
// after a refused connect, with a dialog open, while recording, and as --seconds runs out. Every
// time the program ends by itself within a second of the signal, exits 0, writes the camera's
// index file and leaves every recording playable.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../avi_probe.h"
#include "camsim/camsim.h"
#include "camsim/sound_server.h"
#include "support/files.h"
#include "viewer_process.h"

namespace {

namespace fs = std::filesystem;
using lumo482::test::read_text;
using lumo482::test::spawn_viewer;
using Clock = std::chrono::steady_clock;

constexpr int kReadyLimitMs = 30000;  // sanitizer builds on a busy machine start slowly
// The thread sanitizer makes every step of the ending several times slower (the program is built
// with it too); the bound is there to catch a hang either way.
#if defined(__SANITIZE_THREAD__)
constexpr int kEndLimitMs = 3000;
#else
constexpr int kEndLimitMs = 1000;
#endif
constexpr int kHangLimitMs = 15000;  // past this the program is taken for hung and killed

struct ProgramRun {
    camsim::Server& camera;
    fs::path drive;
    Clock::time_point spawned;
    std::string err() const { return read_text(drive / "stderr.txt"); }
    bool said(const char* text) const { return err().find(text) != std::string::npos; }
};

struct SignalCase {
    const char* name;
    // Arranges the camera before the program starts.
    void (*camera)(camsim::Server& camera);
    std::vector<std::string> args;
    // True once the program is in the state the signal is meant for.
    bool (*ready)(const ProgramRun& run);
    int settle_ms;  // then this long, so the state is well under way
};

bool since_spawn_ms(const ProgramRun& run, int ms) {
    return Clock::now() - run.spawned >= std::chrono::milliseconds(ms);
}

const SignalCase kCases[] = {
    {"connect_hangs",
     [](camsim::Server& c) { c.set_holding(true); },
     {},
     [](const ProgramRun& r) { return r.said("Connect to Server ... "); },
     300},
    {"silent_camera",
     [](camsim::Server& c) {
         camsim::FaultPlan plan;
         plan.mode = camsim::Fault::stall;
         plan.connections = 0;
         c.set_fault(plan);
     },
     {},
     [](const ProgramRun& r) { return r.camera.request_count(camsim::RequestKind::stream) > 0; },
     300},
    {"streaming", nullptr, {}, [](const ProgramRun& r) { return r.said("fps="); }, 300},
    {"reconnecting",
     [](camsim::Server& c) { c.set_refusing(true); },
     {},
     [](const ProgramRun& r) { return r.said("Server Connected Failed "); },
     200},
    // The image dialog asks the camera for its target brightness as it opens.
    {"dialog_open",
     nullptr,
     {"--call", "Image_html"},
     [](const ProgramRun& r) { return r.camera.request_count(camsim::RequestKind::command) > 0; },
     300},
    // As the record dialog opens: START, then at once STOP, while the file is still being opened.
    {"record_starting",
     nullptr,
     {"--record", "REC", "--record-rate", "10"},
     [](const ProgramRun& r) { return r.said(" pid 1"); },
     0},
    {"recording",
     nullptr,
     {"--record", "REC", "--record-rate", "10"},
     [](const ProgramRun& r) { return r.said(" f/s Pid "); },
     500},
    // Right as --seconds runs out: the program is on its way out when the signal comes.
    {"stopping",
     nullptr,
     {"--seconds", "2"},
     [](const ProgramRun& r) { return r.said("fps=") && since_spawn_ms(r, 2000); },
     0},
    {"stopping_while_recording",
     nullptr,
     {"--seconds", "2", "--record", "REC", "--record-rate", "10"},
     [](const ProgramRun& r) { return r.said(" f/s Pid ") && since_spawn_ms(r, 2000); },
     0},
};

struct SignalParam {
    const SignalCase* c;
    int signal;
};

void PrintTo(const SignalParam& p, std::ostream* os) {
    *os << p.c->name << (p.signal == SIGINT ? " SIGINT" : " SIGTERM");
}

class ViewerSignal : public ::testing::TestWithParam<SignalParam> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumo482-signal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        drive_ = pattern;
    }
    void TearDown() override { fs::remove_all(drive_); }
    fs::path drive_;
};

// Waits for the program to end: the milliseconds it took, or -1 (and it is killed) after
// kHangLimitMs. *status gets its wait status.
int wait_for_end(pid_t pid, int* status) {
    const auto start = Clock::now();
    for (;;) {
        const int took = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        if (waitpid(pid, status, WNOHANG) == pid) return took;
        if (took > kHangLimitMs) {
            kill(pid, SIGKILL);
            waitpid(pid, status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST_P(ViewerSignal, EndsWithinASecondAndLeavesItsFilesWhole) {
    const SignalCase& c = *GetParam().c;
    const int signal = GetParam().signal;
    camsim::Server camera;
    camsim::StreamConfig config;
    config.width = 320;
    config.height = 240;
    config.loop_frames = 2;
    config.format_code = 1;  // a camera whose target brightness the image dialog asks for
    ASSERT_TRUE(camera.set_stream(config));
    ASSERT_TRUE(camera.start());
    if (c.camera) c.camera(camera);
    camsim::SoundServer sound;
    ASSERT_TRUE(sound.start());

    std::vector<std::string> args{"--headless"};
    for (const std::string& arg : c.args)
        args.push_back(arg == "REC" ? (drive_ / "rec.avi").string() : arg);
    args.push_back("http://127.0.0.1:" + std::to_string(camera.port()) +
                   "/index.htm?Video=y&Audio=y&AudioPort=" + std::to_string(sound.port()) +
                   "&webcamID=sig");
    const ProgramRun run{camera, drive_, Clock::now()};
    // The address sanitizer's leak check at exit would be timed with the ending; the other host
    // tests run the program with it.
    const pid_t pid =
        spawn_viewer(args, drive_, {"LUMO482_AUDIO_OUT=null", "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_GT(pid, 0);

    bool ready = false;
    for (int waited = 0; waited < kReadyLimitMs && !ready; waited += 5) {
        ready = c.ready(run);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ready) << "the program never got there:\n" << run.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(c.settle_ms));

    ASSERT_EQ(kill(pid, signal), 0);
    int status = 0;
    const int took = wait_for_end(pid, &status);
    ASSERT_GE(took, 0) << "still running " << kHangLimitMs << " ms after the signal:\n"
                       << run.err();
    EXPECT_LT(took, kEndLimitMs) << run.err();
    std::printf("| %s | %s | %d ms |\n", c.name, signal == SIGINT ? "SIGINT" : "SIGTERM", took);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n"
                                                               << run.err();
    EXPECT_TRUE(fs::exists(drive_ / "tmp" / "webcam" / "sigindex")) << "no index file";

    if (!avi_probe::have_ffmpeg()) return;
    for (const auto& entry : fs::recursive_directory_iterator(drive_)) {
        if (entry.path().extension() != ".avi") continue;
        const std::string file = entry.path().string();
        const auto streams = avi_probe::streams(file);
        const auto* video = avi_probe::stream_of_type(streams, "video");
        ASSERT_NE(video, nullptr) << file << " is no AVI a player opens";
        int decoded = -1;
        const auto frames = avi_probe::decode_frames(file, 320, 240, &decoded);
        EXPECT_EQ(decoded, 0) << file;
        // Stopped before its first frame, a recording holds none, which players report so.
        const std::string counted = video->at("nb_read_frames");
        EXPECT_TRUE(counted == std::to_string(frames.size()) ||
                    (frames.empty() && counted == "N/A"))
            << file << ": " << counted << " frames counted, " << frames.size() << " decoded";
    }
}

std::vector<SignalParam> all_params() {
    std::vector<SignalParam> params;
    for (const SignalCase& c : kCases)
        for (int signal : {SIGINT, SIGTERM}) params.push_back({&c, signal});
    return params;
}

INSTANTIATE_TEST_SUITE_P(States, ViewerSignal, ::testing::ValuesIn(all_params()),
                         [](const auto& info) {
                             return std::string(info.param.c->name) +
                                    (info.param.signal == SIGINT ? "_SIGINT" : "_SIGTERM");
                         });

}  // namespace
