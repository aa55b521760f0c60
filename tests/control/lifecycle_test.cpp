#include "control/lifecycle.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "camsim/camsim.h"
#include "core/host_browser.h"
#include "core/process_locks.h"
#include "platform/wake_signal.h"

namespace lumo482 {
namespace {

bool all_handles_null(ViewerState* state) {
    return !state->receiver_thread.load() && !state->decode_thread.load() &&
           !state->command_thread.load() && !state->audio_receiver_thread.load() &&
           !state->audio_player_thread.load() && !state->audio_watchdog_thread.load();
}

std::string status_of(ViewerState* state) {
    char text[kStatusTextSize];
    copy_status_text(state, text, sizeof text);
    return text;
}

// A loopback port with no listener.
uint16_t closed_port() {
    Socket s = open_tcp_socket();
    bind_socket(s, make_ipv4_address(0x7F000001, 0));
    const uint16_t port = local_port(s);
    close_socket(s);
    return port;
}

class Lifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(active_viewer_count().load(), 0);
        ASSERT_EQ(stream_close_lock(), nullptr);
        camsim::StreamConfig config;
        config.width = 160;
        config.height = 120;
        config.loop_frames = 2;
        config.frames_per_second = 50;
        ASSERT_TRUE(camera.set_stream(config));
        ASSERT_TRUE(camera.start());
    }
    std::unique_ptr<ViewerState> viewer_on_camera() {
        auto state = make_viewer_state();
        copy_text(state->camera_host, "127.0.0.1");
        state->camera_port = camera.port();
        state->video_on = 1;
        return state;
    }
    camsim::Server camera;
};

TEST(ViewerDefaults, ConstructionFillsTheDefaults) {
    auto a = make_viewer_state();
    auto b = make_viewer_state();
    EXPECT_EQ(a->camera_port, 80);
    EXPECT_EQ(a->audio_port, 1500);
    EXPECT_STREQ(a->cookie, "XtfhSuslzr44124");
    EXPECT_EQ(a->mdpc, 'n');
    EXPECT_EQ(a->video_on.load(), 0);
    EXPECT_EQ(a->audio_on.load(), 0);
    EXPECT_STREQ(a->background_path, "c:\\tmp\\webcam\\empty.jpg");
    EXPECT_EQ(a->authorization[0], 0);
    EXPECT_EQ(uint8_t(b->instance_number), uint8_t((a->instance_number + 1) % 255));
}

// Without video or sound: no thread and no count, but every buffer reset and the three queues.
TEST_F(Lifecycle, StartWithoutVideoOrAudioCreatesNoThread) {
    auto state = make_viewer_state();
    state->status_text[0] = 'x';
    Start(state.get());
    EXPECT_TRUE(all_handles_null(state.get()));
    EXPECT_EQ(active_viewer_count().load(), 0);
    EXPECT_EQ(stream_close_lock(), nullptr);
    ASSERT_NE(state->frame_queue, nullptr);
    EXPECT_EQ(state->frame_queue->capacity, 10);
    ASSERT_NE(state->audio_queue, nullptr);
    EXPECT_EQ(state->audio_queue->capacity, 4);
    ASSERT_NE(state->command_queue, nullptr);
    EXPECT_EQ(state->command_queue->capacity, 10);
    EXPECT_EQ(queue_count(state->frame_queue), 0);
    for (const FrameSlot& slot : state->frame_slots) EXPECT_TRUE(slot_is_free(slot.bytes));
    EXPECT_EQ(status_of(state.get()), "");
    EXPECT_EQ(state->md_sensitivity[0], 15);
    EXPECT_EQ(state->md_sensitivity[1], 15);
    EXPECT_EQ(state->pause_max, 35);
    EXPECT_EQ(state->pictures[1].picture_header.width, 640);
    EXPECT_EQ(state->pictures[1].frame_info[1], 70);
    Stop(state.get());
    EXPECT_EQ(state->frame_queue, nullptr);
    EXPECT_EQ(state->audio_queue, nullptr);
    EXPECT_EQ(state->command_queue, nullptr);
}

TEST_F(Lifecycle, StartWhileStopFlagIsSetDoesNothing) {
    auto state = viewer_on_camera();
    state->stop_flag = 1;
    Start(state.get());
    EXPECT_TRUE(all_handles_null(state.get()));
    EXPECT_EQ(state->frame_queue, nullptr);
    EXPECT_FALSE(slot_is_free(state->frame_slots[0].bytes));
    EXPECT_EQ(active_viewer_count().load(), 0);
    EXPECT_EQ(camera.stream_connections(), 0u);
}

