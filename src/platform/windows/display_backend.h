// The contract between the window system and a display backend.
//
// Every call except wake() comes from the window thread. A backend turns native input into
// deliver_mouse / deliver_key calls from dispatch_native(), shows a top-level window's surface
// when asked to present a changed area, and sleeps in wait() until native input arrives, wake()
// is called (from any thread) or the time-out passes. Backends that need a library are built only
// when it is found; the choice between them is made in one place (display_choice.cpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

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

// wait() and wake() for a backend without a native event source to sleep on.
class WakeableWait {
  public:
    void wait(uint32_t timeout_ms) {
        std::unique_lock guard(lock_);
        woken_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                        [this] { return signalled_; });
        signalled_ = false;
    }
    void wake() {
        {
            std::lock_guard guard(lock_);
            signalled_ = true;
        }
        woken_.notify_one();
    }

  private:
    std::mutex lock_;
    std::condition_variable woken_;
    bool signalled_ = false;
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
