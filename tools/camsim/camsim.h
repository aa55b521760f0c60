// camsim: a camera simulator on loopback. It speaks the camera's side of the video stream (a
// 40-byte frame header and a JPEG picture per frame, the picture's first segment carrying the
// overlay record), answers the camera commands (pan and tilt, target brightness, motion regions
// and sensitivities) and keeps what they set, records every request it receives, and can
// misbehave in the ways a real camera or network does (fault modes, command reply modes). Pictures
// are encoded once per configuration with libjpeg-turbo, so serving a stream costs little more than
// copying bytes.
//
// Threads: one accept thread, and one thread per accepted connection. Every public member is safe
// to call from any thread while the server runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace camsim {

enum class Subsampling { s420, s422 };

struct PictureSize {
    uint16_t width;
    uint16_t height;
};
// The picture sizes the camera sends (640x240 is a picture of fields).
inline constexpr PictureSize kCameraSizes[] = {{160, 112}, {160, 120}, {320, 240}, {640, 240},
                                               {640, 480}, {704, 480}, {704, 576}, {720, 576}};

// Frame header layout.
inline constexpr size_t kFrameHeaderSize = 40;
inline constexpr size_t kMarkerOffset = 20;
inline constexpr size_t kLengthOffset = 22;
inline constexpr size_t kWidthOffset = 26;
inline constexpr size_t kHeightOffset = 28;
inline constexpr size_t kFrameInfoOffset = 30;  // camsim puts the frame's sequence number here

// Overlay record: 192 bytes at JPEG bytes 20..211, inside the 433-byte segment after SOI.
inline constexpr size_t kOverlaySize = 192;
inline constexpr size_t kOverlayJpegOffset = 20;
inline constexpr uint16_t kOverlaySegmentLength = 433;
inline constexpr size_t kOverlayFormatCode = 184;
inline constexpr size_t kOverlayStreamNumber = 188;  // 16-bit little-endian
inline constexpr size_t kOverlayMotionFlag = 190;
inline constexpr size_t kOverlayUsersOnLine = 191;

struct OverlayText {
    uint8_t line = 0;    // 0..4 text lines down
    uint8_t kind = 0;    // 0 top left, 1 top right, 2 centred
    uint8_t colour = 4;  // colour index 0..6
    std::string text;    // at most 30 bytes are sent
};
struct OverlayBox {
    bool draw = false;
    uint8_t colour = 1;
    uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct StreamConfig {
    uint16_t width = 640;
    uint16_t height = 480;
    Subsampling subsampling = Subsampling::s420;
    int quality = 75;
    int loop_frames = 8;              // pictures in the pre-encoded loop
    double frames_per_second = 25.0;  // 0 = as fast as the socket takes them
    bool overlay_segment = true;      // the 433-byte first segment with the overlay record
    OverlayText texts[4] = {{0, 0, 4, "cam 1"}, {0, 2, 3, "camsim"}, {1, 0, 6, "MD"}, {}};
    OverlayBox boxes[4] = {{true, 1, 40, 40, 200, 160}, {}, {}, {}};
    uint8_t format_code = 0;     // overlay byte 184
    uint16_t stream_number = 1;  // overlay bytes 188-189
    uint32_t motion_every = 0;   // motion flag on every n-th frame; 0 = never
    uint8_t users_on_line = 1;   // overlay byte 191
};

// Ways a stream connection misbehaves, from frame `after_frames` of the connection on.
enum class Fault {
    none,
    close_after_frames,  // close the connection instead of sending frame `after_frames`
    stall,               // stop sending, keep the connection open
    bad_marker,          // that frame's byte 20 is not '*'
    oversize_length,     // that frame's header claims a payload longer than any slot
    truncated_frame,     // half of that frame, then close
    slow_dribble,        // from that frame on, frames go out in tiny pieces
    garbage,             // bytes that are no frame at all, then silence
    zero_length_frame,   // a 40-byte frame with N = 0 (sent on its own), then normal frames
    // Sound faults (no answer, short datagrams, ...) are SoundFault, in sound_server.h.
};

struct FaultPlan {
    Fault mode = Fault::none;
    uint32_t after_frames = 0;
    uint32_t connections = 1;  // stream connections that misbehave; 0 = all of them
    uint32_t dribble_chunk = 7;
    uint32_t dribble_pause_us = 300;
    uint32_t oversize_value = 200000;
    // The fault strikes in the middle of a frame: the first half of frame `after_frames` goes
    // out, a pause of mid_frame_pause_ms (the receiver holds a partial frame), then the fault's
    // bytes follow as if that frame had not begun; a slow dribble sends that frame's rest.
    bool mid_frame = false;
    uint32_t mid_frame_pause_ms = 50;
};

enum class RequestKind { stream, stream_close, command, text, incomplete };

struct Request {
    uint64_t connection = 0;  // accept order, from 1
    RequestKind kind = RequestKind::incomplete;
    std::string bytes;  // exactly as received, up to and including the empty line
};

// Answers a request that is not a stream or stream close request (camera commands, motion
// texts): the reply text to send before closing, or nullopt to close without a reply.
using CommandHandler = std::function<std::optional<std::string>(const Request&)>;

// How the camera answers command connections (everything but the stream and its close).
enum class CommandReplyMode {
    answer,         // at once
    late,           // after reply_delay_ms
    silent,         // never: the connection stays open until the viewer closes it
    close_at_once,  // closes the connection without a reply
};

struct CommandConfig {
    CommandReplyMode mode = CommandReplyMode::answer;
    uint32_t reply_delay_ms = 0;
    // Sent verbatim instead of "vga=<n>\r\n" to "getTargetY.cgi" and "getTargetY.cgi?default"
    // (malformed replies, replies without "vga=", an empty reply).
    std::optional<std::string> target_y_reply;
    std::optional<std::string> target_y_default_reply;
};

// What the commands have done to the simulated camera.
struct MotionRegion {
    bool set = false;
    int sensitivity = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct CameraSettings {
    uint8_t target_y = 128;
    uint8_t target_y_default = 128;
    int pan = 0;   // steps right of centre
    int tilt = 0;  // steps up from centre
    bool cruising = false;
    uint32_t motor_commands = 0;
    MotionRegion regions[4];
    int sensitivity[2] = {15, 15};
};

class Server {
  public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1:port (0 = a free port) and starts the accept thread.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return port_; }

