#include "net/stream_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/host_browser.h"
#include "receiver_harness.h"

namespace lumo482 {
namespace {

using camsim::Fault;
using camsim::RequestKind;
using testing::frame_sequence;
using testing::ReadEvent;
using testing::ReceiverHarness;

constexpr const char* kPlainStreamRequest =
    "GET /cgi-bin/Stream?Video?Acc=?Pwd=?webcamPWD=XtfhSuslzr44124\r\n\r\n";

std::string status_of(ViewerState* state) {
    char text[kStatusTextSize];
    copy_status_text(state, text, sizeof text);
    return text;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Every frame the consumer got is byte for byte the frame camsim composed for its sequence
// number, and the sequence numbers only grow.
void expect_intact_and_in_order(const camsim::Server& camera,
                                const std::vector<std::vector<uint8_t>>& frames) {
    uint32_t previous = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint32_t sequence = frame_sequence(frames[i]);
        if (i > 0) {
            EXPECT_GT(sequence, previous) << "frame " << i;
        }
        previous = sequence;
        if (frames[i].size() == kFrameHeaderSize) continue;  // N = 0
        EXPECT_TRUE(frames[i] == camera.compose_frame(sequence)) << "frame " << i << " differs";
    }
}

camsim::StreamConfig small_stream(double fps) {
    camsim::StreamConfig config;
    config.width = 160;
    config.height = 120;
    config.loop_frames = 4;
    config.frames_per_second = fps;
    return config;
}

struct StreamCase {
    uint16_t width, height;
    camsim::Subsampling subsampling;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height
        << (c.subsampling == camsim::Subsampling::s420 ? " 4:2:0" : " 4:2:2");
}

class FramesArrive : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FramesArrive, IntactAndInOrderOnOneConnection) {
    camsim::Server camera;
    camsim::StreamConfig config;
    config.width = GetParam().width;
    config.height = GetParam().height;
    config.subsampling = GetParam().subsampling;
    config.frames_per_second = 0;  // as fast as the receiver takes them
    config.stream_number = 77;
    ASSERT_TRUE(camera.set_stream(config));
    ASSERT_TRUE(camera.start());
    ReceiverHarness run;
    run.start(camera.port());
    ASSERT_TRUE(run.wait_frames(40));
    ASSERT_TRUE(run.stop());

    const auto frames = run.frames_copy();
    expect_intact_and_in_order(camera, frames);
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frame_sequence(frames[i]), frame_sequence(frames[i - 1]) + 1) << "no gaps";
    // Header fields and the overlay record where the decode thread looks for them.
    const auto& first = frames.front();
    EXPECT_EQ(first[20], '*');
    EXPECT_EQ(first[26] | first[27] << 8, config.width);
    EXPECT_EQ(first[28] | first[29] << 8, config.height);
    EXPECT_EQ(first[40], 0xFF);
    EXPECT_EQ(first[41], 0xD8);
    EXPECT_EQ(first[44] << 8 | first[45], 433);
    const auto overlay = camsim::make_overlay_record(config);
    EXPECT_TRUE(std::equal(overlay.begin(), overlay.end(), first.begin() + 60));

    const auto requests = camera.requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, RequestKind::stream);
    EXPECT_EQ(requests[0].bytes, kPlainStreamRequest);
    EXPECT_EQ(camera.stream_connections(), 1u);
    // Leaving after a successful connect tells the camera the stream ends.
    ASSERT_TRUE(camera.wait_for_requests(RequestKind::stream_close, 1, 5000));
    EXPECT_EQ(camera.requests().back().bytes,
              "GET /cgi-bin/StreamVideoClose77 webcamPWD=XtfhSuslzr44124\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(CameraSizes, FramesArrive,
                         ::testing::Values(StreamCase{160, 112, camsim::Subsampling::s420},
                                           StreamCase{640, 240, camsim::Subsampling::s422},
                                           StreamCase{640, 480, camsim::Subsampling::s420},
                                           StreamCase{720, 576, camsim::Subsampling::s422}));

