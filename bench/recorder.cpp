// bench_recorder: the record thread's CPU per 640x480 frame at 10 frames a second (the IYUV
// conversion and the file writes), beside ffmpeg converting the same frames from 24-bit pictures
// into a planar 4:2:0 AVI, in one run (run: build/bench/bench_recorder [--frames N]).
//
//  1. Ours: the record thread of one viewer record, fed through its hand-off at 10 pictures a
//     second, as the decode thread feeds it; its CPU time (user + system, from the thread's
//     scheduler statistics) over the frames it wrote.
//  2. The anchor: ffmpeg -f rawvideo -pix_fmt bgr24 ... -c:v rawvideo -pix_fmt yuv420p out.avi,
//     single-threaded, on the same pictures; CPU per frame from its own -benchmark figures, with
//     its start-up removed (a run of all the frames minus a run of a tenth of them).
// The figure asked for is the ratio ours / anchor (goal: at most 1.0).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "capture/avi_writer.h"
#include "capture/record_thread.h"
#include "platform/simd.h"

namespace {

using namespace lumo482;
namespace fs = std::filesystem;

constexpr int kWidth = 640, kHeight = 480;

// CPU nanoseconds of one thread of this process.
double thread_cpu_ns(int tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    unsigned long long ns = 0;
    const bool ok = std::fscanf(f, "%llu", &ns) == 1;
    std::fclose(f);
    return ok ? double(ns) : -1;
}

std::vector<int> thread_ids() {
    std::vector<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            if (std::atoi(e->d_name) > 0) ids.push_back(std::atoi(e->d_name));
        closedir(dir);
    }
    return ids;
}

// Bottom-up BGR pictures of camsim's test pattern.
std::vector<std::vector<uint8_t>> make_pictures(int count) {
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> rgb = camsim::make_test_pattern(kWidth, kHeight, i % 8, 8);
        std::vector<uint8_t> bgr(rgb.size());
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    bgr[(size_t(kHeight - 1 - y) * kWidth + x) * 3 + c] =
                        rgb[(size_t(y) * kWidth + x) * 3 + 2 - c];
        pictures.push_back(std::move(bgr));
    }
    return pictures;
}

struct OursResult {
    bool ok = false;
    int frames = 0;
    double cpu_ms = 0;  // per frame
};

OursResult measure_ours(const std::vector<std::vector<uint8_t>>& pictures, const fs::path& folder) {
    OursResult r;
    auto state = make_viewer_state();
    state->recorder_writer = &kAviWriterOps;
    state->recorder_writer_state = make_avi_writer_state();
    state->recorder_frame_rate = 10;
    state->recorder_stop = 1;
    PictureBuffer& shown = state->pictures[0];
    shown.picture_header.width = kWidth;
    shown.picture_header.height = kHeight;
    shown.picture_header.size_image = kWidth * kHeight * 3;
    state->shown_width = kWidth;
    state->shown_height = kHeight;
    copy_text(state->recorder_path, (folder / "ours.avi").c_str());

    const std::vector<int> before = thread_ids();
    if (!start_record_thread(state.get())) return r;
    for (int i = 0; i < 500 && state->recorder_stop != 0; ++i) sleep_ms(10);
    int tid = 0;
    for (int id : thread_ids())
        if (std::find(before.begin(), before.end(), id) == before.end()) tid = id;
    if (tid == 0 || state->recorder_stop != 0) return r;

    const double cpu0 = thread_cpu_ns(tid);
    const uint32_t start = tick_count();
    for (size_t i = 0; i < pictures.size(); ++i) {
        // The decode thread's hand-off, every 100 ms.
        while (tick_count() - start < 100 * i) sleep_ms(1);
        auto& entry = state->recorder_video_slots[state->recorder_video_index];
        while (entry.busy != 0) sleep_ms(1);
        std::memcpy(entry.destination, pictures[i].data(), pictures[i].size());
        entry.busy.fetch_add(1);
        state->recorder_video_sem.load()->release(1);
        state->recorder_video_index = (state->recorder_video_index + 1) % 6;
    }
    for (auto& entry : state->recorder_video_slots)
        while (entry.busy != 0) sleep_ms(1);
    const double cpu1 = thread_cpu_ns(tid);
    request_record_stop(state.get());
    for (int i = 0; i < 1000 && state->recorder_thread.load() != nullptr; ++i) sleep_ms(10);
    r.frames = state->recorder_frames + 1;
    r.ok = cpu0 >= 0 && cpu1 >= 0 && r.frames == int(pictures.size());
    r.cpu_ms = (cpu1 - cpu0) / 1e6 / r.frames;
    free_avi_writer_state(state->recorder_writer_state);
    state->recorder_writer_state = nullptr;
    return r;
}

