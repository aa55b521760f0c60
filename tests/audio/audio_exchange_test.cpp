// The receiver, the watchdog and the player end to end: a viewer started with sound on against
// camsim's sound server, playing into the WAV device, so what was played can be compared with
// what the camera sent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/adpcm_decoder.h"
#include "audio/audio_receiver.h"
#include "camsim/sound_server.h"
#include "control/lifecycle.h"
#include "core/viewer_state.h"

namespace lumo482 {
namespace {

using camsim::SoundConfig;
using camsim::SoundFault;
using Clock = std::chrono::steady_clock;

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The 4,040 bytes of sound a datagram stands for. Where it was cut short, the samples whose codes
// did not come are silence (a block without its 4-byte header is silence throughout).
std::vector<uint8_t> decode_datagram(std::vector<uint8_t> datagram) {
    const size_t length = datagram.size();
    datagram.resize(kAudioDatagramSize, 0);
    std::vector<uint8_t> pcm(kAudioPlayedBytes, 0);
    for (size_t k = 0; k < 4; ++k) {
        const size_t start = 8 + k * kAdpcmBlockSize;
        const size_t came = length > start ? std::min(length - start, kAdpcmBlockSize) : 0;
        if (came < 4) continue;
        uint8_t* out = &pcm[k * kAdpcmBlockOutputSize];
        adpcm_decode_block(&datagram[start], out);
        const size_t samples = 1 + 2 * (came - 4);
        std::fill(out + 2 * samples, out + kAdpcmBlockOutputSize, 0);
    }
    return pcm;
}

std::vector<uint8_t> decode_all(const std::vector<std::vector<uint8_t>>& datagrams) {
    std::vector<uint8_t> pcm;
    for (const auto& datagram : datagrams) {
        const std::vector<uint8_t> one = decode_datagram(datagram);
        pcm.insert(pcm.end(), one.begin(), one.end());
    }
    return pcm;
}

// What the WAV device wrote is what the camera sent, decoded, in order. At "STOP" the player
// resets the output after its last wait, which drops sound not played yet: at most the four
// buffers in flight may be missing at the end.
void expect_played_in_order(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected) {
    ASSERT_LE(got.size(), expected.size());
    EXPECT_LE(expected.size() - got.size(), 4 * kAudioPlayedBytes);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
}

class AudioExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        wav = (std::filesystem::temp_directory_path() /
               ("lumo482_audio_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav"))
                  .string();
        std::filesystem::remove(wav);
        use_device("wav:" + wav);
        ASSERT_TRUE(camera.start());
        state = make_viewer_state();
        copy_text(state->camera_host, "127.0.0.1");
        state->audio_port = camera.port();
        state->audio_on = 1;
    }
    void TearDown() override {
        Stop(state.get());
        camera.stop();
        unsetenv("LUMO482_AUDIO_OUT");
        std::filesystem::remove(wav);
    }
    static void use_device(const std::string& device) {
        setenv("LUMO482_AUDIO_OUT", device.c_str(), 1);
    }