// The first read of a frame asks for 1,024 bytes; once the header is known every read asks for
// exactly the rest, so no read takes bytes of the next frame. A frame that is all there is read
// in two pieces.
TEST(StreamReceiver, ReadsEndExactlyAtTheFrameEnd) {
    camsim::Server camera;
    camsim::StreamConfig config;
    config.frames_per_second = 10;  // each frame sits whole in the socket before it is read
    ASSERT_TRUE(camera.set_stream(config));
    ASSERT_TRUE(camera.start());
    ReceiverHarness run;
    run.start(camera.port());
    ASSERT_TRUE(run.wait_frames(6));
    ASSERT_TRUE(run.stop());

    const auto frames = run.frames_copy();
    const auto reads = run.reads_copy();
    size_t frame = 0, position = 0, reads_this_frame = 0, two_piece_frames = 0;
    for (const auto& read : reads) {
        if (frame >= frames.size()) break;  // the frame being received at stop
        const size_t total = frames[frame].size();
        ASSERT_EQ(size_t(read.offset), position);
        if (position < kFrameHeaderSize)
            EXPECT_EQ(read.asked, 1024u);
        else
            EXPECT_EQ(read.asked, total - position);
        ASSERT_GT(read.got, 0);
        position += size_t(read.got);
        ++reads_this_frame;
        ASSERT_LE(position, total) << "a read went past the frame's end";
        if (position == total) {
            if (reads_this_frame == 2) ++two_piece_frames;
            ++frame;
            position = 0;
            reads_this_frame = 0;
        }
    }
    EXPECT_EQ(frame, frames.size());
    EXPECT_GE(two_piece_frames, 1u);
    expect_intact_and_in_order(camera, frames);
}

// With all ten slots in use the receiver waits without reading; nothing is lost or reordered.
TEST(StreamReceiver, WaitsWhileAllSlotsAreInUse) {
    camsim::Server camera;
    ASSERT_TRUE(camera.set_stream(small_stream(0)));
    ASSERT_TRUE(camera.start());
    ReceiverHarness run;
    run.hold_slots = true;
    run.start(camera.port());
    // The queue orders the slot writes before this thread looks at the markers.
    ASSERT_TRUE(wait_until([&] { return queue_count(run.state->frame_queue) == 10; }));
    for (const FrameSlot& slot : run.state->frame_slots) EXPECT_FALSE(slot_is_free(slot.bytes));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.hold_slots = false;
    ASSERT_TRUE(run.wait_frames(30));
    ASSERT_TRUE(run.stop());
    const auto frames = run.frames_copy();
    expect_intact_and_in_order(camera, frames);
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frame_sequence(frames[i]), frame_sequence(frames[i - 1]) + 1);
}

// Without a frame queue (its creation failed) a complete frame cannot be handed on; its slot is
// given back at once instead of staying taken for good, so the receiver keeps reading.
TEST(StreamReceiver, FrameThatCannotBeQueuedFreesItsSlot) {
    camsim::Server camera;
    ASSERT_TRUE(camera.set_stream(small_stream(0)));
    ASSERT_TRUE(camera.start());
    ReceiverHarness run;
    run.start(camera.port(), /*without_queue=*/true);
    auto frames_started = [&] {
        size_t count = 0;
        for (const auto& read : run.reads_copy()) count += read.offset == 0 && read.got > 0;
        return count;
    };
    EXPECT_TRUE(wait_until([&] { return frames_started() > 3 * kFrameSlotCount; }));
    ASSERT_TRUE(run.stop());
    EXPECT_EQ(camera.stream_connections(), 1u);
    EXPECT_TRUE(run.frames_copy().empty());
}

