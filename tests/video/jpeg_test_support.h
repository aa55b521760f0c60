// Helpers for the JPEG decoder tests: TurboJPEG as the independent encoder and reference
// decoder, stream surgery by segments, and a bit writer that assembles entropy-coded data with
// the Huffman tables found in a reference stream.
#pragma once

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/viewer_state.h"
#include "video/jpeg_decoder.h"

namespace lumo482::testing_support {

using Bytes = std::vector<uint8_t>;

// Tests that run with the decoder set up for one viewer, and taken down after.
class DecoderFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        viewer_ = make_viewer_state();
        jpeg_decoder_setup(viewer_.get());
    }
    void TearDown() override {
        viewer_->stop_flag = 1;
        jpeg_decoder_setup(viewer_.get());
    }
    std::unique_ptr<ViewerState> viewer_;
};

inline Bytes read_file(const std::string& path) {
    Bytes out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

// Top-down BGR picture.
struct TestPicture {
    int width = 0;
    int height = 0;
    Bytes bgr;
};

inline Bytes tj_encode(const TestPicture& p, int subsamp, int quality, int flags = 0) {
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    Bytes result;
    if (tjCompress2(h, p.bgr.data(), p.width, 0, p.height, TJPF_BGR, &out, &size, subsamp, quality,
                    flags) == 0)
        result.assign(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return result;
}

// Decodes to bottom-up BGR rows, the layout of the viewer's picture buffers. TurboJPEG's
// smoothing chroma upsampler is left out by default: ours replicates chroma samples, and the
// comparison is about everything else.
inline Bytes tj_decode_bottom_up(const Bytes& jpeg, int width, int height,
                                 int flags = TJFLAG_FASTUPSAMPLE) {
    tjhandle h = tjInitDecompress();
    Bytes out(size_t(width) * height * 3);
    const int rc = tjDecompress2(h, jpeg.data(), jpeg.size(), out.data(), width, 0, height,
                                 TJPF_BGR, TJFLAG_BOTTOMUP | flags);
    tjDestroy(h);
    if (rc != 0) out.clear();
    return out;
}

inline TestPicture tj_decode_picture(const Bytes& jpeg) {
    tjhandle h = tjInitDecompress();
    TestPicture p;
    int subsamp = 0, colorspace = 0;
    tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &p.width, &p.height, &subsamp, &colorspace);
    p.bgr.resize(size_t(p.width) * p.height * 3);
    tjDecompress2(h, jpeg.data(), jpeg.size(), p.bgr.data(), p.width, 0, p.height, TJPF_BGR, 0);
    tjDestroy(h);
    return p;
}

// Bilinear resampling, to bring a photograph to a camera size.
inline TestPicture resample(const TestPicture& src, int width, int height) {
    TestPicture out{width, height, Bytes(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double sx = std::max(0.0, (x + 0.5) * src.width / width - 0.5);
            const double sy = std::max(0.0, (y + 0.5) * src.height / height - 0.5);
            const int x0 = int(sx), y0 = int(sy);
            const int x1 = std::min(x0 + 1, src.width - 1), y1 = std::min(y0 + 1, src.height - 1);
            const double fx = sx - x0, fy = sy - y0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int xx, int yy) {
                    return src.bgr[(size_t(yy) * src.width + xx) * 3 + c];
                };
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                                 fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
                out.bgr[(size_t(y) * width + x) * 3 + c] = uint8_t(v + 0.5);
            }
        }
    return out;
}

inline TestPicture solid_picture(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
    TestPicture p{width, height, Bytes(size_t(width) * height * 3)};
    for (size_t i = 0; i < p.bgr.size(); i += 3) {
        p.bgr[i] = b;
        p.bgr[i + 1] = g;
        p.bgr[i + 2] = r;
    }
    return p;
}

inline double psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A stream as its marker segments: SOI, then (marker, whole segment bytes incl. 0xFF marker),
// and after SOS the entropy-coded rest.
struct Segments {
    std::vector<std::pair<uint8_t, Bytes>> segments;  // up to and including SOS
    Bytes scan;                                       // entropy-coded data (and EOI)
};

inline Segments split(const Bytes& jpeg) {
    Segments s;
    size_t i = 2;  // after SOI
    while (i + 4 <= jpeg.size()) {
        const uint8_t marker = jpeg[i + 1];
        const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        s.segments.emplace_back(marker, Bytes(jpeg.begin() + i, jpeg.begin() + i + 2 + len));
        i += 2 + len;
        if (marker == 0xDA) break;
    }
    s.scan.assign(jpeg.begin() + i, jpeg.end());
    return s;
}

inline Bytes join(const Segments& s) {
    Bytes out = {0xFF, 0xD8};
    for (const auto& seg : s.segments) out.insert(out.end(), seg.second.begin(), seg.second.end());
    out.insert(out.end(), s.scan.begin(), s.scan.end());
    return out;
}

inline void drop_segments(Segments& s, uint8_t marker) {
    std::erase_if(s.segments, [&](const auto& seg) { return seg.first == marker; });
}

inline void insert_before_sos(Segments& s, uint8_t marker, const Bytes& payload) {
    Bytes seg = {0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
    seg.insert(seg.end(), payload.begin(), payload.end());
    s.segments.insert(s.segments.end() - 1, {marker, seg});
}

// Huffman codes (class 0 DC / 1 AC, table id) read from the DHT segments of a stream.
struct HuffmanCodes {
    std::map<int, std::pair<uint32_t, int>> code[2][2];  // symbol -> (code, length)
};

inline HuffmanCodes read_dht(const Segments& s) {
    HuffmanCodes h;
    for (const auto& seg : s.segments) {
        if (seg.first != 0xC4) continue;
        size_t i = 4;
        const Bytes& b = seg.second;
        while (i + 17 <= b.size()) {
            const int cls = b[i] >> 4, id = b[i] & 15;
            const uint8_t* bits = &b[i + 1];
            size_t k = i + 17;
            uint32_t code = 0;
            for (int len = 1; len <= 16; ++len) {
                for (int n = 0; n < bits[len - 1]; ++n) h.code[cls][id][b[k++]] = {code++, len};
                code <<= 1;
            }
            i = k;
        }
    }
    return h;
}

// MSB-first bit writer with 0xFF stuffing, padding the last byte with ones.
struct BitWriter {
    Bytes out;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t value, int len) {
        for (int i = len - 1; i >= 0; --i) {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++n == 8) {
                out.push_back(uint8_t(acc));
                if (uint8_t(acc) == 0xFF) out.push_back(0x00);
                acc = 0;
                n = 0;
            }
        }
    }
    Bytes finish() {
        while (n != 0) put(1, 1);
        return out;
    }
};

// Magnitude category and bits of a value, as the encoder writes them.
inline void put_value(BitWriter& w, int value, int size) {
    if (size == 0) return;
    w.put(uint32_t(value < 0 ? value + (1 << size) - 1 : value), size);
}
inline int category(int value) {
    int a = value < 0 ? -value : value, s = 0;
    while (a) ++s, a >>= 1;
    return s;
}

}  // namespace lumo482::testing_support
