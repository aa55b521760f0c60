// The three operations every TCP exchange with the camera goes through: connect to the camera
// named in the viewer record, send a whole buffer, receive what is there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sockets.h"

namespace lumo482 {

struct ViewerState;

// Result codes; they double as the stream receiver's next state.
inline constexpr int kConnected = 1;
inline constexpr int kSentAll = 2;
inline constexpr int kNetFailed = 1000;

// How long a connect may take: until `wake` (may be null) is raised, and at most `timeout_ms`
// (0 = no limit). A camera whose host is up but whose server is stuck leaves a connect hanging
// for minutes; workers pass the signal that Stop raises, so Stop need not wait that out.
struct ConnectLimit {
    const WakeSignal* wake = nullptr;
    uint32_t timeout_ms = 0;
};

// Connects a new blocking socket to camera_host:camera_port (low 16 bits) and fills
// camera_address. A host name is looked up and replaced in camera_host by its official name.
// Returns kConnected or kNetFailed (also when the limit cut the connect short). A failed lookup
// leaves *socket as it was; a failed connect leaves the open socket in *socket for the caller to
// close.
int camera_connect(ViewerState* state, Socket* socket, const ConnectLimit& limit = {});

// Sends all `length` bytes: kSentAll, or kNetFailed when `length` is 0 or a send fails.
int send_all(const void* data, Socket* socket, size_t length);

// One recv: the byte count, 0 when the camera closed the connection, or kSocketError.
long receive_some(void* buffer, Socket* socket, size_t size);

// Closes the socket when the variable holds one, and empties the variable.
void close_camera_socket(Socket* socket);

}  // namespace lumo482
