// camsim: serves the simulated camera on loopback until Ctrl-C.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "camsim/camsim.h"
#include "camsim/sound_server.h"

namespace {

// Set only by on_signal. A volatile sig_atomic_t is a type a signal handler may write, and the
// main wait loop checks it every 100 ms.
volatile std::sig_atomic_t interrupted = 0;
void on_signal(int) {
    interrupted = 1;
}

void usage() {
    std::printf(
        "usage: camsim [--port N] [--size WxH] [--fps F] [--subsampling 420|422]\n"
        "  --port N         listen on 127.0.0.1:N (default: a free port, printed)\n"
        "  --size WxH       picture size (default 640x480); camera sizes: 160x112 160x120\n"
        "                   320x240 640x240 640x480 704x480 704x576 720x576\n"
        "  --fps F          frames per second per stream (default 25; 0 = unpaced)\n"
        "  --subsampling S  420 (default) or 422\n"
        "  --target-y N     the camera's target brightness and its default (default 128)\n"
        "  --format N       the picture format code in the overlay (default 0; 1 and 4\n"
        "                   take target brightness requests)\n"
        "  --commands M     how commands are answered: answer (default), silent, close,\n"
        "                   or late:MS (after MS milliseconds)\n"
        "  --sound-port N   serve sound on UDP 127.0.0.1:N (default: a free port, printed)\n"
        "  --sound-fault F  none (default), no-answer, short, other-port, other-host,\n"
        "                   stop-first\n");
}

}  // namespace

// Parses the options into the configs and rejects bad values with status 2. It then starts the
// video server and the sound server, idles until SIGINT or SIGTERM, stops both and prints how many
// frames were sent.
int main(int argc, char** argv) {
    unsigned port = 0;
    camsim::StreamConfig config;
    camsim::CommandConfig commands;
    camsim::CameraSettings settings;
    unsigned sound_port = 0;
    camsim::SoundConfig sound;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Every option except --help takes the next argument as its value, so the value is looked
        // up before the option is known.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            usage();
            return 0;
        }
        // A trailing option with no value prints usage and exits with 2.
        if (!value) {
            usage();
            return 2;
        }
        // The value is consumed here, so an unknown option also skips the argument after it before
        // failing below.
        ++i;
        if (!std::strcmp(arg, "--port")) {
            // The range is checked against 65535 after the loop, before narrowing. A non-numeric
            // value parses as 0, which asks for a free port.
            port = unsigned(std::strtoul(value, nullptr, 10));
        } else if (!std::strcmp(arg, "--size")) {
            unsigned w = 0, h = 0;
            // Only the 720 by 576 bounds are checked. "800x600" fails, while a size outside the
            // camera list, such as "100x100", is accepted.
            if (std::sscanf(value, "%ux%u", &w, &h) != 2 || w == 0 || h == 0 || w > 720 ||
                h > 576) {
                std::fprintf(stderr, "camsim: bad size %s\n", value);
                return 2;
            }
            config.width = uint16_t(w);
            config.height = uint16_t(h);
        } else if (!std::strcmp(arg, "--fps")) {
            config.frames_per_second = std::strtod(value, nullptr);
        } else if (!std::strcmp(arg, "--subsampling")) {
            // Any value other than "422" selects 4:2:0.
            config.subsampling = std::strcmp(value, "422") == 0 ? camsim::Subsampling::s422
                                                                : camsim::Subsampling::s420;
        } else if (!std::strcmp(arg, "--target-y")) {
            const unsigned long y = std::strtoul(value, nullptr, 10);
            if (y > 255) {
                std::fprintf(stderr, "camsim: bad target brightness %s\n", value);
                return 2;
            }
            // The current brightness and its default both start at the given value.
            settings.target_y = settings.target_y_default = uint8_t(y);
        } else if (!std::strcmp(arg, "--format")) {
            const unsigned long format = std::strtoul(value, nullptr, 10);
            if (format > 255) {
                std::fprintf(stderr, "camsim: bad format %s\n", value);
                return 2;
            }
            config.format_code = uint8_t(format);
        } else if (!std::strcmp(arg, "--commands")) {
            if (!std::strcmp(value, "answer")) {
                commands.mode = camsim::CommandReplyMode::answer;
            } else if (!std::strcmp(value, "silent")) {
                commands.mode = camsim::CommandReplyMode::silent;
            } else if (!std::strcmp(value, "close")) {
                commands.mode = camsim::CommandReplyMode::close_at_once;
            } else if (!std::strncmp(value, "late:", 5)) {
                commands.mode = camsim::CommandReplyMode::late;
                commands.reply_delay_ms = uint32_t(std::strtoul(value + 5, nullptr, 10));
            } else {
                usage();
                return 2;
            }
        } else if (!std::strcmp(arg, "--sound-port")) {
            sound_port = unsigned(std::strtoul(value, nullptr, 10));
        } else if (!std::strcmp(arg, "--sound-fault")) {
            if (!camsim::parse_sound_fault(value, &sound.fault)) {
                usage();
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }
    // Checked before the uint16_t casts below, which would wrap: 70000 would become 4464.
    if (port > 65535 || sound_port > 65535) {
        std::fprintf(stderr, "camsim: bad port\n");
        return 2;
    }
    // The handlers go in before the servers start, so a signal that arrives during startup still
    // ends the wait loop at once.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    camsim::Server server;
    server.set_commands(commands);
    server.set_camera_settings(settings);
    // set_stream encodes every picture before start opens the listener. Either one failing exits
    // with 1.
    if (!server.set_stream(config) || !server.start(uint16_t(port))) {
        std::fprintf(stderr, "camsim: cannot start\n");
        return 1;
    }
    camsim::SoundServer sound_server;
    sound_server.set_config(sound);
    if (!sound_server.start(uint16_t(sound_port))) {
        std::fprintf(stderr, "camsim: cannot serve sound\n");
        return 1;
    }
    // Prints the bound ports, which differ from the options whenever 0 asked for a free one.
    std::printf("camsim listening on 127.0.0.1:%u (%ux%u), sound on UDP port %u\n",
                unsigned(server.port()), unsigned(config.width), unsigned(config.height),
                unsigned(sound_server.port()));
    // Flushed so that a process reading stdout through a pipe sees the ports at once.
    std::fflush(stdout);
    while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Both servers are stopped before the count is read, so it includes the last frames sent.
    sound_server.stop();
    server.stop();
    std::printf("camsim: %llu frames sent\n", (unsigned long long)server.frames_sent());
    return 0;
}