    bool receiver_ended() const {
        return !state->audio_receiver_thread.load() && !state->audio_watchdog_thread.load();
    }
    bool player_ended() const { return !state->audio_player_thread.load(); }
    bool all_ended() const { return receiver_ended() && player_ended(); }
    bool all_slots_free() const {
        for (const auto& slot : state->audio_slots)
            if (!slot_is_free(slot)) return false;
        return true;
    }
    // Stop, and how long it took.
    int stop_ms() {
        const auto start = Clock::now();
        Stop(state.get());
        return int(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }

    // The samples of the WAV file the player wrote; the header must describe them exactly.
    std::vector<uint8_t> played() const {
        const std::vector<uint8_t> file = read_file(wav);
        EXPECT_GE(file.size(), 44u);
        if (file.size() < 44) return {};
        EXPECT_EQ(le32(&file[4]), file.size() - 8);
        EXPECT_EQ(le32(&file[24]), 11025u);
        EXPECT_EQ(le32(&file[40]), file.size() - 44);
        return {file.begin() + 44, file.end()};
    }

    // Lets the camera answer until `datagrams` have gone out, then answers "STOP"; both threads
    // must end by themselves.
    void play_then_stop(uint64_t datagrams) {
        Start(state.get());
        ASSERT_TRUE(camera.wait_for_datagrams(datagrams, 20000));
        camera.send_stop();
        ASSERT_TRUE(wait_until([&] { return all_ended(); }, 10000));
    }

    std::string wav;
    camsim::SoundServer camera;
    std::unique_ptr<ViewerState> state;
};

// Whatever the camera sent before "STOP" is played, all of it, in order, and nothing else; each
// fault of the network or the camera leaves that true.
TEST_F(AudioExchange, PlaysEveryDatagramInOrderUntilStop) {
    struct Case {
        const char* name;
        SoundFault fault;
    };
    const Case cases[] = {
        {"well-behaved camera", SoundFault::none},
        {"short datagrams", SoundFault::short_datagrams},
        {"answers from another port", SoundFault::other_port},
        {"noise from another host", SoundFault::other_host},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SoundConfig config;
        config.fault = c.fault;
        camera.set_config(config);
        play_then_stop(8);
        EXPECT_TRUE(all_slots_free());

        const std::vector<std::vector<uint8_t>> sent = camera.datagrams_before_stop();
        ASSERT_GE(sent.size(), 8u);
        const std::vector<uint8_t> expected = decode_all(sent);
        const std::vector<uint8_t> got = played();
        expect_played_in_order(got, expected);
        // The last slot filled holds its datagram's header after the sound.
        const int last = int((sent.size() - 1) % 4);
        EXPECT_EQ(std::memcmp(state->audio_slots[last] + kAudioHeaderOffset, sent.back().data(), 8),
                  0);

        if (c.fault == SoundFault::short_datagrams) {
            // 300 bytes came: block 1 whole and the header and 32 code bytes of block 2 (65
            // samples); the rest is silence, not what an earlier datagram left behind.
            for (size_t d = 0; d < got.size() / kAudioPlayedBytes; ++d) {
                ASSERT_EQ(sent[d].size(), 300u);
                const uint8_t* pcm = got.data() + d * kAudioPlayedBytes;
                for (size_t i = kAdpcmBlockOutputSize + 130; i < kAudioPlayedBytes; ++i)
                    ASSERT_EQ(pcm[i], 0) << "datagram " << d << " byte " << i;
            }
        }
        if (c.fault == SoundFault::other_port) {
            // The first request went to the camera's port, every later one to where it answered.
            EXPECT_EQ(camera.requests_on_other_port(), camera.requests() - 1);
        }
    }
}

// "STOP" as the very first answer, and "STOP" after one datagram, also as the bare four letters
// (no zero after them in the datagram): the receiver ends at once; the player, still waiting for
// two datagrams, opens nothing and ends at Stop.
TEST_F(AudioExchange, StopBeforeTwoDatagramsEndsTheReceiverAndOpensNothing) {
    struct Case {
        const char* name;
        uint32_t datagrams_first;
        uint32_t stop_length;
    };
    const Case cases[] = {
        {"STOP first", 0, 5},
        {"bare STOP first", 0, 4},
        {"STOP after one datagram", 1, 5},
        {"bare STOP after one datagram", 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SoundConfig config;
        config.stop_length = c.stop_length;
        config.fault = c.datagrams_first == 0 ? SoundFault::stop_first : SoundFault::none;
        config.answer_limit = c.datagrams_first;
        camera.set_config(config);
        Start(state.get());
        if (c.datagrams_first > 0) {
            ASSERT_TRUE(camera.wait_for_datagrams(c.datagrams_first, 10000));
            // The receiver waits for its next answer; the watchdog's repeat gets the "STOP".
            SoundConfig answering = config;
            answering.answer_limit = 0;
            answering.fault = SoundFault::stop_first;
            camera.set_config(answering);
        }
        ASSERT_TRUE(wait_until([&] { return receiver_ended(); }, 10000));
        EXPECT_EQ(camera.datagrams_sent(), c.datagrams_first);
        EXPECT_FALSE(player_ended());
        EXPECT_FALSE(std::filesystem::exists(wav));
        Stop(state.get());
        EXPECT_TRUE(all_ended());
        EXPECT_FALSE(std::filesystem::exists(wav));
        EXPECT_TRUE(all_slots_free());
    }
}

// One datagram only: the player keeps waiting and opens no device. When the camera answers again
// (to the watchdog's repeated request) playback begins.
TEST_F(AudioExchange, PlayerOpensNothingBeforeTwoDatagrams) {
    state->audio_watchdog_wait_ms = 50;
    SoundConfig config;
    config.answer_limit = 1;
    camera.set_config(config);
    Start(state.get());
    ASSERT_TRUE(camera.wait_for_datagrams(1, 10000));
    // The watchdog repeats the request while the answer is overdue; the camera stays silent.
    ASSERT_TRUE(camera.wait_for_requests(6, 10000));
    EXPECT_FALSE(std::filesystem::exists(wav));
    EXPECT_FALSE(player_ended());

    config.answer_limit = 0;
    camera.set_config(config);
    ASSERT_TRUE(camera.wait_for_datagrams(4, 10000));
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(wav); }, 5000));
    camera.send_stop();
    ASSERT_TRUE(wait_until([&] { return all_ended(); }, 10000));
    const std::vector<uint8_t> got = played();
    expect_played_in_order(got, decode_all(camera.datagrams_before_stop()));
}

