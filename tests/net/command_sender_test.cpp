#include "net/command_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "control/lifecycle.h"
#include "core/viewer_state.h"
#include "net/camera_connection.h"
#include "net/command_slots.h"

namespace lumo482 {
namespace {

using camsim::RequestKind;

bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A region text as the painting makes it, ended by the credential line and the empty line.
std::string region_text(const ViewerState* state, int region, int sensitivity, int x0, int y0,
                        int x1, int y1) {
    char text[kCommandSlotSize];
    std::snprintf(text, sizeof text, "kb730-md %04d %04d %04d %04d %04d %04d ", region, sensitivity,
                  x0, y0, x1, y1);
    EXPECT_TRUE(finish_motion_text(state, text, sizeof text));
    return text;
}

bool all_slots_free(const ViewerState* state) {
    return std::all_of(std::begin(state->command_busy), std::end(state->command_busy),
                       [](const std::atomic<uint8_t>& busy) { return busy.load() == 0; });
}

// The motion texts the camera received, in the order the connections were made.
std::vector<std::string> texts_in_connection_order(const camsim::Server& camera) {
    auto requests = camera.requests();
    std::sort(requests.begin(), requests.end(),
              [](const auto& a, const auto& b) { return a.connection < b.connection; });
    std::vector<std::string> texts;
    for (const camsim::Request& request : requests)
        if (request.kind == RequestKind::text) texts.push_back(request.bytes);
    return texts;
}

// A command sender running on its own over a viewer record, with the queue Start would make.
class CommandSender : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(camera.start());
        copy_text(state->camera_host, "127.0.0.1");
        state->camera_port = camera.port();
        state->command_queue = queue_create(10);
        ASSERT_NE(state->command_queue, nullptr);
    }
    void TearDown() override {
        state->stop_flag = 1;
        EXPECT_TRUE(wait_until([&] { return state->command_thread.load() == nullptr; }))
            << "the sender did not close its handle";
        if (!state->command_thread.load()) queue_destroy(&state->command_queue);
    }
    void start_sender() {
        ASSERT_TRUE(start_thread(state->command_thread, command_sender_main, state.get()));
    }

    std::unique_ptr<ViewerState> state = make_viewer_state();
    camsim::Server camera;
};

// Ten commands queued before they can be sent fill every slot; the eleventh finds none. Once
// the sender runs, the ten reach the camera byte for byte in queue order and free their slots.
TEST_F(CommandSender, TenQueuedCommandsFillEverySlotAndAnEleventhIsDropped) {
    std::vector<std::string> texts;
    for (int i = 0; i < kCommandSlotCount; ++i) {
        texts.push_back(region_text(state.get(), i % 4, 10 + i, i, 2 * i, 100 + i, 200 + i));
        ASSERT_EQ(queue_camera_command(state.get(), texts.back().c_str()), 1) << i;
    }
    for (int i = 0; i < kCommandSlotCount; ++i) EXPECT_EQ(state->command_busy[i].load(), i + 1);
    const std::string eleventh = region_text(state.get(), 0, 1, 2, 3, 4, 5);
    EXPECT_EQ(queue_camera_command(state.get(), eleventh.c_str()), kNoFreeCommandSlot);

    start_sender();
    ASSERT_TRUE(camera.wait_for_requests(RequestKind::text, kCommandSlotCount, 5000));
    ASSERT_TRUE(wait_until([&] { return all_slots_free(state.get()); }));
    EXPECT_EQ(texts_in_connection_order(camera), texts);

    // Free slots take commands again.
    ASSERT_EQ(queue_camera_command(state.get(), eleventh.c_str()), 1);
    ASSERT_TRUE(camera.wait_for_requests(RequestKind::text, kCommandSlotCount + 1, 5000));
    EXPECT_EQ(texts_in_connection_order(camera).back(), eleventh);
    // Nothing was ever read back, and nothing but the queued texts was sent.
    EXPECT_EQ(camera.requests().size(), size_t(kCommandSlotCount + 1));
}

