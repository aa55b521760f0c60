// Pictures loaded from files in memory (JPEG or BMP), rendered stretched into a device context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/drawing/device_context.h"

namespace lumo482 {

class Picture {
  public:
    Picture(int32_t width, int32_t height, std::vector<uint8_t> pixels)
        : width_(width), height_(height), pixels_(std::move(pixels)) {}

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // 24-bit blue, green, red, bottom-up rows of width * 3 bytes.
    const uint8_t* pixels() const { return pixels_.data(); }

    // Stretches the whole picture over (x, y, width, height) of `dc`.
    void render(DeviceContext* dc, int32_t x, int32_t y, int32_t width, int32_t height) const;

  private:
    int32_t width_;
    int32_t height_;
    std::vector<uint8_t> pixels_;
};

// Largest picture accepted, in pixels per side; larger files are refused rather than allocated.
inline constexpr int32_t kMaxPictureSide = 8192;

// Makes a picture from a whole JPEG or BMP file in memory; null when the bytes are not one.
std::unique_ptr<Picture> load_picture_from_memory(const uint8_t* data, size_t length);

}  // namespace lumo482
