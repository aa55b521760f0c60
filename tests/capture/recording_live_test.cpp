// Recordings of a whole viewer against the camera simulator, made through the record dialog as
// a user makes them: the recorded picture is the picture shown, and the frame count keeps pace
// with the clock when the camera pauses.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../avi_probe.h"
#include "camsim/camsim.h"
#include "capture/record_dialog.h"
#include "control/czr5.h"
#include "platform/windows/dialog.h"
#include "platform/windows/window.h"

namespace lumo482 {
namespace {

namespace fs = std::filesystem;

void click(Window* top, int32_t id) {
    Window* control = get_dlg_item(top, id);
    const Rect& r = control->rect();
    const Point centre{r.left + rect_width(r) / 2, r.top + rect_height(r) / 2};
    deliver_mouse(top, WM_LBUTTONDOWN, centre, MK_LBUTTON);
    deliver_mouse(top, WM_LBUTTONUP, centre, 0);
}

class LiveRecording : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!avi_probe::have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
        DisplayKind kind = DisplayKind::headless;
        ASSERT_TRUE(init_window_system(&kind));
        char pattern[] = "/tmp/lumo482-live-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        control_.reset();
        if (window_system_running()) shutdown_window_system();
        camera_.stop();
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    ViewerState* open(const camsim::StreamConfig& config, const camsim::FaultPlan& fault) {
        camera_.set_stream(config);
        camera_.set_fault(fault);
        if (!camera_.start()) return nullptr;
        control_ = std::make_unique<CZR5>();
        PageAddressSite site("http://127.0.0.1:" + std::to_string(camera_.port()) + "/?Video=y");
        control_->SetClientSite(&site);
        return control_->state();
    }
    bool show(uint32_t frames) {
        if (!control_->create_window(nullptr, Rect{0, 0, 640, 480})) return false;
        return run_until([&] { return control_->state()->frames_shown >= frames; }, 15000);
    }

    // Records through the dialog (opened by the scripting method) at `rate` for `ms` and until
    // `done` holds; returns the milliseconds between START and STOP.
    uint32_t record(
        const std::string& file, int32_t radio, uint32_t ms,
        const std::function<bool()>& done = [] { return true; }) {
        ViewerState* state = control_->state();
        int step = 0;
        uint32_t started = 0, stopped = 0;
        WindowSpec spec;
        spec.style = 0;
        spec.rect = Rect{0, 0, 1, 1};
        spec.handler = [&](Window*, uint32_t message, WParam, LParam, LResult* result) {
            if (message != WM_TIMER) return false;
            *result = 0;
            Window* d = state->recorder_dialog.load();
            if (d == nullptr || active_modal_dialog() != d) return true;
            if (step == 0) {
                click(d, radio);
                set_dlg_item_text(d, kRecordFileEdit, file.c_str());
                click(d, kRecordStart);
                started = tick_count();
                step = 1;
            } else if (step == 1 && tick_count() - started >= ms &&
                       (done() || tick_count() - started >= 45000)) {
                click(d, kRecordStop);
                stopped = tick_count();
                step = 2;
            } else if (step == 2 && state->recorder_thread.load() == nullptr) {
                click(d, kRecordCancel);
                step = 3;
            }
            return true;
        };
        Window* clock = create_window(spec);
        set_timer(clock, 1, 20);
        control_->Record_html();
        destroy_window(clock);
        return stopped - started;
    }

    camsim::Server camera_;
    std::unique_ptr<CZR5> control_;
    fs::path folder_;
};

TEST_F(LiveRecording, RecordedFrameIsThePictureShown) {
    camsim::StreamConfig config;
    config.loop_frames = 1;  // one still picture: every frame shows the same
    ViewerState* state = open(config, {});
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(show(3));
    const std::string file = (folder_ / "still.avi").string();
    record(file, kRecordRate5, 1500);
    control_->Stop();
    const auto streams = avi_probe::streams(file);
    const auto* video = avi_probe::stream_of_type(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->at("codec_tag_string"), "IYUV");
    EXPECT_EQ(video->at("r_frame_rate"), "5/1");
    const auto frames = avi_probe::decode_frames(file, 640, 480);
    ASSERT_GE(frames.size(), 1u);
    const PictureBuffer& shown = state->pictures[state->display_index];
    const auto picture = avi_probe::bgr_bottom_up_to_rgb(shown.pixels, 640, 480);
    const double quality = avi_probe::psnr(frames.back(), picture);
    EXPECT_GE(quality, 35.0);
    RecordProperty("psnr_db", std::to_string(quality));
}

// At one frame a second the camera stops sending for some seconds (the viewer reconnects after
// its silence limit): the file still has about one frame per elapsed second.
TEST_F(LiveRecording, FrameCountKeepsPaceWhenTheCameraPauses) {
    camsim::StreamConfig config;
    config.width = 320, config.height = 240;
    config.frames_per_second = 20;
    camsim::FaultPlan stall;
    stall.mode = camsim::Fault::stall;
    stall.after_frames = 60;  // three seconds in
    ViewerState* state = open(config, stall);
    ASSERT_NE(state, nullptr);
    state->receiver_silence_ms = 3000;
    ASSERT_TRUE(show(1));
    const std::string file = (folder_ / "pause.avi").string();
    // Nine seconds and more: until the viewer has been back for three seconds (sanitizer builds
    // take longer to reach the pause).
    uint32_t back_at = 0;
    const uint32_t ms = record(file, kRecordRate1, 9500, [&] {
        if (camera_.stream_connections() < 2) return false;
        if (back_at == 0) back_at = tick_count();
        return tick_count() - back_at >= 3000;
    });
    control_->Stop();
    EXPECT_GE(camera_.stream_connections(), 2u) << "the camera paused and the viewer came back";
    const auto streams = avi_probe::streams(file);
    const auto* video = avi_probe::stream_of_type(streams, "video");
    ASSERT_NE(video, nullptr);
    const int frames = std::stoi(video->at("nb_read_frames"));
    const int seconds = int(ms / 1000);
    EXPECT_GE(frames, seconds - 1);
    EXPECT_LE(frames, seconds + 1);
    RecordProperty("frames", frames);
    RecordProperty("seconds", seconds);
}

}  // namespace
}  // namespace lumo482
