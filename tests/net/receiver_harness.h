// Runs one stream receiver against a camsim server, with a consumer thread in the decode thread's
// place: it takes each slot from frame_queue, keeps a copy of the frame, takes the stream number
// from the overlay record as the decode thread does, and marks the slot free.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "core/bounded_queue.h"
#include "core/viewer_state.h"
#include "net/stream_receiver.h"

namespace lumo482::testing {

struct ReadEvent {
    int32_t offset;  // bytes_received before the read
    size_t asked;
    long got;
};

class ReceiverHarness {
  public:
    ReceiverHarness() {
        state->video_on = 1;
        copy_text(state->camera_host, "127.0.0.1");
        state->receiver_silence_ms = 300;
        state->receiver_retry_pause_ms = 100;
        state->receiver_read_hook = &ReceiverHarness::on_read;
        state->receiver_read_hook_context = this;
    }
    ~ReceiverHarness() { stop(); }

    // Starts the receiver and the consumer against `port`; without_queue leaves frame_queue null
    // as a failed queue creation does.
    void start(uint16_t port, bool without_queue = false) {
        state->camera_port = port;
        if (!without_queue) state->frame_queue = queue_create(10);
        for (FrameSlot& slot : state->frame_slots) mark_slot_free(slot.bytes);
        consumer = std::thread([this] { consume(); });
        ASSERT_TRUE(start_thread(state->receiver_thread, stream_receiver_main, state.get()));
    }

    // Raises stop_flag and waits (bounded) until the receiver has closed its own handle.
    bool stop() {
        if (!consumer.joinable()) return true;
        state->stop_flag = 1;
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; ++i) {
            ended = state->receiver_thread.load() == nullptr;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        consumer_stop = true;
        consumer.join();
        if (ended) queue_destroy(&state->frame_queue);
        return ended;
    }

    bool wait_frames(size_t count, int timeout_ms = 10000) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return frames.size() >= count; });
    }

    std::vector<std::vector<uint8_t>> frames_copy() {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::vector<ReadEvent> reads_copy() {
        std::lock_guard lock(mutex);
        return reads;
    }

    std::unique_ptr<ViewerState> state = make_viewer_state();
    std::atomic<bool> hold_slots{false};  // the consumer stops taking slots while set

  private:
    static void on_read(void* context, size_t asked, long got) {
        auto* self = static_cast<ReceiverHarness*>(context);
        // Runs on the receiver thread, which owns bytes_received.
        const int32_t offset = self->state->bytes_received;
        std::lock_guard lock(self->mutex);
        self->reads.push_back({offset, asked, got});
    }

    void consume() {
        while (!consumer_stop) {
            if (hold_slots) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            void* item = nullptr;
            if (queue_take(state->frame_queue, 20, &item) != 1) continue;
            auto* slot = static_cast<uint8_t*>(item);
            uint32_t length;
            std::memcpy(&length, slot + 22, 4);
            std::vector<uint8_t> frame(slot, slot + kFrameHeaderSize + length);
            if (length >= 60 + 192) {
                uint16_t stream_number;
                std::memcpy(&stream_number, slot + 40 + 20 + 188, 2);
                state->stream_session_id = stream_number;
            }
            give_back_frame_slot(state.get(), slot);
            {
                std::lock_guard lock(mutex);
                frames.push_back(std::move(frame));
            }
            changed.notify_all();
        }
    }

    std::thread consumer;
    std::atomic<bool> consumer_stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<ReadEvent> reads;
};

inline uint32_t frame_sequence(const std::vector<uint8_t>& frame) {
    uint32_t sequence;
    std::memcpy(&sequence, frame.data() + camsim::kFrameInfoOffset, 4);
    return sequence;
}

}  // namespace lumo482::testing
