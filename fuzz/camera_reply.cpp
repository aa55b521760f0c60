// Any camera reply to a one-shot command, read by camera_get over a connected socket pair and then
// read for its "vga=" value: the reply text always ends inside its buffer, and the value is taken
// without reading past that end.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/camera_commands.h"

using namespace lumo482;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto state = [] {
        auto made = make_viewer_state();
        made->command_reply_timeout_ms = 50;
        return made;
    }();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    // The reply waits in the socket before the request goes; a stream socket pair holds far more
    // than the largest input here.
    const size_t length = std::min<size_t>(size, 16384);
    if (length && ::send(pair[1], data, length, MSG_NOSIGNAL) != ssize_t(length)) std::abort();
    ::shutdown(pair[1], SHUT_WR);

    CommandReply reply;
    Socket socket = pair[0];
    const int result =
        camera_get(kCommandFormCgiBin, state.get(), &socket, "getTargetY.cgi", &reply);
    if (result == kSentAll && length && !reply.received) std::abort();
    if (std::memchr(reply.text, 0, sizeof reply.text) == nullptr) std::abort();
    target_y_from_reply(reply.text, 7);
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
}
