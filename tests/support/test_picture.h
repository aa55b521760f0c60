// The one picture of the tests: 24-bit blue, green, red pixels, rows counted from the top. Every
// row is an allocation of its own of exactly width * 3 bytes, so the address sanitizer catches any
// read or write past a row's end. top_down() and bottom_up() give the contiguous forms (TurboJPEG's
// default order, and the order of the viewer's picture buffers and encoder input).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace lumo482::test {

using Bytes = std::vector<uint8_t>;

struct Bgr {
    uint8_t b, g, r;
    bool operator==(const Bgr&) const = default;
};

class TestPicture {
  public:
    TestPicture() : TestPicture(0, 0) {}
    TestPicture(int32_t width, int32_t height) : width_(width), height_(height) {
        for (int32_t y = 0; y < height; ++y) {
            storage_.push_back(std::make_unique<uint8_t[]>(row_bytes()));
            std::fill_n(storage_.back().get(), row_bytes(), uint8_t{0});
            rows_.push_back(storage_.back().get());
        }
    }
    TestPicture(const TestPicture& other) : TestPicture(other.width_, other.height_) {
        for (int32_t y = 0; y < height_; ++y)
            std::copy(other.rows_[y], other.rows_[y] + row_bytes(), rows_[y]);
    }
    TestPicture& operator=(const TestPicture& other) {
        if (this != &other) *this = TestPicture(other);
        return *this;
    }
    TestPicture(TestPicture&&) = default;
    TestPicture& operator=(TestPicture&&) = default;

    // From contiguous rows of width * 3 bytes, top row first or bottom row first.
    static TestPicture from_top_down(int32_t width, int32_t height, const uint8_t* bytes) {
        TestPicture p(width, height);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(p.rows_[y], bytes + static_cast<size_t>(y) * p.row_bytes(), p.row_bytes());
        return p;
    }
    static TestPicture from_bottom_up(int32_t width, int32_t height, const uint8_t* bytes) {
        TestPicture p(width, height);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(p.rows_[height - 1 - y], bytes + static_cast<size_t>(y) * p.row_bytes(),
                        p.row_bytes());
        return p;
    }

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t row_bytes() const { return static_cast<size_t>(width_) * 3; }
    size_t size_bytes() const { return row_bytes() * static_cast<size_t>(height_); }
    // The row list, top row first (reverse_row_list reorders the list, not the rows).
    uint8_t* const* rows() const { return rows_.data(); }
    void reverse_row_list() { std::reverse(rows_.begin(), rows_.end()); }
    uint8_t* pixel(int32_t x, int32_t y) const { return rows_[y] + 3 * static_cast<size_t>(x); }

    Bgr at(int32_t x, int32_t y) const {
        const uint8_t* p = pixel(x, y);
        return {p[0], p[1], p[2]};
    }
    void set(int32_t x, int32_t y, Bgr c) {
        uint8_t* p = pixel(x, y);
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

    Bytes top_down() const {
        Bytes out;
        out.reserve(size_bytes());
        for (int32_t y = 0; y < height_; ++y)
            out.insert(out.end(), rows_[y], rows_[y] + row_bytes());
        return out;
    }
    Bytes bottom_up() const {
        Bytes out;
        out.reserve(size_bytes());
        for (int32_t y = height_ - 1; y >= 0; --y)
            out.insert(out.end(), rows_[y], rows_[y] + row_bytes());
        return out;
    }

  private:
    int32_t width_, height_;
    std::vector<std::unique_ptr<uint8_t[]>> storage_;
    std::vector<uint8_t*> rows_;
};

inline TestPicture flat_picture(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r) {
    TestPicture p(w, h);
    p.fill(Bgr{b, g, r});
    return p;
}

inline TestPicture noise_picture(int32_t w, int32_t h, uint32_t seed) {
    TestPicture p(w, h);
    p.fill_random(seed);
    return p;
}

// Smooth colour gradients with a few soft shapes: what a camera picture looks like to a coder.
inline TestPicture scene_picture(int32_t w, int32_t h) {
    TestPicture p(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = p.pixel(x, y);
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            const double ring = 0.5 + 0.5 * std::sin(std::hypot(fx - 0.4, fy - 0.6) * 25.0);
            px[0] = static_cast<uint8_t>(40 + 180 * fx * ring);
            px[1] = static_cast<uint8_t>(30 + 200 * fy);
            px[2] = static_cast<uint8_t>(20 + 210 * (1.0 - fx) * (0.3 + 0.7 * ring));
        }
    return p;
}

// Saturated colour bars and hard black/white edges: the extremes of a colour conversion.
inline TestPicture bars_picture(int32_t w, int32_t h) {
    static const uint8_t colours[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0},
                                          {0, 255, 0},     {255, 0, 255}, {0, 0, 255},
                                          {255, 0, 0},     {0, 0, 0}};
    TestPicture p(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            std::memcpy(p.pixel(x, y), colours[(x * 8 / w + y / 8) % 8], 3);
    return p;
}

// Bilinear resampling, to bring a photograph to a camera size.
inline TestPicture resample(const TestPicture& src, int32_t width, int32_t height) {
    TestPicture out(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double sx = std::max(0.0, (x + 0.5) * src.width() / width - 0.5);
            const double sy = std::max(0.0, (y + 0.5) * src.height() / height - 0.5);
            const int32_t x0 = int32_t(sx), y0 = int32_t(sy);
            const int32_t x1 = std::min(x0 + 1, src.width() - 1);
            const int32_t y1 = std::min(y0 + 1, src.height() - 1);
            const double fx = sx - x0, fy = sy - y0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int32_t xx, int32_t yy) { return src.pixel(xx, yy)[c]; };
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                                 fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
                out.pixel(x, y)[c] = uint8_t(v + 0.5);
            }
        }
    return out;
}

// Peak signal-to-noise ratio of two byte runs of one length, in dB; 99 when they are equal.
inline double psnr(const uint8_t* a, const uint8_t* b, size_t length) {
    double sum = 0;
    for (size_t i = 0; i < length; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * length / sum);
}
inline double psnr(const Bytes& a, const Bytes& b) {
    return psnr(a.data(), b.data(), std::min(a.size(), b.size()));
}

}  // namespace lumo482::test
