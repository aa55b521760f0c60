/*
 * Connects TCP sockets to the camera named in the shared viewer state and wraps the socket's send
 * and receive calls. camera_address_lock guards camera_host and camera_address. It is held only
 * while they are copied, never across a lookup or a connect.
 */
#include "net/camera_connection.h"

#include <netinet/in.h>

#include <mutex>

#include "core/viewer_state.h"

namespace lumo482 {

int camera_connect(ViewerState* state, Socket* socket, const ConnectLimit& limit) {
    // The host is read into a local copy, so the lookup runs without holding the lock.
    char host[sizeof state->camera_host];
    {
        std::lock_guard lock(state->camera_address_lock);
        copy_text(host, state->camera_host);
    }
    uint32_t address_be = 0;
    // A dotted address needs no lookup and leaves camera_host as it is.
    if (auto dotted = parse_dotted_ipv4(host)) {
        address_be = *dotted;
    } else {
        const auto found = lookup_host(host);
        if (!found) return kNetFailed;
        address_be = found->address_be;
        // The next connect looks up the official name.
        std::lock_guard lock(state->camera_address_lock);
        copy_text(state->camera_host, found->official_name.c_str());
    }

    *socket = kInvalidSocket;
    *socket = open_tcp_socket();
    if (*socket == kInvalidSocket) return kNetFailed;

    Ipv4Address address;
    address.family = AF_INET;
    address.port_be = htons(static_cast<uint16_t>(state->camera_port));
    address.address_be = address_be;
    {
        std::lock_guard lock(state->camera_address_lock);
        state->camera_address = address;
    }
    // With neither a wake signal nor a timeout, a plain blocking connect is used.
    const int result = limit.wake == nullptr && limit.timeout_ms == 0
                           ? connect_socket(*socket, address)
                           : connect_socket(*socket, address, limit.wake, limit.timeout_ms);
    return result == 0 ? kConnected : kNetFailed;
}

int send_all(const void* data, Socket* socket, size_t length) {
    if (length == 0) return kNetFailed;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    // Partial sends are continued: 300 bytes may go as 200 and then 100.
    while (sent < length) {
        const long result = send_some(*socket, bytes + sent, length - sent);
        // A send that returns 0 or fails ends with kNetFailed; bytes already sent stay sent.
        if (result <= 0) return kNetFailed;
        sent += static_cast<size_t>(result);
    }
    return kSentAll;
}

long receive_some(void* buffer, Socket* socket, size_t size) {
    return recv_some(*socket, buffer, size);
}

void close_camera_socket(Socket* socket) {
    // A second call on an emptied variable does nothing.
    if (*socket != kInvalidSocket) {
        close_socket(*socket);
        *socket = kInvalidSocket;
    }
}

}  // namespace lumo482
