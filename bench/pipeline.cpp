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
//   --from N          first viewer count of the capacity search (default 8)
//   --step N          step of the upward search (default 4)
//   --max N           largest viewer count tried (default 64)
//   --ffmpeg-frames N frames in the long ffmpeg run (default 600; the short run has a tenth)
//   --skip-capacity   parts 1, 3 and 4 only
//   --skip-pause-off  no diagnostics with the decoder's mid-frame pause skipped (a CPU row in
//                     part 1, a second capacity search)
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
#include "platform/threads.h"
#include "platform/windows/window.h"
#include "video/frame_decode_thread.h"
#include "video/jpeg_decoder_testing.h"
#include "video/picture_adjustments.h"
#include "video/video_paint.h"

namespace {

using namespace lumo482;

struct Options {
    double cpu_seconds = 20;
    double cpu_fps = -1;  // -1: both 30 fps and unpaced
    double seconds = 60;
    double warmup = 5;
    int from = 8;
    int step = 4;
    int max = 64;
    int ffmpeg_frames = 600;
    bool capacity = true;
    bool pause_off = true;
};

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

// ---- The camera host: a child forked before any thread exists. It reads "<count> <fps>\n" on
// its command pipe, stops the previous servers, starts `count` new ones and answers with their
// ports on one line; end of file stops it.

struct CameraHost {
    pid_t pid = -1;
    FILE* commands = nullptr;
    FILE* replies = nullptr;
};

[[noreturn]] void camera_host_main(FILE* commands, FILE* replies) {
    std::vector<std::unique_ptr<camsim::Server>> servers;
    unsigned count = 0;
    double fps = 0;
    while (std::fscanf(commands, "%u %lf", &count, &fps) == 2) {
        servers.clear();  // stops them
        camsim::StreamConfig config;
        config.width = 640;
        config.height = 480;
        config.frames_per_second = fps;
        std::string line;
        for (unsigned i = 0; i < count; ++i) {
            auto server = std::make_unique<camsim::Server>();
            if (!server->set_stream(config) || !server->start()) {
                line = "error";
                break;
            }
            line += std::to_string(server->port()) + " ";
            servers.push_back(std::move(server));
        }
        std::fprintf(replies, "%s\n", line.c_str());
        std::fflush(replies);
    }
    servers.clear();
    std::_Exit(0);
}

bool start_camera_host(CameraHost* host) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(to_child[1]);
        close(from_child[0]);
        camera_host_main(fdopen(to_child[0], "r"), fdopen(from_child[1], "w"));
    }
    close(to_child[0]);
    close(from_child[1]);
    host->pid = pid;
    host->commands = fdopen(to_child[1], "w");
    host->replies = fdopen(from_child[0], "r");
    return host->commands && host->replies;
}

std::vector<uint16_t> serve_streams(CameraHost* host, int count, double fps) {
    std::fprintf(host->commands, "%d %g\n", count, fps);
    std::fflush(host->commands);
    char line[8192];
    std::vector<uint16_t> ports;
    if (!std::fgets(line, sizeof line, host->replies)) return ports;
    char* p = line;
    for (;;) {
        char* end = nullptr;
        const unsigned long port = std::strtoul(p, &end, 10);
        if (end == p) break;
        ports.push_back(uint16_t(port));
        p = end;
    }
    return ports;
}

void stop_camera_host(CameraHost* host) {
    if (host->commands) std::fclose(host->commands);
    if (host->replies) std::fclose(host->replies);
    if (host->pid > 0) waitpid(host->pid, nullptr, 0);
}

// ---- Viewers

class UrlSite : public ClientSite {
  public:
    explicit UrlSite(const std::string& url) : url_(url.begin(), url.end()) {}
    HostBrowser* top_level_browser() override { return nullptr; }
    bool container_display_name(std::u16string* name) override {
        *name = url_;
        return true;
    }

  private:
    std::u16string url_;
};

std::unique_ptr<CZR5> open_viewer(uint16_t port, int number, bool video = true) {
    auto control = std::make_unique<CZR5>();
    UrlSite site("http://127.0.0.1:" + std::to_string(port) + "/?" + (video ? "Video=y&" : "") +
                 "webcamID=bench" + std::to_string(number));
    control->SetClientSite(&site);
    if (!control->create_window(nullptr, Rect{0, 0, 640, 480})) return nullptr;
    return control;
}

void close_viewers(std::vector<std::unique_ptr<CZR5>>* viewers) {
    for (auto& v : *viewers)
        if (v->window()) destroy_window(v->window());
    pump_messages();
    viewers->clear();
}

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct CpuTimes {
    double user = 0, system = 0;
};
// RUSAGE_SELF (the process) or RUSAGE_THREAD (the calling thread).
CpuTimes process_cpu(int who = RUSAGE_SELF) {
    rusage u;
    getrusage(who, &u);
    return {u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6,
            u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6};
}

// Keeps the window thread (this one) serving messages for `seconds`.
void run_for(double seconds) {
    const double end = now_seconds() + seconds;
    for (;;) {
        const double left = end - now_seconds();
        if (left <= 0) break;
        run_until([] { return false; }, uint32_t(std::min(left, 0.2) * 1000) + 1);
    }
}

