/*
 * Holds the surface's pixels in one top-down vector of width × height entries, with both sides
 * clamped to 0–16384. Drawing code grows the changed area through add_changed under the lock;
 * take_changed clips that area to the surface and resets it. resize and fill mark the whole
 * surface changed.
 */
#include "platform/drawing/surface.h"

#include <algorithm>

namespace lumo482 {

namespace {
int32_t clamp_size(int32_t value) {
    return std::clamp(value, 0, 16384);
}
}  // namespace

Surface::Surface(int32_t width, int32_t height)
    : width_(clamp_size(width)),
      height_(clamp_size(height)),
      pixels_(static_cast<size_t>(width_) * height_, 0) {}

Rect Surface::take_changed() {
    // Recorded areas may reach past the edges, so the area is clipped here.
    Rect area = rect_intersect(changed_, Rect{0, 0, width_, height_});
    changed_ = Rect{0, 0, 0, 0};
    return area;
}

void Surface::resize(int32_t width, int32_t height) {
    width_ = clamp_size(width);
    height_ = clamp_size(height);
    pixels_.assign(static_cast<size_t>(width_) * height_, 0);
    changed_ = Rect{0, 0, width_, height_};
}

uint32_t Surface::pixel(int32_t x, int32_t y) {
    std::lock_guard guard(lock_);
    // Out-of-range coordinates read as 0 rather than touching memory.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return row(y)[x];
}

void Surface::fill(uint32_t value) {
    {
        std::lock_guard guard(lock_);
        std::fill(pixels_.begin(), pixels_.end(), value);
        changed_ = Rect{0, 0, width_, height_};
    }
    // This runs after the guard is released: notify_changed locks the same non-recursive mutex
    // itself, so calling it inside the guard would deadlock.
    notify_changed();
}

std::vector<uint32_t> Surface::copy_pixels(int32_t* width, int32_t* height) {
    std::lock_guard guard(lock_);
    *width = width_;
    *height = height_;
    return pixels_;
}

}  // namespace lumo482