// A viewer stopped and started again (a new control window) waits for two new datagrams before
// it opens the device, whatever the last run left behind.
TEST_F(AudioExchange, RestartedViewerWaitsForNewSound) {
    play_then_stop(6);
    Stop(state.get());
    std::filesystem::remove(wav);
    state->stop_flag = 0;  // what creating the control window does
    SoundConfig config;
    config.answer_limit = 1;
    camera.set_config(config);
    const uint64_t before = camera.datagrams_sent();
    Start(state.get());
    ASSERT_TRUE(camera.wait_for_datagrams(before + 1, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(wav));
    EXPECT_FALSE(player_ended());
}

// audio_on 0 stops the requests and lets the queue run dry; 1 again resumes them into the same
// device: the one WAV file holds every datagram (a reopened file would have lost the first part).
TEST_F(AudioExchange, AudioOffThenOnResumesWithoutReopening) {
    Start(state.get());
    ASSERT_TRUE(camera.wait_for_datagrams(6, 10000));
    state->audio_on = 0;
    // At most the request in flight is still answered.
    const uint64_t requests_at_off = camera.requests();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const uint64_t sent_while_off = camera.datagrams_sent();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LE(camera.requests(), requests_at_off + 1);
    EXPECT_EQ(camera.datagrams_sent(), sent_while_off);
    EXPECT_FALSE(player_ended());

    state->audio_on = 1;
    ASSERT_TRUE(camera.wait_for_datagrams(sent_while_off + 6, 10000));
    camera.send_stop();
    ASSERT_TRUE(wait_until([&] { return all_ended(); }, 10000));
    EXPECT_TRUE(all_slots_free());
    const std::vector<uint8_t> expected = decode_all(camera.datagrams_before_stop());
    const std::vector<uint8_t> got = played();
    expect_played_in_order(got, expected);
}

// A camera that never answers: the first request and exactly 150 repeats, then the receiver ends.
TEST_F(AudioExchange, WatchdogRepeatsThenGivesUp) {
    state->audio_watchdog_wait_ms = 10;
    SoundConfig config;
    config.fault = SoundFault::no_answer;
    camera.set_config(config);
    Start(state.get());
    ASSERT_TRUE(wait_until([&] { return receiver_ended(); }, 20000));
    EXPECT_EQ(camera.requests(), 151u);
    EXPECT_EQ(camera.datagrams_sent(), 0u);
    EXPECT_FALSE(std::filesystem::exists(wav));
    Stop(state.get());
    EXPECT_TRUE(all_ended());
}

// The recorder's hand-off: a stand-in recorder takes payloads as the recorder thread would; each
// one is a datagram's 1,024 compressed bytes, in the order sent, and the format is IMA ADPCM.
TEST_F(AudioExchange, HandsCompressedSoundToTheRecorder) {
    Semaphore handed(0, 1000);
    std::vector<std::vector<uint8_t>> payloads;
    std::atomic<bool> done{false};
    int signals = 0;
    std::thread recorder([&] {
        while (!done) {
            // A payload may wait from before the semaphore was set: look on every time-out too.
            if (handed.wait(20) == WaitResult::signalled) ++signals;
            ViewerState::RecorderAudioBuffer& buffer = state->recorder_audio_buffer;
            if (buffer.full.load(std::memory_order_acquire) == 0) continue;
            payloads.emplace_back(buffer.data, buffer.data + buffer.length);
            buffer.full.store(0, std::memory_order_release);
        }
    });
    Start(state.get());
    // Set after Start, as the recorder does when a recording begins.
    state->recorder_audio_sem = &handed;
    EXPECT_TRUE(camera.wait_for_datagrams(8, 20000));
    camera.send_stop();
    EXPECT_TRUE(wait_until([&] { return all_ended(); }, 10000));
    done = true;
    recorder.join();
    state->recorder_audio_sem = nullptr;

    ASSERT_EQ(state->recorder_audio_format_written.load(), 1);
    const AdpcmWaveFormat& format = state->recorder_audio_format;
    EXPECT_EQ(format.format_tag, 0x0011);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.samples_per_second, 11025u);
    EXPECT_EQ(format.average_bytes_per_second, 5588u);
    EXPECT_EQ(format.block_align, 2);
    EXPECT_EQ(format.bits_per_sample, 4);
    EXPECT_EQ(format.extra_size, 2);
    EXPECT_EQ(format.samples_per_block, 505);

    const std::vector<std::vector<uint8_t>> sent = camera.datagrams_before_stop();
    ASSERT_FALSE(payloads.empty());
    EXPECT_GT(signals, 0);
    size_t next = 0;  // payloads are a subsequence of the datagrams (a busy recorder misses some)
    for (const auto& payload : payloads) {
        ASSERT_EQ(payload.size(), 1024u);
        while (next < sent.size() &&
               !std::equal(payload.begin(), payload.end(), sent[next].begin() + 8))
            ++next;
        ASSERT_LT(next, sent.size()) << "a payload that was not sent, or out of order";
        ++next;
    }
}

