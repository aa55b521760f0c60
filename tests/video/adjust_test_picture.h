// A small 24-bit picture for the adjustment tests: every row is its own allocation of exactly
// width * 3 bytes, so the address sanitizer catches any read or write past a row end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "video/picture_adjustments.h"

namespace lumo482::test {

struct Bgr {
    uint8_t b, g, r;
    bool operator==(const Bgr&) const = default;
};

class TestPicture {
  public:
    TestPicture(int32_t width, int32_t height) : width_(width), height_(height) {
        for (int32_t y = 0; y < height; ++y) {
            storage_.push_back(std::make_unique<uint8_t[]>(static_cast<size_t>(width) * 3));
            rows_.push_back(storage_.back().get());
        }
    }
    TestPicture(const TestPicture& other) : TestPicture(other.width_, other.height_) {
        for (int32_t y = 0; y < height_; ++y)
            std::copy(other.rows_[y], other.rows_[y] + row_bytes(), rows_[y]);
    }
    TestPicture& operator=(const TestPicture&) = delete;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t row_bytes() const { return static_cast<size_t>(width_) * 3; }
    uint8_t* const* rows() const { return rows_.data(); }
    // Reorders the row list only (the rows stay where they are).
    void reverse_row_list() { std::reverse(rows_.begin(), rows_.end()); }

    Bgr at(int32_t x, int32_t y) const {
        const uint8_t* p = rows_[y] + 3 * x;
        return {p[0], p[1], p[2]};
    }
    void set(int32_t x, int32_t y, Bgr c) {
        uint8_t* p = rows_[y] + 3 * x;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }
    void fill(Bgr c) {
        for (int32_t y = 0; y < height_; ++y)
            for (int32_t x = 0; x < width_; ++x) set(x, y, c);
    }
    void fill_random(uint32_t seed) {
        std::mt19937 rng(seed);
        for (int32_t y = 0; y < height_; ++y)
            for (size_t i = 0; i < row_bytes(); ++i) rows_[y][i] = static_cast<uint8_t>(rng());
    }
    bool same_pixels(const TestPicture& other) const {
        if (other.width_ != width_ || other.height_ != height_) return false;
        for (int32_t y = 0; y < height_; ++y)
            if (!std::equal(rows_[y], rows_[y] + row_bytes(), other.rows_[y])) return false;
        return true;
    }

  private:
    int32_t width_, height_;
    std::vector<std::unique_ptr<uint8_t[]>> storage_;
    std::vector<uint8_t*> rows_;
};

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