struct FfmpegRun {
    bool ok = false;
    double utime = 0, stime = 0;
};

FfmpegRun run_ffmpeg(const fs::path& input, const fs::path& output) {
    FfmpegRun r;
    const std::string command =
        "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -f rawvideo -pix_fmt bgr24 -s 640x480 "
        "-r 10 -i '" +
        input.string() + "' -c:v rawvideo -pix_fmt yuv420p -y '" + output.string() + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char line[4096];
    while (std::fgets(line, sizeof line, p))
        if (const char* s = std::strstr(line, "bench: utime="))
            r.ok = std::sscanf(s, "bench: utime=%lfs stime=%lfs", &r.utime, &r.stime) == 2;
    if (pclose(p) != 0) r.ok = false;
    return r;
}

bool write_raw(const fs::path& path, const std::vector<std::vector<uint8_t>>& pictures,
               size_t count) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<uint8_t> row_flipped(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0; i < count; ++i) {
        // ffmpeg reads top-down rows.
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(&row_flipped[size_t(y) * kWidth * 3],
                        &pictures[i][size_t(kHeight - 1 - y) * kWidth * 3], kWidth * 3);
        std::fwrite(row_flipped.data(), 1, row_flipped.size(), f);
    }
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 100;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--frames")) frames = std::max(20, std::atoi(argv[i + 1]));
    char pattern[] = "/tmp/lumo482-bench-rec-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path folder = pattern;
    const auto pictures = make_pictures(frames);

    const OursResult ours = measure_ours(pictures, folder);
    const int short_frames = std::max(10, frames / 10);
    write_raw(folder / "long.raw", pictures, pictures.size());
    write_raw(folder / "short.raw", pictures, size_t(short_frames));
    FfmpegRun best_long, best_short;
    for (int i = 0; i < 3; ++i) {
        const FfmpegRun l = run_ffmpeg(folder / "long.raw", folder / "long.avi");
        const FfmpegRun s = run_ffmpeg(folder / "short.raw", folder / "short.avi");
        if (l.ok && (!best_long.ok || l.utime + l.stime < best_long.utime + best_long.stime))
            best_long = l;
        if (s.ok && (!best_short.ok || s.utime + s.stime < best_short.utime + best_short.stime))
            best_short = s;
    }
    fs::remove_all(folder);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("recorder, %d frames of %dx%d at 10 f/s, SIMD level: %s, load %.2f %.2f %.2f\n",
                frames, kWidth, kHeight, simd_level_name(simd_level()), load[0], load[1], load[2]);
    if (!ours.ok) {
        std::printf("ours: failed\n");
        return 1;
    }
    std::printf("ours:   record thread CPU %.3f ms per frame (%d frames)\n", ours.cpu_ms,
                ours.frames);
    if (!best_long.ok || !best_short.ok) {
        std::printf("anchor: ffmpeg failed\n");
        return 1;
    }
    const double anchor_ms =
        (best_long.utime + best_long.stime - best_short.utime - best_short.stime) * 1000 /
        (frames - short_frames);
    std::printf(
        "anchor: ffmpeg bgr24 -> yuv420p rawvideo AVI %.3f ms per frame (start-up removed; "
        "whole run %.3f ms per frame)\n",
        anchor_ms, (best_long.utime + best_long.stime) * 1000 / frames);
    std::printf("ratio ours / anchor: %.2f (goal <= 1.0)\n", ours.cpu_ms / anchor_ms);
    return 0;
}
