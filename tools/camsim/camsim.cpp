#include "camsim/camsim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace camsim {

struct Server::Pictures {
    StreamConfig config;
    std::vector<std::vector<uint8_t>> jpegs;
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMs = 50;
constexpr size_t kMaxRequestBytes = 4096;
constexpr int kRequestTimeoutMs = 5000;
constexpr size_t kGarbageBytes = 4096;
constexpr int kZeroLengthPauseMs = 100;

void put_le16(uint8_t* at, uint16_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}
void put_le32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

RequestKind classify(const std::string& bytes, bool complete) {
    if (!complete) return RequestKind::incomplete;
    if (starts_with(bytes, "GET /cgi-bin/Stream?Video")) return RequestKind::stream;
    if (starts_with(bytes, "GET /cgi-bin/StreamVideoClose")) return RequestKind::stream_close;
    if (starts_with(bytes, "GET /")) return RequestKind::command;
    return RequestKind::text;
}

// Sends everything unless the server stops or the peer goes away.
bool send_bytes(int fd, const uint8_t* data, size_t length, const std::atomic<bool>& stopping) {
    size_t sent = 0;
    while (sent < length) {
        if (stopping.load()) return false;
        const ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, kPollMs);
            continue;
        }
        return false;
    }
    return true;
}

// Sleeps until `deadline`, cut short when the server stops.
void sleep_until(Clock::time_point deadline, const std::atomic<bool>& stopping) {
    while (!stopping.load()) {
        const auto now = Clock::now();
        if (now >= deadline) return;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(kPollMs)));
    }
}

// Waits, reading and dropping whatever comes, until the peer closes or the server stops.
void wait_until_peer_closes(int fd, const std::atomic<bool>& stopping) {
    uint8_t scratch[1024];
    while (!stopping.load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
}

void compose_into(const Server::Pictures& pictures, uint32_t sequence, std::vector<uint8_t>& out) {
    const StreamConfig& config = pictures.config;
    const std::vector<uint8_t>& jpeg = pictures.jpegs[sequence % pictures.jpegs.size()];
    out.resize(kFrameHeaderSize + jpeg.size());
    uint8_t* header = out.data();
    std::memset(header, 0, kFrameHeaderSize);
    header[kMarkerOffset] = '*';
    put_le32(header + kLengthOffset, uint32_t(jpeg.size()));
    put_le16(header + kWidthOffset, config.width);
    put_le16(header + kHeightOffset, config.height);
    put_le32(header + kFrameInfoOffset, sequence);
    std::memcpy(out.data() + kFrameHeaderSize, jpeg.data(), jpeg.size());
    if (config.overlay_segment && config.motion_every != 0 && sequence % config.motion_every == 0)
        out[kFrameHeaderSize + kOverlayJpegOffset + kOverlayMotionFlag] = 1;
}

}  // namespace

std::vector<uint8_t> make_overlay_record(const StreamConfig& config) {
    std::vector<uint8_t> record(kOverlaySize, 0);
    for (int i = 0; i < 4; ++i) {
        const OverlayText& text = config.texts[i];
        uint8_t* entry = record.data() + 34 * i;
        const size_t length = std::min<size_t>(text.text.size(), 30);
        entry[0] = uint8_t(length);
        entry[1] = text.line;
        entry[2] = text.kind;
        entry[3] = text.colour;
        std::memcpy(entry + 4, text.text.data(), length);
    }
    for (int i = 0; i < 4; ++i) {
        const OverlayBox& box = config.boxes[i];
        uint8_t* entry = record.data() + 136 + 10 * i;
        entry[0] = box.draw ? 1 : 0;
        entry[1] = box.colour;
        put_le16(entry + 2, box.x0);
        put_le16(entry + 4, box.y0);
        put_le16(entry + 6, box.x1);
        put_le16(entry + 8, box.y1);
    }
    record[kOverlayFormatCode] = config.format_code;
    put_le16(record.data() + kOverlayStreamNumber, config.stream_number);
    record[kOverlayMotionFlag] = 0;
    record[kOverlayUsersOnLine] = config.users_on_line;
    return record;
}

