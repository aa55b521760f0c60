// A whole viewer on the headless display against the camera simulator: frames reach the video
// window, and a motion region drawn with the mouse reaches the camera as its command text.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "control/czr5.h"
#include "platform/windows/window.h"
#include "support/turbojpeg.h"

namespace lumo482 {
namespace {

// Each test gets the headless window system and its own started camera simulator; the control
// itself is made only when the test calls open.
class LiveViewer : public ::testing::Test {
  protected:
    void SetUp() override {
        DisplayKind kind = DisplayKind::headless;
        ASSERT_TRUE(init_window_system(&kind));
        ASSERT_TRUE(camera.start());
    }
    void TearDown() override {
        // The control goes first, while the window system holding its windows and the camera it
        // reads from are still up.
        control.reset();
        shutdown_window_system();
        camera.stop();
    }
    Window* open(const std::string& query) {
        control = std::make_unique<CZR5>();
        PageAddressSite site("http://127.0.0.1:" + std::to_string(camera.port()) + "/?" + query);
        control->SetClientSite(&site);
        return control->create_window(nullptr, Rect{0, 0, 640, 480});
    }
    bool frames_shown(uint32_t count) {
        // Waits, with 15000 as run_until's limit, until the control counts at least `count`
        // painted frames.
        return run_until([&] { return control->state()->frames_shown >= count; }, 15000);
    }

    camsim::Server camera;
    std::unique_ptr<CZR5> control;
};

TEST_F(LiveViewer, FramesArePaintedWithTheCameraOverlay) {
    Window* window = open("Video=y");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(frames_shown(5));
    // The decode thread keeps painting; stop it so no frame is half painted while we look.
    control->Stop();
    pump_messages();
    // camsim draws box 0 in green (colour 1) from (40,40) to (200,160); the picture fills the
    // 640x480 window one to one.
    auto surface = window_surface(control->state()->video_window);
    const Point origin = surface_origin(control->state()->video_window);
    // (120,40) lies on the box's top edge and (40,100) on its left edge, both inside the 40..200
    // by 40..160 outline.
    EXPECT_EQ(surface->pixel(origin.x + 120, origin.y + 40), 0x00FF00u);
    EXPECT_EQ(surface->pixel(origin.x + 40, origin.y + 100), 0x00FF00u);
}

TEST_F(LiveViewer, MouseRegionReachesTheCameraAsItsCommandText) {
    Window* window = open("Video=y");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(frames_shown(1));
    // Puts the control into region selection, so the drag below from (10,20) to (110,120) draws a
    // motion region.
    control->MD1_html();
    deliver_mouse(window, WM_LBUTTONDOWN, Point{10, 20}, MK_LBUTTON);
    deliver_mouse(window, WM_MOUSEMOVE, Point{110, 120}, MK_LBUTTON);
    deliver_mouse(window, WM_LBUTTONUP, Point{110, 120}, 0);
    ASSERT_TRUE(run_until(
        [&] {
            for (const camsim::Request& r : camera.requests())
                if (r.kind == camsim::RequestKind::text) return true;
            return false;
        },
        15000));
    std::string text;
    // Keeps the last text request, in case more than one arrived.
    for (const camsim::Request& r : camera.requests())
        if (r.kind == camsim::RequestKind::text) text = r.bytes;
    // The last four numbers are the drag's corners, 10,20 and 110,120, written with four digits;
    // once sent, selection mode is back to 0.
    EXPECT_EQ(text, "kb730-md 0000 0015 0010 0020 0110 0120 \r\n\r\n");
    EXPECT_EQ(control->state()->select_mode, 0);
}

// The drive folder the test program maps "c:" to.
std::filesystem::path drive_c() {
    return std::getenv("LUMO482_DRIVE_C");
}

TEST_F(LiveViewer, ShownPictureMatchesThePictureSentWithNeutralAdjustments) {
    camsim::StreamConfig config;
    // One looping frame with no overlay, so the shown picture can be compared with a single
    // decoded JPEG.
    config.loop_frames = 1;
    config.overlay_segment = false;  // no texts or boxes over the picture
    ASSERT_TRUE(camera.set_stream(config));
    const auto webcam = drive_c() / "tmp" / "webcam";
    std::filesystem::create_directories(webcam);
    // The index file named after webcamID "neutral" sets brightness, contrast and saturation to 50
    // and sharpness to 0.
    std::ofstream(webcam / "neutralindex", std::ios::binary)
        << "brightness=50&\r\ncontrast=50&\r\nsaturation=50&\r\nsharpness=0&\r\n";
    Window* window = open("Video=y&webcamID=neutral");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(frames_shown(3));
    control->Stop();
    pump_messages();

    const std::vector<uint8_t> frame = camera.compose_frame(0);
    // The frame's first 40 bytes are its header; the JPEG follows them.
    const test::DecodedJpeg decoded =
        test::tj_decode(frame.data() + 40, frame.size() - 40, TJFLAG_FASTUPSAMPLE);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    const test::TestPicture sent = test::TestPicture::from_bottom_up(640, 480, decoded.bgr.data());
    auto surface = window_surface(control->state()->video_window);
    const Point origin = surface_origin(control->state()->video_window);
    double squared = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint32_t shown = surface->pixel(origin.x + x, origin.y + y);
            const uint8_t* want = sent.pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                // Channel c is byte c of the packed pixel, lowest first, compared with byte c of
                // the decoded BGR sample.
                const double d = double((shown >> (8 * c)) & 0xFF) - want[c];
                squared += d * d;
            }
        }
    // PSNR over all 640*480*3 samples; e.g. a mean squared error of 10 gives 10*log10(65025/10),
    // about 38.1 dB, which passes.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / (640.0 * 480 * 3)));
    EXPECT_GT(psnr, 35.0);
}

TEST_F(LiveViewer, CameraMotionFlagsWriteMotionSnapshots) {
    camsim::StreamConfig config;
    // The simulator flags motion every 5 frames; 22 shown frames leave room for the four snapshots
    // 0 to 3 checked below.
    config.motion_every = 5;
    ASSERT_TRUE(camera.set_stream(config));
    // webcamID takes the next 13 bytes whatever they are, so it comes last.
    Window* window = open("Video=y&MDPC=y&webcamID=moving");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(frames_shown(22));
    const auto webmd = drive_c() / "tmp" / "webmd";
    // Snapshot names are the count, the webcamID and "md.jpg", so the fourth one marks the end of
    // the wait.
    ASSERT_TRUE(run_until([&] { return std::filesystem::exists(webmd / "3movingmd.jpg"); }, 15000));
    for (int n = 0; n <= 3; ++n)
        EXPECT_GT(std::filesystem::file_size(webmd / (std::to_string(n) + "movingmd.jpg")), 600u);
}

}  // namespace
}  // namespace lumo482