// With the recorder not taking, the first payload stays and later ones are left out.
TEST_F(AudioExchange, FullRecorderBufferIsLeftAlone) {
    play_then_stop(6);
    const ViewerState::RecorderAudioBuffer& buffer = state->recorder_audio_buffer;
    EXPECT_EQ(buffer.full.load(), 1);
    ASSERT_EQ(buffer.length, 1024);
    const std::vector<std::vector<uint8_t>> sent = camera.datagrams_before_stop();
    EXPECT_TRUE(std::equal(buffer.data, buffer.data + 1024, sent[0].begin() + 8));
}

// Stop in each state of the threads: every thread ends within the bounds the threads keep (the
// idle 2 s sleep and the player's 3 s wait for its last buffer are the longest), and every slot
// the player held reads "FREE" again.
TEST_F(AudioExchange, StopInEveryStateEndsEveryThread) {
    enum class Before { idle, silent_camera, prebuffering, playing, slots_full };
    struct Case {
        const char* name;
        Before state;
    };
    const Case cases[] = {
        {"sound off", Before::idle},
        {"camera silent", Before::silent_camera},
        {"one datagram in", Before::prebuffering},
        {"playing", Before::playing},
        {"every slot waiting for a free one", Before::slots_full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SoundConfig config;
        switch (c.state) {
            case Before::idle:
                break;
            case Before::silent_camera:
                config.fault = SoundFault::no_answer;
                break;
            case Before::prebuffering:
                config.answer_limit = 1;
                break;
            case Before::playing:
                use_device("null");  // plays at a sound card's pace
                break;
            case Before::slots_full:
                use_device("no-such-device");  // the player ends at once
                break;
        }
        camera.set_config(config);
        Start(state.get());
        switch (c.state) {
            case Before::idle:
                state->audio_on = 0;
                break;
            case Before::silent_camera:
                ASSERT_TRUE(camera.wait_for_requests(1, 10000));
                break;
            case Before::prebuffering:
                ASSERT_TRUE(camera.wait_for_datagrams(1, 10000));
                break;
            case Before::playing:
                ASSERT_TRUE(camera.wait_for_datagrams(6, 10000));
                break;
            case Before::slots_full:
                ASSERT_TRUE(camera.wait_for_datagrams(5, 10000));
                ASSERT_TRUE(wait_until([&] { return player_ended(); }, 10000));
                break;
        }
        const int took = stop_ms();
        EXPECT_TRUE(all_ended());
        EXPECT_LT(took, 6000);
        // Slots the player never took hold unplayed sound with no owner (the next Start frees
        // them); every other state leaves them free.
        if (c.state != Before::slots_full) {
            EXPECT_TRUE(all_slots_free());
        }
    }
}

}  // namespace
}  // namespace lumo482
