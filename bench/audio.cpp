// Camera sound, one run, side by side with sox:
// - CPU time the viewer spends per second of sound (receiver + decoder + player + sound output),
//   against camsim on loopback, beside sox decoding the same IMA ADPCM blocks from a WAV file;
//   the simulator's own thread is left out of the viewer's figure;
// - the time from a datagram's arrival to its samples being queued at the sound output, on the
//   "null" device (paced like a sound card: the player's four buffers are mostly in flight) and
//   on a WAV file (never waits: the processing alone).
// Prints a table; the machine may be shared with other work while it runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/adpcm_decoder.h"
#include "audio/audio_receiver.h"
#include "camsim/sound_server.h"
#include "control/lifecycle.h"
#include "core/viewer_state.h"

namespace {

using namespace lumo482;
using Clock = std::chrono::steady_clock;

constexpr double kSecondsPerDatagram = 2020.0 / 11025.0;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Arrival and queueing times, matched first to first (datagrams are played in order).
struct Latencies {
    std::mutex mutex;
    std::deque<Clock::time_point> arrivals;
    std::vector<double> ms;

    static void hook(void* context, int event, const uint8_t*) {
        auto* self = static_cast<Latencies*>(context);
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(self->mutex);
        if (event == kAudioDatagramArrived) {
            self->arrivals.push_back(now);
        } else if (!self->arrivals.empty()) {
            self->ms.push_back(
                std::chrono::duration<double, std::milli>(now - self->arrivals.front()).count());
            self->arrivals.pop_front();
        }
    }
};

struct RunResult {
    uint64_t datagrams = 0;
    double viewer_cpu = 0;
    double wall = 0;
    std::vector<double> latency_ms;
    std::vector<std::vector<uint8_t>> sent;
};

// One viewer with sound on, against camsim, until `datagrams` have been answered.
RunResult run_viewer(const char* device, uint64_t datagrams) {
    setenv("LUMO482_AUDIO_OUT", device, 1);
    camsim::SoundServer camera;
    camera.start();
    auto state = make_viewer_state();
    copy_text(state->camera_host, "127.0.0.1");
    state->audio_port = camera.port();
    state->audio_on = 1;
    Latencies latencies;
    state->audio_trace_hook = &Latencies::hook;
    state->audio_trace_hook_context = &latencies;

    // Timed from the end of Start: setting up the viewer (some megabytes of buffers reset, the
    // index file, the menu) is not the sound's work.
    Start(state.get());
    const double cpu_before = process_cpu_seconds();
    const double camsim_before = camera.thread_cpu_seconds();
    const Clock::time_point start = Clock::now();
    camera.wait_for_datagrams(datagrams, 600000);
    RunResult result;
    result.wall = std::chrono::duration<double>(Clock::now() - start).count();
    result.viewer_cpu =
        process_cpu_seconds() - cpu_before - (camera.thread_cpu_seconds() - camsim_before);
    result.datagrams = camera.datagrams_sent();
    Stop(state.get());
    result.sent = camera.datagrams();
    camera.stop();
    {
        std::lock_guard lock(latencies.mutex);
        result.latency_ms = latencies.ms;
    }
    return result;
}

void put16(std::string& out, uint32_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The datagrams' blocks as an IMA ADPCM WAV file sox reads (256-byte blocks of 505 samples).
bool write_ima_wav(const std::string& path, const std::vector<std::vector<uint8_t>>& datagrams) {
    std::string data;
    for (const auto& d : datagrams) data.append(reinterpret_cast<const char*>(d.data()) + 8, 1024);
    const uint32_t blocks = uint32_t(data.size() / 256);
    std::string file = "RIFF";
    put32(file, uint32_t(4 + 8 + 20 + 12 + 8 + data.size()));
    file += "WAVEfmt ";
    put32(file, 20);
    put16(file, 0x11);
    put16(file, 1);
    put32(file, 11025);
    put32(file, 5588);
    put16(file, 256);
    put16(file, 4);
    put16(file, 2);
    put16(file, 505);
    file += "fact";
    put32(file, 4);
    put32(file, blocks * 505);
    file += "data";
    put32(file, uint32_t(data.size()));
    file += data;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && ok;
}

// CPU seconds of `sox in -t raw -e signed -b 16 out`; negative when sox could not be run.
double sox_cpu_seconds(const std::string& in, const std::string& out) {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("sox", "sox", in.c_str(), "-t", "raw", "-e", "signed", "-b", "16", out.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void print_latency(const char* name, const std::vector<double>& ms) {
    std::printf("  %-34s n=%-5zu median %7.3f ms   p95 %7.3f ms   max %7.3f ms\n", name, ms.size(),
                percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t flat_out = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    const uint64_t real_time = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 60;
    const std::string folder = "/tmp/lumo482_bench_audio_" + std::to_string(getpid());
    const std::string wav = folder + "_played.wav";

    // Flat out into a WAV file: the device never waits, so the run measures the viewer's work.
    const RunResult fast = run_viewer(("wav:" + wav).c_str(), flat_out);
    const double sound_seconds = double(fast.datagrams) * kSecondsPerDatagram;
    const double viewer_ms_per_s = fast.viewer_cpu * 1000 / sound_seconds;

    // The decoder alone on the same blocks.
    std::vector<uint8_t> pcm(kAudioPlayedBytes);
    const double decode_before = process_cpu_seconds();
    for (int repeat = 0; repeat < 20; ++repeat)
        for (const auto& d : fast.sent)
            for (size_t k = 0; k < 4; ++k)
                adpcm_decode_block(&d[8 + k * kAdpcmBlockSize], &pcm[k * kAdpcmBlockOutputSize]);
    const double decode_ms_per_s = (process_cpu_seconds() - decode_before) * 1000 /
                                   (20 * double(fast.sent.size()) * kSecondsPerDatagram);

    // sox on the same blocks.
    const std::string ima = folder + "_camera.wav";
    double sox_ms_per_s = -1;
    if (write_ima_wav(ima, fast.sent)) {
        const double cpu = sox_cpu_seconds(ima, folder + "_sox.raw");
        if (cpu >= 0) sox_ms_per_s = cpu * 1000 / (double(fast.sent.size()) * kSecondsPerDatagram);
    }

    // At a sound card's pace.
    const RunResult paced = run_viewer("null", real_time);
    const double paced_sound = double(paced.datagrams) * kSecondsPerDatagram;

    std::printf(
        "Camera sound, one run (%llu datagrams flat out, %.1f s of sound; %llu at a sound "
        "card's pace)\n",
        (unsigned long long)fast.datagrams, sound_seconds, (unsigned long long)paced.datagrams);
    std::printf("CPU per second of sound:\n");
    std::printf("  viewer, flat out into a WAV file   %8.3f ms  (%.1f s of sound in %.2f s)\n",
                viewer_ms_per_s, sound_seconds, fast.wall);
    std::printf("  viewer, at a sound card's pace     %8.3f ms  (%.1f s of sound in %.2f s)\n",
                paced.viewer_cpu * 1000 / paced_sound, paced_sound, paced.wall);
    std::printf("  our block decoder alone            %8.3f ms\n", decode_ms_per_s);
    if (sox_ms_per_s > 0) {
        std::printf("  sox decoding the same IMA ADPCM    %8.3f ms  (process included)\n",
                    sox_ms_per_s);
        std::printf("  ratio viewer flat out / sox        %8.2f\n", viewer_ms_per_s / sox_ms_per_s);
        std::printf("  ratio our decoder / sox            %8.2f\n", decode_ms_per_s / sox_ms_per_s);
    } else {
        std::printf("  sox could not be run: no anchor\n");
    }
    std::printf("Datagram arrival to its samples queued at the sound output:\n");
    print_latency("WAV file (processing alone)", fast.latency_ms);
    print_latency("null device, sound card's pace", paced.latency_ms);
    for (const std::string& f : {wav, ima, folder + "_sox.raw"}) std::remove(f.c_str());
    return 0;
}
