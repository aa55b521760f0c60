// The camera simulator's pictures: the test pattern, the overlay record, the JPEG encoding (with
// libjpeg-turbo, independent of the viewer's encoder) and the frames built from them.

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "camsim/camsim.h"
#include "camsim/camsim_internal.h"

namespace camsim {

// Builds the frame for sequence in out: a zeroed header with the marker, picture length, size and
// sequence, followed by a copy of the picture. The pictures cycle, so with 4 encoded, sequence 9
// uses picture 1. Because out is resized rather than replaced, a caller can reuse one buffer
// across frames.
void compose_into(const Server::Pictures& pictures, uint32_t sequence, std::vector<uint8_t>& out) {
    const StreamConfig& config = pictures.config;
    const std::vector<uint8_t>& jpeg = pictures.jpegs[sequence % pictures.jpegs.size()];
    out.resize(kFrameHeaderSize + jpeg.size());
    uint8_t* header = out.data();
    // Zeroed so that header fields not written here go out as 0.
    std::memset(header, 0, kFrameHeaderSize);
    header[kMarkerOffset] = '*';
    put_le32(header + kLengthOffset, uint32_t(jpeg.size()));
    put_le16(header + kWidthOffset, config.width);
    put_le16(header + kHeightOffset, config.height);
    put_le32(header + kFrameInfoOffset, sequence);
    std::memcpy(out.data() + kFrameHeaderSize, jpeg.data(), jpeg.size());
    // Sets the motion flag in this copy only, at the overlay record's place inside the picture.
    // With motion_every 25, frames 0, 25 and 50 carry it; a value of 0 turns it off.
    if (config.overlay_segment && config.motion_every != 0 && sequence % config.motion_every == 0)
        out[kFrameHeaderSize + kOverlayJpegOffset + kOverlayMotionFlag] = 1;
}

// Lays out the overlay record. Four 34-byte text entries start at byte 0: length, line, kind and
// colour, then up to 30 characters, with longer text cut to 30. Four 10-byte boxes follow from
// byte 136 with little-endian corners, then the single fields. The motion flag is written as 0
// here and is set per frame by compose_into.
std::vector<uint8_t> make_overlay_record(const StreamConfig& config) {
    std::vector<uint8_t> record(kOverlaySize, 0);
    for (int i = 0; i < 4; ++i) {
        const OverlayText& text = config.texts[i];
        uint8_t* entry = record.data() + 34 * i;
        const size_t length = std::min<size_t>(text.text.size(), 30);
        entry[0] = uint8_t(length);
        entry[1] = text.line;
        entry[2] = text.kind;
        entry[3] = text.colour;
        std::memcpy(entry + 4, text.text.data(), length);
    }
    for (int i = 0; i < 4; ++i) {
        const OverlayBox& box = config.boxes[i];
        uint8_t* entry = record.data() + 136 + 10 * i;
        entry[0] = box.draw ? 1 : 0;
        entry[1] = box.colour;
        put_le16(entry + 2, box.x0);
        put_le16(entry + 4, box.y0);
        put_le16(entry + 6, box.x1);
        put_le16(entry + 8, box.y1);
    }
    record[kOverlayFormatCode] = config.format_code;
    put_le16(record.data() + kOverlayStreamNumber, config.stream_number);
    record[kOverlayMotionFlag] = 0;
    record[kOverlayUsersOnLine] = config.users_on_line;
    return record;
}

// Draws an RGB picture: red rises from left to right, green from top to bottom, and blue
// alternates in 16-pixel squares. A white bar at least 8 pixels wide moves across with index. For
// width 640 and count 4 the bar is 64 wide, and index 3 puts it at x 576, flush right; with count
// 1 it stays at 0.
std::vector<uint8_t> make_test_pattern(uint16_t width, uint16_t height, int index, int count) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    const int bar_width = std::max(8, width / 10);
    const int bar_x = count > 0 ? (width - bar_width) * index / std::max(1, count - 1) : 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            const bool bar = x >= bar_x && x < bar_x + bar_width;
            p[0] = bar ? 255 : uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = bar ? 255 : uint8_t(y * 255 / std::max(1, height - 1));
            p[2] = bar ? 255 : uint8_t(((x / 16 + y / 16) & 1) ? 200 : 40);
        }
    }
    return rgb;
}

