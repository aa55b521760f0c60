// bench_pipeline part 3, the anchor: ffmpeg decoding the same JPEG pictures and scaling them,
// single-threaded, CPU per frame from its own -benchmark utime.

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

// Measures ffmpeg's CPU per frame on camsim's JPEG pictures, as a reference for the viewer.
// compose_frames renders the pictures from a local camsim server. measure_anchor then writes a
// long and a short MJPEG file of them and runs ffmpeg on each several times through run_ffmpeg. It
// keeps the cheapest run of each length and divides the difference of their CPU times by the
// difference of their frame counts, so ffmpeg's start-up cost cancels out.
std::vector<std::vector<uint8_t>> compose_frames(int frames) {
    camsim::Server camera;
    camsim::StreamConfig config;
    config.width = 640;
    config.height = 480;
    std::vector<std::vector<uint8_t>> out;
    // If the server rejects the stream, the list stays empty; write_mjpeg then fails on it, and
    // measure_anchor reports no result.
    if (!camera.set_stream(config)) return out;
    for (int i = 0; i < frames; ++i) out.push_back(camera.compose_frame(uint32_t(i)));
    return out;
}

namespace {

bool write_mjpeg(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty list counts as a failure, and the loop stops at the first frame that is no longer
    // than camsim's header or that is written short.
    bool ok = !frames.empty();
    for (size_t i = 0; i < frames.size() && ok; ++i) {
        const std::vector<uint8_t>& frame = frames[i];
        ok = frame.size() > camsim::kFrameHeaderSize &&
             std::fwrite(frame.data() + camsim::kFrameHeaderSize, 1,
                         frame.size() - camsim::kFrameHeaderSize,
                         f) == frame.size() - camsim::kFrameHeaderSize;
    }
    // fclose is checked as well, since buffered bytes may only reach the file there; on failure
    // the file is left in place.
    return std::fclose(f) == 0 && ok;
}

// Result of one ffmpeg run: utime and stime are its -benchmark seconds, and frames is the last
// frame count it printed.
struct FfmpegRun {
    bool ok = false;
    double utime = 0, stime = 0;
    int frames = 0;
};

// rate > 0: ffmpeg reads the frames at that rate (-re), as a player of the live stream would.
FfmpegRun run_ffmpeg(const std::string& input, int rate) {
    FfmpegRun r;
    // For example, rate 30 gives "-re -framerate 30 " before the input; rate 0 leaves the reading
    // unpaced.
    const std::string pacing = rate > 0 ? "-re -framerate " + std::to_string(rate) + " " : "";
    // 2>&1 merges stderr into the pipe, where ffmpeg prints its progress and benchmark lines; the
    // input path is single-quoted for the shell.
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
            // ok needs both values parsed, so a run without the benchmark line stays failed.
            r.ok = std::sscanf(s, "bench: utime=%lfs stime=%lfs", &r.utime, &r.stime) == 2;
        }
    }
    // A nonzero exit status from ffmpeg or the shell voids the run even after the benchmark line
    // was read.
    if (pclose(p) != 0) r.ok = false;
    return r;
}

}  // namespace

AnchorResult measure_anchor(const std::vector<std::vector<uint8_t>>& frames,
                            const std::string& folder, int rate, int tries) {
    AnchorResult a;
    const int long_frames = int(frames.size());
    // For 600 frames the short run has 60 and the difference is 540; below 100 frames the short
    // run stays at 10.
    const int short_frames = std::max(10, long_frames / 10);
    const std::string long_path = folder + "/long.mjpeg", short_path = folder + "/short.mjpeg";
    const std::vector<std::vector<uint8_t>> first(
        frames.begin(), frames.begin() + std::min<size_t>(frames.size(), short_frames));
    if (!write_mjpeg(long_path, frames) || !write_mjpeg(short_path, first)) return a;
    // The best of the tries for each length: the least disturbed by the rest of the machine.
    FfmpegRun best_long, best_short;
    for (int i = 0; i < tries; ++i) {
        const FfmpegRun l = run_ffmpeg(long_path, rate), s = run_ffmpeg(short_path, rate);
        // One failed run, or one frame count that differs from its file's, abandons the whole
        // measurement with ok false.
        if (!l.ok || !s.ok || l.frames != long_frames || s.frames != short_frames) return a;
        // The first successful run always becomes the best, because best_long starts with ok
        // false.
        if (!best_long.ok || l.utime + l.stime < best_long.utime + best_long.stime) best_long = l;
        if (!best_short.ok || s.utime + s.stime < best_short.utime + best_short.stime)
            best_short = s;
    }
    const int difference = long_frames - short_frames;
    a.ok = true;
    a.frames = long_frames;
    // The start-up cost is in both runs and cancels: 2.0 s and 0.5 s of utime over 540 frames give
    // 2.78 ms per frame.
    a.user_ms = (best_long.utime - best_short.utime) * 1000 / difference;
    // Noise can make the system-time difference negative, so it is clamped at zero.
    a.system_ms = std::max(0.0, (best_long.stime - best_short.stime) * 1000 / difference);
    // The whole long run over its frames, with the start-up cost included, for comparison.
    a.naive_user_ms = best_long.utime * 1000 / long_frames;
    return a;
}

}  // namespace pipeline_bench
