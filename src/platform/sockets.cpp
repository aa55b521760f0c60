/*
 * Wraps POSIX sockets for IPv4. Each call converts an Ipv4Address through to_sockaddr, maps
 * failures to kSocketError or kInvalidSocket, and retries most blocking calls that a signal
 * interrupts. Fixed time-outs wait with select, which limits descriptors to FD_SETSIZE. The waits
 * that a WakeSignal can cut short use poll on the socket and the signal's descriptor, and
 * recompute the time left from tick_count after each interruption.
 */
#include "platform/sockets.h"
#include "platform/threads.h"
#include "platform/wake_signal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace lumo482 {
namespace {

sockaddr_in to_sockaddr(const Ipv4Address& address) {
    // The family is always AF_INET, whatever address.family holds. The port and address are
    // already in network order and are copied unchanged.
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = address.port_be;
    out.sin_addr.s_addr = address.address_be;
    return out;
}

int wait_for(Socket socket, bool for_write, long seconds, long microseconds) {
    // FD_SET on a descriptor at or above FD_SETSIZE would write outside the set, so such sockets
    // are refused.
    if (socket < 0 || socket >= FD_SETSIZE) return kSocketError;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval timeout{seconds, microseconds};
    int result;
    do {
        result = select(socket + 1, for_write ? nullptr : &set, for_write ? &set : nullptr, nullptr,
                        &timeout);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return kSocketError;
    return result > 0 && FD_ISSET(socket, &set) ? 1 : 0;
}

}  // namespace

std::optional<uint32_t> parse_dotted_ipv4(const char* text) {
    in_addr address{};
    if (!text || inet_pton(AF_INET, text, &address) != 1) return std::nullopt;
    return address.s_addr;
}

std::optional<HostLookup> lookup_host(const char* name) {
    if (!name || !*name) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // AI_CANONNAME makes the first entry carry the canonical name; when it is absent, the name
    // asked for is kept.
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    HostLookup result;
    result.official_name = found->ai_canonname ? found->ai_canonname : name;
    // Only the first address is taken, and the cast holds because AF_INET was asked for. Both
    // fields are copied before freeaddrinfo releases the list.
    result.address_be = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return result;
}

Socket open_tcp_socket() {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process spawns.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kInvalidSocket : s;
}

Socket open_udp_socket() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kInvalidSocket : s;
}

void close_socket(Socket socket) {
    if (socket >= 0) ::close(socket);
}

int connect_socket(Socket socket, const Ipv4Address& address) {
    const sockaddr_in target = to_sockaddr(address);
    int result;
    do {
        result = connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    } while (result < 0 && errno == EINTR);
    return result == 0 ? 0 : kSocketError;
}