// Encodes with libjpeg-turbo. When overlay is given, the encoder's leading APP0 segment is
// replaced by one carrying the overlay record. Returns empty when the encoder cannot start or the
// compression fails.
std::vector<uint8_t> encode_picture(const uint8_t* rgb, uint16_t width, uint16_t height,
                                    Subsampling subsampling, int quality, const uint8_t* overlay) {
    tjhandle encoder = tjInitCompress();
    if (!encoder) return {};
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    // No optimised Huffman tables: the camera uses the standard ones of ITU T.81 Annex K.
    const int result =
        tjCompress2(encoder, rgb, width, 0, height, TJPF_RGB, &jpeg, &jpeg_size,
                    subsampling == Subsampling::s420 ? TJSAMP_420 : TJSAMP_422, quality, 0);
    std::vector<uint8_t> out;
    if (result == 0 && jpeg_size >= 4) {
        const uint8_t* bytes = jpeg;
        size_t rest = 2;  // after SOI
        // Drop the encoder's own JFIF segment; the overlay segment takes the first place.
        if (overlay && jpeg_size >= 6 && bytes[2] == 0xFF && bytes[3] == 0xE0)
            rest = 4 + (size_t(bytes[4]) << 8 | bytes[5]);
        // Keeps the SOI bytes. When an APP0 segment was skipped, rest counts SOI, marker and the
        // segment's length field, which includes its own two bytes; a length of 16 gives rest 20.
        out.assign(bytes, bytes + 2);
        if (overlay) {
            std::vector<uint8_t> segment(2 + kOverlaySegmentLength, 0);
            segment[0] = 0xFF;
            segment[1] = 0xE0;  // APP0
            segment[2] = uint8_t(kOverlaySegmentLength >> 8);
            segment[3] = uint8_t(kOverlaySegmentLength & 0xFF);
            std::memcpy(segment.data() + 4, "camsim overlay", 14);
            // The record is placed at kOverlayJpegOffset - 2 within the segment because the two
            // SOI bytes come before the segment. That puts it at kOverlayJpegOffset in the whole
            // picture, where compose_into writes the motion flag.
            std::memcpy(segment.data() + kOverlayJpegOffset - 2, overlay, kOverlaySize);
            out.insert(out.end(), segment.begin(), segment.end());
        }
        out.insert(out.end(), bytes + rest, bytes + jpeg_size);
    }
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

// Builds max(1, loop_frames) pictures, each with the bar in its own place. Returns false without
// touching the current stream if any encoding fails. All encoding happens before the lock is
// taken, so frames keep being served meanwhile.
bool Server::set_stream(const StreamConfig& config) {
    auto pictures = std::make_shared<Pictures>();
    pictures->config = config;
    const int count = std::max(1, config.loop_frames);
    const std::vector<uint8_t> overlay = make_overlay_record(config);
    for (int i = 0; i < count; ++i) {
        const auto rgb = make_test_pattern(config.width, config.height, i, count);
        auto jpeg =
            encode_picture(rgb.data(), config.width, config.height, config.subsampling,
                           config.quality, config.overlay_segment ? overlay.data() : nullptr);
        if (jpeg.empty()) return false;
        pictures->jpegs.push_back(std::move(jpeg));
    }
    // Swapping the shared pointer under the lock lets a frame in progress keep the old pictures
    // alive until it finishes.
    std::lock_guard lock(mutex_);
    pictures_ = std::move(pictures);
    return true;
}

// Copies the pointer under the lock and composes outside it, so a concurrent set_stream cannot
// free the pictures while they are read.
std::vector<uint8_t> Server::compose_frame(uint32_t sequence) const {
    std::shared_ptr<const Pictures> pictures;
    {
        std::lock_guard lock(mutex_);
        pictures = pictures_;
    }
    std::vector<uint8_t> out;
    compose_into(*pictures, sequence, out);
    return out;
}

}  // namespace camsim