std::vector<uint8_t> make_test_pattern(uint16_t width, uint16_t height, int index, int count) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    const int bar_width = std::max(8, width / 10);
    const int bar_x = count > 0 ? (width - bar_width) * index / std::max(1, count - 1) : 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            const bool bar = x >= bar_x && x < bar_x + bar_width;
            p[0] = bar ? 255 : uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = bar ? 255 : uint8_t(y * 255 / std::max(1, height - 1));
            p[2] = bar ? 255 : uint8_t(((x / 16 + y / 16) & 1) ? 200 : 40);
        }
    }
    return rgb;
}

std::vector<uint8_t> encode_picture(const uint8_t* rgb, uint16_t width, uint16_t height,
                                    Subsampling subsampling, int quality, const uint8_t* overlay) {
    tjhandle encoder = tjInitCompress();
    if (!encoder) return {};
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    // No optimised Huffman tables: the camera uses the standard ones of ITU T.81 Annex K.
    const int result =
        tjCompress2(encoder, rgb, width, 0, height, TJPF_RGB, &jpeg, &jpeg_size,
                    subsampling == Subsampling::s420 ? TJSAMP_420 : TJSAMP_422, quality, 0);
    std::vector<uint8_t> out;
    if (result == 0 && jpeg_size >= 4) {
        const uint8_t* bytes = jpeg;
        size_t rest = 2;  // after SOI
        // Drop the encoder's own JFIF segment; the overlay segment takes the first place.
        if (overlay && jpeg_size >= 6 && bytes[2] == 0xFF && bytes[3] == 0xE0)
            rest = 4 + (size_t(bytes[4]) << 8 | bytes[5]);
        out.assign(bytes, bytes + 2);
        if (overlay) {
            std::vector<uint8_t> segment(2 + kOverlaySegmentLength, 0);
            segment[0] = 0xFF;
            segment[1] = 0xE0;  // APP0
            segment[2] = uint8_t(kOverlaySegmentLength >> 8);
            segment[3] = uint8_t(kOverlaySegmentLength & 0xFF);
            std::memcpy(segment.data() + 4, "camsim overlay", 14);
            std::memcpy(segment.data() + kOverlayJpegOffset - 2, overlay, kOverlaySize);
            out.insert(out.end(), segment.begin(), segment.end());
        }
        out.insert(out.end(), bytes + rest, bytes + jpeg_size);
    }
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

Server::Server() {
    set_stream(StreamConfig{});
}

Server::~Server() {
    stop();
}

bool Server::set_stream(const StreamConfig& config) {
    auto pictures = std::make_shared<Pictures>();
    pictures->config = config;
    const int count = std::max(1, config.loop_frames);
    const std::vector<uint8_t> overlay = make_overlay_record(config);
    for (int i = 0; i < count; ++i) {
        const auto rgb = make_test_pattern(config.width, config.height, i, count);
        auto jpeg =
            encode_picture(rgb.data(), config.width, config.height, config.subsampling,
                           config.quality, config.overlay_segment ? overlay.data() : nullptr);
        if (jpeg.empty()) return false;
        pictures->jpegs.push_back(std::move(jpeg));
    }
    std::lock_guard lock(mutex_);
    pictures_ = std::move(pictures);
    return true;
}

void Server::set_fault(const FaultPlan& plan) {
    std::lock_guard lock(mutex_);
    fault_ = plan;
    fault_first_connection_ = stream_connections_.load();
}

void Server::set_refusing(bool refusing) {
    refusing_ = refusing;
}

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

std::vector<Request> Server::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t Server::request_count(RequestKind kind) const {
    std::lock_guard lock(mutex_);
    return size_t(std::count_if(requests_.begin(), requests_.end(),
                                [kind](const Request& r) { return r.kind == kind; }));
}

bool Server::wait_for_requests(RequestKind kind, size_t count, uint32_t timeout_ms) const {
    std::unique_lock lock(mutex_);
    return request_arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return size_t(std::count_if(requests_.begin(), requests_.end(),
                                    [kind](const Request& r) { return r.kind == kind; })) >= count;
    });
}

