// Any overlay record (192 bytes) over a picture of any size the picture buffer holds, painted by
// the decode thread's paint into a window of any size: texts, boxes and the status line are drawn
// without reading past the record or the picture and without writing past the window's surface.
//
// Input: the overlay record, then (when present) picture width and height and window width and
// height (two bytes each, little-endian), then the show flags (one byte, a bit per flag).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/drawing/device_context.h"
#include "platform/drawing/surface.h"
#include "video/video_paint.h"

using namespace lumo482;

namespace {

int take16(const uint8_t*& at, const uint8_t* end) {
    int value = 0;
    for (int i = 0; i < 2 && at < end; ++i) value |= *at++ << (8 * i);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto state = make_viewer_state();
    PictureBuffer& picture = state->pictures[0];
    state->display_index = 0;
    std::memset(picture.overlay, 0, kOverlaySize);
    std::memcpy(picture.overlay, data, std::min(size, kOverlaySize));

    const uint8_t* at = data + std::min(size, kOverlaySize);
    const uint8_t* end = data + size;
    const int width = take16(at, end) % 2049;
    const int height = take16(at, end) % 2049;
    if (size_t(width) * size_t(height) * 3 > kPicturePixelBytes) return -1;
    const int window_width = 1 + take16(at, end) % 1024;
    const int window_height = 1 + take16(at, end) % 768;
    const uint8_t flags = at < end ? *at++ : 0x3F;

    picture.picture_header.width = width;
    picture.picture_header.height = height;
    picture.picture_header.bit_count = 24;
    for (int flag = 0; flag < 6; ++flag) state->show_flags[flag] = (flags >> flag) & 1;
    set_status_text(state.get(), "fuzz");

    Surface surface(window_width, window_height);
    DeviceContext dc(&surface, Point{0, 0}, Rect{0, 0, window_width, window_height});
    state->paint_dc = &dc;
    state->paint_rect = Rect{0, 0, window_width, window_height};
    paint_video(state.get(), 0);
    state->paint_dc = nullptr;
    return 0;
}
