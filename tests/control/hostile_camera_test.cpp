// A whole viewer (video and sound) against cameras that misbehave in every way camsim knows, each
// fault striking at each state of the stream receiver. In every cell the receiver must react as
// the camera deserves (keep streaming, reconnect at once, reconnect after the silence, try again
// after a refused connect), and then Stop must return within a second and leave nothing behind:
// every frame slot and audio slot reads "FREE" and the process holds the descriptors it held
// before.
//
// One test per fault; its cells (receiver states) run side by side, each viewer with cameras of
// its own, so the descriptor count is checked for the fault as a whole. The silence and the pause
// after a failed connect are shortened (the same rules, quicker); the bounds are generous, since
// they catch a hang, not a slow machine.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/sound_server.h"
#include "control/lifecycle.h"
#include "core/process_locks.h"
#include "core/viewer_state.h"

namespace lumo482 {
namespace {

using camsim::Fault;
using camsim::RequestKind;
using camsim::SoundFault;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSilenceMs = 2500;    // the receiver's silence limit in these viewers
constexpr uint32_t kRetryPauseMs = 300;  // its pause after a failed connect
constexpr int kSlackMs = 4000;           // on top of every reaction time: catches hangs only
constexpr int kStopLimitMs = 1000;

// When the fault strikes, as the stream receiver sees it.
enum class When { connecting, first_header, mid_frame, streaming, reconnecting };
constexpr When kStates[] = {When::connecting, When::first_header, When::mid_frame, When::streaming,
                            When::reconnecting};
constexpr const char* kStateNames[] = {"connecting", "first header", "mid-frame", "streaming",
                                       "reconnecting"};

// What the viewer must do about it; `none` marks a state the fault has no meaning in.
enum class Expect {
    none,
    streams_on,       // frames keep coming on the same connection
    at_once,          // a new stream request without a pause (before the silence limit)
    after_silence,    // a new stream request once the silence limit has passed
    after_refusals,   // connects fail, paused; once the camera listens again, a new stream request
    stop_in_connect,  // the connect hangs (camera's server stuck): Stop must cut it short
    sound_on,         // sound datagrams keep coming and playing
    asked_again,      // no answer: the request is repeated
    sound_ends,       // "STOP": the sound threads end, the video goes on
};

enum class Source { video, refuse, hold, sound };

struct Row {
    const char* name;
    Source source;
    Fault fault;
    SoundFault sound;
    Expect expect[5];  // by When
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

constexpr Expect N = Expect::none, S = Expect::streams_on, O = Expect::at_once,
                 L = Expect::after_silence;

// The matrix: one row per fault mode, one column per receiver state. A frame cut in the middle by
// the bytes of a fault leaves the stream out of step, so most faults there end in a reset too.
const Row kRows[] = {
    {"refuse",
     Source::refuse,
     Fault::close_after_frames,
     SoundFault::none,
     {Expect::after_refusals, Expect::after_refusals, Expect::after_refusals,
      Expect::after_refusals, Expect::after_refusals}},
    {"connect_hangs",
     Source::hold,
     Fault::close_after_frames,
     SoundFault::none,
     {Expect::stop_in_connect, Expect::stop_in_connect, Expect::stop_in_connect,
      Expect::stop_in_connect, Expect::stop_in_connect}},
    {"close_after_frames",
     Source::video,
     Fault::close_after_frames,
     SoundFault::none,
     {O, O, O, O, O}},
    {"stall", Source::video, Fault::stall, SoundFault::none, {L, L, L, L, L}},
    {"bad_marker", Source::video, Fault::bad_marker, SoundFault::none, {O, O, O, O, O}},
    {"oversize_length", Source::video, Fault::oversize_length, SoundFault::none, {O, O, O, O, O}},
    {"truncated_frame", Source::video, Fault::truncated_frame, SoundFault::none, {O, O, O, O, O}},
    {"slow_dribble", Source::video, Fault::slow_dribble, SoundFault::none, {S, S, S, S, S}},
    {"garbage", Source::video, Fault::garbage, SoundFault::none, {O, O, O, O, O}},
    {"zero_length_frame",
     Source::video,
     Fault::zero_length_frame,
     SoundFault::none,
     {S, S, O, S, S}},
    {"sound_no_answer",
     Source::sound,
     Fault::none,
     SoundFault::no_answer,
     {N, Expect::asked_again, N, Expect::asked_again, N}},
    {"sound_short_datagrams",
     Source::sound,
     Fault::none,
     SoundFault::short_datagrams,
     {N, Expect::sound_on, N, Expect::sound_on, N}},
    {"sound_other_port",
     Source::sound,
     Fault::none,
     SoundFault::other_port,
     {N, Expect::sound_on, N, Expect::sound_on, N}},
    {"sound_other_host",
     Source::sound,
     Fault::none,
     SoundFault::other_host,
     {N, Expect::sound_on, N, Expect::sound_on, N}},
    {"sound_stop",
     Source::sound,
     Fault::none,
     SoundFault::stop_first,
     {N, Expect::sound_ends, N, Expect::sound_ends, N}},
};

int open_descriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count - 1;  // the directory's own
}

// Waits until `done` holds; the milliseconds it took, or -1 after `limit_ms`.
int wait_ms(const std::function<bool()>& done, int limit_ms) {
    const auto start = Clock::now();
    for (;;) {
        const int took = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        if (done()) return took;
        if (took > limit_ms) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string status_of(ViewerState* state) {
    char text[kStatusTextSize];
    copy_status_text(state, text, sizeof text);
    return text;
}

// One cell: a viewer with its own camera and sound server.
class Cell {
  public:
    Cell(const Row& row, When when) : row_(row), when_(when) {
        name_ = std::string(row.name) + " / " + kStateNames[int(when)];
        camsim::StreamConfig config;
        config.width = 160;
        config.height = 120;
        config.loop_frames = 2;
        config.frames_per_second = 25;
        EXPECT_TRUE(camera_.set_stream(config));
        EXPECT_TRUE(camera_.start());
        EXPECT_TRUE(sound_.start());
        state_ = make_viewer_state();
        copy_text(state_->camera_host, "127.0.0.1");
        state_->camera_port = camera_.port();
        state_->audio_port = sound_.port();
        state_->video_on = 1;
        state_->audio_on = 1;
        state_->receiver_silence_ms = kSilenceMs;
        state_->receiver_retry_pause_ms = kRetryPauseMs;
    }

    // Runs the cell; its outcome as the matrix shows it.
    std::string run() {
        const Expect expect = row_.expect[int(when_)];
        int reaction_ms = -1;
        if (row_.source == Source::sound)
            reaction_ms = run_sound(expect);
        else
            reaction_ms = run_video(expect);
        EXPECT_GE(reaction_ms, 0) << name_ << ": no reaction in time";

        const auto stop_start = Clock::now();
        Stop(state_.get());
        const int stop_ms =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop_start)
                    .count());
        EXPECT_LT(stop_ms, kStopLimitMs) << name_ << ": Stop took too long";
        check_released();
        char outcome[96];
        std::snprintf(outcome, sizeof outcome, "%s %d ms, Stop %d ms", reaction_name(expect),
                      reaction_ms, stop_ms);
        return outcome;
    }

    ~Cell() {
        state_.reset();
        camera_.stop();
        sound_.stop();
    }

  private:
    static const char* reaction_name(Expect expect) {
        switch (expect) {
            case Expect::streams_on:
                return "streams on";
            case Expect::at_once:
            case Expect::after_silence:
            case Expect::after_refusals:
                return "reconnect";
            case Expect::stop_in_connect:
                return "in connect";
            case Expect::sound_on:
                return "sound on";
            case Expect::asked_again:
                return "asked again";
            case Expect::sound_ends:
                return "sound ends";
            default:
                return "?";
        }
    }

    size_t stream_requests() const { return camera_.request_count(RequestKind::stream); }

    // Brings the camera's fault to bear at the cell's receiver state, starting the viewer on the
    // way. Returns the number of stream requests that includes the connection the fault hit.
    size_t strike() {
        camsim::FaultPlan plan;
        plan.mode = row_.fault;
        plan.after_frames = when_ == When::mid_frame || when_ == When::streaming ? 3 : 0;
        plan.mid_frame = when_ == When::mid_frame;
        plan.dribble_pause_us = 100;
        const bool refuses = row_.source == Source::refuse, holds = row_.source == Source::hold;
        // A camera whose server goes away while the first header is awaited falls silent; the
        // receiver's next connects are then refused or hang.
        if ((refuses || holds) && when_ == When::first_header) plan.mode = Fault::stall;
        switch (when_) {
            case When::connecting:
                // The receiver meets the fault in its connect: refused, or hanging; a plain fault
                // comes with the first frames once a refusing camera lets it in.
                if (holds) {
                    camera_.set_holding(true);
                    Start(state_.get());
                    return 0;
                }
                camera_.set_refusing(true);
                Start(state_.get());
                EXPECT_GE(
                    wait_ms([&] { return status_of(state_.get()) == "Server Connected Failed "; },
                            kSlackMs),
                    0)
                    << name_;
                if (refuses) return 0;
                camera_.set_fault(plan);
                camera_.set_refusing(false);
                wait_for_stream_requests(1);
                return 1;
            case When::reconnecting: {
                // A first connection that breaks; the fault waits on the ones that follow.
                camsim::FaultPlan first;
                first.mode = Fault::close_after_frames;
                first.after_frames = 5;
                camera_.set_fault(first);
                Start(state_.get());
                wait_for_stream_requests(1);
                if (refuses || holds) {
                    refuses ? camera_.set_refusing(true) : camera_.set_holding(true);
                    return 1;
                }
                plan.connections = 0;  // every later connection
                camera_.set_fault(plan);
                wait_for_stream_requests(2);
                return 2;
            }
            default:
                camera_.set_fault(plan);
                Start(state_.get());
                wait_for_stream_requests(1);
                if (refuses) camera_.set_refusing(true);
                if (holds) camera_.set_holding(true);
                return 1;
        }
    }

    void wait_for_stream_requests(size_t count) {
        EXPECT_TRUE(camera_.wait_for_requests(RequestKind::stream, count, kSlackMs))
            << name_ << ": no stream request " << count;
    }

    int run_video(Expect expect) {
        const size_t hit = strike();
        switch (expect) {
            case Expect::streams_on: {
                const uint32_t shown = state_->frames_shown;
                const int took =
                    wait_ms([&] { return state_->frames_shown >= shown + 3; }, kSlackMs + 2000);
                EXPECT_EQ(stream_requests(), hit) << name_ << ": the stream was reset";
                return took;
            }
            case Expect::at_once:
            case Expect::after_silence: {
                // "At once" must come before the silence limit could have brought it.
                const int limit =
                    expect == Expect::at_once ? int(kSilenceMs) : kSilenceMs + kSlackMs;
                return wait_ms([&] { return stream_requests() > hit; }, limit);
            }
            case Expect::after_refusals: {
                // Connects fail and the receiver pauses; once the camera listens again, the next
                // try after the pause gets through.
                if (wait_ms([&] { return status_of(state_.get()) == "Server Connected Failed "; },
                            kSlackMs) < 0)
                    return -1;
                camera_.set_refusing(false);
                return wait_ms([&] { return stream_requests() > hit; }, kSlackMs + kRetryPauseMs);
            }
            case Expect::stop_in_connect: {
                const int took = wait_ms(
                    [&] { return status_of(state_.get()) == "Connect to Server ... "; }, kSlackMs);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                EXPECT_EQ(status_of(state_.get()), "Connect to Server ... ") << name_;
                EXPECT_EQ(stream_requests(), hit) << name_ << ": a held connect went through";
                return took;
            }
            default:
                return -1;
        }
    }

    int run_sound(Expect expect) {
        camsim::SoundConfig config;
        config.fault = row_.sound;
        if (when_ == When::first_header) sound_.set_config(config);
        Start(state_.get());
        wait_for_stream_requests(1);
        if (when_ == When::streaming) {
            EXPECT_TRUE(sound_.wait_for_datagrams(3, kSlackMs)) << name_;
            sound_.set_config(config);
        }
        switch (expect) {
            case Expect::sound_on: {
                const uint64_t sent = sound_.datagrams_sent();
                const int took =
                    wait_ms([&] { return sound_.datagrams_sent() >= sent + 3; }, kSlackMs);
                if (row_.sound == SoundFault::other_port) {
                    EXPECT_GT(sound_.requests_on_other_port(), 0u) << name_;
                }
                EXPECT_NE(state_->audio_receiver_thread.load(), nullptr) << name_;
                return took;
            }
            case Expect::asked_again: {
                const uint64_t asked = sound_.requests();
                return wait_ms([&] { return sound_.requests() >= asked + 3; },
                               kSlackMs + 3 * int(state_->audio_watchdog_wait_ms));
            }
            case Expect::sound_ends: {
                // The receiver and its watchdog end. A player that has heard sound ends with them;
                // one still waiting for its first two datagrams waits on until Stop.
                const bool heard = when_ == When::streaming;
                const int took = wait_ms(
                    [&] {
                        return state_->audio_receiver_thread.load() == nullptr &&
                               state_->audio_watchdog_thread.load() == nullptr &&
                               (!heard || state_->audio_player_thread.load() == nullptr);
                    },
                    kSlackMs);
                const uint32_t shown = state_->frames_shown;
                EXPECT_GE(wait_ms([&] { return state_->frames_shown > shown; }, kSlackMs), 0)
                    << name_ << ": the video stopped with the sound";
                return took;
            }
            default:
                return -1;
        }
    }

    void check_released() {
        ViewerState* state = state_.get();
        for (ThreadHandleSlot* handle :
             {&state->receiver_thread, &state->decode_thread, &state->command_thread,
              &state->audio_receiver_thread, &state->audio_player_thread,
              &state->audio_watchdog_thread})
            EXPECT_EQ(handle->load(), nullptr) << name_ << ": a worker still runs";
        for (int i = 0; i < kFrameSlotCount; ++i)
            EXPECT_TRUE(slot_is_free(state->frame_slots[i].bytes)) << name_ << ": frame slot " << i;
        for (int i = 0; i < kAudioSlotCount; ++i)
            EXPECT_TRUE(slot_is_free(state->audio_slots[i])) << name_ << ": audio slot " << i;
    }

    const Row& row_;
    When when_;
    std::string name_;
    camsim::Server camera_;
    camsim::SoundServer sound_;
    std::unique_ptr<ViewerState> state_;
};

class HostileCamera : public ::testing::TestWithParam<Row> {
  protected:
    static void SetUpTestSuite() { setenv("LUMO482_AUDIO_OUT", "null", 1); }
    static void TearDownTestSuite() { unsetenv("LUMO482_AUDIO_OUT"); }
};

TEST_P(HostileCamera, ReactsAndStopsCleanlyInEveryReceiverState) {
    const Row& row = GetParam();
    ASSERT_EQ(active_viewer_count().load(), 0);
    const int descriptors = open_descriptors();
    std::string outcomes[5];
    {
        std::vector<std::thread> cells;
        for (When when : kStates) {
            if (row.expect[int(when)] == Expect::none) {
                outcomes[int(when)] = "-";
                continue;
            }
            cells.emplace_back([&row, when, &outcomes] {
                Cell cell(row, when);
                outcomes[int(when)] = cell.run();
            });
        }
        for (std::thread& cell : cells) cell.join();
    }
    EXPECT_EQ(open_descriptors(), descriptors) << "descriptors left open";
    EXPECT_EQ(active_viewer_count().load(), 0);
    std::printf("| %s |", row.name);
    for (const std::string& outcome : outcomes) std::printf(" %s |", outcome.c_str());
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileCamera, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumo482
