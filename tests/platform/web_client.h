// A raw loopback client for the web server tests: sends exactly the bytes a test gives (well
// formed or not) and reads what comes back, with time-outs, so a test can play a browser, a
// broken client or an attacker.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/threads.h"

namespace lumo482::test {

class WebClient {
  public:
    explicit WebClient(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(0x7F000001);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~WebClient() { close_now(); }
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    bool connected() const { return connected_; }
    void close_now() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool send_bytes(std::string_view bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    // Reads what arrives within `ms` (until the peer closes, or `enough` bytes are in).
    std::string read_for(uint32_t ms, size_t enough = SIZE_MAX) {
        const uint32_t start = tick_count();
        while (received_.size() < enough && !closed_) {
            const uint32_t spent = tick_count() - start;
            if (spent >= ms) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(ms - spent)) <= 0) break;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buffer, size_t(n));
        }
        return received_;
    }
    // True once the server closed the connection (within `ms`).
    bool closed_within(uint32_t ms) {
        const uint32_t start = tick_count();
        while (!closed_ && tick_count() - start < ms) read_for(50);
        return closed_;
    }
    std::string& received() { return received_; }

    // Upgrades to a WebSocket on `path`; true when the server switched protocols.
    bool upgrade(const std::string& path = "/ws") {
        send_bytes(
            "GET " + path +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        for (int i = 0; i < 40 && received_.find("\r\n\r\n") == std::string::npos && !closed_; ++i)
            read_for(50);
        const size_t end = received_.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const bool switched = received_.rfind("HTTP/1.1 101", 0) == 0;
        received_.erase(0, end + 4);
        return switched;
    }

    // A masked client frame.
    static std::string frame(uint8_t opcode, std::string_view payload, bool fin = true) {
        std::string out;
        out += char((fin ? 0x80 : 0) | opcode);
        if (payload.size() < 126) {
            out += char(0x80 | payload.size());
        } else if (payload.size() <= 0xFFFF) {
            out += char(0x80 | 126);
            out += char(payload.size() >> 8);
            out += char(payload.size() & 0xFF);
        } else {
            out += char(0x80 | 127);
            for (int i = 7; i >= 0; --i) out += char((uint64_t(payload.size()) >> (8 * i)) & 0xFF);
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        out.append(mask, 4);
        for (size_t i = 0; i < payload.size(); ++i) out += char(payload[i] ^ mask[i & 3]);
        return out;
    }
    bool send_text(std::string_view text) { return send_bytes(frame(0x1, text)); }

    // The next whole server frame from what was received (waiting up to `ms`): its opcode and
    // payload; opcode -1 when none arrived.
    struct Frame {
        int opcode = -1;
        std::string payload;
    };
    Frame next_frame(uint32_t ms) {
        const uint32_t start = tick_count();
        for (;;) {
            Frame f;
            if (received_.size() >= 2) {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(received_.data());
                uint64_t length = p[1] & 0x7F;
                size_t at = 2;
                if (length == 126 && received_.size() >= 4) {
                    length = uint64_t(p[2]) << 8 | p[3];
                    at = 4;
                } else if (length == 127 && received_.size() >= 10) {
                    length = 0;
                    for (int i = 0; i < 8; ++i) length = length << 8 | p[2 + i];
                    at = 10;
                }
                if ((p[1] & 0x7F) < 126 || at > 2) {
                    if (received_.size() >= at + length) {
                        f.opcode = p[0] & 0x0F;
                        f.payload = received_.substr(at, size_t(length));
                        received_.erase(0, at + size_t(length));
                        return f;
                    }
                }
            }
            const uint32_t spent = tick_count() - start;
            if (spent >= ms || closed_) return f;
            read_for(std::min<uint32_t>(50, ms - spent), received_.size() + 1);
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

}  // namespace lumo482::test
