/*
 * Tests the camera connection layer against a local camsim server. camera_connect turns the
 * viewer's host and port into state->camera_address and opens a socket. send_all and receive_some
 * move bytes over that socket, and close_camera_socket closes it and resets the variable to
 * kInvalidSocket. Each fixture test points a fresh viewer record at the server that SetUp started.
 * The failure cases check what camera_connect leaves in the caller's socket variable, because the
 * caller closes it.
 */
#include "net/camera_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "camsim/camsim.h"
#include "core/viewer_state.h"
#include "machine_lacks.h"
#include "platform/wake_signal.h"
#include "support/ports.h"

namespace lumo482 {
namespace {

using test::closed_port;

class CameraConnection : public ::testing::Test {
  protected:
    void SetUp() override {
        // The assert ends SetUp early, so no test body runs against a server that failed to start.
        ASSERT_TRUE(camera.start());
        copy_text(state->camera_host, "127.0.0.1");
        state->camera_port = camera.port();
    }
    std::unique_ptr<ViewerState> state = make_viewer_state();
    camsim::Server camera;
};

TEST_F(CameraConnection, DottedAddressConnectsAndSendsWholeBuffer) {
    Socket socket = kInvalidSocket;
    ASSERT_EQ(camera_connect(state.get(), &socket), kConnected);
    EXPECT_EQ(state->camera_address.family, AF_INET);
    EXPECT_EQ(ntohs(state->camera_address.port_be), camera.port());
    EXPECT_STREQ(state->camera_host, "127.0.0.1") << "no lookup, no rewrite";
    const std::string request = "GET /cgi-bin/Motor-up\r\n\r\n";
    EXPECT_EQ(send_all(request.data(), &socket, request.size()), kSentAll);
    // A zero length yields kNetFailed, not kSentAll, even though nothing is left unsent.
    EXPECT_EQ(send_all(request.data(), &socket, 0), kNetFailed) << "length 0 sends nothing";
    ASSERT_TRUE(camera.wait_for_requests(camsim::RequestKind::command, 1, 5000));
    EXPECT_EQ(camera.requests().at(0).bytes, request);
    close_camera_socket(&socket);
    // close_camera_socket resets the variable, so code that later checks it sees kInvalidSocket
    // instead of a stale descriptor.
    EXPECT_EQ(socket, kInvalidSocket);
}

TEST_F(CameraConnection, OnlyTheLow16BitsOfThePortCount) {
    // Example: with the server on port 8080, 65536 + 8080 = 73616, whose low 16 bits are 8080
    // again, so the connect still reaches the server.
    state->camera_port = 65536 + camera.port();
    Socket socket = kInvalidSocket;
    EXPECT_EQ(camera_connect(state.get(), &socket), kConnected);
    close_camera_socket(&socket);
}

TEST_F(CameraConnection, HostNameIsReplacedByItsOfficialName) {
    // The reason text is empty when the machine resolves localhost; otherwise the test is skipped
    // and that text is reported.
    if (const std::string why = test_support::lacks_localhost(); !why.empty()) GTEST_SKIP() << why;
    copy_text(state->camera_host, "localhost");
    Socket socket = kInvalidSocket;
    ASSERT_EQ(camera_connect(state.get(), &socket), kConnected);
    // After a lookup the host text is rewritten with the resolver's official name, which differs
    // between machines, so the test only checks that it is non-empty.
    EXPECT_NE(state->camera_host[0], '\0');
    // camera_address keeps the address in network byte order, hence htonl on the expected value.
    EXPECT_EQ(state->camera_address.address_be, htonl(0x7F000001));
    close_camera_socket(&socket);
}

TEST_F(CameraConnection, FailuresGive1000) {
    // Unknown name: no socket is created, the variable is left as it was.
    copy_text(state->camera_host, "no-such-host.invalid");
    // A sentinel that is not kInvalidSocket shows whether camera_connect wrote to the variable at
    // all.
    Socket socket = 12345;
    EXPECT_EQ(camera_connect(state.get(), &socket), kNetFailed);
    EXPECT_EQ(socket, 12345);
    // Refused: the open socket stays in the variable for the caller to close.
    copy_text(state->camera_host, "127.0.0.1");
    state->camera_port = closed_port();
    socket = kInvalidSocket;
    EXPECT_EQ(camera_connect(state.get(), &socket), kNetFailed);
    EXPECT_NE(socket, kInvalidSocket);
    close_camera_socket(&socket);
}

// A camera whose server is stuck leaves a connect hanging for minutes: a limited connect ends at
// the wake signal or at its time limit, whichever comes first, and leaves the socket blocking and
// the camera's later connects working.
TEST_F(CameraConnection, LimitedConnectEndsAtTheSignalOrTheTimeLimit) {
    struct Case {
        const char* name;
        bool raise_wake;
        uint32_t timeout_ms;
    } cases[] = {{"signal", true, 0}, {"time limit", false, 150}, {"both", true, 60000}};
    // While holding, the camera's connects neither complete nor fail on their own, so only the
    // wake signal or the time limit can end them.
    camera.set_holding(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WakeSignal wake;
        std::thread raiser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            // The 150 ms sleep lets the connect start waiting before the signal comes; in "both"
            // the signal arrives long before the 60000 ms limit.
            if (c.raise_wake) wake.raise();
        });
        Socket socket = kInvalidSocket;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(camera_connect(state.get(), &socket, ConnectLimit{&wake, c.timeout_ms}),
                  kNetFailed);
        // Five seconds is far above the 150 ms at which each case should end, yet far below the
        // hang being guarded against.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        raiser.join();
        // A failed connect can leave its socket in the variable, as a refused one does, so the
        // socket is closed in each round.
        close_camera_socket(&socket);
    }
    camera.set_holding(false);
    Socket socket = kInvalidSocket;
    WakeSignal quiet;
    // The signal is never raised, so once holding ends this connect must succeed through the same
    // limited path.
    ASSERT_EQ(camera_connect(state.get(), &socket, ConnectLimit{&quiet, 10000}), kConnected);
    EXPECT_EQ(fcntl(socket, F_GETFL, 0) & O_NONBLOCK, 0) << "blocking again";
    close_camera_socket(&socket);
}

TEST_F(CameraConnection, ReceiveSomeReportsPeerClose) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Socket reader = pair[0];
    ASSERT_EQ(::write(pair[1], "abc", 3), 3);
    ::close(pair[1]);
    char buffer[16];
    // The three bytes are still delivered although the writer closed first; the next call returns
    // 0 because the peer has closed and nothing is left to read.
    EXPECT_EQ(receive_some(buffer, &reader, sizeof buffer), 3);
    EXPECT_EQ(receive_some(buffer, &reader, sizeof buffer), 0);
    ::close(pair[0]);
}

}  // namespace
}  // namespace lumo482
