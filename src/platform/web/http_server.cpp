/*
 * A single-threaded HTTP/1.x and WebSocket server. One thread polls the listener, the wake
 * descriptor and every client; it reads requests, answers them through the handlers and writes the
 * queued output. A client moves from request to waiting (an HTTP answer pending), to websocket, or
 * to closing. After its last write it is half-closed and lingers before it is dropped. Other
 * threads send through enqueue, which appends to a client's output under lock_ and raises wake_ so
 * the poll set is rebuilt with POLLOUT.
 */
#include "platform/web/http_server.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>

#include "platform/threads.h"

namespace lumo482 {
namespace {

// How long a closed-for-writing connection waits for its peer to close before it is dropped.
constexpr uint32_t kLingerMs = 2000;

// ---- SHA-1 and base64, for the WebSocket handshake only ----

uint32_t rotl(uint32_t v, int n) {
    // n must lie in 1..31 to keep both shifts defined; every call here passes 1, 5 or 30.
    return (v << n) | (v >> (32 - n));
}

void sha1(const uint8_t* data, size_t length, uint8_t out[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    // Message length in bits, written big-endian into the last eight bytes of the final padded
    // block.
    const uint64_t bits = uint64_t(length) * 8;
    // Whole blocks from the data, then one or two blocks of tail with the padding and length.
    auto block = [&h](const uint8_t* b) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(b[i * 4]) << 24 | uint32_t(b[i * 4 + 1]) << 16 |
                   uint32_t(b[i * 4 + 2]) << 8 | b[i * 4 + 3];
        // Expands the block's 16 words into the 80-word schedule.
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (bb & c) | (~bb & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = bb ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (bb & c) | (bb & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = bb ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(bb, 30);
            bb = a;
            a = t;
        }
        h[0] += a, h[1] += bb, h[2] += c, h[3] += d, h[4] += e;
    };
    size_t done = 0;
    // done advances by whole 64-byte blocks; the remaining 0..63 bytes go into tail.
    for (; length - done >= 64; done += 64) block(data + done);
    uint8_t tail[128] = {};
    const size_t rest = length - done;
    std::memcpy(tail, data + done, rest);
    tail[rest] = 0x80;
    // The 0x80 marker and the 8-byte length must fit after the rest. 55 bytes of rest fit in one
    // block (55+1+8 = 64); 56 bytes spill into a second block, so 128 bytes are used.
    const size_t tail_length = rest + 1 + 8 <= 64 ? 64 : 128;
    for (int i = 0; i < 8; ++i) tail[tail_length - 1 - i] = uint8_t(bits >> (8 * i));
    block(tail);
    if (tail_length == 128) block(tail + 64);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[i * 4 + j] = uint8_t(h[i] >> (24 - 8 * j));
}

// Each 3-byte group gives four digits, and a group cut short by the end is padded with '='. A
// 20-byte digest makes six full groups plus one of two bytes, so 28 characters ending in a single
// '='.
std::string base64(const uint8_t* data, size_t length) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 |
                           (i + 1 < length ? uint32_t(data[i + 1]) << 8 : 0) |
                           (i + 2 < length ? data[i + 2] : 0);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < length ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < length ? kDigits[v & 63] : '=';
    }
    return out;
}

// ---- request parsing ----

bool equals_nocase(std::string_view a, std::string_view b) {
    // ASCII case-insensitive equality; strings of different sizes never match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Looks for `word` among comma-separated items with surrounding spaces and tabs trimmed, as in
// "Connection: keep-alive, Upgrade".
bool contains_token_nocase(std::string_view list, std::string_view word) {
    size_t start = 0;
    // The <= makes an empty list, or an empty item after a final comma, still get one comparison.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view item = list.substr(start, end - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (equals_nocase(item, word)) return true;
        start = end + 1;
    }
    return false;
}

// The string_views point into the head given to parse_head and are valid only while that text
// lives.
struct ParsedHead {
    HttpRequest request;
    std::string_view host, origin, upgrade, connection, key, version;
};

// Request line and the headers we use; false when the head is not a well-formed HTTP/1.x request.
bool parse_head(std::string_view head, ParsedHead* out) {
    // The request line must be method, space, target, space, version; the header lines follow
    // after it.
    size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // sp1 == 0 is an empty method.
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0) return false;
    const std::string_view version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (target.empty() || target.front() != '/') return false;
    // A control character anywhere in the request line rejects the request.
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    out->request.method = std::string(line.substr(0, sp1));
    // The path is everything before the first '?'; neither part is percent-decoded.
    const size_t q = target.find('?');
    out->request.path = std::string(target.substr(0, q));
    out->request.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
    // Each following line up to the blank line is one header. A header without a colon, or with an
    // empty name, rejects the whole request. A repeated header keeps its last value.
    while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
        const size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string_view header = head.substr(start, line_end - start);
        // The blank line: the head passed in ends with \r\n\r\n, so the loop normally stops here.
        if (header.empty()) break;
        const size_t colon = header.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        std::string_view name = header.substr(0, colon);
        std::string_view value = header.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (equals_nocase(name, "Host"))
            out->host = value;
        else if (equals_nocase(name, "Origin"))
            out->origin = value;
        else if (equals_nocase(name, "Upgrade"))
            out->upgrade = value;
        else if (equals_nocase(name, "Connection"))
            out->connection = value;
        else if (equals_nocase(name, "Sec-WebSocket-Key"))
            out->key = value;
        else if (equals_nocase(name, "Sec-WebSocket-Version"))
            out->version = value;
    }
    return true;
}

