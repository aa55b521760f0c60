// Stream receiver throughput from camsim on loopback (640x480 frames, unpaced), side by side with
// its limit: a plain recv loop reading the same stream into one buffer. Prints the ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "camsim/camsim.h"
#include "core/bounded_queue.h"
#include "core/viewer_state.h"
#include "net/camera_connection.h"
#include "net/request_forms.h"
#include "net/stream_receiver.h"

namespace {

using namespace lumo482;

// Each benchmark iteration lasts as long as the stream takes to deliver 50 more frames.
constexpr int kFramesPerIteration = 50;

// The same 640x480 stream at 0 frames per second for both benchmarks, so they read identical
// bytes.
camsim::StreamConfig bench_stream() {
    camsim::StreamConfig config;
    config.width = 640;
    config.height = 480;
    config.frames_per_second = 0;
    return config;
}

void BM_StreamReceiver(benchmark::State& bench) {
    camsim::Server camera;
    camera.set_stream(bench_stream());
    camera.start();
    auto state = make_viewer_state();
    copy_text(state->camera_host, "127.0.0.1");
    state->camera_port = camera.port();
    state->video_on = 1;
    // The frame queue holds at most 10 slots handed over by the receiver.
    state->frame_queue = queue_create(10);
    // Every slot starts free, so the receiver has room to fill from its first frame.
    for (FrameSlot& slot : state->frame_slots) mark_slot_free(slot.bytes);

    // The decode thread's place: take each slot and hand it straight back.
    std::atomic<uint64_t> frames{0}, bytes{0};
    std::atomic<bool> consumer_stop{false};
    std::thread consumer([&] {
        while (!consumer_stop) {
            void* item = nullptr;
            // Any result but 1 is treated as no frame; the 20 ms wait keeps the stop flag
            // rechecked.
            if (queue_take(state->frame_queue, 20, &item) != 1) continue;
            auto* slot = static_cast<uint8_t*>(item);
            uint32_t length;
            // The payload length sits at bytes 22 to 25 of the slot's header; a 30,000-byte
            // payload counts as 30,000 + kFrameHeaderSize bytes.
            std::memcpy(&length, slot + 22, 4);
            bytes += kFrameHeaderSize + length;
            give_back_frame_slot(state.get(), slot);
            ++frames;
        }
    });
    // The consumer runs before the receiver starts, and timing waits for 10 frames so connecting
    // and the first frames are not measured.
    start_thread(state->receiver_thread, stream_receiver_main, state.get());
    while (frames.load() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Baselines, so only frames counted during the timed iterations are reported.
    uint64_t frames_start = frames, bytes_start = bytes;
    for (auto _ : bench) {
        // The target is taken from the current count at each iteration, not from a running total.
        const uint64_t target = frames.load() + kFramesPerIteration;
        while (frames.load() < target) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const uint64_t done_frames = frames - frames_start, done_bytes = bytes - bytes_start;
    bench.SetItemsProcessed(int64_t(done_frames));
    bench.SetBytesProcessed(int64_t(done_bytes));

    // The consumer keeps giving slots back until the receiver thread has cleared its handle, and
    // only then is stopped; the queue is destroyed after both threads are done.
    state->stop_flag = 1;
    while (state->receiver_thread.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    consumer_stop = true;
    consumer.join();
    queue_destroy(&state->frame_queue);
}

void BM_PlainRecvLoop(benchmark::State& bench) {
    camsim::Server camera;
    camera.set_stream(bench_stream());
    camera.start();
    // The mean frame size of the loop, to count frames from bytes.
    uint64_t loop_bytes = 0;
    // One pass over camsim's frame loop gives the mean frame size, e.g. 100, 200, 300 and 400
    // bytes give 250 (integer division).
    const int loop = bench_stream().loop_frames;
    for (int i = 0; i < loop; ++i) loop_bytes += camera.compose_frame(uint32_t(i)).size();
    const uint64_t mean_frame = loop_bytes / uint64_t(loop);

    auto state = make_viewer_state();
    copy_text(state->camera_host, "127.0.0.1");
    state->camera_port = camera.port();
    Socket socket = kInvalidSocket;
    // Connects and sends the same stream request the receiver sends, built from the same viewer
    // state.
    camera_connect(state.get(), &socket);
    char request[kStreamRequestSize];
    send_all(request, &socket,
             format_stream_request(request, sizeof request, credentials_of(state.get())));
    // A static 256 KiB buffer whose contents are overwritten and never read.
    static uint8_t buffer[1 << 18];
    uint64_t total = 0;
    for (auto _ : bench) {
        // Each iteration reads about 50 mean-sized frames' worth of bytes.
        const uint64_t target = total + kFramesPerIteration * mean_frame;
        while (total < target) {
            const long got = recv_some(socket, buffer, sizeof buffer);
            // A zero or negative read ends the stream; SkipWithError marks the run, and the
            // benchmark loop ends at its next check.
            if (got <= 0) {
                bench.SkipWithError("stream ended");
                break;
            }
            total += uint64_t(got);
        }
    }
    // Frames are estimated as bytes over the mean frame size, not counted.
    bench.SetItemsProcessed(int64_t(total / mean_frame));
    bench.SetBytesProcessed(int64_t(total));
    close_camera_socket(&socket);
}

// Wall-clock timing for at least 2 s each, since the work runs on other threads and the server.
BENCHMARK(BM_StreamReceiver)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainRecvLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each run's rates so main can print the ratio.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    // After the normal console output, records items and bytes per second under each run's
    // function name; a later run of the same name overwrites the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto items = run.counters.find("items_per_second");
            const auto bytes = run.counters.find("bytes_per_second");
            if (items != run.counters.end() && bytes != run.counters.end())
                rates[run.run_name.function_name] = {items->second.value, bytes->second.value};
        }
    }
    // Function name to (frames per second, bytes per second).
    std::map<std::string, std::pair<double, double>> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto receiver = reporter.rates.find("BM_StreamReceiver");
    const auto plain = reporter.rates.find("BM_PlainRecvLoop");
    // Both benchmarks must have run (a filter can skip one); the ratio uses bytes per second, e.g.
    // 180 MB/s over 200 MB/s prints 0.90.
    if (receiver != reporter.rates.end() && plain != reporter.rates.end()) {
        std::printf("\n640x480 stream on loopback\n");
        std::printf("  stream receiver : %8.1f frames/s %8.1f MB/s\n", receiver->second.first,
                    receiver->second.second / 1e6);
        std::printf("  plain recv loop : %8.1f frames/s %8.1f MB/s\n", plain->second.first,
                    plain->second.second / 1e6);
        std::printf("  ratio receiver / plain recv: %.2f\n",
                    receiver->second.second / plain->second.second);
    }
    benchmark::Shutdown();
    return 0;
}
