// Our decoder against TurboJPEG on the same camera frames, decoding to bottom-up BGR, with a
// table of time ratios (ours / TurboJPEG) at the end.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "video/jpeg_decoder.h"
#include "video/jpeg_decoder_testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file in 64 KiB chunks; a file that cannot be opened gives an empty vector, and
// no error is reported.
Bytes read_file(const std::string& path) {
    Bytes out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

// A named test frame: width and height are the pixel size the decoders write, and jpeg holds only
// the compressed stream (for the camsim frame, the wire header is already stripped).
struct Frame {
    std::string name;
    int width, height;
    Bytes jpeg;
};

// Decodes a photograph, resamples it bilinearly to the camera size and encodes it again.
Frame make_frame(const std::string& name, const char* photo, int width, int height, int subsamp,
                 int quality) {
    // The photo is found under LUMO482_TEST_DATA; none of the TurboJPEG return codes below are
    // checked, so a missing photo yields a frame built from whatever the calls leave behind.
    const Bytes src = read_file(std::string(LUMO482_TEST_DATA) + "/photos/" + photo);
    tjhandle d = tjInitDecompress();
    int w = 0, h = 0, ss = 0, cs = 0;
    tjDecompressHeader3(d, src.data(), src.size(), &w, &h, &ss, &cs);
    Bytes rgb(size_t(w) * h * 3), out(size_t(width) * height * 3);
    tjDecompress2(d, src.data(), src.size(), rgb.data(), w, 0, h, TJPF_BGR, 0);
    tjDestroy(d);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Maps pixel centres: destination x samples source position (x+0.5)*w/width-0.5,
            // clamped at 0 so the first column does not reach left of the image. Example: w=1280,
            // width=640, x=0 gives sx=0.5, an even blend of source columns 0 and 1.
            const double sx = std::max(0.0, (x + 0.5) * w / width - 0.5);
            const double sy = std::max(0.0, (y + 0.5) * h / height - 0.5);
            // x1 and y1 are clamped to the last column and row, so at the right and bottom edges
            // both neighbours are the same source pixel.
            const int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, w - 1),
                      y1 = std::min(y0 + 1, h - 1);
            const double fx = sx - x0, fy = sy - y0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int xx, int yy) { return rgb[(size_t(yy) * w + xx) * 3 + c]; };
                // Bilinear blend of the four neighbours, channel by channel; adding 0.5 before the
                // cast rounds to nearest instead of truncating.
                out[(size_t(y) * width + x) * 3 + c] =
                    uint8_t((1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                            fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1)) + 0.5);
            }
        }
    tjhandle e = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // TurboJPEG allocates the compressed buffer itself; it is copied into the Frame and then
    // released with tjFree.
    tjCompress2(e, out.data(), width, 0, height, TJPF_BGR, &jpeg, &size, subsamp, quality, 0);
    Frame f{name, width, height, Bytes(jpeg, jpeg + size)};
    tjFree(jpeg);
    tjDestroy(e);
    return f;
}

// The simulated camera's 640x480 4:2:0 test pattern, the frames the pipeline benchmark decodes.
Frame camsim_frame() {
    // The frame is taken from compose_frame without running the server; if set_stream fails or the
    // wire frame is no longer than kFrameHeaderSize, jpeg stays empty.
    camsim::Server camera;
    camsim::StreamConfig config;
    config.width = 640;
    config.height = 480;
    Frame f{"camsim 640x480 4:2:0", 640, 480, {}};
    if (camera.set_stream(config)) {
        const std::vector<uint8_t> wire = camera.compose_frame(0);
        if (wire.size() > camsim::kFrameHeaderSize)
            f.jpeg.assign(wire.begin() + camsim::kFrameHeaderSize, wire.end());
    }
    return f;
}

std::vector<Frame> frames() {
    return {camsim_frame(),
            make_frame("640x480 4:2:0 q50", "desk_640x480_420.jpg", 640, 480, TJSAMP_420, 50),
            make_frame("640x480 4:2:0 q85", "desk_640x480_420.jpg", 640, 480, TJSAMP_420, 85),
            make_frame("704x576 4:2:0 q85", "board_704x480_420.jpg", 704, 576, TJSAMP_420, 85),
            make_frame("640x240 4:2:2 q85", "board_640x240_422.jpg", 640, 240, TJSAMP_422, 85),
            make_frame("320x240 4:2:0 q85", "desk_320x240_420.jpg", 320, 240, TJSAMP_420, 85)};
}

