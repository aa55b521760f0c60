// The viewer's own baseline JPEG encoder: fixed tables, 4:2:2, one fixed 640-byte header in which
// only the picture size changes. Input is a picture as the picture buffers hold it: bottom-up rows
// of width * 3 bytes (blue, green, red), no padding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo482 {

inline constexpr size_t kJpegHeaderSize = 640;
inline constexpr int kJpegMaxDimension = 65535;  // the frame header holds 16-bit sizes

enum class JpegResult {
    ok,
    bad_size,            // width not a positive multiple of 16, height not of 8, or too large
    buffer_too_small,    // the file did not fit the caller's buffer; nothing usable was written
    value_out_of_range,  // a coefficient with no Huffman code (cannot happen with 8-bit samples)
};

// A buffer size that any picture of this size fits, whatever its content (worst case of every
// coefficient coded with its longest code, every byte stuffed). Typical files are far smaller:
// width * height * 3 is ample for camera pictures.
size_t jpeg_worst_case_size(int width, int height);

// Encodes the picture into out[0, capacity). On ok, *out_length is the file length
// (640 + stuffed entropy-coded bytes + 2). Nothing is allocated and all working storage is on the
// stack, so calls on different threads do not interfere; the caller owns and reuses the buffer.
// The transform runs with the kernels of the process's SIMD level (platform/simd.h): the plain
// reference code at `none`, vectorised code above it; the bytes are the same.
JpegResult encode_jpeg(const uint8_t* pixels, int width, int height, uint8_t* out, size_t capacity,
                       size_t* out_length);

// The 640 header bytes as stored, with the sizes 240 x 320 in them.
const uint8_t* jpeg_header_template();

}  // namespace lumo482
