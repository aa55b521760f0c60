#include "net/stream_receiver.h"

#include <algorithm>

#include "core/host_browser.h"
#include "core/process_locks.h"
#include "core/repaint_request.h"
#include "net/camera_connection.h"
#include "net/request_forms.h"

namespace lumo482 {
namespace {

constexpr uint32_t kIdleSleepMs = 100;       // video_on is 0
constexpr uint32_t kNoFreeSlotSleepMs = 20;  // all ten slots in use
constexpr uint32_t kBadMarkerSleepMs = 10;
constexpr uint32_t kPausePollMs = 50;  // the pause after a failed connect still watches stop_flag
// The stream close's connect: ample for a camera that answers, short enough for Stop.
constexpr uint32_t kStreamCloseConnectMs = 400;

// Everything the receiver keeps on its own stack between passes.
struct Receiver {
    ViewerState* state;
    int receive_state = kReceiverConnect;
    Socket socket = kInvalidSocket;
    int slot_index = 0;
    uint32_t silence_start = 0;  // 0 = no silence being timed
    int silent_periods = 0;      // consecutive, reset only when data arrives
    bool connected = false;      // a TCP connect of this cycle succeeded

    uint8_t* slot() { return state->frame_slots[slot_index].bytes; }
};

void show_status(ViewerState* state, const char* text) {
    set_status_text(state, text);
    request_repaint(state);
}

// The pause after a failed connect, cut short when the viewer stops.
void pause_after_failed_connect(ViewerState* state) {
    const uint32_t total = state->receiver_retry_pause_ms;
    const uint32_t start = tick_count();
    while (!state->stop_flag) {
        const uint32_t elapsed = tick_count() - start;
        if (elapsed >= total) break;
        sleep_ms(std::min(kPausePollMs, total - elapsed));
    }
}

void reset(Receiver& r) {
    ViewerState* state = r.state;
    close_camera_socket(&r.socket);
    mark_slot_free(r.slot());
    state->bytes_received = 0;
    state->frame_length = 0;
    r.receive_state = kReceiverConnect;
    if (r.connected) send_stream_close(state);
    r.connected = false;
}

void do_connect(Receiver& r) {
    ViewerState* state = r.state;
    show_status(state, "Connect to Server ... ");
    r.connected = false;
    r.receive_state = camera_connect(state, &r.socket, ConnectLimit{&state->receiver_wake, 0});
    if (r.receive_state == kConnected) {
        show_status(state, "Receiving data...");
        r.connected = true;
    } else {
        show_status(state, "Server Connected Failed ");
        pause_after_failed_connect(state);
    }
    // The silent-period count is deliberately kept across connects: it counts consecutive
    // silent periods and only arriving data clears it.
}

void do_request(Receiver& r) {
    char request[kStreamRequestSize];
    const size_t length = format_stream_request(request, sizeof request, credentials_of(r.state));
    // A request that cannot be formatted has length 0, which send_all refuses: reset.
    r.receive_state = send_all(request, &r.socket, length);
}

// A wait for data that ended without any. `waited_from` is the tick at which the wait began: the
// silence is timed from there, since nothing had arrived since.
void note_silence(Receiver& r, uint32_t waited_from) {
    ViewerState* state = r.state;
    if (r.silence_start == 0) {
        // 0 means "not timing"; a tick count of exactly 0 is taken as 1.
        r.silence_start = waited_from != 0 ? waited_from : 1;
        return;
    }
    if (tick_count() - r.silence_start <= state->receiver_silence_ms) return;
    r.silence_start = 0;
    r.receive_state = kNetFailed;
    if (++r.silent_periods > kSilentPeriodsBeforeRefresh) {
        r.silent_periods = 0;
        // The page was hosted by a browser: reloading it re-creates the control.
        if (HostBrowser* browser = state->host_browser) browser->Refresh();
    }
}

// How long the next wait for data may last: receiver_wait_ms, or less when the silence runs out
// sooner, so that a silent camera is dropped as soon as its time is up.
uint32_t wait_length(const Receiver& r) {
    const uint32_t limit = r.state->receiver_silence_ms;
    uint32_t left = limit + 1;
    if (r.silence_start != 0) {
        const uint32_t silent = tick_count() - r.silence_start;
        left = silent > limit ? 1 : limit - silent + 1;
    }
    return std::min(r.state->receiver_wait_ms, left);
}

void do_wait_for_data(Receiver& r) {
    ViewerState* state = r.state;
    const uint32_t waited_from = tick_count();
    const int ready = wait_readable_or_woken(r.socket, state->receiver_wake, wait_length(r));
    if (ready == kWoken) return;  // stopping: the loop sees stop_flag
    if (ready == kSocketError) {
        r.silence_start = 0;
        r.receive_state = kNetFailed;
        return;
    }
    if (ready == 0) {
        note_silence(r, waited_from);
        return;
    }
    r.silence_start = 0;
    r.silent_periods = 0;
    const int32_t received = state->bytes_received;
    const size_t asked = state->frame_length == 0
                             ? kFirstReadSize
                             : kFrameHeaderSize + size_t(state->frame_length) - size_t(received);
    const long got = receive_some(r.slot() + received, &r.socket, asked);
    if (state->receiver_read_hook)
        state->receiver_read_hook(state->receiver_read_hook_context, asked, got);
    if (got <= 0) {
        r.receive_state = kNetFailed;
        return;
    }
    state->bytes_received = received + static_cast<int32_t>(got);
    r.receive_state = kReceiverReceiving;
}

void check_frame(Receiver& r) {
    ViewerState* state = r.state;
    uint8_t* slot = r.slot();
    if (state->bytes_received >= int32_t(kFrameHeaderSize) && state->frame_length == 0) {
        const FrameHeader header = read_frame_header(slot);
        if (header.marker != kFrameMarker) {
            sleep_ms(kBadMarkerSleepMs);
            reset(r);
            return;
        }
        // A frame longer than a slot is never read into it.
        if (header.jpeg_length > kMaxFramePayload) {
            reset(r);
            return;
        }
        state->frame_length = static_cast<int32_t>(header.jpeg_length);
    }
    const int32_t whole = int32_t(kFrameHeaderSize) + state->frame_length;
    if (state->bytes_received == whole) {
        // A slot the queue does not take would never read "FREE" again: drop the frame.
        if (queue_put(state->frame_queue, slot) != 1) mark_slot_free(slot);
        state->bytes_received = 0;
        state->frame_length = 0;
    } else if (state->bytes_received > whole) {
        // The first read went past the end of a short frame: this frame can never complete.
        reset(r);
    }
}

// Picks the first free slot as the current one; false when all ten are in use.
bool choose_free_slot(Receiver& r) {
    for (int i = 0; i < kFrameSlotCount; ++i) {
        if (slot_is_free(r.state->frame_slots[i].bytes)) {
            r.slot_index = i;
            return true;
        }
    }
    return false;
}

void one_pass(Receiver& r) {
    ViewerState* state = r.state;
    if (!state->video_on) {
        sleep_ms(kIdleSleepMs);
        return;
    }
    if (state->bytes_received == 0 && !choose_free_slot(r)) {
        state->frame_slot_given_back.wait(kNoFreeSlotSleepMs);
        return;
    }
    switch (r.receive_state) {
        case kReceiverConnect:
            do_connect(r);
            break;
        case kReceiverRequest:
            do_request(r);
            break;
        case kReceiverWaiting:
        case kReceiverReceiving:
            do_wait_for_data(r);
            break;
        default:
            break;
    }
    if (r.receive_state == kNetFailed) {
        reset(r);
        return;
    }
    if (r.receive_state == kReceiverReceiving) check_frame(r);
}

}  // namespace

int stream_receiver_main(void* argument) {
    auto* state = static_cast<ViewerState*>(argument);
    Receiver r{state};
    state->receiver_socket = &r.socket;
    do {
        one_pass(r);
    } while (!state->stop_flag);

    close_camera_socket(&r.socket);
    if (r.connected) send_stream_close(state);
    // The partial frame's slot stays as it is; the next Start marks every slot free.
    state->receiver_socket = nullptr;
    close_own_thread_handle(state->receiver_thread);
    return 0;
}

void send_stream_close(ViewerState* state) {
    ProcessLockGuard guard(stream_close_lock());
    char request[kStreamRequestSize];
    const size_t length = format_stream_close_request(
        request, sizeof request, state->stream_session_id.load(), credentials_of(state));
    Socket socket = kInvalidSocket;
    // Bounded, not cut short by Stop's signal: the close is also sent as the receiver leaves.
    if (camera_connect(state, &socket, ConnectLimit{nullptr, kStreamCloseConnectMs}) == kConnected)
        send_all(request, &socket, length);
    close_camera_socket(&socket);
}

}  // namespace lumo482
