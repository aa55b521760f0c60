// Helpers for the JPEG decoder tests: the decoder set up per test, stream surgery by segments,
// and a bit writer that assembles entropy-coded data with the Huffman tables found in a reference
// stream. Pictures, TurboJPEG and files come from tests/support.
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
#include "support/files.h"
#include "support/test_picture.h"
#include "support/turbojpeg.h"
#include "video/jpeg_decoder.h"

namespace lumo482::testing_support {

using Bytes = std::vector<uint8_t>;
using test::flat_picture;
using test::psnr;
using test::read_file;
using test::resample;
using test::TestPicture;
using test::tj_decode_bottom_up;
using test::tj_decode_picture;
using test::tj_encode;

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
