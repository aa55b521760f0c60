#include "audio/audio_receiver.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "audio/adpcm_decoder.h"

namespace lumo482 {

const char kAudioStopMarker[5] = "STOP";

namespace {

constexpr uint32_t kIdleSleepMs = 2000;      // audio_on is 0
constexpr uint32_t kRequestSpacingMs = 100;  // least time between two requests
constexpr uint32_t kFreeSlotSleepMs = 180;   // all slots still playing
constexpr uint32_t kWatchdogLookMs = 10;  // the ending waits for the watchdog, which ends at once
constexpr uint32_t kReceiveLookMs = 200;  // a receive wait looks at stop_flag this often
constexpr int kWatchdogMissLimit = 150;
constexpr uint32_t kStopOfferMs = 2000;     // a full queue: how long "STOP" is offered again
constexpr uint32_t kStopOfferSleepMs = 20;  // 60 s of 400 ms waits
constexpr int kBlocks = 4;
constexpr size_t kCompressedBytes = kBlocks * kAdpcmBlockSize;  // 1,024
constexpr char kRequest[5] = {'A', 'U', 'D', 'I', 'O'};

void trace(ViewerState* state, int event, const uint8_t* slot) {
    if (state->audio_trace_hook)
        state->audio_trace_hook(state->audio_trace_hook_context, event, slot);
}

// The camera's sound address from camera_host and audio_port: a dotted address, else a name.
bool camera_sound_address(ViewerState* state, Ipv4Address* address) {
    char host[sizeof state->camera_host];
    {
        std::lock_guard lock(state->camera_address_lock);
        copy_text(host, state->camera_host);
    }
    *address = Ipv4Address{};
    address->family = AF_INET;
    address->port_be = htons(uint16_t(state->audio_port & 0xFFFF));
    if (const std::optional<uint32_t> dotted = parse_dotted_ipv4(host)) {
        address->address_be = *dotted;
        return true;
    }
    if (const std::optional<HostLookup> found = lookup_host(host)) {
        address->address_be = found->address_be;
        return true;
    }
    return false;
}

// Waits for the next datagram from the camera's host into `datagram`. Datagrams from any other
// host are dropped: they are not the camera's sound, and their sender must not choose where the
// next request goes. The camera's address takes the sender's port. Returns the datagram's length,
// or -1 when the socket failed, the viewer stops or the watchdog gave up.
long receive_from_camera(ViewerState* state, Socket socket, uint8_t* datagram,
                         Ipv4Address* camera) {
    for (;;) {
        if (state->stop_flag) return -1;
        const int ready = wait_readable_or_woken(socket, state->audio_wake, kReceiveLookMs);
        if (ready == 0) continue;
        if (ready != 1) return -1;
        Ipv4Address from;
        const long got = recv_datagram(socket, datagram, kAudioDatagramSize, &from);
        if (got < 0) return -1;
        if (from.address_be != camera->address_be) continue;
        camera->port_be = from.port_be;
        return got;
    }
}

bool is_stop_datagram(const uint8_t* datagram) {
    return std::memcmp(datagram, "STOP", 5) == 0;  // the text "STOP" and its terminating zero
}

bool wait_for_free_slot(ViewerState* state, const uint8_t* slot) {
    while (!slot_is_free(slot)) {
        // The player may have ended (no sound device): only Stop frees the receiver then.
        if (state->stop_flag) return false;
        pause_unless_stopping(state, kFreeSlotSleepMs);
    }
    return true;
}

void hand_to_recorder(ViewerState* state, const uint8_t* datagram) {
    if (!state->recorder_audio_format_written.load(std::memory_order_acquire)) {
        state->recorder_audio_format = camera_audio_format();
        state->recorder_audio_format_written.store(1, std::memory_order_release);
    }
    ViewerState::RecorderAudioBuffer& buffer = state->recorder_audio_buffer;
    if (buffer.full.load(std::memory_order_acquire) != 0) return;  // the recorder is behind
    std::memcpy(buffer.data, datagram + 8, kCompressedBytes);
    buffer.length = int32_t(kCompressedBytes);
    buffer.full.fetch_add(1, std::memory_order_acq_rel);
    if (Semaphore* sem = state->recorder_audio_sem) sem->release(1);
}

// Puts the "STOP" marker into audio_queue. The queue may be full (four slots waiting while the
// player is between takes): the marker is offered again until the player makes room, so that a
// lost marker does not leave the player waiting for sound that never comes. A player that has
// ended makes no room; then the offer ends after a while, or at Stop.
bool queue_stop_marker(ViewerState* state) {
    for (uint32_t waited = 0;; waited += kStopOfferSleepMs) {
        if (queue_put(state->audio_queue, const_cast<char*>(kAudioStopMarker)) != kQueueFull)
            return true;
        if (state->stop_flag || waited >= kStopOfferMs) return false;
        sleep_ms(kStopOfferSleepMs);
    }
}

// The request cycles; returns when the exchange ends.
void exchange(ViewerState* state, Socket socket, Ipv4Address camera, bool* stop_queued) {
    // Zeroed once; the bytes a short datagram did not bring are zeroed after each receive, so
    // nothing of an earlier datagram is taken for this one (by the "STOP" test or the recorder).
    uint8_t datagram[kAudioDatagramSize] = {};
    uint32_t last_request = tick_count();
    uint32_t cycle_end = last_request;
    while (!state->stop_flag) {
        if (state->audio_on == 0) {
            pause_unless_stopping(state, kIdleSleepMs);
            continue;
        }
        const uint32_t since = cycle_end - last_request;
        if (since != 0 && since < kRequestSpacingMs) sleep_ms(kRequestSpacingMs - since);
        last_request = tick_count();
        if (send_datagram(socket, kRequest, sizeof kRequest, camera) < 0) return;

        state->audio_pending.fetch_add(1);
        const long got = receive_from_camera(state, socket, datagram, &camera);
        state->audio_pending.fetch_sub(1);
        if (got < 0) return;
        if (size_t(got) < kAudioDatagramSize)
            std::memset(datagram + got, 0, kAudioDatagramSize - size_t(got));
        trace(state, kAudioDatagramArrived, nullptr);
        state->audio_reply_sem.release(1);

        if (is_stop_datagram(datagram)) {
            *stop_queued = queue_stop_marker(state);
            return;
        }

        // The index wraps to 0 only once the slot is free. Wrapped before the wait, it could fall
        // from 4 to 0 before a pre-buffering player ever saw it at 2 or more (a camera that answers
        // at once fills all four slots in a millisecond), and each would wait for the other.
        int32_t index = state->audio_slot_index;
        if (index < 0 || index >= kAudioSlotCount) index = 0;
        uint8_t* slot = state->audio_slots[index];
        std::memcpy(slot + kAudioHeaderOffset, datagram, 8);
        if (!wait_for_free_slot(state, slot)) return;
        state->audio_slot_index = index;
        decode_audio_datagram(datagram, size_t(got), slot);
        hand_to_recorder(state, datagram);
        queue_put(state->audio_queue, slot);
        state->audio_slot_index.fetch_add(1);
        cycle_end = tick_count();
    }
}

void drain(Semaphore& semaphore) {
    while (semaphore.wait(0) == WaitResult::signalled) {
    }
}

}  // namespace

AdpcmWaveFormat camera_audio_format() {
    AdpcmWaveFormat format{};
    format.format_tag = 0x0011;
    format.channels = 1;
    format.samples_per_second = 11025;
    format.average_bytes_per_second = 5588;
    format.block_align = 2;
    format.bits_per_sample = 4;
    format.extra_size = 2;
    format.samples_per_block = 505;
    return format;
}

// Samples whose codes did not come (a datagram cut short) are silence: zero codes would not
// decode to silence but to a drift that can reach full scale.
void decode_audio_datagram(const uint8_t* datagram, size_t length, uint8_t* slot) {
    for (int k = 0; k < kBlocks; ++k) {
        const size_t start = 8 + k * kAdpcmBlockSize;
        const size_t came = length > start ? std::min(length - start, kAdpcmBlockSize) : 0;
        uint8_t* out = slot + k * kAdpcmBlockOutputSize;
        size_t samples = 0;
        if (came == kAdpcmBlockSize) {
            adpcm_decode_block(datagram + start, out);
            samples = kAdpcmSamplesPerBlock;
        } else if (came >= 4) {
            // A block cut short is decoded from a copy, so nothing past the datagram is read.
            uint8_t block[kAdpcmBlockSize] = {};
            std::memcpy(block, datagram + start, came);
            adpcm_decode_block(block, out);
            samples = 1 + 2 * (came - 4);
        }
        std::memset(out + 2 * samples, 0, kAdpcmBlockOutputSize - 2 * samples);
    }
}

int audio_receiver_main(void* argument) {
    auto* state = static_cast<ViewerState*>(argument);
    while (state->audio_on == 0) {
        if (state->stop_flag) {
            close_own_thread_handle(state->audio_receiver_thread);
            return 0;
        }
        pause_unless_stopping(state, kIdleSleepMs);
    }

    state->audio_slot_index = 0;
    bool stop_queued = false;
    const Socket socket = open_udp_socket();
    Ipv4Address camera;
    if (socket != kInvalidSocket && camera_sound_address(state, &camera)) {
        drain(state->audio_reply_sem);
        state->audio_watchdog_stop = 0;
        state->audio_peer = camera;
        state->audio_socket = socket;
        start_thread(state->audio_watchdog_thread, audio_watchdog_main, state, "lumo-audio-wd");
        state->audio_pending = 0;
        if (!state->stop_flag) exchange(state, socket, camera, &stop_queued);
    }

    // The ending.
    state->audio_watchdog_stop = 1;
    state->audio_reply_sem.release(1);
    while (state->audio_watchdog_thread.load() != nullptr) sleep_ms(kWatchdogLookMs);
    state->audio_socket = kInvalidSocket;
    close_socket(socket);
    if (stop_queued)
        queue_put(state->audio_queue, const_cast<char*>(kAudioStopMarker));
    else
        queue_stop_marker(state);
    close_own_thread_handle(state->audio_receiver_thread);
    return 0;
}

int audio_watchdog_main(void* argument) {
    auto* state = static_cast<ViewerState*>(argument);
    const uint32_t wait_ms = state->audio_watchdog_wait_ms;
    int misses = 0;
    while (!state->audio_watchdog_stop) {
        const WaitResult first = state->audio_reply_sem.wait(wait_ms);
        if (first == WaitResult::timed_out && state->audio_pending > 0) {
            for (;;) {
                send_datagram(state->audio_socket, kRequest, sizeof kRequest, state->audio_peer);
                if (state->audio_reply_sem.wait(wait_ms) == WaitResult::signalled) {
                    misses = 0;
                    break;
                }
                if (++misses >= kWatchdogMissLimit || state->audio_watchdog_stop) break;
            }
        }
        if (state->audio_pending > 0 && misses >= kWatchdogMissLimit) {
            // A minute without an answer: end the receiver's wait (it closes the socket).
            state->audio_watchdog_stop = 1;
            state->audio_wake.raise();
            break;
        }
        misses = 0;
    }
    close_own_thread_handle(state->audio_watchdog_thread);
    return 0;
}

}  // namespace lumo482
