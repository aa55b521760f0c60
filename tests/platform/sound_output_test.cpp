// The sound output service on each of its devices: buffers come back in the order they were
// queued, on the service's own thread; a reset hands back every queued buffer before it returns;
// the WAV device writes exactly what it played.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/sound_output.h"

namespace lumo482 {
namespace {

// Each frame is two bytes (16-bit mono, as the WAV header checks below show), so one buffer holds
// 4040 bytes.
constexpr uint32_t kFrames = 2020;  // one decoded datagram
// Six buffers of 2020 frames make 12,120 frames. The waits below allow up to 10 s for them to come
// back, which leaves a wide margin over the playing time.
constexpr int kBuffers = 6;         // a little more than a second at 11,025 Hz

// Records each buffer handed back and the thread it came back on. The service's callback writes it
// and the test thread reads it, so every access to order or threads takes mutex.
struct Completions {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SoundBuffer*> order;
    std::vector<std::thread::id> threads;

    // Completion callback: context is the Completions given to sound_output_open. It appends under
    // the lock and notifies after releasing it, so a woken waiter does not block at once on the
    // mutex.
    static void on_done(void* context, SoundBuffer* buffer) {
        auto* self = static_cast<Completions*>(context);
        {
            std::lock_guard lock(self->mutex);
            self->order.push_back(buffer);
            self->threads.push_back(std::this_thread::get_id());
        }
        self->changed.notify_all();
    }
    // True once at least count buffers have come back, false if the time runs out first. The
    // predicate covers spurious wake-ups and a notify that happened before the wait began.
    bool wait_for(size_t count, int seconds) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(seconds),
                                [&] { return order.size() >= count; });
    }
    // Locked read of the count, for failure messages and the final check after close.
    size_t count() {
        std::lock_guard lock(mutex);
        return order.size();
    }
};

// Buffers of distinct samples (a ramp through all of them), so any mix-up shows.
struct Batch {
    // Owns the bytes that buffers point into; samples is never resized after construction, so each
    // buffers[b].data stays valid as long as the Batch lives.
    std::vector<std::vector<uint8_t>> samples;
    std::vector<SoundBuffer> buffers;
    // first picks the batch's ramp, so batches built with 1, 100 and 200 differ byte for byte. Any
    // buffer played twice, dropped or mixed into another shows up in the WAV comparison.
    explicit Batch(int first) : samples(kBuffers), buffers(kBuffers) {
        for (int b = 0; b < kBuffers; ++b) {
            samples[b].resize(kFrames * 2);
            for (uint32_t i = 0; i < kFrames; ++i) {
                // Little-endian 16-bit samples: for Batch(1), b 0, i 1, v is 7919 + 13 = 7932,
                // stored low byte first. The uint16_t cast wraps larger sums.
                const uint16_t v = uint16_t((first + b) * 7919 + i * 13);
                samples[b][2 * i] = uint8_t(v);
                samples[b][2 * i + 1] = uint8_t(v >> 8);
            }
            buffers[b].data = samples[b].data();
            buffers[b].length = kFrames * 2;
        }
    }
    // The batch's buffers concatenated in queue order: what the WAV data must hold for a batch
    // played whole.
    std::vector<uint8_t> all() const {
        std::vector<uint8_t> bytes;
        for (const auto& s : samples) bytes.insert(bytes.end(), s.begin(), s.end());
        return bytes;
    }
};

// The process id in the name keeps concurrent runs of the test program from writing the same file.
std::string temp_path(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("lumo482_") + std::to_string(getpid()) + "_" + name))
        .string();
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian 32-bit field, the byte order of every WAV header field checked below.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool alsa_built() {
#if LUMO482_HAVE_ALSA
    return true;
#else
    return false;
#endif
}

// The parameter is the device string as a user would set it, with "wav" completed to a file path
// in the test.
class SoundDevices : public ::testing::TestWithParam<const char*> {};

