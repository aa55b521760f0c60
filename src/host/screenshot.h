// What a window shows: its pixels, or a 24-bit BMP file of them.
#pragma once

#include <cstdint>
#include <vector>

namespace lumo482 {
class Window;
}

namespace lumo482::host {

// The window's client area as 0x00RRGGBB pixels, rows top-down.
bool copy_window_pixels(Window* window, std::vector<uint32_t>* out, int32_t* width,
                        int32_t* height);
bool write_window_bmp(Window* window, const char* path);

}  // namespace lumo482::host
