// Loopback ports for the network tests.
#pragma once

#include <cstdint>

#include "platform/sockets.h"

namespace lumo482::test {

// A loopback port with no listener: bound once, then closed, so a connect to it is refused.
inline uint16_t closed_port() {
    Socket s = open_tcp_socket();
    bind_socket(s, make_ipv4_address(0x7F000001, 0));
    const uint16_t port = local_port(s);
    close_socket(s);
    return port;
}

}  // namespace lumo482::test
