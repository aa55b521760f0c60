#include "core/frame_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camsim/camsim.h"

namespace lumo482 {
namespace {

// The header as the camera simulator writes it, read back field by field, at every camera size.
TEST(FrameHeader, ReadsWhatTheCameraWrites) {
    for (const camsim::PictureSize size : camsim::kCameraSizes) {
        camsim::Server server;
        camsim::StreamConfig config;
        config.width = size.width;
        config.height = size.height;
        config.loop_frames = 1;
        ASSERT_TRUE(server.set_stream(config));
        const std::vector<uint8_t> frame = server.compose_frame(0x01020304);
        const FrameHeader header = read_frame_header(frame.data());
        EXPECT_EQ(header.marker, kFrameMarker);
        EXPECT_EQ(header.jpeg_length, frame.size() - 40) << size.width << "x" << size.height;
        EXPECT_EQ(header.width, size.width);
        EXPECT_EQ(header.height, size.height);
        EXPECT_EQ(header.frame_info, 0x01020304);
    }
}

// Every byte of a field counts, little-endian, with no sign spreading from a high byte.
TEST(FrameHeader, FieldsAreLittleEndianAndUnsigned) {
    uint8_t bytes[40] = {};
    const uint8_t fields[] = {'#',  0x81, 0x82, 0x83, 0x94, 0xA1, 0xF2,
                              0xB1, 0xC2, 0xFF, 0xFE, 0xFD, 0xFC};
    for (size_t i = 0; i < sizeof fields; ++i) bytes[20 + (i == 0 ? 0 : i + 1)] = fields[i];
    const FrameHeader header = read_frame_header(bytes);
    EXPECT_EQ(header.marker, '#');
    EXPECT_EQ(header.jpeg_length, 0x94838281u);
    EXPECT_EQ(header.width, 0xF2A1);
    EXPECT_EQ(header.height, 0xC2B1);
    EXPECT_EQ(header.frame_info, static_cast<int32_t>(0xFCFDFEFFu));
}

}  // namespace
}  // namespace lumo482