// A second of sound played through, in order, on the service's thread; then a batch reset while
// it plays: every buffer comes back before reset returns, and the service closes cleanly.
TEST_P(SoundDevices, PlaysInOrderAndResetHandsEverythingBack) {
    std::string device = GetParam();
    // rfind(prefix, 0) == 0 is a prefix test; every "alsa..." device is skipped when ALSA support
    // was not compiled in.
    if (device.rfind("alsa", 0) == 0 && !alsa_built())
        GTEST_SKIP() << "the ALSA library was not found when this was built";
    const std::string wav = temp_path("device.wav");
    if (device == "wav") device = "wav:" + wav;

    // Named through the setting a user would use.
    setenv("LUMO482_AUDIO_OUT", device.c_str(), 1);
    Completions done;
    SoundOutput* output = sound_output_open(SoundFormat{}, &Completions::on_done, &done);
    // Unset straight after open, so later tests that name no device are not steered by it. The
    // test relies on open having read the setting by then.
    unsetenv("LUMO482_AUDIO_OUT");
    ASSERT_NE(output, nullptr) << device;

    Batch first(1);
    for (SoundBuffer& buffer : first.buffers) ASSERT_TRUE(sound_output_queue(output, &buffer));
    // Waits for all six buffers; on failure the message shows how many came back.
    ASSERT_TRUE(done.wait_for(kBuffers, 10)) << done.count() << " of " << kBuffers;
    {
        std::lock_guard lock(done.mutex);
        for (int b = 0; b < kBuffers; ++b) EXPECT_EQ(done.order[b], &first.buffers[b]) << b;
        // Every completion ran on a thread other than the test's own.
        for (std::thread::id id : done.threads) EXPECT_NE(id, std::this_thread::get_id());
    }

    Batch second(100);
    for (SoundBuffer& buffer : second.buffers) ASSERT_TRUE(sound_output_queue(output, &buffer));
    // Reset comes right after queueing, while the second batch is still playing. Because reset
    // must hand back every buffer before returning, the checks below read order without waiting.
    sound_output_reset(output);
    {
        std::lock_guard lock(done.mutex);
        // Exactly twelve: no buffer lost or handed back twice across the reset.
        ASSERT_EQ(done.order.size(), size_t(2 * kBuffers));
        for (int b = 0; b < kBuffers; ++b) EXPECT_EQ(done.order[kBuffers + b], &second.buffers[b]);
    }

    // Still usable after a reset.
    Batch third(200);
    // A single buffer after the reset must still play and come back, making 13 in all.
    ASSERT_TRUE(sound_output_queue(output, &third.buffers[0]));
    ASSERT_TRUE(done.wait_for(2 * kBuffers + 1, 10));
    sound_output_close(output);
    // Still 13 after close, so close hands nothing back a second time.
    EXPECT_EQ(done.count(), size_t(2 * kBuffers + 1));

    if (device.rfind("wav:", 0) == 0) {
        const std::vector<uint8_t> file = read_file(wav);
        ASSERT_GE(file.size(), 44u);
        EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
        // The RIFF size counts everything after its own 8-byte header start; a wrong size here
        // means the header was not updated on close.
        EXPECT_EQ(le32(&file[4]), file.size() - 8);
        EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(le32(&file[16]), 16u);
        EXPECT_EQ(file[20] | file[21] << 8, 1);  // PCM
        EXPECT_EQ(file[22] | file[23] << 8, 1);  // mono
        EXPECT_EQ(le32(&file[24]), 11025u);
        // Byte rate is 11,025 frames per second times 2 bytes per frame, 22,050.
        EXPECT_EQ(le32(&file[28]), 22050u);
        EXPECT_EQ(file[32] | file[33] << 8, 2);
        EXPECT_EQ(file[34] | file[35] << 8, 16);
        EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
        // The data chunk size must equal everything after the 44-byte header.
        EXPECT_EQ(le32(&file[40]), file.size() - 44);
        // What was written: the first batch whole, then some of the second (the reset may
        // have cut it anywhere), then the third's buffer.
        const std::vector<uint8_t> data(file.begin() + 44, file.end());
        const std::vector<uint8_t> one = first.all();
        const std::vector<uint8_t> two = second.all();
        const std::vector<uint8_t> three = third.samples[0];
        ASSERT_GE(data.size(), one.size() + three.size());
        EXPECT_TRUE(std::equal(one.begin(), one.end(), data.begin()));
        // The bytes of the second batch that were played before the reset cut it. For example, 1.5
        // buffers gives 6060 bytes, which must be a prefix of the second batch.
        const size_t of_second = data.size() - one.size() - three.size();
        ASSERT_LE(of_second, two.size());
        EXPECT_TRUE(std::equal(two.begin(), two.begin() + long(of_second),
                               data.begin() + long(one.size())));
        EXPECT_TRUE(std::equal(three.begin(), three.end(), data.end() - long(three.size())));
        // Removed only after all the checks; a failed ASSERT returns before this line and leaves
        // the file.
        std::remove(wav.c_str());
    }
}

