// The HTTP/WebSocket server against well-formed, malformed and hostile clients.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/web/http_server.h"
#include "web_client.h"

namespace lumo482 {
namespace {

using test::WebClient;

// lock_ guards opened_ and texts_, which handlers fill while the test thread reads them; closed_
// and later_client_ are atomics for the same reason.
class WebServerTest : public ::testing::Test {
  protected:
    void start(WebServerConfig config = {}) {
        WebServer::Handlers handlers;
        // For "/later" the handler records the client and returns false without filling the
        // response, leaving the answer to respond(). Every other path gets "page <path>".
        handlers.http = [this](WebServer::ClientId id, const HttpRequest& request,
                               HttpResponse* response) {
            if (request.path == "/later") {
                later_client_ = id;
                return false;
            }
            response->body = "page " + request.path;
            return true;
        };
        handlers.opened = [this](WebServer::ClientId id) {
            std::lock_guard guard(lock_);
            opened_.push_back(id);
        };
        handlers.text = [this](WebServer::ClientId id, std::string_view text) {
            std::lock_guard guard(lock_);
            texts_.emplace_back(text);
            // Answers from inside the text handler, so the echo test shows send_text works during
            // a callback.
            if (text == "echo") server_.send_text(id, "echoed");
        };
        handlers.closed = [this](WebServer::ClientId) { ++closed_; };
        ASSERT_TRUE(server_.start(config, std::move(handlers)));
    }

    std::vector<std::string> texts() {
        std::lock_guard guard(lock_);
        return texts_;
    }
    WebServer::ClientId last_opened() {
        std::lock_guard guard(lock_);
        return opened_.empty() ? 0 : opened_.back();
    }
    // Polls done every 5 ms; false once ms milliseconds pass without it becoming true.
    bool wait_for(const std::function<bool()>& done, uint32_t ms = 3000) {
        const uint32_t start = tick_count();
        while (!done()) {
            if (tick_count() - start > ms) return false;
            sleep_ms(5);
        }
        return true;
    }

    // The status line's code of the answer to `request`, and whether the server then closed.
    std::string status_of(const std::string& request) {
        WebClient client(server_.port());
        EXPECT_TRUE(client.connected());
        client.send_bytes(request);
        // Stops reading at 12 bytes, the length of "HTTP/1.1 200". The code then sits at bytes 9
        // to 11, and "none" means no status line came.
        const std::string answer = client.read_for(3000, 12);
        if (answer.size() < 12) return "none";
        return answer.substr(9, 3);
    }

