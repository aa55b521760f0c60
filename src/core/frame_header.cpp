/*
 * Decodes the fixed-offset little-endian fields of a frame header into a FrameHeader.
 */
#include "core/frame_header.h"

namespace lumo482 {

namespace {

// Low byte first: the bytes 0x80 0x02 give 640, whatever the host's byte order.
uint16_t read_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t read_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

FrameHeader read_frame_header(const uint8_t* bytes) {
    // The frame information is read unsigned and then cast to signed.
    return FrameHeader{bytes[kFrameMarkerOffset], read_le32(bytes + kFrameLengthOffset),
                       read_le16(bytes + kFrameWidthOffset), read_le16(bytes + kFrameHeightOffset),
                       static_cast<int32_t>(read_le32(bytes + kFrameInfoOffset))};
}

}  // namespace lumo482
