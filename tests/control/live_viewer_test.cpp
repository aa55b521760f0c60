// A whole viewer on the headless display against the camera simulator: frames reach the video
// window, and a motion region drawn with the mouse reaches the camera as its command text.
#include <gtest/gtest.h>

#include <string>

#include "camsim/camsim.h"
#include "control/czr5.h"
#include "platform/windows/window.h"

namespace lumo482 {
namespace {

class UrlSite : public ClientSite {
  public:
    explicit UrlSite(const std::string& url) : url_(url.begin(), url.end()) {}
    HostBrowser* top_level_browser() override { return nullptr; }
    bool container_display_name(std::u16string* name) override {
        *name = url_;
        return true;
    }

  private:
    std::u16string url_;
};

class LiveViewer : public ::testing::Test {
  protected:
    void SetUp() override {
        DisplayKind kind = DisplayKind::headless;
        ASSERT_TRUE(init_window_system(&kind));
        ASSERT_TRUE(camera.start());
    }
    void TearDown() override {
        control.reset();
        shutdown_window_system();
        camera.stop();
    }
    Window* open(const std::string& query) {
        control = std::make_unique<CZR5>();
        UrlSite site("http://127.0.0.1:" + std::to_string(camera.port()) + "/?" + query);
        control->SetClientSite(&site);
        return control->create_window(nullptr, Rect{0, 0, 640, 480});
    }
    bool frames_shown(uint32_t count) {
        return run_until([&] { return control->state()->frames_shown >= count; }, 15000);
    }

    camsim::Server camera;
    std::unique_ptr<CZR5> control;
};

TEST_F(LiveViewer, FramesArePaintedWithTheCameraOverlay) {
    Window* window = open("Video=y");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(frames_shown(5));
    pump_messages();
    // camsim draws box 0 in green (colour 1) from (40,40) to (200,160); the picture fills the
    // 640x480 window one to one.
    auto surface = window_surface(control->state()->video_window);
    const Point origin = surface_origin(control->state()->video_window);
    EXPECT_EQ(surface->pixel(origin.x + 120, origin.y + 40), 0x00FF00u);
    EXPECT_EQ(surface->pixel(origin.x + 40, origin.y + 100), 0x00FF00u);
}

TEST_F(LiveViewer, MouseRegionReachesTheCameraAsItsCommandText) {
    Window* window = open("Video=y");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(frames_shown(1));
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
    for (const camsim::Request& r : camera.requests())
        if (r.kind == camsim::RequestKind::text) text = r.bytes;
    EXPECT_EQ(text, "kb730-md 0000 0015 0010 0020 0110 0120 \r\n\r\n");
    EXPECT_EQ(control->state()->select_mode, 0);
}

}  // namespace
}  // namespace lumo482
