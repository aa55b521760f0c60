#include "net/camera_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "camsim/camsim.h"
#include "core/viewer_state.h"
#include "support/ports.h"

namespace lumo482 {
namespace {

using camsim::CommandReplyMode;
using camsim::RequestKind;

using test::closed_port;

size_t open_descriptor_count() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

class CameraCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(camera.start());
        copy_text(state->camera_host, "127.0.0.1");
        state->camera_port = camera.port();
    }
    void set_commands(CommandReplyMode mode, uint32_t delay_ms = 0) {
        camsim::CommandConfig config;
        config.mode = mode;
        config.reply_delay_ms = delay_ms;
        camera.set_commands(config);
    }
    // The bytes of the one request the last call sent.
    std::string only_request() {
        const auto requests = camera.requests();
        if (requests.size() != 1) return "<" + std::to_string(requests.size()) + " requests>";
        return requests[0].bytes;
    }

    std::unique_ptr<ViewerState> state = make_viewer_state();
    camsim::Server camera;
};

// Every synchronous command, byte for byte, without and with an authorization (the longest one
// included); each goes over a connection of its own, and none leaves a socket open.
TEST_F(CameraCommands, EachCommandGoesOnTheWireByteForByte) {
    const size_t descriptors_before = open_descriptor_count();
    struct Case {
        const char* what;
        std::function<void(ViewerState*)> run;
        std::string path;  // what follows "GET /"
    };
    uint8_t value = 0;
    const Case cases[] = {
        {"up", motor_up, "cgi-bin/Motor-up"},
        {"down", motor_down, "cgi-bin/Motor-down"},
        {"left", motor_left, "cgi-bin/Motor-left"},
        {"right", motor_right, "cgi-bin/Motor-right"},
        {"center", motor_center, "cgi-bin/Motor-center"},
        {"cruise", motor_cruise, "cgi-bin/Motor-cruise"},
        {"get", [&](ViewerState* s) { EXPECT_EQ(get_target_y(s, &value, false), kSentAll); },
         "cgi-bin/getTargetY.cgi"},
        {"get default", [&](ViewerState* s) { EXPECT_EQ(get_target_y(s, &value, true), kSentAll); },
         "cgi-bin/getTargetY.cgi?default"},
        {"set", [](ViewerState* s) { EXPECT_EQ(set_target_y(s, 77, false), 77); },
         "cgi-bin/setTargetY.cgi?y=77"},
        {"set 0", [](ViewerState* s) { EXPECT_EQ(set_target_y(s, 0, false), 0); },
         "cgi-bin/setTargetY.cgi?y=0"},
        {"set default", [](ViewerState* s) { EXPECT_EQ(set_target_y(s, 200, true), 200); },
         "cgi-bin/setTargetY.cgi?y=default"},
        {"reset", [](ViewerState* s) { EXPECT_EQ(reset_target_y(s), kSentAll); },
         "cgi-bin/setTargetY.cgi?y=reset"},
        {"root form",
         [](ViewerState* s) {
             Socket socket = kInvalidSocket;
             ASSERT_EQ(camera_connect(s, &socket), kConnected);
             CommandReply reply;
             EXPECT_EQ(camera_get(kCommandFormRoot, s, &socket, "Motor-up", &reply), kSentAll);
             EXPECT_TRUE(reply.received);
             EXPECT_STREQ(reply.text, "OK\r\n");
             close_camera_socket(&socket);
         },
         "Motor-up"},
    };
    for (const std::string& authorization :
         {std::string(), std::string("YWRtaW46c2VjcmV0"), std::string(127, 'Q')}) {
        copy_text(state->authorization, authorization.c_str());
        const std::string ending = authorization.empty()
                                       ? "\r\n\r\n"
                                       : " Authorization: Basic " + authorization + " \r\n\r\n";
        for (const Case& c : cases) {
            camera.clear_requests();
            c.run(state.get());
            EXPECT_EQ(only_request(), "GET /" + c.path + ending)
                << c.what << ", authorization '" << authorization << "'";
        }
    }
    // The camera did what it was told: its target brightness was reset to its default last.
    const camsim::CameraSettings settings = camera.camera_settings();
    EXPECT_EQ(settings.target_y, settings.target_y_default);
    EXPECT_EQ(settings.motor_commands, 3u * 7u);  // six motor commands and the root form

    camera.stop();  // closes the listener and every connection of the camera's side
    EXPECT_EQ(open_descriptor_count(), descriptors_before - 1) << "a command left a socket open";
}