void Server::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::vector<uint8_t> Server::compose_frame(uint32_t sequence) const {
    std::shared_ptr<const Pictures> pictures;
    {
        std::lock_guard lock(mutex_);
        pictures = pictures_;
    }
    std::vector<uint8_t> out;
    compose_into(*pictures, sequence, out);
    return out;
}

void Server::record(Request request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    request_arrived_.notify_all();
}

bool Server::open_listener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_.load());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listener_ = fd;
    return true;
}

bool Server::start(uint16_t port) {
    if (accept_thread_.joinable()) return false;
    stopping_ = false;
    port_ = port;
    if (!open_listener()) return false;
    accept_thread_ = std::thread([this] { accept_loop(); });
    return true;
}

void Server::stop() {
    stopping_ = true;
    if (accept_thread_.joinable()) accept_thread_.join();
}

void Server::accept_loop() {
    while (!stopping_.load()) {
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->done.load()) {
                it->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        if (refusing_.load()) {
            if (listener_ >= 0) {
                ::close(listener_);
                listener_ = -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (listener_ < 0 && !open_listener()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const uint64_t number = ++accepted_;
        Connection& connection = connections_.emplace_back();
        connection.thread = std::thread([this, fd, number, &connection] {
            serve(fd, number);
            ::close(fd);
            connection.done = true;
        });
    }
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    for (Connection& connection : connections_) connection.thread.join();
    connections_.clear();
}

void Server::serve(int fd, uint64_t number) {
    // The request: everything up to and including the empty line.
    std::string bytes;
    bool complete = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    char buffer[512];
    while (!complete && bytes.size() < kMaxRequestBytes && !stopping_.load() &&
           Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n < 0) continue;
        const size_t old_size = bytes.size();
        bytes.append(buffer, size_t(n));
        const size_t end = bytes.find("\r\n\r\n", old_size >= 3 ? old_size - 3 : 0);
        if (end != std::string::npos) {
            bytes.resize(end + 4);
            complete = true;
        }
    }
    Request request;
    request.connection = number;
    request.kind = classify(bytes, complete);
    request.bytes = bytes;
    // A command takes effect before it shows in the record, so whoever waits for the record sees
    // the camera's new settings.
    std::optional<std::string> reply;
    CommandReplyMode reply_mode = CommandReplyMode::answer;
    uint32_t reply_delay_ms = 0;
    if (request.kind == RequestKind::command || request.kind == RequestKind::text) {
        CommandHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = command_handler_;
            reply_mode = commands_.mode;
            reply_delay_ms = commands_.reply_delay_ms;
        }
        reply = handler ? handler(request) : answer_command(request);
    }
    record(request);

    switch (request.kind) {
        case RequestKind::stream: {
            std::shared_ptr<const Pictures> pictures;
            FaultPlan plan;
            const uint64_t index = stream_connections_++;
            {
                std::lock_guard lock(mutex_);
                pictures = pictures_;
                const bool applies = fault_.mode != Fault::none &&
                                     (fault_.connections == 0 ||
                                      index - fault_first_connection_ < fault_.connections);
                if (applies) plan = fault_;
            }
            serve_stream(fd, std::move(pictures), plan);
            break;
        }
        case RequestKind::command:
        case RequestKind::text:
            send_reply(fd, reply, reply_mode, reply_delay_ms);
            break;
        default:
            break;  // a stream close or a broken request: nothing is answered
    }
}

void Server::send_reply(int fd, const std::optional<std::string>& reply, CommandReplyMode mode,
                        uint32_t delay_ms) {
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
    std::lock_guard lock(mutex_);
    if (request.kind == RequestKind::text) {
        // Motion-detection settings: applied, never answered.
        int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
        if (starts_with(bytes, "kb730-md-sensitivity")) {
            if (std::sscanf(bytes.c_str(), "kb730-md-sensitivity%2d%2d ", &a, &b) == 2) {
                settings_.sensitivity[0] = a;
                settings_.sensitivity[1] = b;
            }
        } else if (starts_with(bytes, "kb730-md ")) {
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
    if (path == "getTargetY.cgi")
        return commands_.target_y_reply ? *commands_.target_y_reply
                                        : "vga=" + std::to_string(settings_.target_y) + "\r\n";
    if (path == "getTargetY.cgi?default")
        return commands_.target_y_default_reply
                   ? *commands_.target_y_default_reply
                   : "vga=" + std::to_string(settings_.target_y_default) + "\r\n";
    if (starts_with(path, "setTargetY.cgi?y=")) {
        const std::string value = path.substr(17);
        if (value == "default" || value == "reset") {
            settings_.target_y = settings_.target_y_default;
            return "OK\r\n";
        }
        const bool digits = !value.empty() && value.size() <= 3 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        if (digits && std::stoi(value) <= 255) {
            settings_.target_y = uint8_t(std::stoi(value));
            return "OK\r\n";
        }
    }
    return "ERROR\r\n";
}

void Server::serve_stream(int fd, std::shared_ptr<const Pictures> pictures, FaultPlan plan) {
    const double fps = pictures->config.frames_per_second;
    const auto period =
        fps > 0
            ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps))
            : Clock::duration::zero();
    auto next_frame = Clock::now();
    std::vector<uint8_t> frame;
    for (uint32_t i = 0; !stopping_.load(); ++i) {
        const bool fault_now = plan.mode != Fault::none && i == plan.after_frames;
        const bool dribbling = plan.mode == Fault::slow_dribble && i >= plan.after_frames;
        if (fault_now) {
            switch (plan.mode) {
                case Fault::close_after_frames:
                    return;
                case Fault::stall:
                    wait_until_peer_closes(fd, stopping_);
                    return;
                case Fault::garbage: {
                    std::vector<uint8_t> garbage(kGarbageBytes);
                    uint32_t seed = 0x2545F491u;
                    for (uint8_t& byte : garbage) {
                        seed = seed * 1664525u + 1013904223u;
                        byte = uint8_t(seed >> 24);
                    }
                    garbage[kMarkerOffset] = 'g';  // never a frame by accident
                    if (send_bytes(fd, garbage.data(), garbage.size(), stopping_))
                        wait_until_peer_closes(fd, stopping_);
                    return;
                }
                case Fault::zero_length_frame: {
                    uint8_t header[kFrameHeaderSize] = {};
                    header[kMarkerOffset] = '*';
                    put_le16(header + kWidthOffset, pictures->config.width);
                    put_le16(header + kHeightOffset, pictures->config.height);
                    put_le32(header + kFrameInfoOffset, next_sequence_++);
                    if (!send_bytes(fd, header, sizeof header, stopping_)) return;
                    ++frames_sent_;
                    // Sent on its own, so the receiver's first read ends with it.
                    sleep_until(Clock::now() + std::chrono::milliseconds(kZeroLengthPauseMs),
                                stopping_);
                    break;
                }
                default:
                    break;
            }
        }
        compose_into(*pictures, next_sequence_++, frame);
        size_t length = frame.size();
        if (fault_now) {
            if (plan.mode == Fault::bad_marker) frame[kMarkerOffset] = '#';
            if (plan.mode == Fault::oversize_length)
                put_le32(frame.data() + kLengthOffset, plan.oversize_value);
            if (plan.mode == Fault::truncated_frame) length = kFrameHeaderSize + (length - 40) / 2;
        }
        if (dribbling) {
            const size_t chunk = std::max<uint32_t>(1, plan.dribble_chunk);
            for (size_t at = 0; at < length; at += chunk) {
                if (!send_bytes(fd, frame.data() + at, std::min(chunk, length - at), stopping_))
                    return;
                std::this_thread::sleep_for(std::chrono::microseconds(plan.dribble_pause_us));
            }
        } else if (!send_bytes(fd, frame.data(), length, stopping_)) {
            return;
        }
        ++frames_sent_;
        if (fault_now && plan.mode == Fault::truncated_frame) return;
        if (period != Clock::duration::zero()) {
            next_frame += period;
            // After a long hold-up (the viewer was not reading) start the rhythm afresh.
            if (next_frame < Clock::now() - period * 4) next_frame = Clock::now();
            sleep_until(next_frame, stopping_);
        }
    }
}

}  // namespace camsim
