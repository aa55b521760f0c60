// encode_jpeg against libjpeg-turbo compressing the same pixels at 4:2:2 with comparable quality
// (quality 95 gives tables close to ours). Prints the CPU-time ratio ours / libjpeg-turbo per size
// (CPU time, because the build machine is shared).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "capture/jpeg_encoder.h"
#include "platform/simd.h"

namespace {

using lumo482::SimdLevel;

// A camera-like picture: smooth gradients, rings and some fine texture.
std::vector<uint8_t> make_picture(int w, int h) {
    // The noise is a fixed-seed linear congruential generator, so every call builds the same
    // picture and both encoders compress identical pixels.
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
    uint32_t noise = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            // Takes bits 16 and up of the state, giving grain in -4..4.
            const int grain = static_cast<int>((noise >> 16) % 9) - 4;
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            const double ring = 0.5 + 0.5 * std::sin(std::hypot(fx - 0.4, fy - 0.6) * 40.0);
            uint8_t* px = &bgr[(static_cast<size_t>(y) * w + x) * 3];
            // Clamped to 0..255 before the cast, since gradient plus grain can leave the byte
            // range.
            px[0] = static_cast<uint8_t>(std::clamp(40 + 180 * fx * ring + grain, 0.0, 255.0));
            px[1] = static_cast<uint8_t>(std::clamp(30 + 200 * fy + grain, 0.0, 255.0));
            px[2] = static_cast<uint8_t>(
                std::clamp(20 + 210 * (1.0 - fx) * (0.3 + 0.7 * ring) + grain, 0.0, 255.0));
        }
    return bgr;
}

// `level`: the SIMD level of the run (the best offered, or none for the plain reference code).
void encode_ours(benchmark::State& state, int w, int h, SimdLevel level) {
    const std::vector<uint8_t> picture = make_picture(w, h);
    // Sized to the worst case, so the encoder never runs short of output space.
    std::vector<uint8_t> out(lumo482::jpeg_worst_case_size(w, h));
    size_t length = 0;
    // The SIMD level is switched only around this benchmark and restored afterwards, so later
    // benchmarks run at the level they found.
    const SimdLevel before = lumo482::simd_level();
    lumo482::set_simd_level(level);
    for (auto _ : state) {
        lumo482::encode_jpeg(picture.data(), w, h, out.data(), out.size(), &length);
        benchmark::DoNotOptimize(out.data());
    }
    lumo482::set_simd_level(before);
    // Reports the compressed size of the last encode.
    state.counters["bytes"] = static_cast<double>(length);
}

void encode_turbo(benchmark::State& state, int w, int h) {
    const std::vector<uint8_t> picture = make_picture(w, h);
    tjhandle handle = tjInitCompress();
    // A worst-case buffer, used with TJFLAG_NOREALLOC so TurboJPEG writes into it and never
    // reallocates; buffer and length are reset each pass because tjCompress2 overwrites length
    // with the compressed size.
    std::vector<uint8_t> out(tjBufSize(w, h, TJSAMP_422));
    unsigned long length = 0;
    for (auto _ : state) {
        unsigned char* buffer = out.data();
        length = out.size();
        tjCompress2(handle, picture.data(), w, 0, h, TJPF_BGR, &buffer, &length, TJSAMP_422, 95,
                    TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC);
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["bytes"] = static_cast<double>(length);
    tjDestroy(handle);
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions, the median of each benchmark stands for it.
        for (const Run& run : runs) {
            // Individual runs and the median aggregate are stored under the plain function name,
            // which carries no aggregate suffix; with repetitions, the median comes after the
            // repetitions and overwrites them, and without repetitions the single run stays.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            times[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    const int sizes[2][2] = {{640, 480}, {704, 576}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        const std::string tag = std::to_string(w) + "x" + std::to_string(h);
        // simd_level() at registration is the level in force at start-up, the one the ours/ rows
        // run at.
        benchmark::RegisterBenchmark(("ours/" + tag).c_str(), encode_ours, w, h,
                                     lumo482::simd_level())
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ours_reference/" + tag).c_str(), encode_ours, w, h,
                                     SimdLevel::none)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libjpeg-turbo/" + tag).c_str(), encode_turbo, w, h)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ntransform kernels: %s\n", lumo482::simd_level_name(lumo482::simd_level()));
    for (const auto& size : sizes) {
        const std::string tag = std::to_string(size[0]) + "x" + std::to_string(size[1]);
        // 0 when the libjpeg-turbo benchmark did not run, which would make the ratio meaningless,
        // so that size is skipped.
        const double turbo = reporter.times["libjpeg-turbo/" + tag];
        if (turbo <= 0) continue;
        std::printf("%s: ours / libjpeg-turbo = %.2f (reference path %.2f)\n", tag.c_str(),
                    reporter.times["ours/" + tag] / turbo,
                    reporter.times["ours_reference/" + tag] / turbo);
    }
    return 0;
}
