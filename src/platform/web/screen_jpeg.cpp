/*
 * Wraps one TurboJPEG compressor handle and one output buffer that is reused across calls. encode
 * checks its inputs and grows the buffer to TurboJPEG's worst-case size for the picture only when
 * that exceeds the current capacity. It then compresses straight into the buffer with reallocation
 * turned off, so the returned bytes stay owned by this object.
 */
#include "platform/web/screen_jpeg.h"

#include <turbojpeg.h>

namespace lumo482 {

ScreenJpeg::ScreenJpeg() : handle_(tjInitCompress()) {}

ScreenJpeg::~ScreenJpeg() {
    if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
    if (buffer_ != nullptr) tjFree(buffer_);
}

const uint8_t* ScreenJpeg::encode(const uint32_t* pixels, int width, int height, int stride,
                                  int quality, size_t* size) {
    if (handle_ == nullptr || pixels == nullptr || width <= 0 || height <= 0 || stride < width)
        return nullptr;
    // tjBufSize is the largest JPEG these dimensions can yield at 4:4:4, which is why
    // TJFLAG_NOREALLOC below cannot run out of room.
    const size_t need = tjBufSize(width, height, TJSAMP_444);
    if (need == size_t(-1)) return nullptr;
    if (need > capacity_) {
        if (buffer_ != nullptr) tjFree(buffer_);
        buffer_ = tjAlloc(static_cast<int>(need));
        // A failed allocation leaves capacity at zero, so the next call tries again.
        capacity_ = buffer_ != nullptr ? need : 0;
        if (buffer_ == nullptr) return nullptr;
    }
    unsigned long length = capacity_;
    // 0x00RRGGBB in memory on a little-endian machine is B, G, R, X.
    if (tjCompress2(static_cast<tjhandle>(handle_), reinterpret_cast<const unsigned char*>(pixels),
                    width, stride * 4, height, TJPF_BGRX, &buffer_, &length, TJSAMP_444, quality,
                    TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0)
        return nullptr;
    *size = length;
    return buffer_;
}

}  // namespace lumo482