    WebServer server_;
    std::mutex lock_;
    std::vector<WebServer::ClientId> opened_;
    std::vector<std::string> texts_;
    std::atomic<int> closed_{0};
    std::atomic<WebServer::ClientId> later_client_{0};
};

TEST(WebSocketHandshake, AcceptKeyOfTheProtocolsExample) {
    EXPECT_EQ(websocket_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// 32 lowercase hex characters, and two calls differ.
TEST(WebServerToken, IsRandomHex) {
    const std::string a = make_random_token(), b = make_random_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

// The control-bytes request is built with its length, 20, so the embedded NUL is kept. Host checks
// accept loopback names with any port; an Origin must match the Host for a socket.
TEST_F(WebServerTest, AnswersEveryKindOfRequestWithAFittingStatus) {
    start();
    const std::string ws_head =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
        "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    const struct {
        const char* what;
        std::string request;
        const char* status;
    } cases[] = {
        {"a page", "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "200"},
        {"HTTP/1.0", "GET /x HTTP/1.0\r\nHost: localhost:80\r\n\r\n", "200"},
        {"another method", "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "405"},
        {"no request line", "HELLO\r\n\r\n", "400"},
        {"no slash", "GET x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "400"},
        {"another protocol", "GET / SPDY/9\r\nHost: 127.0.0.1\r\n\r\n", "400"},
        {"control bytes", std::string("GET /\x01\x00 HTTP/1.1\r\n\r\n", 20), "400"},
        {"header without colon", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "400"},
        {"a foreign host name", "GET / HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n", "403"},
        {"no host", "GET / HTTP/1.1\r\n\r\n", "403"},
        {"socket without upgrade", "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "426"},
        {"socket of another version",
         "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 8\r\n\r\n",
         "426"},
        {"socket from a foreign page",
         "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:1\r\nOrigin: http://evil.example\r\n" + ws_head +
             "\r\n",
         "403"},
        {"socket from its own page",
         "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:1\r\nOrigin: http://127.0.0.1:1\r\n" + ws_head +
             "\r\n",
         "101"},
        {"headers past the bound",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", "431"},
    };
    // Each case uses a fresh connection, so an earlier refusal cannot affect the next.
    for (const auto& c : cases) EXPECT_EQ(status_of(c.request), c.status) << c.what;
}

TEST_F(WebServerTest, WithATokenEveryRequestMustCarryIt) {
    WebServerConfig config;
    config.token = "0123456789abcdef0123456789abcdef";
    config.loopback_hosts_only = false;
    start(config);
    const struct {
        const char* target;
        const char* status;
    } cases[] = {
        {"/", "403"},
        {"/?token=", "403"},
        {"/?token=0123456789abcdef0123456789abcdee", "403"},
        {"/?token=0123456789abcdef0123456789abcdef0", "403"},
        {"/?x=1&token=0123456789abcdef0123456789abcdef", "200"},
        {"/snapshot.jpg?token=0123456789abcdef0123456789abcdef", "200"},
        {"/ws", "403"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_of(std::string("GET ") + c.target +
                            " HTTP/1.1\r\nHost: 192.168.1.2:8080\r\n\r\n"),
                  c.status)
            << c.target;
}

// respond() is called from a separate thread and joined before reading, so the answer must be sent
// even though it does not come from the server's own request handling.
TEST_F(WebServerTest, AnswersLaterFromAnotherThread) {
    start();
    WebClient client(server_.port());
    client.send_bytes("GET /later HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(wait_for([&] { return later_client_.load() != 0; }));
    std::thread([&] {
        server_.respond(later_client_, HttpResponse{200, "text/plain", "done later"});
    }).join();
    const std::string answer = client.read_for(3000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\n\r\ndone later"), std::string::npos) << answer;
}

TEST_F(WebServerTest, CarriesTextBothWaysAndJoinsFragments) {
    start();
    WebClient client(server_.port());
    ASSERT_TRUE(client.upgrade());
    client.send_text("hello");
    // A fragmented text message with a ping between its parts: the handler must see "fragment"
    // once, and the ping must be answered with a pong carrying its payload.
    client.send_bytes(WebClient::frame(0x1, "frag", false) + WebClient::frame(0x9, "ping") +
                      WebClient::frame(0x0, "ment", true));
    client.send_text("echo");
    ASSERT_TRUE(wait_for([&] { return texts().size() == 3; }));
    EXPECT_EQ(texts()[0], "hello");
    EXPECT_EQ(texts()[1], "fragment");
    // The pong is read before the echo because the ping arrived before "echo" was sent.
    const auto pong = client.next_frame(2000);
    EXPECT_EQ(pong.opcode, 0xA);
    EXPECT_EQ(pong.payload, "ping");
    const auto echoed = client.next_frame(2000);
    EXPECT_EQ(echoed.opcode, 0x1);
    EXPECT_EQ(echoed.payload, "echoed");
    EXPECT_EQ(server_.client_count(), 1u);
}

TEST_F(WebServerTest, ClosesSocketsThatBreakTheProtocol) {
    WebServerConfig config;
    // With a 1024-byte bound, 2000 bytes in one frame and 800 + 800 across two fragments both
    // exceed it.
    config.max_message_bytes = 1024;
    start(config);
    std::string unmasked = WebClient::frame(0x1, "x");
    // Clears the mask bit and drops the four mask bytes, leaving an unmasked frame the server must
    // refuse with 1002.
    unmasked[1] = char(unmasked[1] & 0x7F);
    unmasked.erase(2, 4);
    const struct {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"a message past the bound", WebClient::frame(0x1, std::string(2000, 'a')), 1009},
        {"fragments past the bound",
         WebClient::frame(0x1, std::string(800, 'a'), false) +
             WebClient::frame(0x0, std::string(800, 'a')),
         1009},
        {"a length of 2^63", std::string("\x81\xFF\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10), 1009},
        {"an unmasked frame", unmasked, 1002},
        {"reserved bits", "\xC1\x81" + std::string(5, 'a'), 1002},
        {"a long control frame", WebClient::frame(0x9, std::string(200, 'a')), 1002},
        {"a stray continuation", WebClient::frame(0x0, "a"), 1002},
        {"an unknown opcode", WebClient::frame(0x3, "a"), 1002},
        {"a close", WebClient::frame(0x8, ""), 1000},
    };
    for (const auto& c : cases) {
        WebClient client(server_.port());
        ASSERT_TRUE(client.upgrade()) << c.what;
        client.send_bytes(c.bytes);
        const auto frame = client.next_frame(3000);
        ASSERT_EQ(frame.opcode, 0x8) << c.what;
        ASSERT_EQ(frame.payload.size(), 2u) << c.what;
        // The close code is the first two payload bytes, big-endian: 1009 for too big, 1002 for a
        // protocol error, 1000 for an ordinary close.
        EXPECT_EQ((uint8_t(frame.payload[0]) << 8) | uint8_t(frame.payload[1]), c.code) << c.what;
        EXPECT_TRUE(client.closed_within(3000)) << c.what;
    }
    EXPECT_TRUE(wait_for([&] { return server_.client_count() == 0; }));
    // None of these frames may reach the text handler.
    EXPECT_TRUE(texts().empty());
}

TEST_F(WebServerTest, RefusesClientsPastTheBoundAndServesAgainOnceTheyGo) {
    WebServerConfig config;
    config.max_clients = 2;
    start(config);
    auto a = std::make_unique<WebClient>(server_.port());
    auto b = std::make_unique<WebClient>(server_.port());
    ASSERT_TRUE(a->upgrade());
    ASSERT_TRUE(b->upgrade());
    // Two sockets fill the bound of 2, so a third connection is answered 503.
    EXPECT_EQ(status_of("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "503");
    a.reset();
    // Once a is gone and the count is back to 1, a new connection is served again.
    ASSERT_TRUE(wait_for([&] { return server_.client_count() == 1; }));
    EXPECT_EQ(status_of("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "200");
}

TEST_F(WebServerTest, APeerThatStopsReadingIsClosedNotBufferedFor) {
    WebServerConfig config;
    config.max_queued_bytes = 256 * 1024;
    start(config);
    WebClient stalled(server_.port());
    ASSERT_TRUE(stalled.upgrade());
    ASSERT_TRUE(wait_for([&] { return last_opened() != 0; }));
    // One shared 64 KiB buffer for every send. The stalled client never reads, so past the socket
    // buffers and the 256 KiB queue bound the server gives it up and send_binary fails.
    auto picture = std::make_shared<const std::vector<uint8_t>>(64 * 1024, 0x55);
    int accepted = 0;
    // The socket buffers take some; past them and the bound, the peer is given up.
    for (int i = 0; i < 1000 && server_.send_binary(last_opened(), picture); ++i) ++accepted;
    EXPECT_LT(accepted, 1000);
    EXPECT_TRUE(wait_for([&] { return server_.client_count() == 0; }));
    EXPECT_EQ(closed_.load(), 1);
    // Meanwhile everyone else is served.
    EXPECT_EQ(status_of("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "200");
}

TEST_F(WebServerTest, PeersThatVanishOrDawdleCostNothing) {
    WebServerConfig config;
    config.request_timeout_ms = 300;
    start(config);
    {
        // Gone in the middle of a frame, and in the middle of a request.
        WebClient half_frame(server_.port());
        ASSERT_TRUE(half_frame.upgrade());
        // Only 100 of the frame's bytes are sent, and the request stops mid-header; both clients
        // are destroyed at the end of the block.
        half_frame.send_bytes(WebClient::frame(0x1, std::string(500, 'a')).substr(0, 100));
        WebClient half_request(server_.port());
        half_request.send_bytes("GET / HTTP/1.1\r\nHo");
    }
    // Of the two vanished peers only half_frame was upgraded, so closed_ is expected to reach
    // exactly 1.
    EXPECT_TRUE(wait_for([&] { return closed_.load() == 1; }));
    WebClient dawdler(server_.port());
    dawdler.send_bytes("GET / HTTP/1.1\r\n");
    // The headers never end, so after the 300 ms request time-out the server must answer 408 and
    // close.
    const std::string answer = dawdler.read_for(3000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
    EXPECT_TRUE(dawdler.closed_within(3000));
    // A fresh request is still answered while these peers linger.
    EXPECT_EQ(status_of("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "200");
}

TEST_F(WebServerTest, StopClosesOpenSocketsAndReturns) {
    start();
    WebClient a(server_.port()), b(server_.port());
    ASSERT_TRUE(a.upgrade());
    b.send_bytes("GET / HT");
    server_.stop();
    // Checked without waiting: the closed handler for the open socket has run by the time stop
    // returns.
    EXPECT_EQ(closed_.load(), 1);
    EXPECT_TRUE(a.closed_within(2000));
    // After stop, sending to any client id fails.
    EXPECT_FALSE(server_.send_text(1, "after stop"));
}

}  // namespace
}  // namespace lumo482
