// The adjustment tests' pictures and form switch; the picture itself is tests/support's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "support/test_picture.h"
#include "video/picture_adjustments.h"

namespace lumo482::test {

// Consecutive byte values through the channels, row after row: 91 pixels a row give every value
// 0..255 in every channel within three rows.
inline TestPicture every_byte_picture(int32_t width, int32_t height) {
    TestPicture pic(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            pic.set(x, y,
                    {uint8_t(3 * x + width * y), uint8_t(3 * x + 1 + width * y),
                     uint8_t(3 * x + 2 + width * y)});
    return pic;
}

// Runs the adjustments in one form for the lifetime of the object.
class ScopedAdjustForm {
  public:
    explicit ScopedAdjustForm(AdjustForm form) : previous_(adjust_form()) { set_adjust_form(form); }
    ~ScopedAdjustForm() { set_adjust_form(previous_); }

  private:
    AdjustForm previous_;
};

}  // namespace lumo482::test
