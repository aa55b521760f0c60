// Pictures, decoding through libjpeg-turbo and picture comparison for the capture tests.
#pragma once

#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace lumo482::test {

// A bottom-up BGR picture as the picture buffers hold it.
struct TestPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;

    uint8_t* pixel(int x, int row_from_top) {
        return &bgr[(static_cast<size_t>(height - 1 - row_from_top) * width + x) * 3];
    }
};

inline TestPicture flat_picture(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    TestPicture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (size_t i = 0; i < p.bgr.size(); i += 3) {
        p.bgr[i] = b;
        p.bgr[i + 1] = g;
        p.bgr[i + 2] = r;
    }
    return p;
}

// Smooth colour gradients with a few soft shapes: what a camera picture looks like to the coder.
inline TestPicture scene_picture(int w, int h) {
    TestPicture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p.pixel(x, y);
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            const double ring = 0.5 + 0.5 * std::sin(std::hypot(fx - 0.4, fy - 0.6) * 25.0);
            px[0] = static_cast<uint8_t>(40 + 180 * fx * ring);
            px[1] = static_cast<uint8_t>(30 + 200 * fy);
            px[2] = static_cast<uint8_t>(20 + 210 * (1.0 - fx) * (0.3 + 0.7 * ring));
        }
    return p;
}

inline TestPicture noise_picture(int w, int h, uint32_t seed) {
    TestPicture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    std::mt19937 random(seed);
    for (uint8_t& b : p.bgr) b = static_cast<uint8_t>(random());
    return p;
}

// Saturated colour bars and hard black/white edges: the extremes of the colour conversion.
inline TestPicture bars_picture(int w, int h) {
    static const uint8_t colours[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0},
                                          {0, 255, 0},     {255, 0, 255}, {0, 0, 255},
                                          {255, 0, 0},     {0, 0, 0}};
    TestPicture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::memcpy(p.pixel(x, y), colours[(x * 8 / w + y / 8) % 8], 3);
    return p;
}

struct DecodedJpeg {
    bool ok = false;
    int width = 0, height = 0, subsampling = -1;
    std::vector<uint8_t> bgr;  // bottom-up
    std::string error;
};

inline DecodedJpeg decode_with_turbojpeg(const uint8_t* data, size_t length) {
    DecodedJpeg out;
    tjhandle handle = tjInitDecompress();
    int colourspace = 0;
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(length), &out.width,
                            &out.height, &out.subsampling, &colourspace) != 0) {
        out.error = tjGetErrorStr2(handle);
        tjDestroy(handle);
        return out;
    }
    out.bgr.resize(static_cast<size_t>(out.width) * out.height * 3);
    if (tjDecompress2(handle, data, static_cast<unsigned long>(length), out.bgr.data(), out.width,
                      0, out.height, TJPF_BGR, TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT) != 0) {
        out.error = tjGetErrorStr2(handle);
    } else {
        out.ok = true;
    }
    tjDestroy(handle);
    return out;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t length) {
    double sum = 0;
    for (size_t i = 0; i < length; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * length / sum);
}

// The scan data with the stuffed zero bytes taken out (between the header and EOI).
inline std::vector<uint8_t> unstuffed_scan(const uint8_t* file, size_t length) {
    std::vector<uint8_t> out;
    for (size_t i = 640; i + 2 < length; ++i) {
        out.push_back(file[i]);
        if (file[i] == 0xFF) ++i;
    }
    return out;
}

}  // namespace lumo482::test
