/*
 * Builds the request texts sent to the camera: the video stream request, its close request,
 * one-shot commands and motion-settings texts. Each builder uses the credential form when
 * authorization is set and a plain form otherwise. All of them go through format_whole, so a text
 * either fits whole or the buffer is zeroed and 0 is returned. credentials_of copies the shared
 * credentials under their lock, so the builders work from one consistent snapshot.
 */
#include "net/request_forms.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/viewer_state.h"

namespace lumo482 {
namespace {

// Clears the buffer, then formats into it. A text that would not fit whole is refused: the
// buffer is left empty and the result is 0.
[[gnu::format(printf, 3, 4)]] size_t format_whole(char* out, size_t size, const char* format, ...) {
    // A null or zero-size buffer returns 0 without being touched.
    if (!out || size == 0) return 0;
    // The buffer is cleared first, so every byte after the text is zero.
    std::memset(out, 0, size);
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(out, size, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the text needs. A size of 10 with a 10-character text is
    // refused, since the terminator would not fit. An empty result is refused too.
    if (length <= 0 || static_cast<size_t>(length) >= size) {
        std::memset(out, 0, size);
        return 0;
    }
    return static_cast<size_t>(length);
}

// A null pointer is formatted as empty text rather than passed to %s.
const char* or_empty(const char* text) {
    return text ? text : "";
}

}  // namespace

Credentials credentials_of(const ViewerState* state) {
    Credentials out;
    // The lock is held across all four copies, so a concurrent change cannot mix old and new
    // fields.
    std::lock_guard lock(state->credentials_lock);
    copy_text(out.authorization, state->authorization);
    copy_text(out.account, state->account);
    copy_text(out.password, state->password);
    copy_text(out.cookie, state->cookie);
    return out;
}

size_t format_stream_request(char* out, size_t size, const Credentials& credentials) {
    constexpr const char* kPath = "cgi-bin/Stream?Video";
    // With an authorization the stream request carries it; otherwise the account and password go
    // into the path.
    if (credentials.authorization[0])
        return format_whole(out, size, "GET /%s Authorization: Basic %s?webcamPWD=%s\r\n\r\n",
                            kPath, credentials.authorization, credentials.cookie);
    return format_whole(out, size, "GET /%s?Acc=%s?Pwd=%s?webcamPWD=%s\r\n\r\n", kPath,
                        credentials.account, credentials.password, credentials.cookie);
}

size_t format_stream_close_request(char* out, size_t size, uint16_t stream_number,
                                   const Credentials& credentials) {
    char path[64];
    // Stream number 3 gives "cgi-bin/StreamVideoClose3". A path that does not fit its 64 bytes
    // refuses the whole request.
    if (!format_whole(path, sizeof path, "cgi-bin/StreamVideoClose%d", int{stream_number}))
        return 0;
    if (credentials.authorization[0])
        return format_whole(out, size, "GET /%s Authorization: Basic %s?webcamPWD=%s\r\n\r\n", path,
                            credentials.authorization, credentials.cookie);
    return format_whole(out, size, "GET /%s webcamPWD=%s\r\n\r\n", path, credentials.cookie);
}

size_t format_camera_command(char* out, size_t size, int form, const char* command,
                             const char* authorization) {
    command = or_empty(command);
    authorization = or_empty(authorization);
    // With no authorization, the command "Motor-up" in the cgi-bin form becomes "GET
    // /cgi-bin/Motor-up\r\n\r\n".
    if (form == kCommandFormCgiBin) {
        if (authorization[0])
            return format_whole(out, size, "GET /%s/%s Authorization: Basic %s \r\n\r\n", "cgi-bin",
                                command, authorization);
        return format_whole(out, size, "GET /%s/%s\r\n\r\n", "cgi-bin", command);
    }
    if (authorization[0])
        return format_whole(out, size, "GET /%s Authorization: Basic %s \r\n\r\n", command,
                            authorization);
    return format_whole(out, size, "GET /%s\r\n\r\n", command);
}

size_t format_motion_settings_text(char* out, size_t size, const char* command_text,
                                   const char* authorization) {
    command_text = or_empty(command_text);
    authorization = or_empty(authorization);
    // The command text is used as it stands; only the credential line and the empty line are
    // appended.
    if (authorization[0])
        return format_whole(out, size, "%sAuthorization: Basic %s \r\n\r\n", command_text,
                            authorization);
    return format_whole(out, size, "%s\r\n\r\n", command_text);
}

}  // namespace lumo482