// Test names may not hold ':', so the generator turns "alsa:null" into "alsa_null".
INSTANTIATE_TEST_SUITE_P(Devices, SoundDevices, ::testing::Values("null", "wav", "alsa:null"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name == "alsa:null" ? std::string("alsa_null") : name;
                         });

TEST(SoundOutput, DeviceChosenByEnvironment) {
    const std::string wav = temp_path("env.wav");
    const char* before = std::getenv("LUMO482_AUDIO_OUT");
    // The old value is copied because setenv may invalidate the pointer getenv returned.
    const std::string saved = before ? before : "";
    setenv("LUMO482_AUDIO_OUT", ("wav:" + wav).c_str(), 1);
    Completions done;
    SoundOutput* output = sound_output_open(SoundFormat{}, &Completions::on_done, &done);
    ASSERT_NE(output, nullptr);
    EXPECT_STREQ(sound_output_device_kind(output), "wav");
    sound_output_close(output);
    // Nothing was played, so the file is only the 44-byte header, which close still writes.
    EXPECT_EQ(read_file(wav).size(), 44u);
    std::remove(wav.c_str());

    setenv("LUMO482_AUDIO_OUT", "null", 1);
    output = sound_output_open(SoundFormat{}, &Completions::on_done, &done);
    ASSERT_NE(output, nullptr);
    EXPECT_STREQ(sound_output_device_kind(output), "null");
    sound_output_close(output);
    if (before)
        setenv("LUMO482_AUDIO_OUT", saved.c_str(), 1);
    else
        unsetenv("LUMO482_AUDIO_OUT");
}

// Here the device is passed as the fourth argument instead of through the environment. Each spec
// names no usable device and must yield nullptr.
TEST(SoundOutput, OpenFailsWithoutADevice) {
    Completions done;
    for (const char* device :
         {"no-such-device", "wav:", "wav:/nonexistent-dir/x.wav", "alsa:lumo482-no-such-pcm"}) {
        SoundOutput* output =
            sound_output_open(SoundFormat{}, &Completions::on_done, &done, device);
        EXPECT_EQ(output, nullptr) << device;
        // close, queue and reset are all called with nullptr below and must accept it.
        sound_output_close(output);
    }
    EXPECT_FALSE(sound_output_queue(nullptr, nullptr));
    sound_output_reset(nullptr);
}

// A buffer of less than one frame plays nothing but still comes back.
TEST(SoundOutput, PartFrameBufferComesBack) {
    Completions done;
    SoundOutput* output = sound_output_open(SoundFormat{}, &Completions::on_done, &done, "null");
    ASSERT_NE(output, nullptr);
    // One byte is half a frame; the empty buffer is a default SoundBuffer. Both must come back
    // even though neither plays a frame.
    uint8_t byte = 0;
    SoundBuffer tiny;
    tiny.data = &byte;
    tiny.length = 1;
    SoundBuffer empty;
    ASSERT_TRUE(sound_output_queue(output, &tiny));
    ASSERT_TRUE(sound_output_queue(output, &empty));
    EXPECT_TRUE(done.wait_for(2, 5));
    sound_output_close(output);
}

}  // namespace
}  // namespace lumo482
