#include "audio/audio_player.h"

#include <new>

#include "audio/audio_receiver.h"

namespace lumo482 {
namespace {

constexpr uint32_t kIdleSleepMs = 2000;     // audio_on is 0
constexpr uint32_t kPrebufferSleepMs = 50;  // fewer than two slots filled
constexpr uint32_t kTakeWaitMs = 200;
constexpr uint32_t kDoneLookMs = 200;  // a wait for a played buffer looks at stop_flag
constexpr uint32_t kEndingWaitMs = 3000;
constexpr int kHeaderCount = 4;

// One buffer in flight: the sound output's record and the slot it plays (null when available).
struct PlayerHeader {
    SoundBuffer buffer;
    std::atomic<uint8_t*> slot{nullptr};
};

// The completion callback, on the sound output's thread.
void on_buffer_played(void* context, SoundBuffer* buffer) {
    auto* state = static_cast<ViewerState*>(context);
    auto* header = static_cast<PlayerHeader*>(buffer->user);
    if (uint8_t* slot = header->slot.load()) {
        slot[4] = 0;
        mark_slot_free(slot);  // "FREE": the slot is the receiver's again
    }
    header->slot.store(nullptr);
    state->audio_done_event.set();
}

struct Player {
    ViewerState* state;
    // The result variable of the takes: a take that times out leaves the last entry in it.
    void* entry = nullptr;
    PlayerHeader* headers = nullptr;
};

// Takes the next slot; false when the player must end (its first take found nothing, the
// receiver's "STOP", or Stop). A take that times out after an earlier entry is retried.
bool take_slot(Player& player, uint8_t** slot) {
    for (;;) {
        const int result = queue_take(player.state->audio_queue, kTakeWaitMs, &player.entry);
        if (player.entry == nullptr || player.entry == kAudioStopMarker || player.state->stop_flag)
            return false;
        if (result == 1) {
            *slot = static_cast<uint8_t*>(player.entry);
            return true;
        }
    }
}

void play(Player& player, PlayerHeader& header, uint8_t* slot) {
    header.slot.store(slot);
    header.buffer.data = slot;
    header.buffer.length = kAudioPlayedBytes;
    header.buffer.user = &header;
    // A slot that reads "FREE" holds nothing to play; its buffer keeps it until the player ends.
    if (slot_is_free(slot)) return;
    ViewerState* state = player.state;
    if (state->audio_trace_hook)
        state->audio_trace_hook(state->audio_trace_hook_context, kAudioSlotQueuedToDevice, slot);
    sound_output_queue(state->wave_out, &header.buffer);
}

// Waits until the output hands a buffer back; false at Stop. The output hands every buffer back
// within its length, so this only bounds the case where nothing at all is playing.
bool wait_for_played_buffer(ViewerState* state) {
    while (state->audio_done_event.wait(kDoneLookMs) != WaitResult::signalled)
        if (state->stop_flag) return false;
    return true;
}

void run(Player& player) {
    ViewerState* state = player.state;
    for (int k = 0; k < kHeaderCount; ++k) {
        uint8_t* slot = nullptr;
        if (!take_slot(player, &slot)) return;
        play(player, player.headers[k], slot);
    }
    while (!state->stop_flag) {
        if (!wait_for_played_buffer(state)) return;
        for (int k = 0; k < kHeaderCount; ++k) {
            if (player.headers[k].slot.load() != nullptr) continue;
            uint8_t* slot = nullptr;
            if (!take_slot(player, &slot)) return;
            play(player, player.headers[k], slot);
        }
    }
}

}  // namespace

int audio_player_main(void* argument) {
    auto* state = static_cast<ViewerState*>(argument);
    bool ended = false;
    while (!ended && state->audio_on == 0) {
        if (state->stop_flag)
            ended = true;
        else
            pause_unless_stopping(state, kIdleSleepMs);
    }
    while (!ended && state->audio_slot_index < 2) {
        if (state->stop_flag)
            ended = true;
        else
            sleep_ms(kPrebufferSleepMs);
    }
    if (!ended && !state->stop_flag) {
        // A fresh done event: forget a signal left by an earlier playback.
        while (state->audio_done_event.wait(0) == WaitResult::signalled) {
        }
        state->wave_out = nullptr;
        Player player{state};
        player.headers = new (std::nothrow) PlayerHeader[kHeaderCount];
        if (player.headers != nullptr) {
            state->wave_out = sound_output_open(SoundFormat{11025, 1, 16}, on_buffer_played, state);
            if (state->wave_out != nullptr) run(player);
        }
        // The ending: the buffer playing may finish, but not at Stop (the reset returns it).
        if (!state->stop_flag) state->audio_done_event.wait(kEndingWaitMs);
        if (SoundOutput* output = state->wave_out) {
            sound_output_reset(output);
            sound_output_close(output);
            state->wave_out = nullptr;
        }
        delete[] player.headers;
    }
    close_own_thread_handle(state->audio_player_thread);
    return 0;
}

}  // namespace lumo482
