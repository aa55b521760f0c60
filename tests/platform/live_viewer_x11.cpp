// A live viewer in a real X11 window: what the server shows is the picture the viewer painted.
// Runs when a display is reachable (the suite runs it under Xvfb when Xvfb is installed).
#ifdef LUMO482_HAVE_X11
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "camsim/camsim.h"
#include "control/czr5.h"
#include "machine_lacks.h"
#include "platform/windows/window.h"

// After the test framework: Xlib's macros would clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumo482 {
namespace {

TEST(X11LiveViewer, ServerShowsThePaintedPicture) {
    if (const std::string why = test_support::lacks_display(); !why.empty()) GTEST_SKIP() << why;
    camsim::Server camera;
    camsim::StreamConfig config;
    config.loop_frames = 1;
    ASSERT_TRUE(camera.set_stream(config));
    ASSERT_TRUE(camera.start());
    DisplayKind kind = DisplayKind::x11;
    ASSERT_TRUE(init_window_system(&kind));
    {
        CZR5 control;
        PageAddressSite site("http://127.0.0.1:" + std::to_string(camera.port()) + "/?Video=y");
        control.SetClientSite(&site);
        ASSERT_NE(control.create_window(nullptr, Rect{0, 0, 640, 480}), nullptr);
        ViewerState* state = control.state();
        ASSERT_TRUE(run_until([&] { return state->frames_shown >= 10; }, 15000));
        control.Stop();                        // no frame is half painted while we compare
        run_until([] { return false; }, 300);  // let the last frame reach the server

        Window* video = state->video_window;
        Point at{0, 0};
        client_to_screen(video, &at);
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XImage* image = XGetImage(display, DefaultRootWindow(display), at.x, at.y, 640, 480,
                                  AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        auto surface = window_surface(video);
        const Point origin = surface_origin(video);
        int differing = 0;
        for (int y = 0; y < 480; y += 7)
            for (int x = 0; x < 640; x += 7)
                differing += (static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF) !=
                             surface->pixel(origin.x + x, origin.y + y);
        XDestroyImage(image);
        XCloseDisplay(display);
        EXPECT_EQ(differing, 0);
    }
    shutdown_window_system();
    camera.stop();
}

}  // namespace
}  // namespace lumo482
#endif
