// bench_pipeline: the camera host's streams, the viewers (opened on a stream, closed), the window
// thread's turns, and the CPU-time readers of the process and its threads.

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

// A ClientSite whose display name is the viewer's URL, turned into UTF-16 one char per char16_t,
// and which reports no top-level browser.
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

}  // namespace

// Forwards count and fps unchanged to camsim::serve_streams and keeps only each hosted camera's
// port, in the order the host returned them.
std::vector<uint16_t> serve_streams(CameraHost* host, int count, double fps) {
    camsim::HostedStreams streams;
    streams.count = count;
    streams.frames_per_second = fps;
    std::vector<uint16_t> ports;
    for (const camsim::HostedCamera& camera : camsim::serve_streams(host, streams))
        ports.push_back(camera.port);
    return ports;
}

std::unique_ptr<CZR5> open_viewer(uint16_t port, int number, bool video) {
    auto control = std::make_unique<CZR5>();
    UrlSite site("http://127.0.0.1:" + std::to_string(port) + "/?" + (video ? "Video=y&" : "") +
                 "webcamID=bench" + std::to_string(number));
    control->SetClientSite(&site);
    // When the window cannot be created the control is freed here and the caller gets nullptr.
    if (!control->create_window(nullptr, Rect{0, 0, 640, 480})) return nullptr;
    return control;
}

// Windows are destroyed first, then the window thread's pending messages are served while the
// controls still exist, and only then does clear() free the controls.
void close_viewers(std::vector<std::unique_ptr<CZR5>>* viewers) {
    for (auto& v : *viewers)
        if (v->window()) destroy_window(v->window());
    pump_messages();
    viewers->clear();
}

// Monotonic clock in seconds, so wall-clock changes do not disturb the deadlines and rates built
// on it.
double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// User and system CPU seconds of `who`, each from its seconds and microseconds fields.
CpuTimes process_cpu(int who) {
    rusage u;
    getrusage(who, &u);
    return {u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6,
            u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6};
}

// Serves messages in turns of at most 0.2 s until the deadline. Each turn's timeout is the time
// left in ms, truncated, plus one: 0.05 s left gives 51 ms, and 0.0004 s left gives 1 ms rather
// than 0.
void run_for(double seconds) {
    const double end = now_seconds() + seconds;
    for (;;) {
        const double left = end - now_seconds();
        if (left <= 0) break;
        // The predicate never holds, so each turn lasts as long as run_until allows for the given
        // timeout.
        run_until([] { return false; }, uint32_t(std::min(left, 0.2) * 1000) + 1);
    }
}

// Checks every viewer before the deadline, so an empty list returns true at once and a list that
// is complete just after the deadline still passes; between checks it serves messages for 50 ms.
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
    // "?" unless all three load averages (1, 5 and 15 minutes) are read.
    if (getloadavg(load, 3) != 3) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// One entry per task under /proc/self/task; "." and ".." give tid 0 and are skipped, as is any
// task whose stat file cannot be opened or parsed.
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
        // p + 2 skips ") " to the state letter; the format then skips state, ppid, pgrp, session,
        // tty_nr, tpgid, flags and the four fault counts before reading utime and stime.
        if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                              &stime) != 2)
            continue;
        const char* open = std::strchr(line, '(');
        // The name lies between the first '(' and the last ')', so a name holding ')' is kept
        // whole.
        std::string name = open ? std::string(open + 1, p) : std::string();
        // The task whose tid equals the process id is the window thread, reported as "main".
        if (tid == int(getpid())) name = "main";
        double seconds = (utime + stime) / tick;
        // The scheduler's own count is in nanoseconds; the ticks above are 10 ms apart.
        const std::string sched = "/proc/self/task/" + std::string(e->d_name) + "/schedstat";
        if (FILE* g = std::fopen(sched.c_str(), "r")) {
            unsigned long long ns = 0;
            // When schedstat is readable its first field, run time in ns, replaces the tick
            // figure: 2,500,000,000 ns gives 2.5 s.
            if (std::fscanf(g, "%llu", &ns) == 1) seconds = ns * 1e-9;
            std::fclose(g);
        }
        out.push_back({tid, seconds, name});
    }
    closedir(dir);
    // Sorted by tid so that two snapshots can be compared thread by thread.
    std::sort(out.begin(), out.end(),
              [](const ThreadCpu& a, const ThreadCpu& b) { return a.tid < b.tid; });
    return out;
}
// statm's second field is resident pages: 25,000 pages of 4096 bytes give 102,400,000 bytes. Any
// read failure gives 0.
double resident_bytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    const bool read = std::fscanf(f, "%lu %lu", &size, &resident) == 2;
    std::fclose(f);
    return read ? double(resident) * double(sysconf(_SC_PAGESIZE)) : 0;
}

// A tid that is absent, as for a thread that has exited, counts as 0 s.
double cpu_of(const std::vector<ThreadCpu>& threads, int tid) {
    for (const ThreadCpu& t : threads)
        if (t.tid == tid) return t.seconds;
    return 0;
}

}  // namespace pipeline_bench