int connect_socket(Socket socket, const Ipv4Address& address, const WakeSignal* wake,
                   uint32_t timeout_ms) {
    const int flags = fcntl(socket, F_GETFL, 0);
    // Once non-blocking, connect returns at once with EINPROGRESS, so the wait below can also
    // watch the wake signal and a time-out. `flags` is kept to restore the mode at the end.
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return kSocketError;
    const sockaddr_in target = to_sockaddr(address);
    int result = connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    // An interrupted non-blocking connect goes on in the background, so EINTR is waited on like
    // EINPROGRESS.
    if (result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
        const int wake_fd = wake != nullptr ? wake->descriptor() : -1;
        pollfd watched[2] = {{socket, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
        const nfds_t count = wake_fd >= 0 ? 2 : 1;
        const uint32_t start = tick_count();
        int ready;
        for (;;) {
            // Unsigned subtraction survives the tick counter wrapping: a start of 0xFFFFFFF0 and a
            // now of 0x10 give 32 ms elapsed.
            const uint32_t elapsed = tick_count() - start;
            int left = -1;
            // A limit of 0 becomes poll's -1, which waits forever. Once the limit is used up, a
            // wait of 0 makes poll return at once.
            if (timeout_ms != 0) left = elapsed >= timeout_ms ? 0 : int(timeout_ms - elapsed);
            ready = poll(watched, count, left);
            if (ready >= 0 || errno != EINTR) break;
        }
        // Writability ends the attempt either way; SO_ERROR tells a finished connection (0) from a
        // refused or failed one.
        if (ready > 0 && watched[0].revents != 0) {
            int error = 0;
            socklen_t length = sizeof error;
            result = getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0
                         ? 0
                         : kSocketError;
        } else {
            // Readiness with the socket not flagged can only come from the wake descriptor. A poll
            // time-out (0) or a poll failure both give kSocketError.
            result = ready > 0 ? kWoken : kSocketError;
        }
    } else if (result != 0) {
        result = kSocketError;
    }
    // Every path after the non-blocking switch reaches this, leaving the socket in its original
    // mode.
    fcntl(socket, F_SETFL, flags);
    return result;
}

long send_some(Socket socket, const void* data, size_t length) {
    ssize_t sent;
    do {
        sent = send(socket, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? kSocketError : static_cast<long>(sent);
}

long recv_some(Socket socket, void* buffer, size_t size) {
    ssize_t got;
    do {
        got = recv(socket, buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? kSocketError : static_cast<long>(got);
}

long send_datagram(Socket socket, const void* data, size_t length, const Ipv4Address& to) {
    const sockaddr_in target = to_sockaddr(to);
    const ssize_t sent = sendto(socket, data, length, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&target), sizeof target);
    return sent < 0 ? kSocketError : static_cast<long>(sent);
}

long recv_datagram(Socket socket, void* buffer, size_t size, Ipv4Address* from) {
    sockaddr_in source{};
    socklen_t source_length = sizeof source;
    const ssize_t got =
        recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr*>(&source), &source_length);
    if (got < 0) return kSocketError;
    if (from) {
        *from = Ipv4Address{};
        from->family = AF_INET;
        from->port_be = source.sin_port;
        from->address_be = source.sin_addr.s_addr;
    }
    return static_cast<long>(got);
}

int bind_socket(Socket socket, const Ipv4Address& address) {
    const sockaddr_in local = to_sockaddr(address);
    return bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0
               ? 0
               : kSocketError;
}

int wait_readable(Socket socket, long seconds, long microseconds) {
    return wait_for(socket, false, seconds, microseconds);
}

int wait_writable(Socket socket, long seconds, long microseconds) {
    return wait_for(socket, true, seconds, microseconds);
}

int wait_readable_or_woken(Socket socket, const WakeSignal& wake, uint32_t milliseconds) {
    if (socket < 0) return kSocketError;
    pollfd watched[2] = {{socket, POLLIN, 0}, {wake.descriptor(), POLLIN, 0}};
    // With no wake descriptor only the socket is watched, and watched[1].revents stays 0.
    const nfds_t count = wake.descriptor() >= 0 ? 2 : 1;
    const uint32_t start = tick_count();
    int result;
    for (;;) {
        const uint32_t elapsed = tick_count() - start;
        // The time left is recomputed after each EINTR, so interruptions do not extend the total
        // wait.
        const int left = elapsed >= milliseconds ? 0 : int(milliseconds - elapsed);
        result = poll(watched, count, left);
        if (result >= 0 || errno != EINTR) break;
    }
    if (result < 0) return kSocketError;
    if (result == 0) return 0;
    // A peer that closed or failed shows as readable: the read that follows reports it.
    if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) return 1;
    if (watched[0].revents & POLLNVAL) return kSocketError;
    // The socket is tested first, so data waiting wins over a raised signal.
    return watched[1].revents != 0 ? kWoken : 0;
}

Ipv4Address make_ipv4_address(uint32_t address_host_order, uint16_t port_host_order) {
    Ipv4Address out;
    out.family = AF_INET;
    out.port_be = htons(port_host_order);
    out.address_be = htonl(address_host_order);
    return out;
}

uint16_t local_port(Socket socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

Socket open_tcp_listener(const Ipv4Address& address, int backlog) {
    Socket s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kInvalidSocket;
    const int on = 1;
    // SO_REUSEADDR lets the port be bound again while old connections on it linger. Its failure is
    // ignored.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in in = to_sockaddr(address);
    if (bind(s, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0 ||
        listen(s, backlog) != 0 || !set_nonblocking(s)) {
        close(s);
        return kInvalidSocket;
    }
    return s;
}

Socket accept_connection(Socket listener, uint32_t* peer_be) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    Socket s;
    do {
        // accept4 makes the new socket non-blocking and close-on-exec in the same call. With
        // nothing pending on a non-blocking listener, it fails with EAGAIN, which gives
        // kInvalidSocket.
        s = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                    SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) return kInvalidSocket;
    if (peer_be != nullptr) *peer_be = peer.sin_addr.s_addr;
    return s;
}

bool set_nonblocking(Socket socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool set_no_delay(Socket socket) {
    const int on = 1;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool socket_would_block() {
    // EINTR counts too, so a caller retries an interrupted send or receive instead of treating it
    // as failed.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace lumo482