// The value of `name` in a query, undecoded; empty when absent.
std::string_view query_value(std::string_view query, std::string_view name) {
    // Items are separated by '&', and only the exact name followed by '=' matches. In
    // "a=1&token=xyz" the name token gives "xyz", while "tokens=xyz" does not match. The first
    // match wins, and "token=" gives an empty value.
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view item = query.substr(start, end - start);
        if (item.size() > name.size() && item.substr(0, name.size()) == name &&
            item[name.size()] == '=')
            return item.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

// Compares without an early exit, so the time taken does not tell how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
    // Only a difference in length returns early; equal-length inputs always run the full loop.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool is_loopback_host(std::string_view host) {
    // Host without the port; "[::1]" keeps its brackets.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        return close != std::string_view::npos && host.substr(0, close + 1) == "[::1]";
    }
    // Without a ':' the whole host is kept.
    host = host.substr(0, host.find(':'));
    return host == "127.0.0.1" || equals_nocase(host, "localhost");
}

const char* status_text(int status) {
    switch (status) {
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 426:
            return "Upgrade Required";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            // Any code not listed falls back to a generic phrase by class.
            return status >= 500 ? "Server Error" : "Error";
    }
}

// Every response closes the connection, so Content-Length is always the full body size and no
// keep-alive is offered.
std::string response_head(const HttpResponse& response) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       status_text(response.status) + "\r\nContent-Type: " + response.content_type +
                       "\r\nContent-Length: " + std::to_string(response.body.size()) +
                       "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n";
    if (response.no_store) head += "Cache-Control: no-store\r\n";
    head += "\r\n";
    return head;
}

// A WebSocket frame header from the server (never masked).
std::string frame_head(uint8_t opcode, size_t length) {
    // FIN is always set, and the length takes its shortest form: below 126 it sits in the second
    // byte; up to 65535 it is 126 plus two big-endian bytes; beyond that it is 127 plus eight
    // bytes. 300 bytes gives 0x7E 0x01 0x2C.
    std::string head;
    head += char(0x80 | opcode);
    if (length < 126) {
        head += char(length);
    } else if (length <= 0xFFFF) {
        head += char(126);
        head += char(length >> 8);
        head += char(length & 0xFF);
    } else {
        head += char(127);
        for (int i = 7; i >= 0; --i) head += char((uint64_t(length) >> (8 * i)) & 0xFF);
    }
    return head;
}

std::string close_frame(uint16_t code) {
    // The close payload is the two-byte status code, big-endian.
    std::string frame = frame_head(0x8, 2);
    frame += char(code >> 8);
    frame += char(code & 0xFF);
    return frame;
}

}  // namespace