bool wait_first_frames(const std::vector<std::unique_ptr<CZR5>>& viewers, double timeout) {
    const double end = now_seconds() + timeout;
    for (;;) {
        bool all = true;
        for (const auto& v : viewers) all = all && v->state()->frames_shown > 0;
        if (all) return true;
        if (now_seconds() > end) return false;
        run_for(0.05);
    }
}

std::string load_text() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// The threads of this process and their CPU seconds (user + system), from /proc.
struct ThreadCpu {
    int tid;
    double seconds;
};
std::vector<ThreadCpu> thread_cpu() {
    std::vector<ThreadCpu> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    while (dirent* e = readdir(dir)) {
        const int tid = std::atoi(e->d_name);
        if (tid <= 0) continue;
        const std::string path = "/proc/self/task/" + std::string(e->d_name) + "/stat";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) continue;
        char line[1024];
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        // Fields 14 and 15 (utime, stime) follow the parenthesised name, which may hold spaces.
        const char* p = read ? std::strrchr(line, ')') : nullptr;
        unsigned long utime = 0, stime = 0;
        if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                             &stime) == 2)
            out.push_back({tid, (utime + stime) / tick});
    }
    closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const ThreadCpu& a, const ThreadCpu& b) { return a.tid < b.tid; });
    return out;
}
double cpu_of(const std::vector<ThreadCpu>& threads, int tid) {
    for (const ThreadCpu& t : threads)
        if (t.tid == tid) return t.seconds;
    return 0;
}

struct CpuResult {
    bool ok = false;
    double fps = 0;
    uint32_t frames = 0;
    double user_ms = 0, system_ms = 0;  // per frame
    int pause_ms = 0;                   // the decoder's mid-frame pause at the end
    // Per frame by thread: the window thread, then the viewer's threads in the order Start
    // creates them (stream receiver, frame decode, command sender), then any other.
    std::vector<std::pair<std::string, double>> threads_ms;
};

// The decoder's mid-frame pause as the decode thread last asked for it: an observer that records
// it and sleeps it as the decoder would (with one viewer there is no decode lock to let go).
std::atomic<int> last_pause_ms{0};
void record_and_sleep(void*, int, int pause_ms) {
    last_pause_ms = pause_ms;
    sleep_ms(pause_ms > 0 ? uint32_t(pause_ms) : 0);
}
// The diagnostic without the pause: the decode thread then waits for frames on the queue.
void record_only(void*, int, int pause_ms) {
    last_pause_ms = pause_ms;
}

CpuResult measure_cpu(CameraHost* host, const Options& o, double stream_fps, bool skip_pause) {
    CpuResult r;
    const std::vector<uint16_t> ports = serve_streams(host, 1, stream_fps);
    if (ports.size() != 1) return r;
    // Before any decoder runs.
    jpeg_decoder_set_pause_observer(skip_pause ? record_only : record_and_sleep, nullptr);
    const std::vector<ThreadCpu> before_open = thread_cpu();
    std::vector<std::unique_ptr<CZR5>> viewers;
    if (auto v = open_viewer(ports[0], 1)) viewers.push_back(std::move(v));
    if (viewers.empty() || !wait_first_frames(viewers, 15)) {
        close_viewers(&viewers);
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
    r.pause_ms = last_pause_ms.load();
    close_viewers(&viewers);
    jpeg_decoder_set_pause_observer(nullptr, nullptr);  // no decoder runs now
    r.frames = frames1 - frames0;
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
        if (t.tid == int(getpid())) {
            name = "window thread (main)";
        } else if (cpu_of(before_open, t.tid) == 0 &&
                   std::none_of(before_open.begin(), before_open.end(),
                                [&](const ThreadCpu& b) { return b.tid == t.tid; })) {
            name = started < 3 ? names[started] : "other new thread";
            ++started;
        } else {
            name = "other thread";
        }
        r.threads_ms.emplace_back(name, ms);
    }
    return r;
}

struct CapacityResult {
    bool ok = false;  // every viewer at 29 fps or more
    double min_fps = 0, mean_fps = 0;
    double worst_slice_fps = 0;  // the slowest viewer's slowest tenth of the window
    double cpu_percent = 0;      // of one core
};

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

// ---- The anchor

// camsim's 640x480 frames as sent, the 40-byte header included.
std::vector<std::vector<uint8_t>> compose_frames(int frames) {
    camsim::Server camera;
    camsim::StreamConfig config;
    config.width = 640;
    config.height = 480;
    std::vector<std::vector<uint8_t>> out;
    if (!camera.set_stream(config)) return out;
    for (int i = 0; i < frames; ++i) out.push_back(camera.compose_frame(uint32_t(i)));
    return out;
}

bool write_mjpeg(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = !frames.empty();
    for (size_t i = 0; i < frames.size() && ok; ++i) {
        const std::vector<uint8_t>& frame = frames[i];
        ok = frame.size() > camsim::kFrameHeaderSize &&
             std::fwrite(frame.data() + camsim::kFrameHeaderSize, 1,
                         frame.size() - camsim::kFrameHeaderSize,
                         f) == frame.size() - camsim::kFrameHeaderSize;
    }
    return std::fclose(f) == 0 && ok;
}

