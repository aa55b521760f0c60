// A small HTTP/1.1 and WebSocket server for a browser page: GET requests answered from a handler
// (at once or later), and WebSocket connections on one path that carry text messages in and
// text or binary messages out. Everything that arrives is untrusted: requests and messages are
// read into bounded buffers, anything malformed or too large is refused or closed, and a peer
// that stops reading is closed once its queue passes a bound, never waited for.
//
// Threads: one server thread serves every socket with poll(); the handlers run on it and must
// return quickly. respond, send_text, send_binary, close_client and client_count are safe from
// any thread. stop() joins the thread; no handler runs after it returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sockets.h"
#include "platform/wake_signal.h"

namespace lumo482 {

struct WebServerConfig {
    uint32_t address_be = 0x0100007F;  // 127.0.0.1
    uint16_t port = 0;                 // 0: a free port (see WebServer::port)
    // Non-empty: every request must carry `token=<token>` in its query, or it is refused (403).
    std::string token;
    // Without a token: only requests whose Host names the loopback interface are served, so a
    // page elsewhere cannot reach the server through a name that resolves to 127.0.0.1.
    bool loopback_hosts_only = true;
    std::string websocket_path = "/ws";
    size_t max_clients = 16;                    // connections at once, WebSocket or not
    size_t max_request_bytes = 8192;            // request line and headers
    size_t max_message_bytes = 64 * 1024;       // one WebSocket message from the peer
    size_t max_queued_bytes = 8 * 1024 * 1024;  // output waiting for one peer before it is closed
    uint32_t request_timeout_ms = 10000;        // for a request to arrive whole
    uint32_t answer_timeout_ms = 30000;         // for a handler's later answer
};

struct HttpRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after '?', undecoded
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    bool no_store = true;  // Cache-Control: no-store
};

class WebServer {
  public:
    using ClientId = uint64_t;

    struct Handlers {
        // A GET that is not the WebSocket path. Return true with *response filled to answer now,
        // false to answer later through respond(client, ...).
        std::function<bool(ClientId, const HttpRequest&, HttpResponse*)> http;
        std::function<void(ClientId)> opened;  // a WebSocket connection is open
        std::function<void(ClientId, std::string_view)> text;
        std::function<void(ClientId)> closed;  // only for clients `opened` was called for
    };

    WebServer();
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens and starts the server thread; false when the address cannot be bound.
    bool start(const WebServerConfig& config, Handlers handlers);
    void stop();
    uint16_t port() const { return port_; }

    // Answers a GET that the handler kept for later; ignored when the client has gone.
    void respond(ClientId client, const HttpResponse& response);
    // Queue a WebSocket message; false when the client is gone or was closed for its backlog.
    bool send_text(ClientId client, std::string_view text);
    bool send_binary(ClientId client, std::shared_ptr<const std::vector<uint8_t>> payload);
    void close_client(ClientId client);
    // Open WebSocket connections.
    size_t client_count() const { return websocket_clients_.load(); }

  private:
    struct Client;
    void run();
    void accept_new();
    void read_from(Client& client);
    void write_to(Client& client);
    void handle_request(Client& client, std::string_view head);
    void handle_frames(Client& client);
    void refuse(Client& client, int status, const char* reason);
    bool enqueue(ClientId id, std::string head, std::shared_ptr<const std::vector<uint8_t>> body,
                 bool close_after);
    void drop(Client& client);

    WebServerConfig config_;
    Handlers handlers_;
    Socket listener_ = kInvalidSocket;
    uint16_t port_ = 0;
    WakeSignal wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::atomic<size_t> websocket_clients_{0};
    // Clients and their output queues; the server thread owns the sockets.
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Client>> clients_;
    ClientId next_id_ = 1;
};

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string websocket_accept_key(std::string_view key);
// A random token of 32 hex digits from the system's generator.
std::string make_random_token();

}  // namespace lumo482
