/*
 * Turns a whole JPEG or uncompressed BMP file held in memory into a Picture of 24-bit blue, green,
 * red rows stored bottom-up, and draws a Picture by stretching it into a device context.
 * load_picture_from_memory picks the loader from the first two bytes. The JPEG path decodes
 * through libjpeg with a longjmp error exit; the BMP path reads the headers itself. Both refuse a
 * side above kMaxPictureSide before the pixel buffer is allocated.
 */
#include "platform/pictures/picture.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace lumo482 {
namespace {

struct JpegErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void on_jpeg_error(j_common_ptr info) {
    // The cast works because info->err points at `manager`, the first member of JpegErrorExit, so
    // the same address also reaches the jump buffer. libjpeg calls this on a fatal error instead
    // of returning.
    std::longjmp(reinterpret_cast<JpegErrorExit*>(info->err)->jump, 1);
}

void on_jpeg_message(j_common_ptr, int) {}  // warnings are not reported

std::unique_ptr<Picture> load_jpeg(const uint8_t* data, size_t length) {
    jpeg_decompress_struct info{};
    JpegErrorExit error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = on_jpeg_error;
    error.manager.emit_message = on_jpeg_message;
    // Everything that must survive a longjmp lives outside this frame's registers.
    static thread_local std::vector<uint8_t> pixels;
    pixels.clear();
    // Any libjpeg error after this point comes back here with a non-zero value, and the load fails
    // with null.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    const int32_t width = static_cast<int32_t>(info.output_width);
    const int32_t height = static_cast<int32_t>(info.output_height);
    // Only three-component output is copied. At the limit, a buffer holds 8192 * 8192 * 3 =
    // 201,326,592 bytes.
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    pixels.assign(static_cast<size_t>(width) * height * 3, 0);
    while (info.output_scanline < info.output_height) {
        // Bottom-up: the first decoded row is the last in memory.
        JSAMPROW row =
            pixels.data() + static_cast<size_t>(height - 1 - info.output_scanline) * width * 3;
        // One row is read per call. With height 4, scanline 0 lands at byte 3 * width * 3 and
        // scanline 3 lands at byte 0.
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return std::make_unique<Picture>(width, height, std::move(pixels));
}

uint32_t le32(const uint8_t* p) {
    // p[3] is widened before the shift so that a top byte of 0x80 or more does not shift into the
    // sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Uncompressed BMP files of 8 (with colour table), 24 or 32 bits per pixel.
std::unique_ptr<Picture> load_bmp(const uint8_t* data, size_t length) {
    if (length < 54) return nullptr;
    const uint32_t pixel_offset = le32(data + 10);
    const uint32_t header_size = le32(data + 14);
    const int32_t width = static_cast<int32_t>(le32(data + 18));
    const int32_t raw_height = static_cast<int32_t>(le32(data + 22));
    const uint16_t bits = le16(data + 28);
    const uint32_t compression = le32(data + 30);
    // A negative height marks rows stored top-down. INT32_MIN is refused because it has no
    // positive counterpart.
    if (header_size < 40 || width <= 0 || raw_height == 0 || raw_height == INT32_MIN ||
        width > kMaxPictureSide || (compression != 0 && compression != 3) ||
        (bits != 8 && bits != 24 && bits != 32))
        return nullptr;
    const bool top_down = raw_height < 0;
    const int32_t height = top_down ? -raw_height : raw_height;
    if (height > kMaxPictureSide) return nullptr;
    // Rows are padded to four bytes: width 3 at 24 bits gives 9 bytes, rounded up to 12.
    const size_t stride = (static_cast<size_t>(width) * bits / 8 + 3) & ~size_t{3};
    if (pixel_offset > length || stride * height > length - pixel_offset) return nullptr;
    const uint8_t* palette = data + 14 + header_size;
    uint32_t colours = le32(data + 46);
    if (bits == 8) {
        if (colours == 0 || colours > 256) colours = 256;
        if (14 + header_size + colours * 4 > pixel_offset) return nullptr;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    for (int32_t y = 0; y < height; ++y) {
        // Output row 0 is the bottom row. A bottom-up file is copied in order; a top-down one is
        // read from its last row first.
        const uint8_t* source = data + pixel_offset + stride * (top_down ? height - 1 - y : y);
        uint8_t* out = pixels.data() + static_cast<size_t>(y) * width * 3;
        for (int32_t x = 0; x < width; ++x, out += 3) {
            // Indices past the table are clamped to its last entry. Table entries and 24- or
            // 32-bit pixels all start with blue, green, red, so the first three bytes are copied
            // and any fourth byte is dropped.
            const uint8_t* sample = bits == 8
                                        ? palette + 4 * std::min<uint32_t>(source[x], colours - 1)
                                        : source + x * (bits / 8);
            out[0] = sample[0];
            out[1] = sample[1];
            out[2] = sample[2];
        }
    }
    return std::make_unique<Picture>(width, height, std::move(pixels));
}

}  // namespace

void Picture::render(DeviceContext* dc, int32_t x, int32_t y, int32_t width, int32_t height) const {
    const DibInfo info{width_, height_, 24};
    dc->stretch_dib_bits(x, y, width, height, 0, 0, width_, height_, pixels_.data(), info,
                         kSrcCopy);
}

std::unique_ptr<Picture> load_picture_from_memory(const uint8_t* data, size_t length) {
    if (!data || length < 4) return nullptr;
    if (data[0] == 0xFF && data[1] == 0xD8) return load_jpeg(data, length);
    if (data[0] == 'B' && data[1] == 'M') return load_bmp(data, length);
    return nullptr;
}

}  // namespace lumo482
