// libFuzzer target: any byte string through jpeg_decode_frame, into a picture buffer of the
// viewer's capacity, in the kernel chosen by the first byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "video/jpeg_decoder.h"
#include "video/jpeg_decoder_testing.h"

namespace {

struct Decoder {
    std::unique_ptr<lumo482::ViewerState> viewer = lumo482::make_viewer_state();
    std::vector<uint8_t> pixels = std::vector<uint8_t>(lumo482::kPicturePixelBytes);
    Decoder() { lumo482::jpeg_decoder_setup(viewer.get()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Decoder decoder;
    if (size < 1) return 0;
    const auto kernels = static_cast<lumo482::JpegKernels>(data[0] % 3);
    if (!lumo482::jpeg_decoder_force_kernels(kernels))
        lumo482::jpeg_decoder_force_kernels(lumo482::JpegKernels::simd_portable);
    // An exact-size heap copy, so that any read past the end is caught.
    std::vector<uint8_t> jpeg(data + 1, data + size);
    uint8_t* rows[1] = {decoder.pixels.data()};
    lumo482::jpeg_decode_frame(jpeg.data(), uint32_t(jpeg.size()), rows,
                               uint32_t(decoder.pixels.size()), 0);
    return 0;
}
