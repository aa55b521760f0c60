// Points and rectangles in pixels. A rectangle holds its left and top edges and excludes its right
// and bottom edges, as every rectangle the windows and the drawing code pass around does.
#pragma once

#include <algorithm>
#include <cstdint>

namespace lumo482 {

struct Point {
    int32_t x, y;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    int32_t left, top, right, bottom;
    friend bool operator==(const Rect&, const Rect&) = default;
};

inline int32_t rect_width(const Rect& r) {
    return r.right - r.left;
}
inline int32_t rect_height(const Rect& r) {
    return r.bottom - r.top;
}
inline bool rect_empty(const Rect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}
inline bool rect_contains(const Rect& r, Point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
inline Rect rect_intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (rect_empty(r)) return Rect{0, 0, 0, 0};
    return r;
}
// The smallest rectangle holding both; an empty operand adds nothing.
inline Rect rect_union(const Rect& a, const Rect& b) {
    if (rect_empty(a)) return b;
    if (rect_empty(b)) return a;
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}
inline Rect rect_offset(const Rect& r, int32_t dx, int32_t dy) {
    return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Low and high 16-bit words of a message parameter, and the reverse.
inline uint32_t low_word(uintptr_t value) {
    return static_cast<uint32_t>(value & 0xFFFF);
}
inline uint32_t high_word(uintptr_t value) {
    return static_cast<uint32_t>((value >> 16) & 0xFFFF);
}
inline intptr_t make_long(uint32_t low, uint32_t high) {
    return static_cast<intptr_t>(static_cast<uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}

}  // namespace lumo482