// Two viewers of one process: the first Start creates the process locks, the second only counts;
// the locks go with the last Stop. A second Start of a running viewer is refused.
TEST_F(Lifecycle, TwoViewersShareTheProcessLocks) {
    auto first = viewer_on_camera();
    auto second = viewer_on_camera();
    Start(first.get());
    ASSERT_EQ(active_viewer_count().load(), 1);
    CriticalSection* const locks[] = {stream_close_lock(), paint_lock()};
    for (CriticalSection* lock : locks) ASSERT_NE(lock, nullptr);
    ASSERT_TRUE(camera.wait_for_requests(camsim::RequestKind::stream, 1, 5000));

    ThreadHandle* const receiver = first->receiver_thread.load();
    BoundedQueue* const queue = first->frame_queue;
    Start(first.get());  // refused: a second set of threads is no working configuration
    EXPECT_EQ(first->receiver_thread.load(), receiver);
    EXPECT_EQ(first->frame_queue, queue);
    EXPECT_EQ(active_viewer_count().load(), 1);

    Start(second.get());
    EXPECT_EQ(active_viewer_count().load(), 2);
    EXPECT_EQ(stream_close_lock(), locks[0]) << "created once";
    EXPECT_EQ(paint_lock(), locks[1]);
    ASSERT_TRUE(camera.wait_for_requests(camsim::RequestKind::stream, 2, 5000));

    Stop(first.get());
    EXPECT_TRUE(all_handles_null(first.get()));
    EXPECT_EQ(active_viewer_count().load(), 1);
    EXPECT_EQ(stream_close_lock(), locks[0]) << "the second viewer still runs";
    EXPECT_EQ(first->frame_queue, nullptr);

    Stop(second.get());
    EXPECT_TRUE(all_handles_null(second.get()));
    EXPECT_EQ(active_viewer_count().load(), 0);
    EXPECT_EQ(stream_close_lock(), nullptr);
    EXPECT_EQ(paint_lock(), nullptr);
    // Each receiver told the camera its stream ends.
    EXPECT_TRUE(camera.wait_for_requests(camsim::RequestKind::stream_close, 2, 5000));

    // Stopped: Start does nothing until the window clears stop_flag again.
    Start(first.get());
    EXPECT_TRUE(all_handles_null(first.get()));
    first->stop_flag = 0;
    Start(first.get());
    EXPECT_NE(first->receiver_thread.load(), nullptr);
    Stop(first.get());
    EXPECT_EQ(active_viewer_count().load(), 0);
}

// The receiver pauses after a failed connect; Stop does not wait for the pause to run out.
TEST_F(Lifecycle, StopWhileTheCameraIsUnreachableReturnsWithinTheBound) {
    auto state = viewer_on_camera();
    state->camera_port = closed_port();
    ASSERT_EQ(state->receiver_retry_pause_ms, 3000u);
    Start(state.get());
    for (int i = 0; i < 500 && status_of(state.get()) != "Server Connected Failed "; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(status_of(state.get()), "Server Connected Failed ");
    const auto started = std::chrono::steady_clock::now();
    Stop(state.get());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::milliseconds(3500));
    EXPECT_TRUE(all_handles_null(state.get()));
    EXPECT_EQ(active_viewer_count().load(), 0);
}

// A receiver waiting on a camera that sends nothing, with waits far longer than Stop's bound:
// only the stop signal can end them in time. A restarted viewer starts with the signal lowered,
// or its receiver would find every wait over at once and spin.
TEST_F(Lifecycle, StopEndsTheWaitOfAReceiverOnASilentCamera) {
    camsim::FaultPlan plan;
    plan.mode = camsim::Fault::stall;
    plan.connections = 0;
    camera.set_fault(plan);
    auto state = viewer_on_camera();
    state->receiver_wait_ms = 600000;
    state->receiver_silence_ms = 600000;
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Start(state.get());
        EXPECT_EQ(wait_readable_or_woken(ends[0], state->receiver_wake, 0), 0)
            << "the signal of the last Stop is lowered";
        ASSERT_TRUE(camera.wait_for_requests(camsim::RequestKind::stream, round, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well into its wait
        Stop(state.get());
        EXPECT_TRUE(all_handles_null(state.get()));
        state->stop_flag = 0;  // as the window does when it is created again
    }
    close(ends[0]);
    close(ends[1]);
}

class CountingBrowser : public HostBrowser {
  public:
    void Refresh() override {}
    void Release() override { ++releases; }
    int releases = 0;
};

TEST_F(Lifecycle, StopWithoutStartOnlyReleasesTheBrowser) {
    auto state = make_viewer_state();
    CountingBrowser browser;
    state->host_browser = &browser;
    Stop(state.get());
    EXPECT_EQ(browser.releases, 1);
    EXPECT_EQ(state->host_browser, nullptr);
    EXPECT_EQ(state->stop_flag.load(), 1);
    EXPECT_EQ(active_viewer_count().load(), 0);
}

}  // namespace
}  // namespace lumo482