    // Pre-encodes the picture loop; later stream connections serve it.
    bool set_stream(const StreamConfig& config);
    // Applies to the stream connections accepted from now on.
    void set_fault(const FaultPlan& plan);
    // While refusing, the port has no listener: connects fail at once. Returns once the
    // listener is closed (or open again).
    void set_refusing(bool refusing);
    // While holding, the port listens but accepts nothing and its queue is full, so a connect
    // hangs (the camera's host is up, its server stuck). Returns once the hold is in place. Held
    // connects go through at their next retry after the hold ends.
    void set_holding(bool holding);
    // A handler replaces the built-in camera commands (the reply mode still applies).
    void set_command_handler(CommandHandler handler);
    void set_commands(const CommandConfig& config);
    void set_camera_settings(const CameraSettings& settings);
    CameraSettings camera_settings() const;

    // In the order they were read whole; Request::connection gives the order of the connections.
    std::vector<Request> requests() const;
    size_t request_count(RequestKind kind) const;
    // Waits until at least `count` requests of `kind` have arrived; false on time-out.
    bool wait_for_requests(RequestKind kind, size_t count, uint32_t timeout_ms) const;
    void clear_requests();

    uint64_t frames_sent() const { return frames_sent_.load(); }
    uint64_t stream_connections() const { return stream_connections_.load(); }

    // Frame `sequence` of the current stream exactly as it goes on the wire (header + JPEG).
    std::vector<uint8_t> compose_frame(uint32_t sequence) const;

    // One pre-encoded picture loop.
    struct Pictures;

  private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void accept_loop();
    void serve(int fd, uint64_t number);
    void serve_stream(int fd, std::shared_ptr<const Pictures> pictures, FaultPlan plan);
    // Sends `length` bytes in the plan's small pieces; false when the server stops or the peer
    // goes away.
    bool dribble(int fd, const uint8_t* bytes, size_t length, const FaultPlan& plan);
    void send_reply(int fd, const std::optional<std::string>& reply, CommandReplyMode mode,
                    uint32_t delay_ms);
    // The built-in camera: applies the command to settings_ (under mutex_) and gives its reply.
    std::optional<std::string> answer_command(const Request& request);
    void record(Request request);
    bool open_listener(int backlog = 64);
    void hold_connects();
    void end_hold();

    std::atomic<bool> stopping_{false};
    std::atomic<bool> refusing_{false};
    std::atomic<bool> refused_{false};  // the accept thread has closed the listener
    std::atomic<bool> holding_{false};
    std::atomic<bool> held_{false};  // the accept thread has the hold in place
    int plug_ = -1;                  // accept thread: the connection that fills the queue
    std::atomic<uint16_t> port_{0};
    int listener_ = -1;  // owned by the accept thread once it runs
    std::thread accept_thread_;
    std::list<Connection> connections_;  // accept thread only, then stop()

    mutable std::mutex mutex_;
    mutable std::condition_variable request_arrived_;
    std::vector<Request> requests_;
    std::shared_ptr<const Pictures> pictures_;
    FaultPlan fault_;
    uint64_t fault_first_connection_ = 0;
    CommandHandler command_handler_;
    CommandConfig commands_;
    CameraSettings settings_;

    std::atomic<uint64_t> accepted_{0};
    std::atomic<uint64_t> stream_connections_{0};
    std::atomic<uint64_t> frames_sent_{0};
    std::atomic<uint32_t> next_sequence_{0};
};

// Encodes one RGB picture (rows of width * 3 bytes, top-down) with the standard tables; the
// JPEG's first segment becomes the 433-byte overlay segment when `overlay` is not null.
std::vector<uint8_t> encode_picture(const uint8_t* rgb, uint16_t width, uint16_t height,
                                    Subsampling subsampling, int quality, const uint8_t* overlay);
// The overlay record of a configuration (motion flag clear).
std::vector<uint8_t> make_overlay_record(const StreamConfig& config);
// The test pattern: picture `index` of a loop of `count`, a moving bar over colour gradients.
std::vector<uint8_t> make_test_pattern(uint16_t width, uint16_t height, int index, int count);

}  // namespace camsim
