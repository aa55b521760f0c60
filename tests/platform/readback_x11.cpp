// The X11 display: a window drawn through the window system shows its pixels on the server.
// Runs when a display is reachable (the suite runs it again under Xvfb when Xvfb is installed).
#ifdef LUMO482_HAVE_X11
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "machine_lacks.h"
#include "platform/windows/window.h"

// After the test framework: Xlib's macros (None, Bool, Status) would clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumo482 {
namespace {

class X11Display : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (const std::string why = test_support::lacks_display(); !why.empty())
            GTEST_SKIP() << why;
        if (GetParam()) setenv("LUMO482_NO_XSHM", "1", 1);
        DisplayKind kind = DisplayKind::x11;
        ASSERT_TRUE(init_window_system(&kind));
        started_ = true;
        ASSERT_EQ(display_kind(), DisplayKind::x11);
    }
    void TearDown() override {
        if (started_) shutdown_window_system();
        unsetenv("LUMO482_NO_XSHM");
    }
    bool started_ = false;
};

// A second connection of the test's own reads what the server shows.
uint32_t server_pixel(Window* window, int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0xDEADBEEF;
    Point at{x, y};
    client_to_screen(window, &at);
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), at.x, at.y, 1, 1, AllPlanes, ZPixmap);
    uint32_t value =
        image != nullptr ? static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF : 0xDEADBEEF;
    if (image != nullptr) XDestroyImage(image);
    XCloseDisplay(display);
    return value;
}

TEST_P(X11Display, DrawnPixelsReachTheServerAlsoFromAWorker) {
    WindowSpec spec;
    spec.rect = Rect{20, 30, 84, 78};
    spec.handler = [](Window* self, uint32_t m, WParam, LParam, LResult*) {
        if (m != WM_PAINT) return false;
        PaintInfo info;
        DeviceContext* dc = begin_paint(self, &info);
        dc->fill_rect(Rect{0, 0, 32, 48}, 0x0000FF);  // red on the left
        end_paint(self, dc);
        return true;
    };
    Window* w = create_window(spec);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(run_until([&] { return server_pixel(w, 5, 5) == 0xFF0000; }, 5000))
        << std::hex << server_pixel(w, 5, 5);
    EXPECT_EQ(server_pixel(w, 40, 5), 0x000000u);  // erased to the window's black
    // Then a worker paints the right half through its own context; the window thread presents it.
    std::thread worker([w] {
        DeviceContext* dc = get_dc(w);
        dc->fill_rect(Rect{32, 0, 64, 48}, 0x00FF00);
        release_dc(w, dc);
    });
    worker.join();
    EXPECT_TRUE(run_until([&] { return server_pixel(w, 40, 5) == 0x00FF00; }, 5000))
        << std::hex << server_pixel(w, 40, 5);
    EXPECT_EQ(server_pixel(w, 5, 5), 0xFF0000u);
    destroy_window(w);
}

INSTANTIATE_TEST_SUITE_P(Images, X11Display, ::testing::Values(false, true), [](const auto& info) {
    return info.param ? "put_image" : "shared_memory";
});

}  // namespace
}  // namespace lumo482
#endif