// Every fault mode of the camera as one row: the plan, the stream's rate, the frames to wait for,
// whether it breaks the connection, and what the row shows beyond the common checks. A broken
// connection leads to a reset, the stream close request (the connection had been made) and a
// reconnect that brings frames again, the frames before the fault having come through; any other
// fault keeps the one connection. In every row no faulty frame reaches the queue, every frame that
// does is intact and in order, and no read goes past the slot.
struct FaultCase {
    const char* name;
    Fault mode;
    uint32_t after_frames;
    double fps;
    size_t frames;
    bool reconnects;
    void (*check)(const std::vector<ReadEvent>& reads,
                  const std::vector<std::vector<uint8_t>>& frames);
    uint32_t oversize_value = 200000;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Bytes dribbling in: a first read shorter than 40 bytes leaves the header unexamined and the next
// read again asks for 1,024 bytes.
void short_first_read_asks_again(const std::vector<ReadEvent>& reads,
                                 const std::vector<std::vector<uint8_t>>&) {
    bool seen = false;
    for (size_t i = 0; i + 1 < reads.size(); ++i) {
        if (reads[i].offset == 0 && reads[i].got > 0 && reads[i].got < 40) {
            EXPECT_EQ(reads[i + 1].offset, reads[i].got);
            EXPECT_EQ(reads[i + 1].asked, 1024u);
            seen = true;
        }
    }
    EXPECT_TRUE(seen) << "no short first read happened";
}

// A frame with N = 0 is queued after exactly 40 bytes and the stream goes on.
void zero_length_frame_alone(const std::vector<ReadEvent>&,
                             const std::vector<std::vector<uint8_t>>& frames) {
    ASSERT_GE(frames.size(), 4u);
    ASSERT_EQ(frames[2].size(), kFrameHeaderSize);
    EXPECT_EQ(frames[2][22] | frames[2][23] | frames[2][24] | frames[2][25], 0);
    EXPECT_GT(frames[3].size(), kFrameHeaderSize);
}

// A frame length above 133,080 is refused on the header alone: the slot never receives more.
void oversize_refused_on_the_header(const std::vector<ReadEvent>& reads,
                                    const std::vector<std::vector<uint8_t>>&) {
    ASSERT_GE(reads.size(), 2u);
    // The first connection: one read of the header (and some payload), then the reset.
    EXPECT_EQ(reads[0].offset, 0);
    EXPECT_EQ(reads[1].offset, 0) << "the second read belongs to the next connection";
}

const FaultCase kFaultCases[] = {
    {"slow_dribble", Fault::slow_dribble, 0, 0, 3, false, short_first_read_asks_again},
    {"zero_length_frame", Fault::zero_length_frame, 2, 20, 5, false, zero_length_frame_alone},
    {"close_after_frames", Fault::close_after_frames, 3, 50, 6, true, nullptr},
    {"stall", Fault::stall, 3, 50, 6, true, nullptr},
    {"bad_marker", Fault::bad_marker, 3, 50, 6, true, nullptr},
    {"oversize_length", Fault::oversize_length, 3, 50, 6, true, nullptr},
    {"truncated_frame", Fault::truncated_frame, 3, 50, 6, true, nullptr},
    {"garbage", Fault::garbage, 3, 50, 6, true, nullptr},
    {"oversize_first_frame", Fault::oversize_length, 0, 50, 1, true, oversize_refused_on_the_header,
     uint32_t(kMaxFramePayload) + 1},
};

class CameraFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CameraFaults, ReceiverKeepsOnlyWholeFramesAndRecovers) {
    const FaultCase& c = GetParam();
    camsim::Server camera;
    auto config = small_stream(c.fps);
    config.stream_number = 4242;
    ASSERT_TRUE(camera.set_stream(config));
    camsim::FaultPlan plan;
    plan.mode = c.mode;
    plan.after_frames = c.after_frames;
    plan.oversize_value = c.oversize_value;
    if (c.mode == Fault::slow_dribble) plan.dribble_pause_us = 100;
    camera.set_fault(plan);
    ASSERT_TRUE(camera.start());
    ReceiverHarness run;
    run.start(camera.port());

    if (c.reconnects) {
        ASSERT_TRUE(camera.wait_for_requests(RequestKind::stream, 2, 10000)) << "no reconnect";
    }
    ASSERT_TRUE(run.wait_frames(c.frames));
    ASSERT_TRUE(run.stop());

    const auto frames = run.frames_copy();
    const auto reads = run.reads_copy();
    expect_intact_and_in_order(camera, frames);
    for (const auto& read : reads)
        EXPECT_LE(size_t(read.offset) + read.asked, kFrameSlotSize) << "read past the slot";
    if (c.reconnects) {
        // In the order the connections were made: stream request, close request of the first
        // connection, stream request again.
        auto requests = camera.requests();
        std::stable_sort(requests.begin(), requests.end(),
                         [](const auto& a, const auto& b) { return a.connection < b.connection; });
        ASSERT_GE(requests.size(), 3u);
        EXPECT_EQ(requests[0].kind, RequestKind::stream);
        EXPECT_EQ(requests[1].kind, RequestKind::stream_close);
        // With the stream number of the last frame that came through (none: 0).
        const std::string number = c.after_frames > 0 ? "4242" : "0";
        EXPECT_EQ(requests[1].bytes,
                  "GET /cgi-bin/StreamVideoClose" + number + " webcamPWD=XtfhSuslzr44124\r\n\r\n");
        EXPECT_EQ(requests[2].kind, RequestKind::stream);
        EXPECT_EQ(requests[2].bytes, kPlainStreamRequest);
        // The frames before the fault came through, then frames of the second connection.
        for (uint32_t i = 0; i < c.after_frames && i < frames.size(); ++i)
            EXPECT_EQ(frame_sequence(frames[i]), i);
    } else {
        EXPECT_EQ(camera.stream_connections(), 1u) << "no reset";
    }
    if (c.check) c.check(reads, frames);
}

