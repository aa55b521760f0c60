// lumo482-viewer: the container program. Until the viewer window exists, `demo` runs a viewer
// against the built-in camera simulator and prints the frame rate once a second.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "camsim/camsim.h"
#include "control/lifecycle.h"
#include "control/viewer_state.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;
void on_signal(int) {
    interrupted = 1;
}

void usage() {
    std::printf(
        "usage: lumo482-viewer demo [--seconds S] [--frames N] [--size WxH] [--fps F]\n"
        "  demo          view the built-in camera simulator on a free loopback port\n"
        "  --seconds S   stop after S seconds (default: run until Ctrl-C)\n"
        "  --frames N    stop after N frames\n"
        "  --size WxH    picture size of the simulator (default 640x480)\n"
        "  --fps F       frames per second the simulator sends (default 25)\n");
}

int run_demo(double seconds, uint32_t frame_limit, const camsim::StreamConfig& config) {
    camsim::Server camera;
    if (!camera.set_stream(config) || !camera.start()) {
        std::fprintf(stderr, "lumo482-viewer: cannot start the camera simulator\n");
        return 1;
    }
    std::printf("camera simulator on 127.0.0.1:%u, %ux%u\n", unsigned(camera.port()),
                unsigned(config.width), unsigned(config.height));
    std::fflush(stdout);

    auto state = lumo482::make_viewer_state();
    lumo482::copy_text(state->camera_host, "127.0.0.1");
    state->camera_port = camera.port();
    state->video_on = 1;
    lumo482::Start(state.get());

    // Stands in for the decode thread until the window exists: takes each frame and frees it.
    std::atomic<uint32_t> frames{0};
    std::atomic<bool> consumer_stop{false};
    std::thread consumer([&] {
        while (!consumer_stop) {
            void* item = nullptr;
            if (lumo482::queue_take(state->frame_queue, 100, &item) != 1) continue;
            lumo482::mark_slot_free(static_cast<uint8_t*>(item));
            ++frames;
        }
    });

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto next_report = started + std::chrono::seconds(1);
    uint32_t reported = 0;
    while (!interrupted) {
        const auto now = Clock::now();
        if (seconds > 0 && now - started >= std::chrono::duration<double>(seconds)) break;
        if (frame_limit > 0 && frames.load() >= frame_limit) break;
        if (now >= next_report) {
            const uint32_t total = frames.load();
            char status[lumo482::kStatusTextSize];
            lumo482::copy_status_text(state.get(), status, sizeof status);
            std::printf("fps=%u  (%s)\n", total - reported, status);
            std::fflush(stdout);
            reported = total;
            next_report += std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    consumer_stop = true;
    consumer.join();
    lumo482::Stop(state.get());
    camera.stop();
    std::printf("%u frames\n", frames.load());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        usage();
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "demo") != 0) {
        usage();
        return 2;
    }
    double seconds = 0;
    uint32_t frame_limit = 0;
    camsim::StreamConfig config;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            usage();
            return 0;
        }
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const char* value = argv[++i];
        if (!std::strcmp(argv[i - 1], "--seconds")) {
            seconds = std::strtod(value, nullptr);
        } else if (!std::strcmp(argv[i - 1], "--frames")) {
            frame_limit = uint32_t(std::strtoul(value, nullptr, 10));
        } else if (!std::strcmp(argv[i - 1], "--fps")) {
            config.frames_per_second = std::strtod(value, nullptr);
        } else if (!std::strcmp(argv[i - 1], "--size")) {
            unsigned w = 0, h = 0;
            if (std::sscanf(value, "%ux%u", &w, &h) != 2 || w == 0 || h == 0 || w > 720 ||
                h > 576) {
                std::fprintf(stderr, "lumo482-viewer: bad size %s\n", value);
                return 2;
            }
            config.width = uint16_t(w);
            config.height = uint16_t(h);
        } else {
            usage();
            return 2;
        }
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    return run_demo(seconds, frame_limit, config);
}
