#include "control/lifecycle.h"

#include "audio/audio_player.h"
#include "audio/audio_receiver.h"
#include "capture/avi_recorder.h"
#include "capture/index_file.h"
#include "control/context_menu.h"
#include "core/host_browser.h"
#include "core/process_locks.h"
#include "net/command_sender.h"
#include "net/stream_receiver.h"
#include "video/frame_decode_thread.h"
#include "video/jpeg_decoder.h"

namespace lumo482 {
namespace {

// Ten seconds for the workers to end, looked at in fine steps so that Stop returns soon after the
// last of them.
constexpr int kStopWaits = 1000;
constexpr uint32_t kStopWaitMs = 10;

void reset_command_area(ViewerState* state) {
    for (auto& busy : state->command_busy) busy = 0;
    std::memset(state->command_slots, 0, sizeof state->command_slots);
    state->command_queue = nullptr;
    state->command_thread = nullptr;
    state->md1_edit = nullptr;
    state->md2_edit = nullptr;
    state->motion_snapshot_request = 0;
    state->md_sensitivity[0] = 15;
    state->md_sensitivity[1] = 15;
}

void reset_audio_slots(ViewerState* state) {
    for (auto& slot : state->audio_slots) {
        std::memset(slot, 0, 4040);
        mark_slot_free(slot);
    }
    // Left from an earlier run, the index would let the new player start before any sound came.
    state->audio_slot_index = 0;
}

int running_worker_count(ViewerState* state) {
    int count = 0;
    for (ThreadHandleSlot* handle :
         {&state->receiver_thread, &state->decode_thread, &state->audio_receiver_thread,
          &state->audio_player_thread, &state->audio_watchdog_thread, &state->command_thread})
        if (handle->load() != nullptr) ++count;
    return count;
}

void raise_stop_flags(ViewerState* state) {
    state->stop_flag = 1;
    state->recorder_stop = 1;
    state->audio_watchdog_stop = 1;
    state->receiver_wake.raise();
    state->audio_wake.raise();
    // The decode thread, the player and the command sender wait in takes of 200 ms.
    queue_wake_taker(state->frame_queue);
    queue_wake_taker(state->audio_queue);
    queue_wake_taker(state->command_queue);
    // The player, between buffers, waits for the output to hand one back.
    state->audio_done_event.set();
}

}  // namespace

void reset_decode_pacing(ViewerState* state) {
    state->paint_busy = 0;
    state->pause_min = 0;
    state->pause_max = 35;
    state->pause_ms = 0.0f;
    state->pause_step = 0.02f;
    state->queue_target = 0;
    state->decode_started_tick = 0;
    state->decode_elapsed_ms = 0;
    state->bytes_received = 0;
    state->frame_length = 0;
    state->fps_frame_count = 0;
    state->select_state = 0;
    state->select_mode = 0;
    state->fps_tick = tick_count();
    set_status_text(state, "");
}

void reset_picture_buffers(ViewerState* state) {
    state->paint_rect = Rect{};
    for (PictureBuffer& picture : state->pictures) {
        picture.file_header = BitmapFileHeader{};
        picture.file_header.type = 0x4D42;  // "BM"
        picture.file_header.pixel_offset = 54;
        picture.picture_header = BitmapInfoHeader{};
        picture.picture_header.size = 40;
        picture.picture_header.width = 640;
        picture.picture_header.height = 480;
        picture.picture_header.planes = 1;
        picture.picture_header.bit_count = 24;
        picture.frame_info[0] = 4;
        picture.frame_info[1] = 70;
        picture.frame_info[2] = 0;
        std::memset(picture.overlay, 0, sizeof picture.overlay);
        std::memset(picture.pixels, 0, sizeof picture.pixels);
    }
    state->decoder_option = 0;
    state->display_index = 0;
    state->shown_width = 640;
    state->shown_height = 480;
}

void Start(ViewerState* state) {
    if (state->stop_flag) return;
    // A second set of threads over the same record is not a working configuration.
    if (state->running.exchange(1)) return;

    if (state->video_on || state->audio_on) {
        if (active_viewer_count().fetch_add(1) + 1 == 1) create_process_locks();
        state->counted_in = 1;
    }
    reset_command_area(state);
    sync_index_file(state);
    context_menu_step(state);
    state->snapshot_request = 0;
    state->snapshot_kind = 0;
    jpeg_decoder_setup(state);

    reset_decode_pacing(state);
    for (FrameSlot& slot : state->frame_slots) mark_slot_free(slot.bytes);
    reset_audio_slots(state);
    reset_picture_buffers(state);

    state->frame_queue = queue_create(10);
    state->audio_queue = queue_create(4);
    state->command_queue = queue_create(10);

    recorder_step(state);

    state->receiver_thread = nullptr;
    state->decode_thread = nullptr;
    state->command_thread = nullptr;
    state->audio_receiver_thread = nullptr;
    state->audio_player_thread = nullptr;
    state->audio_watchdog_thread = nullptr;
    state->recorder_thread = nullptr;
    // Raised by the last Stop; left raised, it would end every wait of the new receiver at once.
    state->receiver_wake.clear();
    state->audio_wake.clear();
    if (state->video_on) {
        start_thread(state->receiver_thread, stream_receiver_main, state, "lumo-receiver");
        start_thread(state->decode_thread, frame_decode_main, state, "lumo-decode");
        start_thread(state->command_thread, command_sender_main, state, "lumo-commands");
    }
    if (state->audio_on == 1) {
        start_thread(state->audio_receiver_thread, audio_receiver_main, state, "lumo-audio-in");
        start_thread(state->audio_player_thread, audio_player_main, state, "lumo-audio-out");
    }
}

void Stop(ViewerState* state) {
    raise_stop_flags(state);
    if (state->running) {
        bool workers_ended = true;
        if (state->video_on || state->audio_on || state->counted_in) {
            workers_ended = false;
            for (int waits = 0;; ++waits) {
                raise_stop_flags(state);
                if (running_worker_count(state) == 0) {
                    // Only a viewer that counted itself in counts itself out.
                    if (state->counted_in) {
                        state->counted_in = 0;
                        if (active_viewer_count().fetch_sub(1) - 1 == 0) delete_process_locks();
                    }
                    workers_ended = true;
                    break;
                }
                // Workers still running keep the process locks (and the count) in place.
                if (waits >= kStopWaits) break;
                sleep_ms(kStopWaitMs);
            }
        }
        sync_index_file(state);
        recorder_step(state);
        context_menu_step(state);
        if (workers_ended) {
            // Only once the workers are gone: a receiver still running owns bytes_received and
            // frame_length, and the decode thread the pacing fields.
            reset_decode_pacing(state);
            // Frames the receiver had half read or queued but the decode thread never took are
            // nobody's now: the slots read "FREE" again.
            for (FrameSlot& slot : state->frame_slots) mark_slot_free(slot.bytes);
            // Slots still holding sound (queued but never taken, or filled after the player had
            // ended) have no owner once the sound threads are gone.
            reset_audio_slots(state);
            queue_destroy(&state->frame_queue);
            queue_destroy(&state->audio_queue);
            queue_destroy(&state->command_queue);
            jpeg_decoder_setup(state);
        }
        // else: a worker that did not end may still use its queue or the row table; they are
        // left in place rather than freed under it.
        state->running = 0;
    }
    release_host_browser(state);
}

}  // namespace lumo482
