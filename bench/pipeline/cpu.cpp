// bench_pipeline part 1: CPU per 640x480 frame of one viewer on a camsim stream.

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

// Measures the CPU that one viewer spends per frame shown on a single camsim stream served by the
// camera host. measure_cpu installs a pause observer on the JPEG decoder, opens one viewer, waits
// for its first frames and lets it settle. It then reads the shown-frame counter, process CPU and
// per-thread CPU before and after a window and divides the differences by the frames shown. Both
// observers store the decoder's latest pause in last_pause_ms; record_and_sleep also sleeps for
// it, while record_only skips the sleep.
std::atomic<int> last_pause_ms{0};
void record_and_sleep(void*, int, int pause_ms) {
    last_pause_ms = pause_ms;
    // A negative pause counts as no sleep.
    sleep_ms(pause_ms > 0 ? uint32_t(pause_ms) : 0);
}
void record_only(void*, int, int pause_ms) {
    last_pause_ms = pause_ms;
}

CpuResult measure_cpu(CameraHost* host, const Options& o, double stream_fps, bool skip_pause) {
    CpuResult r;
    const std::vector<uint16_t> ports = serve_streams(host, 1, stream_fps);
    if (ports.size() != 1) return r;
    // Before any decoder runs.
    jpeg_decoder_set_pause_observer(skip_pause ? record_only : record_and_sleep, nullptr);
    // This snapshot is taken before the viewer opens, so the threads it starts can be told apart
    // below.
    const std::vector<ThreadCpu> before_open = thread_cpu();
    std::vector<std::unique_ptr<CZR5>> viewers;
    if (auto v = open_viewer(ports[0], 1)) viewers.push_back(std::move(v));
    if (viewers.empty() || !wait_first_frames(viewers, 15)) {
        close_viewers(&viewers);
        // The observer is removed on failure as well, so later measurements start without it.
        jpeg_decoder_set_pause_observer(nullptr, nullptr);
        return r;
    }
    run_for(o.warmup);
    const uint32_t frames0 = viewers[0]->state()->frames_shown;
    const CpuTimes cpu0 = process_cpu();
    const std::vector<ThreadCpu> threads0 = thread_cpu();
    const double t0 = now_seconds();
    run_for(o.cpu_seconds);
    const uint32_t frames1 = viewers[0]->state()->frames_shown;
    const CpuTimes cpu1 = process_cpu();
    const std::vector<ThreadCpu> threads1 = thread_cpu();
    const double t1 = now_seconds();
    // The pause value taken is the last one reported before the viewer closes.
    r.pause_ms = last_pause_ms.load();
    close_viewers(&viewers);
    jpeg_decoder_set_pause_observer(nullptr, nullptr);  // no decoder runs now
    r.frames = frames1 - frames0;
    // With no frames shown, ok stays false and the per-frame divisions are skipped.
    if (r.frames == 0) return r;
    r.ok = true;
    r.fps = r.frames / (t1 - t0);
    r.user_ms = (cpu1.user - cpu0.user) * 1000 / r.frames;
    r.system_ms = (cpu1.system - cpu0.system) * 1000 / r.frames;
    const char* names[] = {"stream receiver", "frame decode", "command sender"};
    size_t started = 0;
    for (const ThreadCpu& t : threads1) {
        const double ms = (t.seconds - cpu_of(threads0, t.tid)) * 1000 / r.frames;
        std::string name;
        // On Linux, the thread whose id equals the process id is the main thread.
        if (t.tid == int(getpid())) {
            name = "window thread (main)";
        } else if (cpu_of(before_open, t.tid) == 0 &&
                   std::none_of(before_open.begin(), before_open.end(),
                                [&](const ThreadCpu& b) { return b.tid == t.tid; })) {
            name = started < 3 ? names[started] : "other new thread";
            ++started;
        } else {
            // Threads that already existed before the viewer opened.
            name = "other thread";
        }
        r.threads_ms.emplace_back(name, ms);
    }
    return r;
}

}  // namespace pipeline_bench
