// One-shot camera commands that run on the caller's thread: pan and tilt moves and the camera's
// target brightness. Each opens a connection of its own, sends one request, reads one reply and
// closes the connection on every path.
#pragma once

#include <cstdint>

#include "core/viewer_state.h"
#include "net/camera_connection.h"
#include "net/request_forms.h"

namespace lumo482 {

// camera_get's results besides kSentAll (2) and kNetFailed (1000).
inline constexpr int kNotWritable = 0;  // the socket was not writable within 1 ms: nothing sent

// The reply of one camera_get: whatever its one read delivered, up to the first zero byte.
struct CommandReply {
    bool received = false;  // the read delivered at least one byte
    char text[kCommandRequestSize + 1] = {};
};

// Sends `command` over the connected `socket` and reads the reply once. The read waits at most
// command_reply_timeout_ms: a camera that accepts and never answers must not hold the window
// thread forever. `form`
// kCommandFormCgiBin puts the command under "cgi-bin", any other value under the root.
// Returns kNotWritable (the socket was not writable within 1 ms), kNetFailed (the write check or
// the send failed, or the request does not fit its buffer) or kSentAll. On kSentAll the reply, if
// any arrived within command_reply_timeout_ms, is in `reply` (may be null when the caller does not
// look at it). The socket stays open: it is the caller's.
int camera_get(int form, ViewerState* state, Socket* socket, const char* command,
               CommandReply* reply);

// Reads the camera's target brightness ("getTargetY.cgi", or "getTargetY.cgi?default" when
// `default_wanted`). Returns kNetFailed when the connection fails or no reply comes; otherwise
// kSentAll, with *value set from the number after "vga=" (truncated to 8 bits), set to 0 when the
// reply has no "vga=", and left as it was when no digit follows "vga=" and its blanks.
int get_target_y(ViewerState* state, uint8_t* value, bool default_wanted);

// The value of a reply text by the rule above: the new value, or `value` unchanged.
uint8_t target_y_from_reply(const char* reply, uint8_t value);

// Sets the camera's target brightness ("setTargetY.cgi?y=<value>", or "setTargetY.cgi?y=default"
// when `default_wanted`). Returns `value`.
uint8_t set_target_y(ViewerState* state, uint8_t value, bool default_wanted);

// "setTargetY.cgi?y=reset"; returns camera_get's result (kNetFailed or kNotWritable when the
// connection could not be made).
int reset_target_y(ViewerState* state);

// Pan and tilt.
enum MotorCommand : int {
    kMotorUp = 0,
    kMotorDown = 1,
    kMotorLeft = 2,
    kMotorRight = 3,
    kMotorCenter = 4,
    kMotorCruise = 5,
};
inline constexpr int kMotorCommandCount = 6;

// "Motor-up" ... "Motor-cruise"; null for a type outside 0 to 5.
const char* motor_command_text(int type);

// Sends the pan or tilt command of `type` and reads (and ignores) the reply. A type outside 0 to
// 5 sends nothing.
void send_motor_command(ViewerState* state, int type);

inline void motor_up(ViewerState* state) {
    send_motor_command(state, kMotorUp);
}
inline void motor_down(ViewerState* state) {
    send_motor_command(state, kMotorDown);
}
inline void motor_left(ViewerState* state) {
    send_motor_command(state, kMotorLeft);
}
inline void motor_right(ViewerState* state) {
    send_motor_command(state, kMotorRight);
}
inline void motor_center(ViewerState* state) {
    send_motor_command(state, kMotorCenter);
}
inline void motor_cruise(ViewerState* state) {
    send_motor_command(state, kMotorCruise);
}

}  // namespace lumo482
