// bench_pipeline part 2: the most viewers in this process that all keep 29 fps.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "control/czr5.h"
#include "pipeline/pipeline.h"
#include "platform/threads.h"
#include "platform/windows/window.h"
#include "video/frame_decode_thread.h"
#include "video/jpeg_decoder_testing.h"
#include "video/picture_adjustments.h"
#include "video/video_paint.h"

namespace pipeline_bench {

CapacityResult measure_capacity(CameraHost* host, const Options& o, int count) {
    CapacityResult r;
    const std::vector<uint16_t> ports = serve_streams(host, count, 30);
    if (int(ports.size()) != count) return r;
    std::vector<std::unique_ptr<CZR5>> viewers;
    for (int i = 0; i < count; ++i)
        if (auto v = open_viewer(ports[i], i + 1)) viewers.push_back(std::move(v));
    if (int(viewers.size()) != count || !wait_first_frames(viewers, 30)) {
        close_viewers(&viewers);
        return r;
    }
    run_for(o.warmup);
    constexpr int kSlices = 10;
    std::vector<std::vector<uint32_t>> marks(kSlices + 1, std::vector<uint32_t>(count));
    std::vector<double> times(kSlices + 1);
    const CpuTimes cpu0 = process_cpu();
    for (int s = 0; s <= kSlices; ++s) {
        if (s > 0) run_for(o.seconds / kSlices);
        times[s] = now_seconds();
        for (int i = 0; i < count; ++i) marks[s][i] = viewers[i]->state()->frames_shown;
    }
    const CpuTimes cpu1 = process_cpu();
    close_viewers(&viewers);
    const double span = times[kSlices] - times[0];
    r.min_fps = 1e9;
    r.worst_slice_fps = 1e9;
    for (int i = 0; i < count; ++i) {
        const double fps = (marks[kSlices][i] - marks[0][i]) / span;
        r.min_fps = std::min(r.min_fps, fps);
        r.mean_fps += fps / count;
        for (int s = 1; s <= kSlices; ++s)
            r.worst_slice_fps = std::min(
                r.worst_slice_fps, (marks[s][i] - marks[s - 1][i]) / (times[s] - times[s - 1]));
    }
    r.cpu_percent = (cpu1.user + cpu1.system - cpu0.user - cpu0.system) * 100 / span;
    r.ok = r.min_fps >= 29.0;
    return r;
}

int capacity_search(CameraHost* host, const Options& o, const char* label) {
    std::printf("\n2. capacity, %s: 30 fps streams, %.0f s windows (after %.0f s settling)\n",
                label, o.seconds, o.warmup);
    std::printf("   viewers  min fps  mean fps  worst tenth  CPU %%core  pass  load\n");
    std::fflush(stdout);
    auto try_count = [&](int n) {
        const CapacityResult r = measure_capacity(host, o, n);
        std::printf("   %7d  %7.2f  %8.2f  %11.2f  %9.0f  %4s  %s\n", n, r.min_fps, r.mean_fps,
                    r.worst_slice_fps, r.cpu_percent, r.ok ? "yes" : "no", load_text().c_str());
        std::fflush(stdout);
        return r.ok;
    };
    int capacity = 0;
    if (try_count(o.from)) {
        capacity = o.from;
        for (int n = o.from + o.step; n <= o.max && try_count(n); n += o.step) capacity = n;
    } else {
        for (int n = o.from / 2; n >= 1; n /= 2)
            if (try_count(n)) {
                capacity = n;
                break;
            }
    }
    return capacity;
}

}  // namespace pipeline_bench
