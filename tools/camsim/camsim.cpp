// The camera simulator's server: listening, accepting, reading, classifying and recording
// requests, and handing each connection to the stream or the commands.

#include "camsim/camsim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "camsim/camsim_internal.h"

namespace camsim {

namespace {

// Gives incomplete whenever no empty line was read, whatever the bytes hold. The two stream paths
// must be tested before the bare "GET /", which matches both of them. A request that is complete
// but does not start with "GET /", such as a motion-detection text, is text.
RequestKind classify(const std::string& bytes, bool complete) {
    if (!complete) return RequestKind::incomplete;
    if (starts_with(bytes, "GET /cgi-bin/Stream?Video")) return RequestKind::stream;
    if (starts_with(bytes, "GET /cgi-bin/StreamVideoClose")) return RequestKind::stream_close;
    if (starts_with(bytes, "GET /")) return RequestKind::command;
    return RequestKind::text;
}

}  // namespace

// Sends without blocking and retries until every byte is out. Returns false once stopping_ is set,
// on any send error, or when send returns 0. MSG_NOSIGNAL turns a peer that has gone away into an
// error return instead of a SIGPIPE.
bool send_bytes(int fd, const uint8_t* data, size_t length, const std::atomic<bool>& stopping) {
    size_t sent = 0;
    while (sent < length) {
        if (stopping.load()) return false;
        const ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        // A full socket buffer or a signal waits at most kPollMs for room, whatever poll reports,
        // so the stop flag is checked again at least that often.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, kPollMs);
            continue;
        }
        return false;
    }
    return true;
}

// Sleeps in slices of at most kPollMs, so a stop cuts the wait short within one slice; it can
// return before the deadline.
void sleep_until(Clock::time_point deadline, const std::atomic<bool>& stopping) {
    while (!stopping.load()) {
        const auto now = Clock::now();
        if (now >= deadline) return;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(kPollMs)));
    }
}

// Reads and throws away whatever the peer sends. Returns on an orderly close (recv gives 0), on a
// hard error, or on stop; poll time-outs just loop.
void wait_until_peer_closes(int fd, const std::atomic<bool>& stopping) {
    uint8_t scratch[1024];
    while (!stopping.load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
}

// Encodes the default loop at construction, so pictures_ is set before any stream connection
// dereferences it in serve_stream.
Server::Server() {
    set_stream(StreamConfig{});
}

Server::~Server() {
    stop();
}

// Waits up to 200 × 5 ms = 1 s for the accept thread to report the new state through refused_. It
// returns at once when no accept thread runs, and returns quietly on time-out.
void Server::set_refusing(bool refusing) {
    refusing_ = refusing;
    for (int i = 0; i < 200 && accept_thread_.joinable() && refused_.load() != refusing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Server::set_holding(bool holding) {
    // Same handshake as set_refusing, through held_.
    holding_ = holding;
    for (int i = 0; i < 200 && accept_thread_.joinable() && held_.load() != holding; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A listener with no room in its queue: one connection of our own fills it, and the kernel drops
// every later connect's SYN, which the connecting side retries for minutes.
void Server::hold_connects() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    // Backlog 0 on the port already in port_. If this fails, held_ stays false, so the accept
    // loop's next pass sees holding_ != held_ and tries again.
    if (!open_listener(0)) return;
    plug_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_.load());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The plug connects to our own listener and is never accepted, so it takes the queue's one
    // place; the connect result is not checked.
    if (plug_ >= 0) ::connect(plug_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    held_ = true;
}

void Server::end_hold() {
    // Closing the listener drops the plug; a fresh one takes the held connects at their retry.
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    if (plug_ >= 0) ::close(plug_);
    plug_ = -1;
    // With held_ false and listener_ at -1, the accept loop's next pass reopens the port with the
    // normal backlog.
    held_ = false;
}

std::vector<Request> Server::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller can read it while connection threads keep
    // recording.
    return requests_;
}

size_t Server::request_count(RequestKind kind) const {
    std::lock_guard lock(mutex_);
    return size_t(std::count_if(requests_.begin(), requests_.end(),
                                [kind](const Request& r) { return r.kind == kind; }));
}

// The predicate recounts on every wake-up and is checked before the first wait, so enough earlier
// requests return true at once. clear_requests resets what is counted.
bool Server::wait_for_requests(RequestKind kind, size_t count, uint32_t timeout_ms) const {
    std::unique_lock lock(mutex_);
    return request_arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return size_t(std::count_if(requests_.begin(), requests_.end(),
                                    [kind](const Request& r) { return r.kind == kind; })) >= count;
    });
}

void Server::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void Server::record(Request request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    // Notifies after the lock is released. notify_all is used because several waiters may be
    // waiting for different kinds.
    request_arrived_.notify_all();
}

// Binds port_ (0 lets the kernel pick), then reads the real port back into port_. Later reopens
// after a refusal or a hold therefore come back on the same port. SO_REUSEADDR lets that rebind
// succeed while old connections on the port linger.
bool Server::open_listener(int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_.load());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listener_ = fd;
    return true;
}

