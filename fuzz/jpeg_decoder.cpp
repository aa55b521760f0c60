// libFuzzer target: any byte string through jpeg_decode_frame, into a picture buffer of the
// viewer's capacity, in the kernel chosen by the first byte; with the AVX2 or AVX-512 kernels,
// compared byte for byte with the portable model of the SIMD form.
#include <algorithm>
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
    ~Decoder() {  // the viewer stops at exit, so that the leak check at the end stays quiet
        viewer->stop_flag = 1;
        lumo482::jpeg_decoder_setup(viewer.get());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Decoder decoder;
    if (size < 1) return 0;
    const auto kernels = static_cast<lumo482::JpegKernels>(data[0] % 4);
    if (!lumo482::jpeg_decoder_force_kernels(kernels))
        lumo482::jpeg_decoder_force_kernels(lumo482::JpegKernels::simd_portable);
    // An exact-size heap copy, so that any read past the end is caught.
    std::vector<uint8_t> jpeg(data + 1, data + size);
    uint8_t* rows[1] = {decoder.pixels.data()};
    const lumo482::JpegKernels chosen = lumo482::jpeg_decoder_kernels();
    const bool fast =
        chosen == lumo482::JpegKernels::simd_avx2 || chosen == lumo482::JpegKernels::simd_avx512;
    if (fast) std::fill(decoder.pixels.begin(), decoder.pixels.end(), uint8_t(0x5A));
    const int rc =
        lumo482::jpeg_decode_frame(decoder.viewer.get(), jpeg.data(), uint32_t(jpeg.size()), rows,
                                   uint32_t(decoder.pixels.size()), 0);
    if (fast) {
        // The vector kernels must give the bytes of the portable model, damaged streams included.
        static std::vector<uint8_t> model(lumo482::kPicturePixelBytes);
        std::fill(model.begin(), model.end(), uint8_t(0x5A));
        uint8_t* model_rows[1] = {model.data()};
        lumo482::jpeg_decoder_force_kernels(lumo482::JpegKernels::simd_portable);
        const int model_rc =
            lumo482::jpeg_decode_frame(decoder.viewer.get(), jpeg.data(), uint32_t(jpeg.size()),
                                       model_rows, uint32_t(model.size()), 0);
        if (rc != model_rc || model != decoder.pixels) __builtin_trap();
    }
    return 0;
}
