// JPEG pictures of screen pixels for the browser: libjpeg-turbo's TurboJPEG with a quality
// setting and full-resolution colour (4:4:4). Halved colour would save a third of the bytes but
// smears what a screen is made of (coloured overlay text, menu and dialog edges, the camera's
// own 4:2:0 colour resampled on a different grid): on the simulator's picture 4:2:0 stays near
// 25 dB at any quality, while 4:4:4 at quality 70 gives about 41 dB in about 33 KB (1 MB/s at
// 30 frames a second). The encoder keeps its output buffer between calls, so a steady stream of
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
