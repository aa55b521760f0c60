// The camera simulator's commands: pan and tilt, target brightness, motion regions and
// sensitivities, the settings they keep, and the reply modes (answer, silent, close, late).

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "camsim/camsim.h"
#include "camsim/camsim_internal.h"

namespace camsim {

// Later command and text connections call this handler instead of answer_command. An empty
// function fails the check in serve and brings back the built-in camera.
void Server::set_command_handler(CommandHandler handler) {
    std::lock_guard lock(mutex_);
    command_handler_ = std::move(handler);
}

void Server::set_commands(const CommandConfig& config) {
    std::lock_guard lock(mutex_);
    commands_ = config;
}

void Server::set_camera_settings(const CameraSettings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
}

CameraSettings Server::camera_settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void Server::send_reply(int fd, const std::optional<std::string>& reply, CommandReplyMode mode,
                        uint32_t delay_ms) {
    // close_at_once returns without a reply so the caller closes the socket. silent holds the
    // socket until the peer closes it. late sleeps for the delay (a stop cuts it short) and then
    // sends. A nullopt or empty reply sends nothing.
    switch (mode) {
        case CommandReplyMode::close_at_once:
            return;
        case CommandReplyMode::silent:
            wait_until_peer_closes(fd, stopping_);
            return;
        case CommandReplyMode::late:
            sleep_until(Clock::now() + std::chrono::milliseconds(delay_ms), stopping_);
            break;
        case CommandReplyMode::answer:
            break;
    }
    if (reply && !reply->empty())
        send_bytes(fd, reinterpret_cast<const uint8_t*>(reply->data()), reply->size(), stopping_);
}

std::optional<std::string> Server::answer_command(const Request& request) {
    const std::string& bytes = request.bytes;
    // The lock is held for the whole command, so a reader of camera_settings sees each command's
    // changes together.
    std::lock_guard lock(mutex_);
    if (request.kind == RequestKind::text) {
        // Motion-detection settings: applied, never answered.
        int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
        if (starts_with(bytes, "kb730-md-sensitivity")) {
            // Each %2d takes at most two characters, so "kb730-md-sensitivity0820" gives 8 and 20.
            // Nothing changes unless both fields parse.
            if (std::sscanf(bytes.c_str(), "kb730-md-sensitivity%2d%2d ", &a, &b) == 2) {
                settings_.sensitivity[0] = a;
                settings_.sensitivity[1] = b;
            }
        } else if (starts_with(bytes, "kb730-md ")) {
            // Only region indices 0..3 are kept. b becomes the sensitivity and c..f the corners.
            if (std::sscanf(bytes.c_str(), "kb730-md %d %d %d %d %d %d ", &a, &b, &c, &d, &e, &f) ==
                    6 &&
                a >= 0 && a < 4)
                settings_.regions[a] = {true, b, c, d, e, f};
        }
        return std::nullopt;
    }
    if (request.kind != RequestKind::command) return std::nullopt;

    // The path runs from after "GET /" to the first blank or line end; the "cgi-bin/" directory
    // is optional.
    std::string path = bytes.substr(5, bytes.find_first_of(" \r\n", 5) - 5);
    if (starts_with(path, "cgi-bin/")) path.erase(0, 8);

    static constexpr struct {
        const char* text;
        int pan, tilt;
    } kMotor[] = {{"Motor-up", 0, 1},    {"Motor-down", 0, -1},  {"Motor-left", -1, 0},
                  {"Motor-right", 1, 0}, {"Motor-center", 0, 0}, {"Motor-cruise", 0, 0}};
    // Names must match exactly. Each of the six counts in motor_commands; up adds 1 to tilt, right
    // adds 1 to pan, and any step ends cruising.
    for (const auto& motor : kMotor) {
        if (path != motor.text) continue;
        ++settings_.motor_commands;
        if (path == "Motor-center") {
            settings_.pan = settings_.tilt = 0;
            settings_.cruising = false;
        } else if (path == "Motor-cruise") {
            settings_.cruising = true;
        } else {
            settings_.pan += motor.pan;
            settings_.tilt += motor.tilt;
            settings_.cruising = false;
        }
        return "OK\r\n";
    }
    // The query string is part of the path, so these two names match only exactly.
    if (path == "getTargetY.cgi")
        return commands_.target_y_reply ? *commands_.target_y_reply
                                        : "vga=" + std::to_string(settings_.target_y) + "\r\n";
    if (path == "getTargetY.cgi?default")
        return commands_.target_y_default_reply
                   ? *commands_.target_y_default_reply
                   : "vga=" + std::to_string(settings_.target_y_default) + "\r\n";
    if (starts_with(path, "setTargetY.cgi?y=")) {
        const std::string value = path.substr(17);
        // 17 is the length of the "setTargetY.cgi?y=" prefix. "default" and "reset" restore the
        // default value.
        if (value == "default" || value == "reset") {
            settings_.target_y = settings_.target_y_default;
            return "OK\r\n";
        }
        // One to three digits up to 255: "200" sets 200, while "256", "-1", "12a" and an empty
        // value fall through to ERROR. The size limit keeps stoi from overflowing.
        const bool digits = !value.empty() && value.size() <= 3 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        if (digits && std::stoi(value) <= 255) {
            settings_.target_y = uint8_t(std::stoi(value));
            return "OK\r\n";
        }
    }
    return "ERROR\r\n";
}

}  // namespace camsim
