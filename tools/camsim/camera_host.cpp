/*
 * Runs simulated cameras in a forked child process that is driven by text lines over two pipes.
 * start_camera_host forks the child and keeps the parent's pipe ends. serve_streams writes one
 * request (count, frame rate, width, height, sound flag) and parses the reply of "port:soundport"
 * pairs. stop_camera_host closes both pipes, so the child's next read fails and it stops its
 * cameras and exits, and then reaps the child. Each request stops every camera of the one before
 * it.
 */
#include "camsim/camera_host.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "camsim/camsim.h"
#include "camsim/sound_server.h"

namespace camsim {

namespace {

struct Camera {
    Server stream;
    SoundServer sound;
};

[[noreturn]] void camera_host_main(FILE* commands, FILE* replies) {
    std::vector<std::unique_ptr<Camera>> cameras;
    HostedStreams asked;
    unsigned count = 0, width = 0, height = 0, sound = 0;
    while (std::fscanf(commands, "%u %lf %u %u %u", &count, &asked.frames_per_second, &width,
                       &height, &sound) == 5) {
        // Clearing the cameras destroys each Server and SoundServer before new ones are made.
        cameras.clear();  // stops them
        StreamConfig config;
        config.width = uint16_t(width);
        config.height = uint16_t(height);
        config.frames_per_second = asked.frames_per_second;
        std::string line;
        for (unsigned i = 0; i < count; ++i) {
            auto camera = std::make_unique<Camera>();
            if (!camera->stream.set_stream(config) || !camera->stream.start() ||
                (sound && !camera->sound.start())) {
                // An error reply drops the pairs already written; serve_streams parses it as no
                // cameras, while cameras already started stay in the vector until the next request
                // or exit.
                line = "error";
                break;
            }
            line += std::to_string(camera->stream.port()) + ":" +
                    std::to_string(sound ? camera->sound.port() : 0) + " ";
            cameras.push_back(std::move(camera));
        }
        std::fprintf(replies, "%s\n", line.c_str());
        std::fflush(replies);
    }
    cameras.clear();
    // _Exit ends the forked child without running exit handlers or static destructors copied from
    // the parent.
    std::_Exit(0);
}

}  // namespace

bool start_camera_host(CameraHost* host) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0) return false;
    if (pipe(from_child) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(to_child[1]);
        close(from_child[0]);
        // This call never returns, so the child never reaches the parent's code below.
        camera_host_main(fdopen(to_child[0], "r"), fdopen(from_child[1], "w"));
    }
    // The parent closes the child's ends so that closing its own command end later gives the child
    // end of file.
    close(to_child[0]);
    close(from_child[1]);
    host->pid = pid;
    host->commands = fdopen(to_child[1], "w");
    host->replies = fdopen(from_child[0], "r");
    return host->commands && host->replies;
}

std::vector<HostedCamera> serve_streams(CameraHost* host, const HostedStreams& streams) {
    std::fprintf(host->commands, "%d %g %u %u %d\n", streams.count, streams.frames_per_second,
                 unsigned(streams.width), unsigned(streams.height), streams.sound ? 1 : 0);
    std::fflush(host->commands);
    char line[8192];
    std::vector<HostedCamera> cameras;
    // With no reply line, for example after the child has exited, the result is empty.
    if (!std::fgets(line, sizeof line, host->replies)) return cameras;
    char* p = line;
    for (;;) {
        char* end = nullptr;
        const unsigned long port = std::strtoul(p, &end, 10);
        // Parsing stops at the first token that is not "number:", which covers both "error" and
        // the end of the line.
        if (end == p || *end != ':') break;
        p = end + 1;
        const unsigned long sound_port = std::strtoul(p, &end, 10);
        if (end == p) break;
        cameras.push_back({uint16_t(port), uint16_t(sound_port)});
        p = end;
    }
    return cameras;
}

void stop_camera_host(CameraHost* host) {
    if (host->commands) std::fclose(host->commands);
    if (host->replies) std::fclose(host->replies);
    host->commands = host->replies = nullptr;
    // The child is reaped only after the pipes are closed, because the child waits on the command
    // pipe until it sees end of file.
    if (host->pid > 0) waitpid(host->pid, nullptr, 0);
    host->pid = -1;
}

}  // namespace camsim
