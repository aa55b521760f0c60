// Blocking TCP and UDP sockets over POSIX, with select time-outs and a name lookup that also
// yields the official host name. Sockets are plain descriptors; kInvalidSocket marks "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumo482 {

class WakeSignal;

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;
inline constexpr int kSocketError = -1;

// An IPv4 socket address as the camera link keeps it: family, port and address, the port and
// address in network byte order.
struct Ipv4Address {
    uint16_t family = 0;
    uint16_t port_be = 0;
    uint32_t address_be = 0;
    uint8_t zero[8] = {};
};

// Dotted IPv4 text to an address in network byte order; nullopt when the text is not one.
std::optional<uint32_t> parse_dotted_ipv4(const char* text);

struct HostLookup {
    std::string official_name;
    uint32_t address_be = 0;  // the first address of the entry
};
// Looks a host name up (IPv4); nullopt when it is not found.
std::optional<HostLookup> lookup_host(const char* name);

Socket open_tcp_socket();
Socket open_udp_socket();
void close_socket(Socket socket);

// 0 on success, kSocketError otherwise.
int connect_socket(Socket socket, const Ipv4Address& address);
// The same connect, cut short: kWoken as soon as `wake` (may be null) is raised, kSocketError
// after `timeout_ms` (0 = no limit) or on failure. The socket is blocking again afterwards.
int connect_socket(Socket socket, const Ipv4Address& address, const WakeSignal* wake,
                   uint32_t timeout_ms);
// One send/recv; the byte count, 0 (recv: peer closed) or kSocketError. Never raises SIGPIPE.
long send_some(Socket socket, const void* data, size_t length);
long recv_some(Socket socket, void* buffer, size_t size);
long send_datagram(Socket socket, const void* data, size_t length, const Ipv4Address& to);
long recv_datagram(Socket socket, void* buffer, size_t size, Ipv4Address* from);
int bind_socket(Socket socket, const Ipv4Address& address);

// Waits until `socket` is readable (or writable) for at most the given time. Returns 1 when it
// is, 0 on time-out, kSocketError on error (including a descriptor select cannot watch).
int wait_readable(Socket socket, long seconds, long microseconds);
int wait_writable(Socket socket, long seconds, long microseconds);

// Waits at most `milliseconds` until `socket` is readable or `wake` is raised. Returns 1 when the
// socket is readable (whether or not the signal is raised too), kWoken when only the signal is,
// 0 on time-out, kSocketError on error.
inline constexpr int kWoken = 2;
int wait_readable_or_woken(Socket socket, const WakeSignal& wake, uint32_t milliseconds);

// Listening and non-blocking use, for servers that serve many peers from one thread.
// A TCP socket bound to `address` and listening (SO_REUSEADDR); kInvalidSocket on failure.
Socket open_tcp_listener(const Ipv4Address& address, int backlog);
// The next pending connection, or kInvalidSocket when none is waiting (or on error). The new
// socket is non-blocking; *peer_be (may be nullptr) gets the peer's address.
Socket accept_connection(Socket listener, uint32_t* peer_be);
bool set_nonblocking(Socket socket);
// Sends small writes at once instead of holding them for the peer's acknowledgement.
bool set_no_delay(Socket socket);
// True when the last send_some/recv_some failed only because it would have blocked.
bool socket_would_block();

// Address helpers for loopback tests and the simulator.
Ipv4Address make_ipv4_address(uint32_t address_host_order, uint16_t port_host_order);
uint16_t local_port(Socket socket);  // the bound port, host order; 0 when unknown

}  // namespace lumo482
