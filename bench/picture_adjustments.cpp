// Speed of the picture adjustments on one 640x480 frame, side by side with two anchors:
//  (a) one memcpy of the picture, the memory limit of any pass over it;
//  (b) ffmpeg's eq and unsharp filters on the same picture, one thread, from `ffmpeg -benchmark`
//      over raw BGR frames: its user time per frame in all, and less a run that only converts the
//      frames to the planar YUV that eq works on (the filters alone).
// The chain is what a default index file asks of every frame: smooth 0 (not run), white balance
// strength 0 (a reset), sharpness 80, saturation 65, brightness 45 with contrast 60; the last three
// in one pass, as the decode thread runs them, and as three separate passes for comparison.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "video/picture_adjustments.h"

namespace {

using namespace lumo482;

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 3;

// A camera-like picture: smooth shading, a few hard edges and sensor noise.
std::vector<uint8_t> make_picture() {
    std::vector<uint8_t> pixels(kBytes);
    std::mt19937 rng(482);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const int32_t edge = ((x / 80 + y / 60) % 2) * 60;
            const int32_t base = 40 + x * 120 / kWidth + y * 40 / kHeight + edge;
            uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 3];
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t v = base + (c == 2 ? 20 : c == 0 ? -15 : 0) + int32_t(rng() % 9) - 4;
                p[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    return pixels;
}

struct Frame {
    std::vector<uint8_t> pixels = make_picture();
    std::vector<uint8_t*> rows;
    Frame() {
        for (int32_t y = 0; y < kHeight; ++y)
            rows.push_back(pixels.data() + size_t(y) * kWidth * 3);
    }
};

// As the frame decode thread runs it: sharpening, saturation and brightness/contrast in one pass.
void run_default_chain(const Frame& f) {
    auto_white_balance(f.rows.data(), kWidth, kHeight, 0);
    adjust_sharpen_saturation_brightness(f.rows.data(), kWidth, kHeight, 80, 65, 45, 60);
}

// The same steps as three passes over the picture, one operation after another.
void run_default_chain_separately(const Frame& f) {
    auto_white_balance(f.rows.data(), kWidth, kHeight, 0);
    sharpen_picture(f.rows.data(), kWidth, kHeight, 80);
    adjust_saturation(f.rows.data(), kWidth, kHeight, 65);
    adjust_brightness_contrast(f.rows.data(), kWidth, kHeight, 45, 60);
}

void chain(benchmark::State& state, AdjustForm form, void (*run)(const Frame&)) {
    set_adjust_form(form);
    Frame frame;
    // The chain's cost does not depend on the pixel values, so it runs on the same buffer.
    for (auto _ : state) {
        run(frame);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
void BM_DefaultChain_Fast(benchmark::State& state) {
    chain(state, AdjustForm::fast, run_default_chain);
}
void BM_DefaultChain_Separate_Fast(benchmark::State& state) {
    chain(state, AdjustForm::fast, run_default_chain_separately);
}
void BM_DefaultChain_Reference(benchmark::State& state) {
    chain(state, AdjustForm::reference, run_default_chain);
}
BENCHMARK(BM_DefaultChain_Fast);
BENCHMARK(BM_DefaultChain_Separate_Fast);
BENCHMARK(BM_DefaultChain_Reference);

// The same over twelve pictures in turn (11 MB, more than the second-level caches hold), so that
// each frame comes in from further out, as in the viewer, where the decoder and the painting run
// between two frames.
void chain_cold(benchmark::State& state, void (*run)(const Frame&)) {
    set_adjust_form(AdjustForm::fast);
    std::vector<Frame> frames(12);
    size_t next = 0;
    for (auto _ : state) {
        run(frames[next]);
        next = (next + 1) % frames.size();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
void BM_DefaultChain_Fast_Cold(benchmark::State& state) {
    chain_cold(state, run_default_chain);
}
void BM_DefaultChain_Separate_Fast_Cold(benchmark::State& state) {
    chain_cold(state, run_default_chain_separately);
}
BENCHMARK(BM_DefaultChain_Fast_Cold);
BENCHMARK(BM_DefaultChain_Separate_Fast_Cold);

void single(benchmark::State& state, void (*op)(const Frame&)) {
    set_adjust_form(AdjustForm::fast);
    Frame frame;
    for (auto _ : state) {
        op(frame);
        benchmark::ClobberMemory();
    }
}
void BM_Sharpen80_Fast(benchmark::State& s) {
    single(s, [](const Frame& f) { sharpen_picture(f.rows.data(), kWidth, kHeight, 80); });
}
void BM_Saturation65_Fast(benchmark::State& s) {
    single(s, [](const Frame& f) { adjust_saturation(f.rows.data(), kWidth, kHeight, 65); });
}
void BM_BrightnessContrast_Fast(benchmark::State& s) {
    single(s, [](const Frame& f) {
        adjust_brightness_contrast(f.rows.data(), kWidth, kHeight, 45, 60);
    });
}
// One strength per kernel: 3x3 box, 1-2-1, 5x5.
void BM_Smooth_Fast(benchmark::State& s) {
    set_adjust_form(AdjustForm::fast);
    const int32_t smooth = int32_t(s.range(0));
    Frame frame;
    for (auto _ : s) {
        smooth_picture(frame.rows.data(), kWidth, kHeight, smooth);
        benchmark::ClobberMemory();
    }
}
void BM_WhiteBalance50(benchmark::State& s) {
    single(s, [](const Frame& f) { auto_white_balance(f.rows.data(), kWidth, kHeight, 50); });
}
BENCHMARK(BM_Sharpen80_Fast);
BENCHMARK(BM_Saturation65_Fast);
BENCHMARK(BM_BrightnessContrast_Fast);
BENCHMARK(BM_Smooth_Fast)->Arg(1)->Arg(35)->Arg(70);
BENCHMARK(BM_WhiteBalance50);

void BM_Memcpy_Picture(benchmark::State& state) {
    std::vector<uint8_t> from = make_picture(), to(kBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Memcpy_Picture);

// Keeps the CPU time per iteration (ms) of every run, while printing as usual.
class KeepingReporter : public benchmark::ConsoleReporter {
  public:
    KeepingReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            ms[run.benchmark_name()] = run.GetAdjustedCPUTime() *
                                       benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                       benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
};

// User CPU seconds that `ffmpeg -benchmark` reports, or a negative value.
double ffmpeg_utime(const std::string& command) {
    FILE* out = popen((command + " 2>&1").c_str(), "r");
    if (out == nullptr) return -1;
    char line[1024];
    double utime = -1;
    while (std::fgets(line, sizeof line, out) != nullptr) {
        const char* found = std::strstr(line, "bench: utime=");
        if (found != nullptr) utime = std::atof(found + std::strlen("bench: utime="));
    }
    pclose(out);
    return utime;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The same picture as raw BGR frames for ffmpeg; looped so that start-up is a small share.
    const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const std::string raw = dir + "/lumo482_bench_frames.raw";
    constexpr int kFileFrames = 10, kLoops = 50, kFrames = kFileFrames * kLoops;
    {
        const std::vector<uint8_t> picture = make_picture();
        FILE* f = std::fopen(raw.c_str(), "wb");
        if (f == nullptr) return 1;
        for (int i = 0; i < kFileFrames; ++i) std::fwrite(picture.data(), 1, picture.size(), f);
        std::fclose(f);
    }
    // eq: brightness -5/255, contrast 280/255, saturation 65/50; unsharp: 5x5 luma, amount 0.8.
    const std::string input =
        "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -filter_threads 1 "
        "-stream_loop " +
        std::to_string(kLoops - 1) + " -f rawvideo -pix_fmt bgr24 -s 640x480 -i " + raw;
    const std::string filters =
        " -vf eq=brightness=-0.0196:contrast=1.098:saturation=1.3,"
        "unsharp=5:5:0.8:5:5:0";
    const std::string with = input + filters + " -f null -";
    const std::string convert_only = input + " -vf format=yuv444p -f null -";
    double u_with = -1, u_without = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {  // best of three, like the benchmarks' minimum
        const double a = ffmpeg_utime(with), b = ffmpeg_utime(convert_only);
        if (a > 0 && (u_with < 0 || a < u_with)) u_with = a;
        if (b >= 0 && (u_without < 0 || b < u_without)) u_without = b;
    }
    std::remove(raw.c_str());

    const double ours = reporter.ms["BM_DefaultChain_Fast"];
    const double ours_plain = reporter.ms["BM_DefaultChain_Reference"];
    const double ours_separate = reporter.ms["BM_DefaultChain_Separate_Fast"];
    const double copy = reporter.ms["BM_Memcpy_Picture"];
    std::printf("\nSide by side, one 640x480 BGR frame, one core (CPU ms per frame):\n");
    std::printf("  default chain, fast form        %8.3f ms   (one pass)\n", ours);
    std::printf("  same steps as three passes      %8.3f ms   one pass / three = %.2f\n",
                ours_separate, ours / ours_separate);
    const double cold = reporter.ms["BM_DefaultChain_Fast_Cold"];
    const double cold_separate = reporter.ms["BM_DefaultChain_Separate_Fast_Cold"];
    std::printf(
        "  over 12 pictures in turn:       %8.3f ms   one pass, %.3f ms three passes"
        " (%.2f)\n",
        cold, cold_separate, cold / cold_separate);
    std::printf("  default chain, reference form   %8.3f ms\n", ours_plain);
    std::printf("  (a) memcpy of the picture       %8.3f ms   chain / memcpy = %.1f\n", copy,
                ours / copy);
    if (u_with > 0) {
        const double per_frame = u_with * 1000 / kFrames;
        const double base = u_without * 1000 / kFrames;
        const double net = per_frame - base;
        std::printf("  (b) ffmpeg eq+unsharp, total    %8.3f ms   chain / ffmpeg = %.3f\n",
                    per_frame, ours / per_frame);
        std::printf("      ffmpeg BGR->YUV444 only     %8.3f ms\n", base);
        std::printf("      ffmpeg filters alone        %8.3f ms   chain / filters = %.3f\n", net,
                    ours / net);
        std::printf("  ffmpeg command: %s\n", with.c_str());
    } else {
        std::printf("  (b) ffmpeg: not run (not installed or no result)\n");
    }
    benchmark::Shutdown();
    return 0;
}
