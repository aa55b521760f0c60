// The request texts the camera's server understands, byte for byte. Every form writes into a
// caller buffer of a given size and refuses (returns 0, leaves the buffer empty) when the text
// would not fit, so a request is never cut short and never written past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo482 {

struct ViewerState;

// Buffer sizes. The longest credentials (127-character authorization, 15-character cookie,
// account and password) fit every form with room to spare.
inline constexpr size_t kStreamRequestSize = 256;    // stream and stream close requests
inline constexpr size_t kCommandRequestSize = 2920;  // camera commands and their replies
inline constexpr size_t kCommandTextSize = 256;      // queued motion-settings texts

// Form of a camera command: under the "cgi-bin" directory or directly under the root.
inline constexpr int kCommandFormCgiBin = 1;
inline constexpr int kCommandFormRoot = 0;

// A consistent copy of the viewer's credential texts, each terminated within its field.
struct Credentials {
    char authorization[128] = {};
    char account[16] = {};
    char password[16] = {};
    char cookie[16] = {};
};
Credentials credentials_of(const ViewerState* state);

// "GET /cgi-bin/Stream?Video?Acc=<account>?Pwd=<password>?webcamPWD=<cookie>\r\n\r\n", or with
// an authorization "GET /cgi-bin/Stream?Video Authorization: Basic
// <auth>?webcamPWD=<cookie>\r\n\r\n". Returns the length written, 0 when it does not fit.
size_t format_stream_request(char* out, size_t size, const Credentials& credentials);

// "GET /cgi-bin/StreamVideoClose<n> webcamPWD=<cookie>\r\n\r\n", or with an authorization
// "GET /cgi-bin/StreamVideoClose<n> Authorization: Basic <auth>?webcamPWD=<cookie>\r\n\r\n".
size_t format_stream_close_request(char* out, size_t size, uint16_t stream_number,
                                   const Credentials& credentials);

// "GET /cgi-bin/<command>\r\n\r\n" (form kCommandFormCgiBin) or "GET /<command>\r\n\r\n" (any
// other form); with a non-empty authorization " Authorization: Basic <auth> " goes before the
// final "\r\n\r\n". `authorization` may be null (= empty).
size_t format_camera_command(char* out, size_t size, int form, const char* command,
                             const char* authorization);

// A queued motion-settings text: `command_text` itself, then "Authorization: Basic <auth> " when
// the authorization is not empty, then "\r\n\r\n".
size_t format_motion_settings_text(char* out, size_t size, const char* command_text,
                                   const char* authorization);

}  // namespace lumo482
