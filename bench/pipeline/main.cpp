// bench_pipeline: the whole viewer pipeline against camsim, with ffmpeg as the anchor, in one run.
//
//  1. CPU per 640x480 frame: one viewer (headless display, 640x480 window, the default
//     adjustments of a fresh index file) on a camsim stream; process CPU time over the frames
//     shown. The camera simulator runs in a child process, so the figure is the viewer's alone
//     (receive, decode, adjustments, paint, and the window thread).
//  2. Capacity: the most viewers in this process, each on its own 640x480 30 fps stream, that all
//     show at least 29 fps over the window. The streams are served by the child process.
//  3. The anchor: ffmpeg decoding the same JPEG pictures (camsim's frames without their 40-byte
//     header) and scaling them to 24-bit pictures, single-threaded; CPU per frame from its own
//     -benchmark utime, the start-up cost removed by running two lengths and taking the difference.
//     Beside it, a diagnostic: the same command reading the frames at 30 fps (-re), the way it
//     would play the live stream, which idles between frames as a viewer does.
//  4. A diagnostic: the decode thread's own per-frame step (decode, adjustments, paint, frame
//     count) on the anchor's frames from memory, one after another on one thread, without the
//     network: flat out (mid-frame pause 0, the 1 ms sleep after each decode kept) and with the
//     mid-frame pause that a 30 fps stream settles at. Shows what the work itself costs and what
//     the pacing adds to it.
//
// Options (the defaults are the full run):
//   --cpu-seconds S   measuring window of part 1 (default 20)
//   --cpu-fps F       the stream rate of part 1, 0 = unpaced (default: 30 fps, then unpaced)
//   --seconds S       capacity window per viewer count (default 60)
//   --warmup S        settling time before each window (default 5)
//   --from N          first viewer count of the capacity search (default 32)
//   --step N          the search's resolution: it stops when the largest count that passed and
//                     the smallest that failed are this close (default 4)
//   --max N           largest viewer count tried (default 128)
//   --ffmpeg-frames N frames in the long ffmpeg run (default 600; the short run has a tenth)
//   --skip-capacity   parts 1, 3 and 4 only
//   --skip-pause-off  no diagnostics with the decoder's mid-frame pause skipped (a CPU row in
//                     part 1, a second capacity search)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <malloc.h>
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