// Appends the fixed GUID of the WebSocket handshake to the client's key and returns base64 of its
// SHA-1 digest, the value the browser checks in Sec-WebSocket-Accept.
std::string websocket_accept_key(std::string_view key) {
    std::string text(key);
    text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    uint8_t digest[20];
    sha1(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    return base64(digest, sizeof digest);
}

// Sixteen bytes from getrandom, written as 32 lowercase hex digits.
std::string make_random_token() {
    uint8_t bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += size_t(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (uint8_t b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

// Per-connection state. The fields up to opened and dead are used only by the server thread. out,
// queued and the close flags are shared with enqueue on other threads, so they are read and
// written under lock_.
struct WebServer::Client {
    // request: reading the head; waiting: an HTTP answer is pending; websocket: frames are
    // exchanged; closing: only the final output remains.
    enum class State { request, waiting, websocket, closing };
    ClientId id = 0;
    Socket fd = kInvalidSocket;
    // Tick at accept; both the request and the answer time-outs are measured from it.
    uint32_t accepted_at = 0;
    State state = State::request;
    // Server thread only.
    std::vector<uint8_t> in;
    // Number of valid bytes at the front of `in`; parsed bytes are moved out so unparsed data
    // always starts at index 0.
    size_t in_used = 0;
    std::string message;  // a fragmented message so far
    // Zero when no fragmented message is in progress; otherwise the opcode of its first frame.
    uint8_t message_opcode = 0;
    // Set once the 101 reply is queued. Such a client is counted in websocket_clients_ and
    // reported to handlers_.closed when it is dropped or stopped.
    bool opened = false;
    // Set on a socket error or end of stream; the client is dropped in the sweep at the end of the
    // loop round.
    bool dead = false;
    // Under the server's lock.
    struct Out {
        std::string head;
        std::shared_ptr<const std::vector<uint8_t>> body;
        // A single position across both parts: below head.size() it indexes head, at or above it
        // indexes body.
        size_t offset = 0;  // into head, then body
    };
    std::deque<Out> out;
    // Bytes in `out` not yet fully sent, counted whole per item; kept at or below max_queued_bytes
    // by enqueue.
    size_t queued = 0;
    // Once set, enqueue refuses further output, and write_to half-closes the socket when `out`
    // drains.
    bool close_after_write = false;
    // Set by enqueue when an item would exceed max_queued_bytes; the client is dropped in the next
    // sweep.
    bool overflowed = false;
    // Our side is shut once everything is written; the peer gets a moment to read it before the
    // socket closes (closing with its bytes unread would reset the connection instead).
    bool shut = false;
    uint32_t shut_at = 0;
};

WebServer::WebServer() = default;

WebServer::~WebServer() {
    stop();
}

bool WebServer::start(const WebServerConfig& config, Handlers handlers) {
    // A second start while the thread runs is refused.
    if (thread_.joinable()) return false;
    config_ = config;
    handlers_ = std::move(handlers);
    Ipv4Address address;
    address.family = 2;  // AF_INET
    address = make_ipv4_address(0, config.port);
    address.address_be = config.address_be;
    listener_ = open_tcp_listener(address, 64);
    if (listener_ == kInvalidSocket) return false;
    // Read back from the bound socket, so port_ is the port actually bound.
    port_ = local_port(listener_);
    stopping_ = false;
    // Clears a raise left over from an earlier run, which would otherwise end the first poll at
    // once.
    wake_.clear();
    thread_ = std::thread([this] { run(); });
    return true;
}

void WebServer::stop() {
    // The thread is joined first, so the clients left are closed here on the caller's thread. Each
    // opened WebSocket is still reported once to handlers_.closed.
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake_.raise();
    thread_.join();
    std::vector<std::unique_ptr<Client>> left;
    {
        std::lock_guard guard(lock_);
        left.swap(clients_);
    }
    for (auto& client : left) {
        close_socket(client->fd);
        if (client->opened) {
            websocket_clients_.fetch_sub(1);
            if (handlers_.closed) handlers_.closed(client->id);
        }
    }
    close_socket(listener_);
    listener_ = kInvalidSocket;
}

void WebServer::run() {
    std::vector<pollfd> fds;
    std::vector<Client*> polled;
    while (!stopping_.load()) {
        fds.clear();
        polled.clear();
        // Slots 0 and 1 hold the listener and the wake descriptor, so client i sits at fds[i + 2],
        // matching polled[i].
        fds.push_back({listener_, POLLIN, 0});
        fds.push_back({wake_.descriptor(), POLLIN, 0});
        {
            std::lock_guard guard(lock_);
            for (auto& c : clients_) {
                short events = POLLIN;
                // POLLOUT is asked only while output is queued, so an idle writable socket does
                // not wake the loop.
                if (!c->out.empty()) events |= POLLOUT;
                fds.push_back({c->fd, events, 0});
                polled.push_back(c.get());
            }
        }
        // The 500 ms cap makes the request, answer and linger time-outs get checked twice a second
        // even with no traffic.
        const int ready = poll(fds.data(), fds.size(), 500);
        if (stopping_.load()) break;
        // A failed poll, such as one cut by a signal, just rebuilds the set and polls again.
        if (ready < 0) continue;
        // The wake's only job was to end the poll so that the set is rebuilt; it is consumed here.
        if (fds[1].revents & POLLIN) wake_.clear();
        if (fds[0].revents & POLLIN) accept_new();
        const uint32_t now = tick_count();
        // The raw pointers taken under the lock stay valid during this scan, because clients are
        // erased only in drop, which runs on this thread after the scan.
        for (size_t i = 0; i < polled.size(); ++i) {
            Client& c = *polled[i];
            const short revents = fds[i + 2].revents;
            if (revents & (POLLERR | POLLNVAL)) c.dead = true;
            // POLLHUP also leads to a read, so the peer's end of stream shows up as a zero-byte
            // recv and marks the client dead.
            if (!c.dead && (revents & (POLLIN | POLLHUP))) read_from(c);
            // Tried every round, not only on POLLOUT, so output queued while the poll was running
            // goes out without waiting for the next round.
            if (!c.dead) write_to(c);
            // A request that does not arrive whole in time is given up (slow or idle peers).
            if (!c.dead && c.state == Client::State::request &&
                now - c.accepted_at > config_.request_timeout_ms)
                refuse(c, 408, "request timed out\n");
            // An answer the handler kept for later and never gave.
            if (!c.dead && c.state == Client::State::waiting &&
                now - c.accepted_at > config_.answer_timeout_ms)
                refuse(c, 503, "no answer in time\n");
        }
        // Queued writes that came from other threads since the poll set was made.
        std::vector<Client*> finished;
        {
            // The sweep covers dead and overflowed clients, and half-closed ones whose linger of
            // kLingerMs has passed.
            std::lock_guard guard(lock_);
            for (auto& c : clients_)
                if (c->dead || c->overflowed || (c->shut && now - c->shut_at > kLingerMs))
                    finished.push_back(c.get());
        }
        // Dropped after the scan under the lock, because drop erases from clients_ and takes lock_
        // itself.
        for (Client* c : finished) drop(*c);
    }
}

void WebServer::accept_new() {
    for (;;) {
        // Accepts until accept_connection returns kInvalidSocket, so a burst of connections is
        // taken in one poll round.
        Socket fd = accept_connection(listener_, nullptr);
        if (fd == kInvalidSocket) return;
        size_t count;
        {
            std::lock_guard guard(lock_);
            count = clients_.size();
        }
        // The count includes clients that are still lingering. At max_clients a new peer gets a
        // 503 and is closed at once.
        if (count >= config_.max_clients) {
            // Best effort: the refusal fits any socket buffer, and the peer is not waited for.
            HttpResponse busy{503, "text/plain; charset=utf-8", "too many clients\n"};
            const std::string text = response_head(busy) + busy.body;
            (void)send_some(fd, text.data(), text.size());
            close_socket(fd);
            continue;
        }
        // A picture goes out as a frame head and a body in two writes; held back for the peer's
        // acknowledgement (which the peer delays), each would cost tens of milliseconds.
        set_no_delay(fd);
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->accepted_at = tick_count();
        // Filling the whole buffer without a complete head is answered with a 431 in read_from.
        client->in.resize(config_.max_request_bytes);
        std::lock_guard guard(lock_);
        // Ids come from an increasing counter under the lock, so an id never names two clients of
        // one server run.
        client->id = next_id_++;
        clients_.push_back(std::move(client));
    }
}

// Reads until the socket would block, the peer ends, or the client dies, parsing as data arrives:
// the head in the request state, frames in the websocket state.
void WebServer::read_from(Client& c) {
    for (;;) {
        if (c.state != Client::State::request && c.state != Client::State::websocket) {
            // Nothing more is read from a peer that is being answered or closed; its
            // end-of-stream still has to be noticed so it does not spin the loop.
            uint8_t scratch[512];
            const long n = recv_some(c.fd, scratch, sizeof scratch);
            if (n == 0 || (n < 0 && !socket_would_block())) c.dead = true;
            if (n <= 0) return;
            continue;
        }
        // A full buffer in the request state means the head is over max_request_bytes.
        if (c.in_used == c.in.size()) {
            if (c.state == Client::State::request)
                refuse(c, 431, "request too large\n");
            else
                c.dead = true;  // cannot happen: frames are checked against the bound
            return;
        }
        const long n = recv_some(c.fd, c.in.data() + c.in_used, c.in.size() - c.in_used);
        if (n == 0 || (n < 0 && !socket_would_block())) {
            c.dead = true;
            return;
        }
        if (n < 0) return;
        c.in_used += size_t(n);
        if (c.state == Client::State::request) {
            std::string_view seen(reinterpret_cast<const char*>(c.in.data()), c.in_used);
            // Bytes after the blank line, such as the first WebSocket frames sent right behind the
            // upgrade, are moved to the front of the buffer and kept.
            const size_t end = seen.find("\r\n\r\n");
            if (end == std::string_view::npos) continue;
            const size_t head_length = end + 4;
            // The head is copied because an upgrade in handle_request replaces c.in, which would
            // leave a view into it dangling.
            std::string head(seen.substr(0, head_length));
            const size_t rest = c.in_used - head_length;
            std::memmove(c.in.data(), c.in.data() + head_length, rest);
            c.in_used = rest;
            handle_request(c, head);
            // Frames that arrived together with the upgrade request are parsed at once.
            if (c.state == Client::State::websocket) handle_frames(c);
        } else {
            handle_frames(c);
        }
        if (c.dead) return;
    }
}

void WebServer::refuse(Client& c, int status, const char* reason) {
    HttpResponse response{status, "text/plain; charset=utf-8", reason};
    // The state is set to closing before queueing, so read_from stops parsing. close_after makes
    // the socket half-close once the reply is written.
    c.state = Client::State::closing;
    enqueue(c.id, response_head(response) + response.body, nullptr, true);
}

void WebServer::handle_request(Client& c, std::string_view head) {
    ParsedHead parsed;
    if (!parse_head(head, &parsed)) return refuse(c, 400, "bad request\n");
    // With a token configured, every request needs ?token= equal to it. Without a token,
    // loopback_hosts_only limits the Host header to loopback names.
    if (!config_.token.empty()) {
        if (!same_secret(query_value(parsed.request.query, "token"), config_.token))
            return refuse(c, 403, "a token is needed: use the address the viewer printed\n");
    } else if (config_.loopback_hosts_only && !is_loopback_host(parsed.host)) {
        return refuse(c, 403, "this server answers on the loopback address only\n");
    }
    if (parsed.request.method != "GET") return refuse(c, 405, "only GET\n");
    if (parsed.request.path != config_.websocket_path) {
        // Any path other than the WebSocket path is plain HTTP. A handler that returns false keeps
        // the answer for a later respond, bounded by answer_timeout_ms. With no handler the
        // request is refused as 404.
        c.state = Client::State::waiting;
        HttpResponse response;
        if (!handlers_.http) return refuse(c, 404, "not found\n");
        if (handlers_.http(c.id, parsed.request, &response)) respond(c.id, response);
        return;
    }
    // A WebSocket opened by a page from elsewhere carries that page's origin: refused, so a
    // site the user visits cannot drive the viewer.
    if (!parsed.origin.empty() && parsed.origin != "http://" + std::string(parsed.host))
        return refuse(c, 403, "foreign origin\n");
    // The upgrade needs both header tokens, a non-empty key of at most 64 characters and version
    // 13; anything else gets a 426.
    if (!contains_token_nocase(parsed.upgrade, "websocket") ||
        !contains_token_nocase(parsed.connection, "upgrade") || parsed.key.empty() ||
        parsed.key.size() > 64 || parsed.version != "13")
        return refuse(c, 426, "a WebSocket upgrade is expected here\n");
    std::string reply =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        websocket_accept_key(parsed.key) + "\r\n\r\n";
    // The 101 reply is queued without closing, and the connection stays open for frames.
    enqueue(c.id, std::move(reply), nullptr, false);
    c.state = Client::State::websocket;
    // Room for the largest message we take and its frame header.
    std::vector<uint8_t> bigger(config_.max_message_bytes + 14);
    std::memcpy(bigger.data(), c.in.data(), c.in_used);
    c.in.swap(bigger);
    c.opened = true;
    websocket_clients_.fetch_add(1);
    // Called after the 101 reply is queued, so anything the handler sends follows the handshake.
    if (handlers_.opened) handlers_.opened(c.id);
}

void WebServer::handle_frames(Client& c) {
    // Parses complete frames from the front of c.in. A frame that is not yet whole leaves its
    // bytes for the next read.
    for (;;) {
        if (c.in_used < 2) return;
        const uint8_t* p = c.in.data();
        const bool fin = (p[0] & 0x80) != 0;
        const uint8_t opcode = p[0] & 0x0F;
        const bool masked = (p[1] & 0x80) != 0;
        uint64_t length = p[1] & 0x7F;
        size_t at = 2;
        // Set reserved bits or an unmasked client frame close the connection with 1002.
        if ((p[0] & 0x70) != 0 || !masked) {
            // Reserved bits or an unmasked client frame: a protocol error.
            c.state = Client::State::closing;
            enqueue(c.id, close_frame(1002), nullptr, true);
            return;
        }
        if (length == 126) {
            if (c.in_used < 4) return;
            // A 16-bit big-endian extended length.
            length = uint64_t(p[2]) << 8 | p[3];
            at = 4;
        } else if (length == 127) {
            if (c.in_used < 10) return;
            length = 0;
            // A 64-bit big-endian extended length.
            for (int i = 0; i < 8; ++i) length = length << 8 | p[2 + i];
            at = 10;
        }
        const bool control = (opcode & 0x08) != 0;
        // Control frames must be final and at most 125 bytes, or the close code is 1002. A data
        // frame, or the fragmented message it extends, over max_message_bytes closes with 1009.
        // This is checked before the payload has arrived, so any frame that passes fits the
        // max_message_bytes + 14 buffer.
        if ((control && (length > 125 || !fin)) || length > config_.max_message_bytes ||
            c.message.size() + length > config_.max_message_bytes) {
            c.state = Client::State::closing;
            enqueue(c.id, close_frame(control ? 1002 : 1009), nullptr, true);
            return;
        }
        // The frame is complete only once its header, the 4-byte mask and the whole payload are
        // buffered.
        if (c.in_used < at + 4 + length) return;
        const uint8_t* mask = p + at;
        uint8_t* payload = c.in.data() + at + 4;
        // Unmasks the payload in place, byte i with mask byte i mod 4.
        for (uint64_t i = 0; i < length; ++i) payload[i] ^= mask[i & 3];
        const std::string_view data(reinterpret_cast<const char*>(payload), size_t(length));
        bool closing = false;
        switch (opcode) {
            case 0x0:  // continuation
                // A continuation frame with no message started is a protocol error.
                if (c.message_opcode == 0) {
                    closing = true;
                    break;
                }
                c.message.append(data);
                if (fin) {
                    // Only text messages reach a handler; binary messages are reassembled and then
                    // discarded.
                    if (c.message_opcode == 0x1 && handlers_.text) handlers_.text(c.id, c.message);
                    c.message.clear();
                    c.message_opcode = 0;
                }
                break;
            case 0x1:
            case 0x2:
                // A new data frame while a fragmented message is still open is a protocol error.
                if (c.message_opcode != 0) {
                    closing = true;
                    break;
                }
                if (fin) {
                    if (opcode == 0x1 && handlers_.text) handlers_.text(c.id, data);
                } else {
                    c.message.assign(data);
                    c.message_opcode = opcode;
                }
                break;
            case 0x8:
                // A peer's close frame is answered with 1000, and parsing stops; any bytes after
                // the frame are ignored.
                c.state = Client::State::closing;
                enqueue(c.id, close_frame(1000), nullptr, true);
                return;
            case 0x9: {
                // The pong echoes the ping's payload and is queued behind any output already
                // waiting.
                std::string pong = frame_head(0xA, data.size());
                pong.append(data);
                enqueue(c.id, std::move(pong), nullptr, false);
                break;
            }
            case 0xA:
                break;
            default:
                closing = true;
                break;
        }
        // Consumes the frame by moving the remaining bytes to the front of the buffer.
        const size_t used = at + 4 + size_t(length);
        std::memmove(c.in.data(), c.in.data() + used, c.in_used - used);
        c.in_used -= used;
        if (closing) {
            c.state = Client::State::closing;
            enqueue(c.id, close_frame(1002), nullptr, true);
            return;
        }
    }
}

void WebServer::write_to(Client& c) {
    // Sends the queued items in order, each as its head and then its body, until the queue is
    // empty or the socket would block. Runs under lock_ because other threads append to `out`.
    std::lock_guard guard(lock_);
    while (!c.out.empty()) {
        Client::Out& o = c.out.front();
        const size_t body_size = o.body ? o.body->size() : 0;
        const size_t total = o.head.size() + body_size;
        const uint8_t* from;
        size_t length;
        if (o.offset < o.head.size()) {
            from = reinterpret_cast<const uint8_t*>(o.head.data()) + o.offset;
            length = o.head.size() - o.offset;
        } else {
            from = o.body->data() + (o.offset - o.head.size());
            length = total - o.offset;
        }
        // Only an item with nothing to send has length 0; it is popped without a send call.
        const long n = length == 0 ? 0 : send_some(c.fd, from, length);
        if (n < 0) {
            // Would-block keeps the rest for a later round; any other error marks the client dead.
            if (!socket_would_block()) c.dead = true;
            return;
        }
        o.offset += size_t(n);
        if (o.offset < total) {
            if (n == 0) return;
            continue;
        }
        c.queued -= total;
        c.out.pop_front();
    }
    // Once everything is written, a closing client is half-closed. run drops it when kLingerMs
    // have passed, or earlier if the peer closes its end.
    if (c.close_after_write && !c.shut) {
        shutdown(c.fd, SHUT_WR);
        c.shut = true;
        c.shut_at = tick_count();
    }
}

// May be called from any thread. Returns false when the client is gone, overflowed or already
// closing. An item that would exceed max_queued_bytes is discarded and the client marked
// overflowed, yet true is still returned; run drops the client in its next sweep.
bool WebServer::enqueue(ClientId id, std::string head,
                        std::shared_ptr<const std::vector<uint8_t>> body, bool close_after) {
    {
        std::lock_guard guard(lock_);
        auto found = std::find_if(clients_.begin(), clients_.end(),
                                  [id](const auto& c) { return c->id == id; });
        if (found == clients_.end()) return false;
        Client& c = **found;
        if (c.overflowed || c.close_after_write) return false;
        const size_t size = head.size() + (body ? body->size() : 0);
        if (c.queued + size > config_.max_queued_bytes) {
            // A peer that does not read is closed, never buffered for without end.
            c.overflowed = true;
        } else {
            c.queued += size;
            c.out.push_back(Client::Out{std::move(head), std::move(body), 0});
            c.close_after_write = close_after;
        }
    }
    // Wakes the poll so the set is rebuilt with POLLOUT for this client.
    wake_.raise();
    return true;
}

// Serves an answer given at once or one a handler kept for later. If the client was refused or
// timed out first, close_after_write is already set and enqueue discards the answer.
void WebServer::respond(ClientId client, const HttpResponse& response) {
    std::string head = response_head(response);
    auto body = std::make_shared<std::vector<uint8_t>>(response.body.begin(), response.body.end());
    enqueue(client, std::move(head), std::move(body), true);
}

bool WebServer::send_text(ClientId client, std::string_view text) {
    std::string frame = frame_head(0x1, text.size());
    frame.append(text);
    return enqueue(client, std::move(frame), nullptr, false);
}

bool WebServer::send_binary(ClientId client, std::shared_ptr<const std::vector<uint8_t>> payload) {
    // The payload is shared rather than copied into the queue, so one buffer can be queued to
    // several clients.
    if (!payload) return false;
    std::string head = frame_head(0x2, payload->size());
    return enqueue(client, std::move(head), std::move(payload), false);
}

void WebServer::close_client(ClientId client) {
    // Sends a normal close frame; the socket is half-closed once it is written.
    enqueue(client, close_frame(1000), nullptr, true);
}

void WebServer::drop(Client& c) {
    // The id and opened flag are copied first, because the erase below destroys the Client that c
    // refers to.
    const bool opened = c.opened;
    const ClientId id = c.id;
    close_socket(c.fd);
    {
        std::lock_guard guard(lock_);
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                      [&c](const auto& p) { return p.get() == &c; }),
                       clients_.end());
    }
    // handlers_.closed runs after lock_ is released, so the handler can use the send functions,
    // which take lock_ themselves.
    if (opened) {
        websocket_clients_.fetch_sub(1);
        if (handlers_.closed) handlers_.closed(id);
    }
}

}  // namespace lumo482
