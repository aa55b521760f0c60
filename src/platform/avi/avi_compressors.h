// The video compressors of the AVI file service, chosen by four-character code:
//   "IYUV"  planar YUV 4:2:0 (iyuv_convert.h), for even picture sizes;
//   "DIB "  the picture itself, uncompressed: 24-bit bottom-up BGR, rows padded to 4 bytes.
// Both take 24-bit bottom-up BGR pictures (BI_RGB) and make every frame a key frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bitmap_info_header.h"

namespace lumo482 {

struct AviCompressor {
    uint32_t fourcc;
    uint16_t chunk_kind;  // the last two letters of its chunks' ids: "dc" or "db"
    // The stream format for pictures of format `in`; false when this compressor cannot take them.
    bool (*output_format)(const BitmapInfoHeader& in, BitmapInfoHeader* out);
    // One picture of format `in` into `scratch` (out.size_image bytes); returns the bytes to
    // write, which may be the picture itself when nothing needs changing.
    const uint8_t* (*compress)(const BitmapInfoHeader& in, const uint8_t* picture,
                               uint8_t* scratch);
};

// The compressor with this code, or null when there is none (or it is switched off).
const AviCompressor* find_avi_compressor(uint32_t fourcc);

// Switches a compressor off and on again, so that tests can see what a system without it does.
// Nothing else calls it.
void set_avi_compressor_available(uint32_t fourcc, bool available);

}  // namespace lumo482