// The value after "vga=": blanks skipped, 8 bits kept, left alone when no digit follows, 0
// without "vga=", and 1000 when no reply comes.
TEST_F(CameraCommands, TargetYFollowsTheVgaRule) {
    struct Case {
        const char* reply;
        size_t reply_length;  // 0 = up to the terminator
        int expected_result;
        uint8_t expected_value;  // the value starts at 77
    };
    const Case cases[] = {
        {"vga= 123", 0, kSentAll, 123},
        {"vga=123\r\n", 0, kSentAll, 123},
        {"vga=   7", 0, kSentAll, 7},
        {"vga=300", 0, kSentAll, 44},
        {"vga=0", 0, kSentAll, 0},
        {"vga=255", 0, kSentAll, 255},
        {"y=1 vga=42 more=9", 0, kSentAll, 42},
        // A run of digits longer than any integer: still its low 8 bits (the number is
        // 300 * 10^18 + 44, and 10^18 is a multiple of 256).
        {"vga=300000000000000000044", 0, kSentAll, 44},
        {"vga=x12", 0, kSentAll, 77},
        {"vga= ", 0, kSentAll, 77},
        {"vga=-5", 0, kSentAll, 77},
        {"no value here", 0, kSentAll, 0},
        {"VGA=12", 0, kSentAll, 0},
        // The text ends at its first zero byte.
        {"\0vga=5", 6, kSentAll, 0},
        {"vg\0a=5", 6, kSentAll, 0},
        {"vga=5\0"
         "0",
         7, kSentAll, 5},
    };
    for (bool default_wanted : {false, true}) {
        for (const Case& c : cases) {
            const std::string reply(c.reply, c.reply_length ? c.reply_length : strlen(c.reply));
            camsim::CommandConfig config;
            (default_wanted ? config.target_y_default_reply : config.target_y_reply) = reply;
            camera.set_commands(config);
            uint8_t value = 77;
            EXPECT_EQ(get_target_y(state.get(), &value, default_wanted), c.expected_result)
                << c.reply << (default_wanted ? " (default)" : "");
            EXPECT_EQ(value, c.expected_value) << c.reply << (default_wanted ? " (default)" : "");
        }
    }

    // The whole reply is the one read: a reply filling the buffer is taken, terminated, whole.
    camsim::CommandConfig config;
    config.target_y_reply = std::string(kCommandRequestSize - 6, 'z') + "vga=19";
    camera.set_commands(config);
    uint8_t value = 77;
    EXPECT_EQ(get_target_y(state.get(), &value, false), kSentAll);
    EXPECT_EQ(value, 19);

    // No reply: the camera closes at once.
    set_commands(CommandReplyMode::close_at_once);
    value = 77;
    EXPECT_EQ(get_target_y(state.get(), &value, false), kNetFailed);
    EXPECT_EQ(value, 77);
}

// A camera that accepts and never answers, or answers too late, costs the caller the reply wait
// and no more; a late answer within the wait is read.
TEST_F(CameraCommands, SilentOrLateCameraDoesNotHoldTheCaller) {
    state->command_reply_timeout_ms = 200;
    for (CommandReplyMode mode : {CommandReplyMode::silent, CommandReplyMode::late}) {
        set_commands(mode, 60000);  // late: far beyond the wait
        camera.clear_requests();
        uint8_t value = 77;
        EXPECT_EQ(get_target_y(state.get(), &value, false), kNetFailed);
        EXPECT_EQ(value, 77);
        motor_left(state.get());
        EXPECT_EQ(set_target_y(state.get(), 9, false), 9);
        EXPECT_EQ(reset_target_y(state.get()), kSentAll) << "sent; the reply does not matter";
        EXPECT_EQ(camera.request_count(RequestKind::command), 4u);
    }
    // The camera sees the viewer close each connection: the silent connections end.
    set_commands(CommandReplyMode::late, 100);
    state->command_reply_timeout_ms = 5000;
    uint8_t value = 77;
    EXPECT_EQ(get_target_y(state.get(), &value, false), kSentAll);
    EXPECT_EQ(value, 128);
}

// An unreachable camera: no request, the documented results, and no socket left open.
TEST_F(CameraCommands, UnreachableCamera) {
    const size_t descriptors_before = open_descriptor_count();
    for (const char* host : {"127.0.0.1", "no-such-host.invalid"}) {
        copy_text(state->camera_host, host);
        state->camera_port = closed_port();
        uint8_t value = 77;
        EXPECT_EQ(get_target_y(state.get(), &value, true), kNetFailed) << host;
        EXPECT_EQ(value, 77);
        EXPECT_EQ(set_target_y(state.get(), 5, false), 5) << host;
        const int reset = reset_target_y(state.get());
        EXPECT_TRUE(reset == kNetFailed || reset == kNotWritable) << host << ": " << reset;
        for (int type = -1; type <= kMotorCommandCount; ++type)
            send_motor_command(state.get(), type);
    }
    EXPECT_EQ(open_descriptor_count(), descriptors_before);
    EXPECT_EQ(camera.requests().size(), 0u);
}

// camera_get on its own: the 1 ms write check, a refused oversize request, a broken socket.
TEST(CameraGet, WriteCheckAndRefusals) {
    auto state = make_viewer_state();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Socket socket = pair[0];

    // Too long for the request buffer: nothing is sent.
    const std::string huge(kCommandRequestSize, 'h');
    CommandReply reply;
    EXPECT_EQ(camera_get(kCommandFormCgiBin, state.get(), &socket, huge.c_str(), &reply),
              kNetFailed);
    EXPECT_FALSE(reply.received);
    char scratch[64];
    EXPECT_EQ(::recv(pair[1], scratch, sizeof scratch, MSG_DONTWAIT), -1) << "nothing arrived";

    // A socket whose send buffer is full is not writable within 1 ms: nothing is sent.
    ASSERT_EQ(fcntl(pair[0], F_SETFL, O_NONBLOCK), 0);
    char filler[4096] = {};
    while (::send(pair[0], filler, sizeof filler, MSG_DONTWAIT) > 0) {
    }
    EXPECT_EQ(camera_get(kCommandFormCgiBin, state.get(), &socket, "Motor-up", &reply),
              kNotWritable);
    EXPECT_FALSE(reply.received);
    ::close(pair[0]);
    ::close(pair[1]);

    // No socket at all.
    Socket none = kInvalidSocket;
    EXPECT_EQ(camera_get(kCommandFormCgiBin, state.get(), &none, "Motor-up", nullptr), kNetFailed);
}

}  // namespace
}  // namespace lumo482
