/*
 * Provides the two video compressors the AVI file service finds by four-character code. Each is a
 * pair of functions: one derives the stream format for a 24-bit bottom-up picture format, the
 * other turns one picture into a chunk's bytes, either in a scratch buffer or as the picture
 * itself. A per-entry atomic flag can hide an entry from lookup.
 */
#include "platform/avi/avi_compressors.h"

#include <atomic>
#include <cstring>

#include "platform/avi/avi_file.h"
#include "platform/avi/iyuv_convert.h"

namespace lumo482 {
namespace {

constexpr uint32_t kBiRgb = 0;

// Only 24-bit uncompressed pictures with a positive height (bottom-up rows) and both sides from 1
// to 16384 are accepted.
bool is_plain_picture(const BitmapInfoHeader& in) {
    return in.bit_count == 24 && in.compression == kBiRgb && in.width > 0 && in.height > 0 &&
           in.width <= 16384 && in.height <= 16384;
}

bool iyuv_format(const BitmapInfoHeader& in, BitmapInfoHeader* out) {
    if (!is_plain_picture(in)) return false;
    const size_t bytes = iyuv_frame_bytes(in.width, in.height);
    // A size of 0 means the IYUV conversion cannot take this picture size, so the format is
    // refused.
    if (bytes == 0) return false;
    *out = BitmapInfoHeader{
        40, in.width, in.height, 1, 12, make_fourcc("IYUV"), static_cast<uint32_t>(bytes),
        0,  0,        0,         0};
    return true;
}

const uint8_t* iyuv_compress(const BitmapInfoHeader& in, const uint8_t* picture, uint8_t* scratch) {
    iyuv_from_bgr_bottom_up(iyuv_kernels(), picture, in.width, in.height, scratch);
    return scratch;
}

// Rows are padded up to a multiple of 4 bytes: width 5 gives 15 bytes, rounded to 16; width 4
// gives exactly 12.
size_t dib_stride(int32_t width) {
    return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
}

bool dib_format(const BitmapInfoHeader& in, BitmapInfoHeader* out) {
    if (!is_plain_picture(in)) return false;
    *out = BitmapInfoHeader{40,
                            in.width,
                            in.height,
                            1,
                            24,
                            kBiRgb,
                            static_cast<uint32_t>(dib_stride(in.width) * in.height),
                            0,
                            0,
                            0,
                            0};
    return true;
}

const uint8_t* dib_compress(const BitmapInfoHeader& in, const uint8_t* picture, uint8_t* scratch) {
    const size_t row = static_cast<size_t>(in.width) * 3, stride = dib_stride(in.width);
    // When the width is a multiple of 4 the rows carry no padding, so the picture is returned as
    // is, without a copy.
    if (row == stride) return picture;
    for (int32_t y = 0; y < in.height; ++y) {
        std::memcpy(scratch + y * stride, picture + y * row, row);
        std::memset(scratch + y * stride + row, 0, stride - row);
    }
    return scratch;
}

// Packs two letters with the first in the low byte ('d' | 'c' << 8 for "dc"), matching how
// avi_make_compressed_stream puts it into the upper 16 bits of a chunk id.
constexpr uint16_t chunk_kind(const char (&two)[3]) {
    return uint16_t(uint8_t(two[0]) | uint8_t(two[1]) << 8);
}

const AviCompressor kCompressors[] = {
    {make_fourcc("IYUV"), chunk_kind("dc"), iyuv_format, iyuv_compress},
    {make_fourcc("DIB "), chunk_kind("db"), dib_format, dib_compress},
};
// One flag per table entry, both on at start; find_avi_compressor skips an entry whose flag is
// off.
std::atomic<bool> available[std::size(kCompressors)] = {true, true};

}  // namespace

const AviCompressor* find_avi_compressor(uint32_t fourcc) {
    for (size_t i = 0; i < std::size(kCompressors); ++i)
        if (kCompressors[i].fourcc == fourcc && available[i]) return &kCompressors[i];
    return nullptr;
}

void set_avi_compressor_available(uint32_t fourcc, bool is_available) {
    for (size_t i = 0; i < std::size(kCompressors); ++i)
        if (kCompressors[i].fourcc == fourcc) available[i] = is_available;
}

}  // namespace lumo482
