// BITMAPINFOHEADER: the 40-byte description of a device-independent picture, as the picture
// buffers and AVI video formats carry it.
#pragma once

#include <cstdint>

namespace lumo482 {

struct BitmapInfoHeader {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bit_count;
    uint32_t compression;
    uint32_t size_image;
    int32_t x_pels_per_meter;
    int32_t y_pels_per_meter;
    uint32_t clr_used;
    uint32_t clr_important;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

}  // namespace lumo482