bool Server::start(uint16_t port) {
    if (accept_thread_.joinable()) return false;
    // Clearing stopping_ lets a stopped server be started again. On a failed listener no thread is
    // started and false is returned.
    stopping_ = false;
    port_ = port;
    if (!open_listener()) return false;
    accept_thread_ = std::thread([this] { accept_loop(); });
    return true;
}

void Server::stop() {
    stopping_ = true;
    // The accept loop joins every connection thread before it exits, so once this returns no
    // connection thread is running. A second call only sets the flag again.
    if (accept_thread_.joinable()) accept_thread_.join();
}

void Server::accept_loop() {
    // Each pass reaps finished connections, applies the hold, then a refusal, then waits at most 5
    // ms for a connect. The hold is checked first, so it takes precedence over refusing.
    while (!stopping_.load()) {
        for (auto it = connections_.begin(); it != connections_.end();) {
            // done is the thread's last store after close, so this join does not wait long.
            if (it->done.load()) {
                it->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        // Acts only on a change between the wanted state and the one in place, so the hold is set
        // up or torn down once.
        if (holding_.load() != held_.load()) holding_.load() ? hold_connects() : end_hold();
        if (held_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (refusing_.load()) {
            if (listener_ >= 0) {
                ::close(listener_);
                listener_ = -1;
            }
            refused_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Reopens after a refusal or a hold ends. If the port cannot be bound yet, it retries
        // after kPollMs.
        if (listener_ < 0 && !open_listener()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        // Cleared only once the listener is open, which is what set_refusing(false) waits for.
        refused_ = false;
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const uint64_t number = ++accepted_;
        // A std::list keeps this element at a fixed address while other entries are erased, so the
        // reference captured by the thread stays valid until the join.
        Connection& connection = connections_.emplace_back();
        connection.thread = std::thread([this, fd, number, &connection] {
            serve(fd, number);
            ::close(fd);
            connection.done = true;
        });
    }
    // On stop, end_hold also closes the ordinary listener and any plug before the remaining
    // connections are joined.
    end_hold();
    for (Connection& connection : connections_) connection.thread.join();
    connections_.clear();
}

void Server::serve(int fd, uint64_t number) {
    // The request: everything up to and including the empty line.
    std::string bytes;
    bool complete = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    char buffer[512];
    // Reading ends when the empty line has arrived, at kMaxRequestBytes, on stop, at the deadline,
    // or when the peer closes or fails. Every case except the first leaves complete false.
    while (!complete && bytes.size() < kMaxRequestBytes && !stopping_.load() &&
           Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n < 0) continue;
        const size_t old_size = bytes.size();
        bytes.append(buffer, size_t(n));
        // The search starts 3 bytes before the new data, so a terminator split across reads is
        // found. For example, with 10 bytes held and "\r\n\r" at bytes 7..9, the search starts at
        // 7. The resize drops anything after the empty line.
        const size_t end = bytes.find("\r\n\r\n", old_size >= 3 ? old_size - 3 : 0);
        if (end != std::string::npos) {
            bytes.resize(end + 4);
            complete = true;
        }
    }
    Request request;
    request.connection = number;
    request.kind = classify(bytes, complete);
    request.bytes = bytes;
    // A command takes effect before it shows in the record, so whoever waits for the record sees
    // the camera's new settings.
    std::optional<std::string> reply;
    CommandReplyMode reply_mode = CommandReplyMode::answer;
    uint32_t reply_delay_ms = 0;
    // The handler is copied under the lock but called outside it, because answer_command takes
    // mutex_ itself.
    if (request.kind == RequestKind::command || request.kind == RequestKind::text) {
        CommandHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = command_handler_;
            reply_mode = commands_.mode;
            reply_delay_ms = commands_.reply_delay_ms;
        }
        reply = handler ? handler(request) : answer_command(request);
    }
    // Likewise a stream connection has its pictures and its fault plan before it shows in the
    // record: a fault set by whoever saw the request applies to the connections after it.
    std::shared_ptr<const Pictures> pictures;
    FaultPlan plan;
    if (request.kind == RequestKind::stream) {
        // The index counts stream connections since set_fault stored fault_first_connection_. With
        // that value at 3 and connections = 2, indices 3 and 4 misbehave and 5 does not;
        // connections = 0 applies the fault to all.
        const uint64_t index = stream_connections_++;
        std::lock_guard lock(mutex_);
        pictures = pictures_;
        const bool applies =
            fault_.mode != Fault::none &&
            (fault_.connections == 0 || index - fault_first_connection_ < fault_.connections);
        // The plan is copied, so a later set_fault leaves a running connection unchanged.
        if (applies) plan = fault_;
    }
    record(request);

    switch (request.kind) {
        case RequestKind::stream:
            serve_stream(fd, std::move(pictures), plan);
            break;
        case RequestKind::command:
        case RequestKind::text:
            send_reply(fd, reply, reply_mode, reply_delay_ms);
            break;
        // Incomplete requests and stream closes get no reply; the caller closes fd.
        default:
            break;  // a stream close or a broken request: nothing is answered
    }
}

}  // namespace camsim
