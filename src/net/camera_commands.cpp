#include "net/camera_commands.h"

#include <cstdio>
#include <cstring>

namespace lumo482 {
namespace {

constexpr long kWriteCheckMicroseconds = 1000;

constexpr const char* kMotorTexts[kMotorCommandCount] = {
    "Motor-up", "Motor-down", "Motor-left", "Motor-right", "Motor-center", "Motor-cruise",
};

// Connects, runs one camera_get under "cgi-bin" and closes the socket whatever happened.
// `connected` receives camera_connect's result.
int connect_and_get(ViewerState* state, const char* command, CommandReply* reply,
                    bool send_when_unconnected, int* connected) {
    Socket socket = kInvalidSocket;
    // On the window thread: a connect that hangs may hold it no longer than a reply may.
    *connected =
        camera_connect(state, &socket, ConnectLimit{nullptr, state->command_reply_timeout_ms});
    int result = kNetFailed;
    if (*connected == kConnected || send_when_unconnected)
        result = camera_get(kCommandFormCgiBin, state, &socket, command, reply);
    close_camera_socket(&socket);
    return result;
}

}  // namespace

int camera_get(int form, ViewerState* state, Socket* socket, const char* command,
               CommandReply* reply) {
    if (reply) *reply = CommandReply{};
    const int writable = wait_writable(*socket, 0, kWriteCheckMicroseconds);
    if (writable == kSocketError) return kNetFailed;
    if (writable == 0) return kNotWritable;

    char request[kCommandRequestSize];
    const Credentials credentials = credentials_of(state);
    const char* authorization = credentials.authorization;
    // A request that does not fit has length 0, which send_all refuses with kNetFailed.
    const size_t length =
        format_camera_command(request, sizeof request, form, command, authorization);
    const int sent = send_all(request, socket, length);
    if (sent != kSentAll) return sent;

    // One read: the reply is whatever it delivers; nothing waits for more.
    CommandReply scratch;
    CommandReply* out = reply ? reply : &scratch;
    const uint32_t timeout_ms = state->command_reply_timeout_ms;
    if (wait_readable(*socket, long(timeout_ms / 1000), long(timeout_ms % 1000) * 1000) == 1) {
        const long got = receive_some(out->text, socket, kCommandRequestSize);
        if (got > 0) {
            out->received = true;
            // The text ends at its first zero byte; the buffer has room for a terminator after
            // the longest read.
            out->text[got] = 0;
        } else {
            out->text[0] = 0;
        }
    }
    return kSentAll;
}

uint8_t target_y_from_reply(const char* reply, uint8_t value) {
    const char* at = std::strstr(reply, "vga=");
    if (!at) return 0;
    at += 4;
    while (*at == ' ') ++at;
    if (*at < '0' || *at > '9') return value;
    // The low 8 bits of the number, however long its run of digits: arithmetic modulo 256
    // cannot overflow the way a conversion to int would.
    unsigned low_bits = 0;
    for (; *at >= '0' && *at <= '9'; ++at) low_bits = (low_bits * 10 + unsigned(*at - '0')) & 0xFF;
    return static_cast<uint8_t>(low_bits);
}

int get_target_y(ViewerState* state, uint8_t* value, bool default_wanted) {
    CommandReply reply;
    int connected = 0;
    int result =
        connect_and_get(state, default_wanted ? "getTargetY.cgi?default" : "getTargetY.cgi", &reply,
                        false, &connected);
    if (connected != kConnected) return connected;
    if (reply.received)
        *value = target_y_from_reply(reply.text, *value);
    else
        result = kNetFailed;
    return result;
}

uint8_t set_target_y(ViewerState* state, uint8_t value, bool default_wanted) {
    char command[32];
    if (default_wanted)
        std::snprintf(command, sizeof command, "setTargetY.cgi?y=%s", "default");
    else
        std::snprintf(command, sizeof command, "setTargetY.cgi?y=%d", int{value});
    int connected = 0;
    connect_and_get(state, command, nullptr, false, &connected);
    return value;
}

int reset_target_y(ViewerState* state) {
    int connected = 0;
    // Sent whatever the connect gave: on a failed connection the write check or the send fails.
    return connect_and_get(state, "setTargetY.cgi?y=reset", nullptr, true, &connected);
}

const char* motor_command_text(int type) {
    return type >= 0 && type < kMotorCommandCount ? kMotorTexts[type] : nullptr;
}

void send_motor_command(ViewerState* state, int type) {
    const char* text = motor_command_text(type);
    if (!text) return;
    int connected = 0;
    connect_and_get(state, text, nullptr, false, &connected);
}

}  // namespace lumo482