namespace {

using namespace pipeline_bench;

bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--skip-capacity") {
            o->capacity = false;
            continue;
        }
        if (arg == "--skip-pause-off") {
            o->pause_off = false;
            continue;
        }
        if (i + 1 >= argc) return false;
        const double v = std::strtod(argv[++i], nullptr);
        if (arg == "--cpu-seconds")
            o->cpu_seconds = v;
        else if (arg == "--cpu-fps")
            o->cpu_fps = v;
        else if (arg == "--seconds")
            o->seconds = v;
        else if (arg == "--warmup")
            o->warmup = v;
        else if (arg == "--from")
            o->from = int(v);
        else if (arg == "--step")
            o->step = int(v);
        else if (arg == "--max")
            o->max = int(v);
        else if (arg == "--ffmpeg-frames")
            o->ffmpeg_frames = int(v);
        else
            return false;
    }
    return o->cpu_seconds > 0 && o->seconds > 0 && o->warmup >= 0 && o->from > 0 && o->step > 0 &&
           o->max >= o->from && o->ffmpeg_frames >= 20;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: bench_pipeline [--cpu-seconds S] [--cpu-fps F] [--seconds S] "
                     "[--warmup S] [--from N] [--step N] [--max N] [--ffmpeg-frames N] "
                     "[--skip-capacity] [--skip-pause-off]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Large blocks always from their own pages, given back when freed: otherwise the allocator
    // raises its threshold after the first such free and keeps the viewers of one capacity round
    // in its heap for the next, and the memory per viewer could not be read from the RSS.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Fork before any thread exists: the child serves the camera streams.
    CameraHost host;
    if (!start_camera_host(&host)) {
        std::fprintf(stderr, "bench_pipeline: cannot start the camera host\n");
        return 1;
    }
    // A fresh index file per run gives the default adjustments.
    char folder_template[] = "/tmp/bench_pipeline.XXXXXX";
    const char* folder = mkdtemp(folder_template);
    if (!folder) return 1;
    setenv("LUMO482_DRIVE_C", folder, 1);

    std::printf("bench_pipeline: 640x480 frames, camera simulator in a child process\n");
    std::printf("load average at start: %s\n", load_text().c_str());
    std::fflush(stdout);

    DisplayKind kind = DisplayKind::headless;
    if (!init_window_system(&kind)) {
        std::fprintf(stderr, "bench_pipeline: cannot open the headless display\n");
        return 1;
    }

    // 1. CPU per frame: the stream at 30 fps and unpaced, or at the one rate asked for; then
    // (a diagnostic, unless --skip-pause-off) the first rate with the decoder's mid-frame pause
    // skipped, which shows what the pause costs a live viewer.
    struct CpuRow {
        double rate;
        bool skip_pause;
        CpuResult cpu;
    };
    std::vector<CpuRow> cpu_rows;
    std::vector<double> rates = {30, 0};
    if (o.cpu_fps >= 0) rates = {o.cpu_fps};
    std::vector<std::pair<double, bool>> runs;
    for (const double rate : rates) runs.emplace_back(rate, false);
    if (o.pause_off) runs.emplace_back(rates.front(), true);
    for (const auto& [rate, skip_pause] : runs) {
        const CpuResult cpu = measure_cpu(&host, o, rate, skip_pause);
        cpu_rows.push_back({rate, skip_pause, cpu});
        if (rate > 0)
            std::printf("\n1. one viewer, stream at %g fps", rate);
        else
            std::printf("\n1. one viewer, stream unpaced");
        std::printf("%s: ", skip_pause ? ", decoder pause skipped (diagnostic)" : "");
        if (!cpu.ok) {
            std::printf("no frames shown\n");
            continue;
        }
        std::printf("%u frames in %.0f s (%.1f fps), CPU %.3f ms/frame (user %.3f + system %.3f)\n",
                    cpu.frames, o.cpu_seconds, cpu.fps, cpu.user_ms + cpu.system_ms, cpu.user_ms,
                    cpu.system_ms);
        for (const auto& [name, ms] : cpu.threads_ms)
            std::printf("   %-24s %7.3f ms/frame\n", name.c_str(), ms);
        std::printf("   the decoder's mid-frame pause at the end: %d ms\n", cpu.pause_ms);
        std::printf("   load average: %s\n", load_text().c_str());
        std::fflush(stdout);
    }

    // 3. The anchor, measured next so both see a similar machine.
    const std::vector<std::vector<uint8_t>> frames = compose_frames(o.ffmpeg_frames);
    const AnchorResult anchor = measure_anchor(frames, folder, 0, 3);
    // A diagnostic: the same command reading the frames at 30 fps (-re), as it would play the
    // live stream; 300 frames (10 s) and 30, once each.
    const std::vector<std::vector<uint8_t>> paced_frames(
        frames.begin(), frames.begin() + std::min<size_t>(frames.size(), 300));
    const AnchorResult paced_anchor = measure_anchor(paced_frames, folder, 30, 1);
    auto print_anchor = [](const char* label, const AnchorResult& a) {
        std::printf("%s", label);
        if (!a.ok)
            std::printf("failed\n");
        else
            std::printf("%.3f ms/frame user (%.3f with system), whole-run utime/frames %.3f ms\n",
                        a.user_ms, a.user_ms + a.system_ms, a.naive_user_ms);
    };
    print_anchor("\n3. ffmpeg -threads 1 decode + scale to bgr24: ", anchor);
    print_anchor("   the same at 30 fps (-re -framerate 30, diagnostic): ", paced_anchor);
    std::printf("   load average: %s\n", load_text().c_str());
    std::fflush(stdout);

    // 4. The work alone: flat out, and with the pause a 30 fps stream settled at in part 1.
    int32_t paced_pause = 31;
    for (const CpuRow& row : cpu_rows)
        if (row.rate == 30 && !row.skip_pause && row.cpu.ok) paced_pause = row.cpu.pause_ms;
    const WorkResult flat = measure_work(frames, int(frames.size()), 0);
    const WorkResult paced = measure_work(frames, std::min(150, int(frames.size())), paced_pause);
    std::printf(
        "\n4. the decode thread's per-frame step alone, the anchor's frames from memory:\n");
    auto print_work = [](const std::string& label, const WorkResult& w) {
        if (!w.ok)
            std::printf("   %s: failed\n", label.c_str());
        else
            std::printf("   %-40s %4d frames: %.3f ms/frame (window thread %.3f of it)\n",
                        label.c_str(), w.frames, w.worker_ms + w.window_ms, w.window_ms);
    };
    print_work("flat out (mid-frame pause 0 ms)", flat);
    print_work("mid-frame pause " + std::to_string(paced_pause) + " ms (30 fps stream)", paced);
    std::printf("   load average: %s\n", load_text().c_str());
    std::fflush(stdout);

    // 2. Capacity: as built, then (a diagnostic, unless --skip-pause-off) with the decoder's
    // mid-frame pause skipped, which shows what the pacing costs.
    CapacitySearch capacity;
    int capacity_no_pause = -1;
    if (o.capacity) {
        capacity = capacity_search(&host, o, "as built");
        if (o.pause_off) {
            jpeg_decoder_set_pause_observer(record_only, nullptr);
            capacity_no_pause =
                capacity_search(&host, o, "decoder pause skipped (diagnostic)").capacity;
            jpeg_decoder_set_pause_observer(nullptr, nullptr);
        }
    }
    serve_streams(&host, 0, 0);
    shutdown_window_system();
    stop_camera_host(&host);

    std::printf("\nsummary (load average now %s)\n", load_text().c_str());
    std::printf("   %-44s %10s %10s %8s\n", "", "ours", "ffmpeg", "ratio");
    for (const auto& [rate, skip_pause, cpu] : cpu_rows) {
        if (!cpu.ok || !anchor.ok) continue;
        const std::string stream = (rate > 0 ? std::to_string(int(rate)) + " fps" : "unpaced") +
                                   (skip_pause ? ", no pause" : "");
        const double ours = cpu.user_ms + cpu.system_ms;
        const double theirs = anchor.user_ms + anchor.system_ms;
        std::printf("   %-44s %10.3f %10.3f %8.2f\n",
                    ("CPU ms/frame, " + stream + " (user+system)").c_str(), ours, theirs,
                    ours / theirs);
        std::printf("   %-44s %10.3f %10.3f %8.2f\n",
                    ("CPU ms/frame, " + stream + " (user)").c_str(), cpu.user_ms, anchor.user_ms,
                    cpu.user_ms / anchor.user_ms);
    }
    if (paced_anchor.ok) {
        const double theirs = paced_anchor.user_ms + paced_anchor.system_ms;
        for (const auto& [rate, skip_pause, cpu] : cpu_rows)
            if (rate == 30 && !skip_pause && cpu.ok)
                std::printf(
                    "   %-44s %10.3f %10.3f %8.2f\n", "CPU ms/frame, 30 fps, ffmpeg also at 30 fps",
                    cpu.user_ms + cpu.system_ms, theirs, (cpu.user_ms + cpu.system_ms) / theirs);
    }
    if (anchor.ok) {
        const double theirs = anchor.user_ms + anchor.system_ms;
        for (const auto& [label, w] :
             {std::pair{"CPU ms/frame, the step alone, flat out", flat},
              std::pair{"CPU ms/frame, the step alone, 30 fps pause", paced}})
            if (w.ok)
                std::printf("   %-44s %10.3f %10.3f %8.2f\n", label, w.worker_ms + w.window_ms,
                            theirs, (w.worker_ms + w.window_ms) / theirs);
    }
    if (o.capacity) {
        std::printf("   %-44s %10d %10s %8s\n", "viewers at >= 29 fps (goal 96)", capacity.capacity,
                    "", "");
        if (capacity.capacity > 0) {
            const CapacityResult& r = capacity.at_capacity;
            std::printf("   %-44s %10.2f %10s %8s\n", "  the slowest viewer there, fps", r.min_fps,
                        "", "");
            std::printf("   %-44s %10.0f %10s %8s\n", "  CPU there, % of one core", r.cpu_percent,
                        "", "");
            if (capacity.capacity > 1)
                std::printf("   %-44s %10.2f %10s %8s\n", "  RSS per added viewer, MB (goal 6)",
                            (r.rss_mb - capacity.rss_one_mb) / (capacity.capacity - 1), "", "");
        }
    }
    if (capacity_no_pause >= 0)
        std::printf("   %-44s %10d %10s %8s\n", "  the same, decoder pause skipped",
                    capacity_no_pause, "", "");
    std::string rm = std::string("rm -rf '") + folder + "'";
    if (std::system(rm.c_str()) != 0) return 1;
    return 0;
}