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

namespace {

// Measures how many viewers this process can run, each on its own 30 fps camsim stream, while
// every one keeps at least 29 fps. measure_capacity asks the camera host for the streams and opens
// a viewer on each. After settling, it samples every viewer's shown-frame counter at eleven points
// across the window, with process CPU, per-thread CPU and context switches taken at both ends, and
// derives frame rates and per-frame costs. capacity_search calls it repeatedly: it doubles or
// halves from a starting count, then bisects between the largest passing and the smallest failing
// count, printing a row per try.
long context_switches() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// CPU seconds by thread name over the window: the threads alive at its end, less what each had at
// its start.
std::vector<std::pair<std::string, double>> cpu_by_name(const std::vector<ThreadCpu>& before,
                                                        const std::vector<ThreadCpu>& after) {
    std::vector<std::pair<std::string, double>> sums;
    for (const ThreadCpu& t : after) {
        // Threads with the same name, such as one thread per viewer, add into a single entry.
        const double seconds = t.seconds - cpu_of(before, t.tid);
        auto at = std::find_if(sums.begin(), sums.end(),
                               [&](const auto& s) { return s.first == t.name; });
        if (at == sums.end())
            sums.emplace_back(t.name, seconds);
        else
            at->second += seconds;
    }
    // The result is sorted by CPU seconds, largest first.
    std::sort(sums.begin(), sums.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    return sums;
}

}  // namespace

CapacityResult measure_capacity(CameraHost* host, const Options& o, int count) {
    CapacityResult r;
    const std::vector<uint16_t> ports = serve_streams(host, count, 30);
    // A short reply, such as "error" from the host, leaves ok false.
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
    // There are eleven marks that bound ten slices; slice s lies between marks s-1 and s.
    std::vector<std::vector<uint32_t>> marks(kSlices + 1, std::vector<uint32_t>(count));
    std::vector<double> times(kSlices + 1);
    const CpuTimes cpu0 = process_cpu();
    const std::vector<ThreadCpu> threads0 = thread_cpu();
    const long switches0 = context_switches();
    for (int s = 0; s <= kSlices; ++s) {
        // With the 60 s default, each slice lasts 6 s.
        if (s > 0) run_for(o.seconds / kSlices);
        times[s] = now_seconds();
        for (int i = 0; i < count; ++i) marks[s][i] = viewers[i]->state()->frames_shown;
    }
    const CpuTimes cpu1 = process_cpu();
    const std::vector<ThreadCpu> threads1 = thread_cpu();
    const long switches1 = context_switches();
    // RSS is read before the viewers close, so their memory is included.
    r.rss_mb = resident_bytes() / (1 << 20);
    close_viewers(&viewers);
    const double span = times[kSlices] - times[0];
    // Both minimums start at 1e9 so that the first viewer's rates replace them.
    r.min_fps = 1e9;
    r.worst_slice_fps = 1e9;
    double frames = 0;
    for (int i = 0; i < count; ++i) {
        frames += marks[kSlices][i] - marks[0][i];
        const double fps = (marks[kSlices][i] - marks[0][i]) / span;
        r.min_fps = std::min(r.min_fps, fps);
        r.mean_fps += fps / count;
        for (int s = 1; s <= kSlices; ++s)
            r.worst_slice_fps = std::min(
                r.worst_slice_fps, (marks[s][i] - marks[s - 1][i]) / (times[s] - times[s - 1]));
    }
    // This is a percentage of one core: 30 CPU seconds over a 60 s span give 50.
    r.cpu_percent = (cpu1.user + cpu1.system - cpu0.user - cpu0.system) * 100 / span;
    // With no frames shown, the per-frame figures stay empty rather than dividing by zero.
    if (frames > 0) {
        r.switches_per_frame = double(switches1 - switches0) / frames;
        for (const auto& [name, seconds] : cpu_by_name(threads0, threads1))
            r.threads_ms.emplace_back(name, seconds * 1000 / frames);
    }
    // Only the whole-window minimum decides the pass; the worst slice is only reported.
    r.ok = r.min_fps >= 29.0;
    return r;
}

CapacitySearch capacity_search(CameraHost* host, const Options& o, const char* label) {
    CapacitySearch search;
    std::printf("\n2. capacity, %s: 30 fps streams, %.0f s windows (after %.0f s settling)\n",
                label, o.seconds, o.warmup);
    // One viewer first: the base of the memory per added viewer.
    {
        Options one = o;
        one.seconds = std::min(o.seconds, 5.0);
        // The baseline uses a window of at most 5 s, and only its RSS is kept.
        search.rss_one_mb = measure_capacity(host, one, 1).rss_mb;
        std::printf("   one viewer: RSS %.1f MB\n", search.rss_one_mb);
    }
    std::printf(
        "   viewers  min fps  mean fps  worst tenth  CPU %%core  RSS MB  MB/viewer  switches/frame"
        "  pass  load\n");
    std::fflush(stdout);
    std::vector<std::pair<int, CapacityResult>> tried;
    auto try_count = [&](int n) {
        const CapacityResult r = measure_capacity(host, o, n);
        // For example, 400 MB at 33 viewers with 80 MB for one gives (400 - 80) / 32 = 10 MB per
        // added viewer.
        const double per_viewer = n > 1 ? (r.rss_mb - search.rss_one_mb) / (n - 1) : 0;
        std::printf("   %7d  %7.2f  %8.2f  %11.2f  %9.0f  %6.0f  %9.2f  %14.1f  %4s  %s\n", n,
                    r.min_fps, r.mean_fps, r.worst_slice_fps, r.cpu_percent, r.rss_mb, per_viewer,
                    r.switches_per_frame, r.ok ? "yes" : "no", load_text().c_str());
        std::printf("            CPU ms/frame by thread:");
        for (const auto& [name, ms] : r.threads_ms)
            if (ms >= 0.0005) std::printf(" %s %.3f", name.c_str(), ms);
        std::printf("\n");
        std::fflush(stdout);
        tried.emplace_back(n, r);
        return r.ok;
    };
    // The largest count known to pass and the smallest known to fail (0 / max + 1 when unknown).
    int pass = 0, fail = o.max + 1;
    int n = std::min(o.from, o.max);
    if (try_count(n)) {
        pass = n;
        // Doubling from 32 with max 128 tries 64, then 128; if 128 passes, fail stays 129 and the
        // bisection below is skipped.
        while (fail > o.max && pass < o.max) {
            n = std::min(pass * 2, o.max);
            if (try_count(n))
                pass = n;
            else
                fail = n;
        }
    } else {
        fail = n;
        // Halving continues until a count passes or the failing count reaches 1; if 1 fails, the
        // capacity is 0.
        while (pass == 0 && fail > 1) {
            n = fail / 2;
            if (try_count(n))
                pass = n;
            else
                fail = n;
        }
    }
    // Bisection, for example with pass 64 and fail 128 at step 4: it tries 96, then 80 or 112, and
    // so on until the gap is at most 4.
    while (fail <= o.max && fail - pass > o.step) {
        n = (pass + fail) / 2;
        if (try_count(n))
            pass = n;
        else
            fail = n;
    }
    search.capacity = pass;
    // With capacity 0, at_capacity keeps its default value.
    for (const auto& [count, r] : tried)
        if (count == pass) search.at_capacity = r;
    return search;
}

}  // namespace pipeline_bench