struct FfmpegRun {
    bool ok = false;
    double utime = 0, stime = 0;
    int frames = 0;
};

// rate > 0: ffmpeg reads the frames at that rate (-re), as a player of the live stream would.
FfmpegRun run_ffmpeg(const std::string& input, int rate) {
    FfmpegRun r;
    const std::string pacing = rate > 0 ? "-re -framerate " + std::to_string(rate) + " " : "";
    const std::string command = "ffmpeg -hide_banner -nostdin -benchmark " + pacing +
                                "-threads 1 -f mjpeg -i '" + input +
                                "' -vf scale=640:480 -pix_fmt bgr24 -f null - 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        // The progress lines end in carriage returns; the last "frame=" wins.
        for (char* s = line; (s = std::strstr(s, "frame=")) != nullptr; s += 6)
            r.frames = std::atoi(s + 6);
        if (const char* s = std::strstr(line, "bench: utime=")) {
            r.ok = std::sscanf(s, "bench: utime=%lfs stime=%lfs", &r.utime, &r.stime) == 2;
        }
    }
    if (pclose(p) != 0) r.ok = false;
    return r;
}

struct AnchorResult {
    bool ok = false;
    int frames = 0;
    double user_ms = 0, system_ms = 0;  // per frame, start-up removed
    double naive_user_ms = 0;           // long run's utime over its frames
};

// The frames (all of them, and a tenth) through ffmpeg `tries` times each, unpaced or at `rate`.
AnchorResult measure_anchor(const std::vector<std::vector<uint8_t>>& frames,
                            const std::string& folder, int rate, int tries) {
    AnchorResult a;
    const int long_frames = int(frames.size());
    const int short_frames = std::max(10, long_frames / 10);
    const std::string long_path = folder + "/long.mjpeg", short_path = folder + "/short.mjpeg";
    const std::vector<std::vector<uint8_t>> first(
        frames.begin(), frames.begin() + std::min<size_t>(frames.size(), short_frames));
    if (!write_mjpeg(long_path, frames) || !write_mjpeg(short_path, first)) return a;
    // The best of the tries for each length: the least disturbed by the rest of the machine.
    FfmpegRun best_long, best_short;
    for (int i = 0; i < tries; ++i) {
        const FfmpegRun l = run_ffmpeg(long_path, rate), s = run_ffmpeg(short_path, rate);
        if (!l.ok || !s.ok || l.frames != long_frames || s.frames != short_frames) return a;
        if (!best_long.ok || l.utime + l.stime < best_long.utime + best_long.stime) best_long = l;
        if (!best_short.ok || s.utime + s.stime < best_short.utime + best_short.stime)
            best_short = s;
    }
    const int difference = long_frames - short_frames;
    a.ok = true;
    a.frames = long_frames;
    a.user_ms = (best_long.utime - best_short.utime) * 1000 / difference;
    a.system_ms = std::max(0.0, (best_long.stime - best_short.stime) * 1000 / difference);
    a.naive_user_ms = best_long.utime * 1000 / long_frames;
    return a;
}

// ---- The decode thread's work alone

struct WorkResult {
    bool ok = false;
    int frames = 0;
    double worker_ms = 0;  // the thread that ran the steps, per frame
    double window_ms = 0;  // the window thread meanwhile, per frame
};

double thread_cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// The decode thread's per-frame step (process_frame) over `count` of the frames, cycled, on a
// thread that paints as the decode thread does, with the mid-frame pause held at pause_ms. The
// viewer has video off, so none of its own threads run; its window, buffers and adjustments are
// those of a live viewer.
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

// Upward from --from while every viewer keeps 29 fps; when --from already fails, downward by
// halves. The most viewers that passed, 0 when none did.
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
        std::printf("   (per thread from /proc ticks of 10 ms: about +-%.3f ms/frame each)\n",
                    10.0 / cpu.frames);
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
    // mid-frame pause skipped, which shows what the pacing costs: that pause is slept under the
    // process-wide decode lock, so the viewers of a process wait for each other's pauses.
    int capacity = 0, capacity_no_pause = -1;
    if (o.capacity) {
        capacity = capacity_search(&host, o, "as built");
        if (o.pause_off) {
            jpeg_decoder_set_pause_observer(record_only, nullptr);
            capacity_no_pause = capacity_search(&host, o, "decoder pause skipped (diagnostic)");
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
    if (o.capacity)
        std::printf("   %-44s %10d %10s %8s\n", "viewers at >= 29 fps (goal 16)", capacity, "", "");
    if (capacity_no_pause >= 0)
        std::printf("   %-44s %10d %10s %8s\n", "  the same, decoder pause skipped",
                    capacity_no_pause, "", "");
    std::string rm = std::string("rm -rf '") + folder + "'";
    if (std::system(rm.c_str()) != 0) return 1;
    return 0;
}
