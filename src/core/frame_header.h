// The 40-byte header in front of every frame of the camera's stream: a marker byte, the JPEG
// length, the picture size and the frame information, little-endian at fixed offsets. The one
// place that knows the layout; the receiver, the decode thread and the scripting read it here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo482 {

// Offsets in the frame header.
inline constexpr size_t kFrameMarkerOffset = 20;
inline constexpr uint8_t kFrameMarker = '*';
inline constexpr size_t kFrameLengthOffset = 22;
inline constexpr size_t kFrameWidthOffset = 26;
inline constexpr size_t kFrameHeightOffset = 28;
inline constexpr size_t kFrameInfoOffset = 30;

struct FrameHeader {
    uint8_t marker;
    uint32_t jpeg_length;
    uint16_t width;
    uint16_t height;
    int32_t frame_info;
};

// Reads the header at `bytes`, which must hold at least 40 bytes. The values are as sent: the
// caller bounds the length and the size against its buffers.
FrameHeader read_frame_header(const uint8_t* bytes);

}  // namespace lumo482
