// What a window shows, written as a 24-bit BMP file.
#pragma once

namespace lumo482 {
class Window;
}

namespace lumo482::host {

bool write_window_bmp(Window* window, const char* path);

}  // namespace lumo482::host
