// JPEG pictures of screen pixels for the browser: libjpeg-turbo's TurboJPEG with a quality
// setting, 4:2:0. The encoder keeps its output buffer between calls, so a steady stream of
// pictures of one size allocates nothing.
//
// Threads: one ScreenJpeg per thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo482 {

class ScreenJpeg {
  public:
    ScreenJpeg();
    ~ScreenJpeg();
    ScreenJpeg(const ScreenJpeg&) = delete;
    ScreenJpeg& operator=(const ScreenJpeg&) = delete;

    // Encodes `width` x `height` pixels of 0x00RRGGBB (rows `stride` pixels apart). Returns the
    // JPEG bytes (valid until the next call) and their size in *size, or nullptr on failure.
    const uint8_t* encode(const uint32_t* pixels, int width, int height, int stride, int quality,
                          size_t* size);

  private:
    void* handle_;
    uint8_t* buffer_ = nullptr;
    size_t capacity_ = 0;
};

}  // namespace lumo482
