// What the parts of bench_pipeline share: the options, the camera host (a child process serving
// the streams), the viewers and the CPU readers, and each part's measurement. main.cpp runs the
// parts and prints the report; viewers.cpp, cpu.cpp (part 1), capacity.cpp
// (part 2), anchor.cpp (part 3) and work.cpp (part 4) hold one part each.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camsim/camera_host.h"
#include "control/czr5.h"

namespace pipeline_bench {

using namespace lumo482;

struct Options {
    double cpu_seconds = 20;
    double cpu_fps = -1;  // -1: both 30 fps and unpaced
    double seconds = 60;
    double warmup = 5;
    int from = 32;
    int step = 4;
    int max = 128;
    int ffmpeg_frames = 600;
    bool capacity = true;
    bool pause_off = true;
};

// ---- The camera host (camsim/camera_host.h): a child forked before any thread exists.

using camsim::CameraHost;
using camsim::start_camera_host;
using camsim::stop_camera_host;
// Asks the camera host for `count` 640x480 streams at `fps` without sound (0 stops them all);
// their ports.
std::vector<uint16_t> serve_streams(CameraHost* host, int count, double fps);

std::unique_ptr<CZR5> open_viewer(uint16_t port, int number, bool video = true);
void close_viewers(std::vector<std::unique_ptr<CZR5>>* viewers);
double now_seconds();
struct CpuTimes {
    double user = 0, system = 0;
};
// RUSAGE_SELF (the process) or RUSAGE_THREAD (the calling thread).
CpuTimes process_cpu(int who = RUSAGE_SELF);
// Keeps the window thread (this one) serving messages for `seconds`.
void run_for(double seconds);
bool wait_first_frames(const std::vector<std::unique_ptr<CZR5>>& viewers, double timeout);
std::string load_text();
// The threads of this process and their CPU seconds (user + system), from /proc.
struct ThreadCpu {
    int tid;
    double seconds;
    std::string name;  // what the thread was named at its start ("lumo-decode", ...)
};
std::vector<ThreadCpu> thread_cpu();
double cpu_of(const std::vector<ThreadCpu>& threads, int tid);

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
// it and sleeps it as the decoder would.
extern std::atomic<int> last_pause_ms;
void record_and_sleep(void*, int, int pause_ms);
// The diagnostic without the pause: the decode thread then waits for frames on the queue.
void record_only(void*, int, int pause_ms);
CpuResult measure_cpu(CameraHost* host, const Options& o, double stream_fps, bool skip_pause);

// Resident memory of this process, in bytes.
double resident_bytes();

struct CapacityResult {
    bool ok = false;  // every viewer at 29 fps or more
    double min_fps = 0, mean_fps = 0;
    double worst_slice_fps = 0;     // the slowest viewer's slowest tenth of the window
    double cpu_percent = 0;         // of one core
    double rss_mb = 0;              // at the end of the window, the viewers still open
    double switches_per_frame = 0;  // voluntary + involuntary context switches of the process
    // CPU per frame shown, by thread name ("main" is the window thread), largest first.
    std::vector<std::pair<std::string, double>> threads_ms;
};
CapacityResult measure_capacity(CameraHost* host, const Options& o, int count);
struct CapacitySearch {
    int capacity = 0;  // the most viewers that passed, 0 when none did
    CapacityResult at_capacity;
    double rss_one_mb = 0;  // one viewer, for the memory per added viewer
};
// From --from upward, doubling while every viewer keeps 29 fps, then halving the gap between
// the last count that passed and the first that failed down to --step; when --from already
// fails, downward the same way. Never above --max.
CapacitySearch capacity_search(CameraHost* host, const Options& o, const char* label);

// camsim's 640x480 frames as sent, the 40-byte header included.
std::vector<std::vector<uint8_t>> compose_frames(int frames);
struct AnchorResult {
    bool ok = false;
    int frames = 0;
    double user_ms = 0, system_ms = 0;  // per frame, start-up removed
    double naive_user_ms = 0;           // long run's utime over its frames
};
// The frames (all of them, and a tenth) through ffmpeg `tries` times each, unpaced or at `rate`.
AnchorResult measure_anchor(const std::vector<std::vector<uint8_t>>& frames,
                            const std::string& folder, int rate, int tries);

struct WorkResult {
    bool ok = false;
    int frames = 0;
    double worker_ms = 0;  // the thread that ran the steps, per frame
    double window_ms = 0;  // the window thread meanwhile, per frame
};
// The decode thread's per-frame step (process_frame) over `count` of the frames, cycled, on a
// thread that paints as the decode thread does, with the mid-frame pause held at pause_ms. The
// viewer has video off, so none of its own threads run; its window, buffers and adjustments are
// those of a live viewer.
WorkResult measure_work(const std::vector<std::vector<uint8_t>>& frames, int count,
                        int32_t pause_ms);

}  // namespace pipeline_bench
