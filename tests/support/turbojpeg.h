// TurboJPEG as the tests' independent oracle: the encoder of test streams and the reference
// decoder that our decoder and encoder are measured against.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <string>

#include "support/test_picture.h"

namespace lumo482::test {

struct DecodedJpeg {
    bool ok = false;
    int width = 0, height = 0, subsampling = -1;
    Bytes bgr;  // bottom-up rows, the layout of the viewer's picture buffers
    std::string error;
};

// Decodes to bottom-up BGR rows. flags: TurboJPEG's (TJFLAG_BOTTOMUP is always added).
inline DecodedJpeg tj_decode(const uint8_t* data, size_t length, int flags) {
    DecodedJpeg out;
    tjhandle handle = tjInitDecompress();
    int colourspace = 0;
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(length), &out.width,
                            &out.height, &out.subsampling, &colourspace) != 0) {
        out.error = tjGetErrorStr2(handle);
        tjDestroy(handle);
        return out;
    }
    out.bgr.resize(static_cast<size_t>(out.width) * out.height * 3);
    if (tjDecompress2(handle, data, static_cast<unsigned long>(length), out.bgr.data(), out.width,
                      0, out.height, TJPF_BGR, TJFLAG_BOTTOMUP | flags) != 0) {
        out.error = tjGetErrorStr2(handle);
        out.bgr.clear();
    } else {
        out.ok = true;
    }
    tjDestroy(handle);
    return out;
}

// The picture size a stream's header gives, whether or not the rest decodes.
inline bool tj_picture_size(const Bytes& jpeg, int* width, int* height) {
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    const bool ok =
        tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), width,
                            height, &subsampling, &colourspace) == 0;
    tjDestroy(handle);
    return ok;
}

// The accurate transform, for checking our encoder's files.
inline DecodedJpeg decode_with_turbojpeg(const uint8_t* data, size_t length) {
    return tj_decode(data, length, TJFLAG_ACCURATEDCT);
}

// Bottom-up BGR rows of a stream of the given size; empty when it does not decode. TurboJPEG's
// smoothing chroma upsampler is left out by default: our decoder replicates chroma samples, and
// the comparison is about everything else.
inline Bytes tj_decode_bottom_up(const Bytes& jpeg, int width, int height,
                                 int flags = TJFLAG_FASTUPSAMPLE) {
    DecodedJpeg decoded = tj_decode(jpeg.data(), jpeg.size(), flags);
    if (!decoded.ok || decoded.width != width || decoded.height != height) return Bytes();
    return std::move(decoded.bgr);
}

// The picture of a stream (empty when it does not decode).
inline TestPicture tj_decode_picture(const Bytes& jpeg) {
    const DecodedJpeg decoded = tj_decode(jpeg.data(), jpeg.size(), 0);
    if (!decoded.ok) return TestPicture();
    return TestPicture::from_bottom_up(decoded.width, decoded.height, decoded.bgr.data());
}

inline Bytes tj_encode(const TestPicture& p, int subsamp, int quality, int flags = 0) {
    const Bytes bgr = p.top_down();
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    Bytes result;
    if (tjCompress2(h, bgr.data(), p.width(), 0, p.height(), TJPF_BGR, &out, &size, subsamp,
                    quality, flags) == 0)
        result.assign(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return result;
}

}  // namespace lumo482::test
