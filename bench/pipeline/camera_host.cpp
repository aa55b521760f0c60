// bench_pipeline: the camera host, a child forked before any thread exists. It reads
// "<count> <fps>\n" on its command pipe, stops the previous servers, starts `count` new ones and
// answers with their ports on one line; end of file stops it.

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

// Serves camera simulator streams from a forked child process, driven over two pipes.
// start_camera_host forks, wires the parent's stdio streams to the pipes, and runs
// camera_host_main in the child. serve_streams writes one "<count> <fps>" command and parses the
// single reply line into ports. stop_camera_host closes both streams, so the child reads end of
// file, drops its servers and exits, and then reaps it.
[[noreturn]] void camera_host_main(FILE* commands, FILE* replies) {
    std::vector<std::unique_ptr<camsim::Server>> servers;
    unsigned count = 0;
    double fps = 0;
    // The loop also ends on a command that does not parse as a count and a rate.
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
                // After the first server that fails, the reply is "error" and the servers started
                // so far stay up until the next command; serve_streams reads no port from it.
                line = "error";
                break;
            }
            // Ports are space-separated with a trailing space, which strtoul in the parent skips.
            line += std::to_string(server->port()) + " ";
            servers.push_back(std::move(server));
        }
        std::fprintf(replies, "%s\n", line.c_str());
        // The flush is required because the parent blocks in fgets until the line arrives.
        std::fflush(replies);
    }
    servers.clear();
    // _Exit does not flush the stdio buffers copied from the parent at fork, so their contents are
    // not written twice.
    std::_Exit(0);
}

}  // namespace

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
    // The parent closes the ends it does not use so that end of file reaches each side once the
    // other closes its end.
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
        // The parse stops at the newline, at "error", or at once for a count of 0, giving an empty
        // list.
        if (end == p) break;
        ports.push_back(uint16_t(port));
        p = end;
    }
    return ports;
}

void stop_camera_host(CameraHost* host) {
    if (host->commands) std::fclose(host->commands);
    if (host->replies) std::fclose(host->replies);
    // waitpid returns once the child has read end of file, cleared its servers and exited.
    if (host->pid > 0) waitpid(host->pid, nullptr, 0);
}

}  // namespace pipeline_bench