// A command for a camera that refuses connections is dropped after one attempt and its slot is
// freed; when the camera is back, only commands queued later arrive.
TEST_F(CommandSender, CommandToAnUnreachableCameraIsDroppedAfterOneAttempt) {
    camera.set_refusing(true);
    ASSERT_TRUE(wait_until([&] {
        Socket probe = kInvalidSocket;
        const bool refused = camera_connect(state.get(), &probe) != kConnected;
        close_camera_socket(&probe);
        return refused;
    }));
    start_sender();
    const std::string lost = region_text(state.get(), 1, 15, 1, 1, 2, 2);
    ASSERT_EQ(queue_camera_command(state.get(), lost.c_str()), 1);
    ASSERT_TRUE(wait_until([&] { return all_slots_free(state.get()); }));
    EXPECT_EQ(queue_count(state->command_queue), 0);

    camera.set_refusing(false);
    ASSERT_TRUE(wait_until([&] {
        Socket probe = kInvalidSocket;
        const bool connected = camera_connect(state.get(), &probe) == kConnected;
        close_camera_socket(&probe);
        return connected;
    }));
    const std::string later = region_text(state.get(), 2, 15, 3, 3, 4, 4);
    ASSERT_EQ(queue_camera_command(state.get(), later.c_str()), 1);
    ASSERT_TRUE(camera.wait_for_requests(RequestKind::text, 1, 5000));
    ASSERT_TRUE(wait_until([&] { return all_slots_free(state.get()); }));
    EXPECT_EQ(texts_in_connection_order(camera), std::vector<std::string>{later});
}

// Something in the queue that is not one of the viewer's busy bytes is ignored.
TEST_F(CommandSender, ForeignQueueItemIsIgnored) {
    std::atomic<uint8_t> foreign{3};
    ASSERT_EQ(queue_put(state->command_queue, &foreign), 1);
    start_sender();
    const std::string text = region_text(state.get(), 0, 15, 0, 0, 9, 9);
    ASSERT_EQ(queue_camera_command(state.get(), text.c_str()), 1);
    ASSERT_TRUE(camera.wait_for_requests(RequestKind::text, 1, 5000));
    EXPECT_EQ(texts_in_connection_order(camera), std::vector<std::string>{text});
    EXPECT_EQ(foreign.load(), 3);
}

// The whole road: Start (with video) starts the sender; region and sensitivity texts, with
// credentials, reach the camera byte for byte in queue order; Stop ends the sender.
TEST(CommandSenderUnderStart, QueuedMotionTextsReachTheCamera) {
    camsim::Server camera;
    camsim::StreamConfig stream;
    stream.width = 160;
    stream.height = 120;
    stream.loop_frames = 2;
    stream.frames_per_second = 10;
    ASSERT_TRUE(camera.set_stream(stream));
    ASSERT_TRUE(camera.start());
    for (const char* authorization : {"", "YWRtaW46c2VjcmV0"}) {
        camera.clear_requests();
        auto state = make_viewer_state();
        copy_text(state->camera_host, "127.0.0.1");
        state->camera_port = camera.port();
        copy_text(state->authorization, authorization);
        state->video_on = 1;
        Start(state.get());
        ASSERT_NE(state->command_thread.load(), nullptr);

        const std::string credentials =
            *authorization ? std::string("Authorization: Basic ") + authorization + " " : "";
        const std::vector<std::string> expected = {
            "kb730-md 0000 0015 0010 0020 0110 0120 " + credentials + "\r\n\r\n",
            "kb730-md-sensitivity0912 " + credentials + "\r\n\r\n",
            "kb730-md 0003 0009 0000 0000 0639 0479 " + credentials + "\r\n\r\n",
        };
        ASSERT_EQ(region_text(state.get(), 0, 15, 10, 20, 110, 120), expected[0]);
        char sensitivity[kCommandSlotSize];
        std::snprintf(sensitivity, sizeof sensitivity, "kb730-md-sensitivity%02d%02d ", 9, 12);
        ASSERT_TRUE(finish_motion_text(state.get(), sensitivity, sizeof sensitivity));
        ASSERT_EQ(sensitivity, expected[1]);

        ASSERT_EQ(queue_camera_command(state.get(), expected[0].c_str()), 1);
        ASSERT_EQ(queue_camera_command(state.get(), sensitivity), 1);
        ASSERT_EQ(queue_camera_command(state.get(),
                                       region_text(state.get(), 3, 9, 0, 0, 639, 479).c_str()),
                  1);
        ASSERT_TRUE(camera.wait_for_requests(RequestKind::text, 3, 5000)) << authorization;
        EXPECT_EQ(texts_in_connection_order(camera), expected) << authorization;
        EXPECT_TRUE(wait_until([&] { return all_slots_free(state.get()); }));

        const camsim::CameraSettings settings = camera.camera_settings();
        EXPECT_TRUE(settings.regions[0].set);
        EXPECT_EQ(settings.regions[0].x1, 110);
        EXPECT_EQ(settings.regions[3].y1, 479);
        EXPECT_EQ(settings.sensitivity[0], 9);
        EXPECT_EQ(settings.sensitivity[1], 12);

        Stop(state.get());
        EXPECT_EQ(state->command_thread.load(), nullptr);
        EXPECT_EQ(state->command_queue, nullptr);
    }
}

}  // namespace
}  // namespace lumo482
