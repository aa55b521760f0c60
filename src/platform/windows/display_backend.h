// The contract between the window system and a display backend.
//
// Every call except wake() comes from the window thread. A backend turns native input into
// deliver_mouse / deliver_key calls from dispatch_native(), shows a top-level window's surface
// when asked to present a changed area, and sleeps in wait() until native input arrives, wake()
// is called (from any thread) or the time-out passes. Backends that need a library are built only
// when it is found; the choice between them is made in one place (display_choice.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/geometry.h"

namespace lumo482 {

class Window;

class DisplayBackend {
  public:
    virtual ~DisplayBackend() = default;
    virtual bool start() = 0;
    virtual void window_created(Window* top) = 0;
    virtual void window_destroyed(Window* top) = 0;
    // Position, size, visibility or caption of a top-level window changed.
    virtual void window_changed(Window* top) = 0;
    // Shows `area` (surface coordinates) of the top-level window's surface.
    virtual void present(Window* top, const Rect& area) = 0;
    virtual void dispatch_native() = 0;
    virtual void wait(uint32_t timeout_ms) = 0;
    virtual void wake() = 0;
};

struct DisplayBootstrap {
    const char* name;
    std::unique_ptr<DisplayBackend> (*create)();
    // Used only when asked for by name (never picked by default).
    bool demand_only;
};

std::unique_ptr<DisplayBackend> make_headless_display();
// Takes its options from set_web_display_options (web_display.h).
std::unique_ptr<DisplayBackend> make_web_display();
#ifdef LUMO482_HAVE_X11
std::unique_ptr<DisplayBackend> make_x11_display();
#endif

}  // namespace lumo482