// One output buffer shared by every benchmark; turbo writes width*height*3 bytes into it, so it
// must hold the largest frame (704x576).
std::vector<uint8_t> g_pixels(lumo482::kPicturePixelBytes);
lumo482::ViewerState* g_viewer = nullptr;  // whose decoder "ours" runs

// The decoder gets a single row pointer at the buffer's start and the buffer's size as its limit;
// DoNotOptimize and ClobberMemory keep the decode and its writes from being optimized away.
void ours(benchmark::State& state, const Frame* f) {
    uint8_t* rows[1] = {g_pixels.data()};
    for (auto _ : state) {
        const int rc = lumo482::jpeg_decode_frame(
            g_viewer, f->jpeg.data(), uint32_t(f->jpeg.size()), rows, uint32_t(g_pixels.size()), 0);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
}

// The handle is created outside the timed loop, so only decompression is measured; pitch 0 means
// width*3, and TJFLAG_BOTTOMUP makes TurboJPEG write rows bottom-up like ours.
void turbo(benchmark::State& state, const Frame* f, int flags) {
    tjhandle h = tjInitDecompress();
    for (auto _ : state) {
        const int rc = tjDecompress2(h, f->jpeg.data(), f->jpeg.size(), g_pixels.data(), f->width,
                                     0, f->height, TJPF_BGR, TJFLAG_BOTTOMUP | flags);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    tjDestroy(h);
}

// Keeps the fastest repetition of each benchmark (ns per frame), for the ratio table: on a
// shared machine the fastest run is the one least disturbed by other work. CPU time, so that
// time spent preempted does not count.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Skips errored runs and aggregate rows, keeping per name the smallest adjusted CPU time in
    // the run's time unit (nanoseconds by default, which the table's division by 1000 into
    // microseconds relies on).
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.run_name.str();
            const double t = r.GetAdjustedCPUTime();
            if (!times.count(name) || t < times[name]) times[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    auto viewer = lumo482::make_viewer_state();
    lumo482::jpeg_decoder_setup(viewer.get());
    g_viewer = viewer.get();
    // Must outlive RunSpecifiedBenchmarks: each registered benchmark holds a pointer to an element
    // of this vector.
    const std::vector<Frame> all = frames();
    for (const Frame& f : all) {
        benchmark::RegisterBenchmark(("ours/" + f.name).c_str(), ours, &f);
        benchmark::RegisterBenchmark(("turbojpeg/" + f.name).c_str(), turbo, &f, 0);
        benchmark::RegisterBenchmark(("turbojpeg_fastupsample/" + f.name).c_str(), turbo, &f,
                                     int(TJFLAG_FASTUPSAMPLE));
    }
    // Interleaved repetitions by default: ours and TurboJPEG see the same machine load.
    std::vector<char*> args(argv, argv + argc);
    // The defaults go right after the program name, so flags given on the command line come later
    // and take precedence.
    std::string reps = "--benchmark_repetitions=7", min_time = "--benchmark_min_time=0.1";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // args points into these local strings, which stay alive until main returns.
    args.insert(args.begin() + 1, {reps.data(), min_time.data(), interleave.data()});
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Indexed by the value of jpeg_decoder_kernels(), so the order must match that enum's four
    // values.
    const char* kernels[] = {"scalar", "simd (portable)", "simd (AVX2)", "simd (AVX-512)"};
    std::printf("\nstage kernels: %s\n", kernels[int(lumo482::jpeg_decoder_kernels())]);
    std::printf(
        "fastest of the repetitions; tj = TurboJPEG (default upsampling), tj-fu = with\n"
        "TJFLAG_FASTUPSAMPLE (replicated chroma, as ours)\n");
    std::printf("%-20s %8s %10s %8s %10s %10s\n", "frame", "bytes", "ours us", "tj us", "ours/tj",
                "ours/tj-fu");
    for (const Frame& f : all) {
        // operator[] yields 0 for a benchmark that did not run (for example, one excluded by a
        // filter); such frames are skipped below.
        const double o = reporter.times["ours/" + f.name];
        const double t = reporter.times["turbojpeg/" + f.name];
        const double tf = reporter.times["turbojpeg_fastupsample/" + f.name];
        if (o <= 0 || t <= 0 || tf <= 0) continue;
        std::printf("%-20s %8zu %10.1f %8.1f %10.2f %10.2f\n", f.name.c_str(), f.jpeg.size(),
                    o / 1000, t / 1000, o / t, o / tf);
    }
    viewer->stop_flag = 1;
    lumo482::jpeg_decoder_setup(viewer.get());
    return 0;
}
