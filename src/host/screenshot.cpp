/*
 * Copies a window's client area out of its backing surface and saves it as an uncompressed 24-bit
 * BMP file. copy_window_pixels maps each client pixel to the surface through the window's origin.
 * write_window_bmp builds the whole file in memory from that buffer and then writes it in one go.
 */
#include "host/screenshot.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/windows/window.h"

namespace lumo482::host {
namespace {

// Values are written little-endian: put16 of 0x1234 pushes 0x34, then 0x12.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

bool copy_window_pixels(Window* window, std::vector<uint32_t>* out, int32_t* width,
                        int32_t* height) {
    if (!window) return false;
    auto surface = window_surface(window);
    if (!surface) return false;
    const Point origin = surface_origin(window);
    const Rect client = get_client_rect(window);
    int32_t surface_w = 0, surface_h = 0;
    const std::vector<uint32_t> pixels = surface->copy_pixels(&surface_w, &surface_h);
    *width = rect_width(client);
    *height = rect_height(client);
    // An empty client area fails, and out is left untouched.
    if (*width <= 0 || *height <= 0) return false;
    out->assign(size_t(*width) * *height, 0);
    for (int32_t y = 0; y < *height; ++y) {
        const int32_t sy = origin.y + y;
        for (int32_t x = 0; x < *width; ++x) {
            const int32_t sx = origin.x + x;
            // Pixels that fall outside the surface keep the 0 from assign.
            if (sx >= 0 && sy >= 0 && sx < surface_w && sy < surface_h)
                (*out)[size_t(y) * *width + x] = pixels[size_t(sy) * surface_w + sx];
        }
    }
    return true;
}

bool write_window_bmp(Window* window, const char* path) {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    if (!copy_window_pixels(window, &pixels, &width, &height)) return false;
    // Each row is padded to a multiple of 4 bytes. A width of 5 gives 15 bytes, rounded up to 16.
    const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
    std::vector<uint8_t> file;
    file.reserve(54 + size_t(stride) * height);
    file.push_back('B');
    file.push_back('M');
    // The file size is the 54-byte header (14 file bytes plus 40 info bytes) plus the rows. Width
    // 5 and height 2 give 54 + 16 × 2 = 86.
    put32(file, 54 + stride * height);
    put32(file, 0);
    put32(file, 54);
    put32(file, 40);
    put32(file, uint32_t(width));
    // A positive height marks the rows as stored bottom-up, which is why the loop below starts at
    // the last row.
    put32(file, uint32_t(height));
    put16(file, 1);
    put16(file, 24);
    // Six zero fields follow: compression (none), image size, both resolutions and both palette
    // counts.
    for (int i = 0; i < 6; ++i) put32(file, 0);
    for (int32_t y = height - 1; y >= 0; --y) {  // bottom-up
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t p = pixels[size_t(y) * width + x];
            // The bytes are stored blue, green, red, taken from 0x00RRGGBB.
            file.push_back(uint8_t(p));
            file.push_back(uint8_t(p >> 8));
            file.push_back(uint8_t(p >> 16));
        }
        for (uint32_t pad = uint32_t(width) * 3; pad < stride; ++pad) file.push_back(0);
    }
    std::FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // The call succeeds only when both the write and the close succeed; the close flushes the
    // buffered data.
    return std::fclose(out) == 0 && written;
}

}  // namespace lumo482::host