INSTANTIATE_TEST_SUITE_P(Faults, CameraFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera that refuses: "Server Connected Failed ", a pause, new tries; no close request, since
// no connection was made. Once it listens again frames flow.
TEST(StreamReceiver, RefusedConnectRetriesWithoutCloseRequest) {
    camsim::Server camera;
    ASSERT_TRUE(camera.set_stream(small_stream(50)));
    ASSERT_TRUE(camera.start());
    camera.set_refusing(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ReceiverHarness run;
    run.start(camera.port());
    ASSERT_TRUE(
        wait_until([&] { return status_of(run.state.get()) == "Server Connected Failed "; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(camera.requests().size(), 0u);
    camera.set_refusing(false);
    ASSERT_TRUE(run.wait_frames(3));
    EXPECT_EQ(status_of(run.state.get()), "Receiving data...");
    EXPECT_EQ(camera.request_count(RequestKind::stream_close), 0u);
    EXPECT_EQ(camera.request_count(RequestKind::stream), 1u);
    ASSERT_TRUE(run.stop());
}

TEST(StreamReceiver, AuthorizationSwitchesStreamAndCloseRequests) {
    camsim::Server camera;
    auto config = small_stream(50);
    config.stream_number = 9;
    ASSERT_TRUE(camera.set_stream(config));
    ASSERT_TRUE(camera.start());
    ReceiverHarness run;
    const std::string auth(127, 'Q');
    copy_text(run.state->authorization, auth.c_str());
    copy_text(run.state->account, "ignored");
    copy_text(run.state->password, "ignored");
    copy_text(run.state->cookie, "abcdefghijklmno");
    run.start(camera.port());
    ASSERT_TRUE(run.wait_frames(2));
    ASSERT_TRUE(run.stop());
    ASSERT_TRUE(camera.wait_for_requests(RequestKind::stream_close, 1, 5000));
    auto requests = camera.requests();
    std::stable_sort(requests.begin(), requests.end(),
                     [](const auto& a, const auto& b) { return a.connection < b.connection; });
    EXPECT_EQ(requests[0].bytes, "GET /cgi-bin/Stream?Video Authorization: Basic " + auth +
                                     "?webcamPWD=abcdefghijklmno\r\n\r\n");
    EXPECT_EQ(requests[1].bytes, "GET /cgi-bin/StreamVideoClose9 Authorization: Basic " + auth +
                                     "?webcamPWD=abcdefghijklmno\r\n\r\n");
}

class CountingBrowser : public HostBrowser {
  public:
    void Refresh() override { ++refreshes; }
    void Release() override {}
    std::atomic<int> refreshes{0};
};

// Seventeen silent periods in a row, with no data in between, reload the hosting page once.
TEST(StreamReceiver, SeventeenSilentPeriodsRefreshTheHostingPage) {
    camsim::Server camera;
    ASSERT_TRUE(camera.set_stream(small_stream(50)));
    camsim::FaultPlan plan;
    plan.mode = Fault::stall;
    plan.connections = 0;  // every connection stays silent
    camera.set_fault(plan);
    ASSERT_TRUE(camera.start());
    CountingBrowser browser;
    ReceiverHarness run;
    run.state->receiver_silence_ms = 20;
    run.state->host_browser = &browser;
    run.start(camera.port());
    ASSERT_TRUE(wait_until([&] { return browser.refreshes.load() >= 1; }, 20000));
    // The camera may not have read the last requests yet (a slow build): wait for it to catch up.
    EXPECT_TRUE(camera.wait_for_requests(RequestKind::stream, 17, 5000));
    ASSERT_TRUE(run.stop());
    run.state->host_browser = nullptr;
    EXPECT_LE(browser.refreshes.load(), int(camera.stream_connections() / 17));
}

// Silent periods separated by data never add up to a reload.
TEST(StreamReceiver, DataBetweenSilentPeriodsClearsTheCount) {
    camsim::Server camera;
    ASSERT_TRUE(camera.set_stream(small_stream(100)));
    camsim::FaultPlan plan;
    plan.mode = Fault::stall;
    plan.after_frames = 1;  // one frame, then silence, on every connection
    plan.connections = 0;
    camera.set_fault(plan);
    ASSERT_TRUE(camera.start());
    CountingBrowser browser;
    ReceiverHarness run;
    run.state->receiver_silence_ms = 20;
    run.state->host_browser = &browser;
    run.start(camera.port());
    ASSERT_TRUE(wait_until([&] { return camera.stream_connections() >= 20; }, 20000));
    ASSERT_TRUE(run.stop());
    run.state->host_browser = nullptr;
    EXPECT_EQ(browser.refreshes.load(), 0);
}

// video_on 0: the receiver idles, keeps its connection and state, and resumes where it left off.
TEST(StreamReceiver, IdlesWhileVideoIsOff) {
    camsim::Server camera;
    ASSERT_TRUE(camera.set_stream(small_stream(50)));
    ASSERT_TRUE(camera.start());
    ReceiverHarness run;
    run.start(camera.port());
    ASSERT_TRUE(run.wait_frames(2));
    run.state->video_on = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.state->video_on = 1;
    const size_t before = run.frames_copy().size();
    ASSERT_TRUE(run.wait_frames(before + 3));
    ASSERT_TRUE(run.stop());
    EXPECT_EQ(camera.stream_connections(), 1u);
    expect_intact_and_in_order(camera, run.frames_copy());
}

}  // namespace
}  // namespace lumo482
