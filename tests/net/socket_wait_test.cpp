/*
 * Tests wait_readable_or_woken on a connected UNIX stream socket pair, whose result is 0 on
 * time-out, 1 when the socket is readable and kWoken when only the WakeSignal is raised. Each
 * parameterized case can put data in the socket, close the peer or raise the signal before a
 * single wait. The cases expect data to win over the signal. The second test shows that a raised
 * signal stays raised across waits until clear(), and that an invalid socket yields kSocketError.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sockets.h"
#include "platform/wake_signal.h"

namespace lumo482 {
namespace {

struct WaitCase {
    const char* name;
    bool data_waiting;
    bool peer_closed;
    bool raised;
    uint32_t milliseconds;
    int expected;
};

class SocketWait : public ::testing::TestWithParam<WaitCase> {
  protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    void TearDown() override {
        close(ends[0]);
        // The peer_closed case closes ends[1] itself and sets it to -1, so this check keeps it
        // from being closed twice.
        if (ends[1] >= 0) close(ends[1]);
    }
    // Both start at -1; SetUp fills them through socketpair, and a failed ASSERT there leaves them
    // at -1.
    int ends[2] = {-1, -1};
    WakeSignal wake;
};

// The long waits would run their full length if the signal or the data were missed.
TEST_P(SocketWait, ReportsDataBeforeTheSignalAndTheSignalBeforeTheTimeOut) {
    const WaitCase& c = GetParam();
    if (c.data_waiting) {
        ASSERT_EQ(write(ends[1], "x", 1), 1);
    }
    if (c.peer_closed) {
        close(ends[1]);
        ends[1] = -1;
    }
    if (c.raised) wake.raise();
    EXPECT_EQ(wait_readable_or_woken(ends[0], wake, c.milliseconds), c.expected);
}

// In the peer_closed row, the peer's end of stream counts as readable, so the result is 1 rather
// than a 60-second time-out.
INSTANTIATE_TEST_SUITE_P(Cases, SocketWait,
                         ::testing::Values(WaitCase{"nothing", false, false, false, 20, 0},
                                           WaitCase{"data", true, false, false, 60000, 1},
                                           WaitCase{"data_and_signal", true, false, true, 60000, 1},
                                           WaitCase{"signal", false, false, true, 60000, kWoken},
                                           WaitCase{"peer_closed", false, true, false, 60000, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WakeSignalTest, StaysRaisedUntilClearedAndBadSocketsAreErrors) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    WakeSignal wake;
    wake.raise();
    // Raising twice is still one raised state; one clear() below lowers it.
    wake.raise();
    EXPECT_EQ(wait_readable_or_woken(ends[0], wake, 60000), kWoken);
    EXPECT_EQ(wait_readable_or_woken(ends[0], wake, 60000), kWoken) << "a wait does not lower it";
    wake.clear();
    EXPECT_EQ(wait_readable_or_woken(ends[0], wake, 10), 0);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(wait_readable_or_woken(kInvalidSocket, wake, 10), kSocketError);
}

}  // namespace
}  // namespace lumo482
