// A camera host: a child process, forked before the caller has started any thread, that serves
// camsim streams (and their sound) on loopback. Programs that measure viewers (benchmarks, the
// soak) keep the simulator out of their own process, so its threads, descriptors and memory do
// not show in what they measure.
//
// The child reads "<count> <fps> <width> <height> <sound>\n" on its command pipe, stops the
// servers it runs, starts `count` new ones and answers with one "<port>:<sound port>" per server
// on one line; end of file stops it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace camsim {

struct CameraHost {
    pid_t pid = -1;
    FILE* commands = nullptr;
    FILE* replies = nullptr;
};

struct HostedCamera {
    uint16_t port = 0;        // the stream and the camera commands (TCP)
    uint16_t sound_port = 0;  // the sound exchange (UDP); 0 without sound
};

struct HostedStreams {
    int count = 0;  // 0 stops them all
    double frames_per_second = 30;
    uint16_t width = 640;
    uint16_t height = 480;
    bool sound = false;
};

// Forks the child; call it before any thread of the caller exists.
bool start_camera_host(CameraHost* host);
// Replaces the served streams; the cameras, empty when the host failed to start them.
std::vector<HostedCamera> serve_streams(CameraHost* host, const HostedStreams& streams);
// Ends the child (its servers stop) and waits for it.
void stop_camera_host(CameraHost* host);

}  // namespace camsim
