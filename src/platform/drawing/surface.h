// A 32-bit pixel surface (0x00RRGGBB per pixel, rows top-down) that one window and its children
// draw into. Several threads may draw into it through their own device contexts: every drawing
// operation holds `lock()` while it touches the pixels, and records the area it changed so that the
// window system can present just that area.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/geometry.h"

namespace lumo482 {

class Surface {
  public:
    Surface(int32_t width, int32_t height);
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // Guards pixels, size and the changed area.
    std::mutex& lock() { return lock_; }

    // The next three need the lock held.
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    uint32_t* row(int32_t y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
    const uint32_t* row(int32_t y) const {
        return pixels_.data() + static_cast<size_t>(y) * width_;
    }
    // Adds to the area changed since the last take_changed.
    void add_changed(const Rect& area) { changed_ = rect_union(changed_, area); }
    // Returns and clears the changed area.
    Rect take_changed();
    // New size; the content is cleared to black and all of it counts as changed.
    void resize(int32_t width, int32_t height);

    // Locked conveniences for tests and screenshots.
    uint32_t pixel(int32_t x, int32_t y);
    void fill(uint32_t pixel);
    std::vector<uint32_t> copy_pixels(int32_t* width, int32_t* height);

    // Called after a drawing operation changed the surface, on the drawing thread; the window
    // system uses it to wake the thread that presents. The hook runs under the lock, so clearing
    // it (when the window goes) is safe while workers still hold contexts on the surface.
    void set_changed_hook(std::function<void()> hook) {
        std::lock_guard guard(lock_);
        changed_hook_ = std::move(hook);
    }
    void notify_changed() {
        std::lock_guard guard(lock_);
        if (changed_hook_) changed_hook_();
    }

  private:
    std::mutex lock_;
    int32_t width_;
    int32_t height_;
    std::vector<uint32_t> pixels_;
    Rect changed_{0, 0, 0, 0};
    std::function<void()> changed_hook_;
};

// Colour values as the drawing calls take them: 0x00BBGGRR (red in the low byte).
using ColorRef = uint32_t;
inline constexpr ColorRef rgb(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<ColorRef>(r | (g << 8) | (b << 16));
}
// Surface pixel (0x00RRGGBB) of a colour value.
inline constexpr uint32_t pixel_of(ColorRef c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

}  // namespace lumo482
