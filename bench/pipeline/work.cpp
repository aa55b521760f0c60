// bench_pipeline part 4, a diagnostic: the decode thread's own per-frame step on the anchor's
// frames from memory, flat out and with the mid-frame pause of a 30 fps stream.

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

namespace {

double thread_cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

}  // namespace

WorkResult measure_work(const std::vector<std::vector<uint8_t>>& frames, int count,
                        int32_t pause_ms) {
    WorkResult r;
    if (frames.empty() || count <= 0) return r;
    auto viewer = open_viewer(1, 0, /*video=*/false);
    if (!viewer) return r;
    ViewerState* state = viewer->state();
    std::vector<std::vector<uint8_t>> slots;
    for (const auto& frame : frames) {
        slots.push_back(frame);
        slots.back().resize(std::max(frame.size(), size_t{4096}));  // the overlay record's room
    }
    constexpr int kWarmup = 30;
    std::atomic<bool> done{false};
    double worker_ms = 0;
    std::thread worker([&] {
        begin_thread_painting(state);
        prepare_adjustment_work();
        // Held where it starts: the pacing step only moves it up while it is at most the bound.
        state->pause_min = state->pause_max = pause_ms;
        state->pause_ms = float(pause_ms);
        state->pause_step = 0.01f;
        DecodeContext context;
        double start = 0;
        for (int i = 0; i < kWarmup + count; ++i) {
            if (i == kWarmup) start = thread_cpu_ms();
            process_frame(state, &context, slots[size_t(i) % slots.size()].data());
        }
        worker_ms = thread_cpu_ms() - start;
        end_thread_painting(state);
        done = true;
    });
    const CpuTimes before = process_cpu(RUSAGE_THREAD);
    run_until([&] { return done.load(); });
    const CpuTimes after = process_cpu(RUSAGE_THREAD);
    worker.join();
    std::vector<std::unique_ptr<CZR5>> viewers;
    viewers.push_back(std::move(viewer));
    close_viewers(&viewers);
    r.ok = true;
    r.frames = count;
    r.worker_ms = worker_ms / count;
    // The window thread also served the warm-up frames' paints.
    r.window_ms =
        (after.user + after.system - before.user - before.system) * 1000 / (kWarmup + count);
    return r;
}

}  // namespace pipeline_bench
