// Feeds each input to the stream receiver as a camera's whole answer to a stream request, over a
// loopback connection that then closes. The receiver must cut what it can into frames, never read
// past a slot, and come back for the next connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/bounded_queue.h"
#include "core/viewer_state.h"
#include "net/stream_receiver.h"

namespace {

using namespace lumo482;

int listener = -1;
ViewerState* state = nullptr;

// The decode thread's place: checks what the receiver queued and frees the slot.
void consume() {
    for (;;) {
        void* item = nullptr;
        if (queue_take(state->frame_queue, 100, &item) != 1) continue;
        auto* slot = static_cast<uint8_t*>(item);
        uint32_t length;
        std::memcpy(&length, slot + 22, 4);
        if (slot[20] != '*' || length > kMaxFramePayload) std::abort();
        mark_slot_free(slot);
    }
}

void set_up() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0)
        std::abort();
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    state = make_viewer_state().release();
    copy_text(state->camera_host, "127.0.0.1");
    state->camera_port = ntohs(address.sin_port);
    state->video_on = 1;
    state->receiver_silence_ms = 50;
    state->receiver_retry_pause_ms = 10;
    state->frame_queue = queue_create(10);
    for (FrameSlot& slot : state->frame_slots) mark_slot_free(slot.bytes);
    std::thread(consume).detach();
    start_thread(state->receiver_thread, stream_receiver_main, state);
}

// Reads one request up to its empty line; empty when none came within the time-out.
std::string read_request(int fd) {
    std::string request;
    char buffer[512];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 4096) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, size_t(n));
    }
    return request;
}

// Waits until the receiver has closed its side (it read everything and reset).
void wait_for_peer_close(int fd) {
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!state) set_up();
    // Skip the stream close requests of earlier inputs; answer the next stream request.
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return 0;
        const std::string request = read_request(fd);
        if (request.rfind("GET /cgi-bin/Stream?Video", 0) != 0) {
            ::close(fd);
            continue;
        }
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        ::shutdown(fd, SHUT_WR);
        wait_for_peer_close(fd);
        ::close(fd);
        return 0;
    }
}
