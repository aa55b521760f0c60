/*
 * Runs recordings on their own thread. start_record_thread splits the chosen path, readies three
 * semaphores and starts record_thread_main. That function opens the first file, allocates six
 * zeroed frame buffers and runs record. record waits on the stop, video and audio semaphores with
 * a timeout derived from the frame rate. It writes the next busy frame slot and the full audio
 * buffer through recorder_writer, pads both to the wall clock, and rolls over to a numbered
 * continuation file once the writer's byte count reaches recorder_split_bytes. STOP, a failed
 * write, a change of picture width or a recorder_state other than 1 ends the loop, and status
 * reaches the dialog only through the record dialog's posting functions.
 */
#include "capture/record_thread.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "capture/avi_writer.h"
#include "capture/record_dialog.h"
#include "platform/avi/avi_file.h"
#include "platform/files.h"

namespace lumo482 {
namespace {

constexpr uint64_t kStartingFreeBytes = 2001048577;
constexpr int32_t kFillerBytes = 1024;
// Divisor turning written audio bytes into seconds: 11,176 bytes count as 2 seconds.
constexpr int32_t kAudioBytesPerSecond = 5588;
// Number of passes with a full audio buffer that are skipped before sound is first written in a
// recording.
constexpr int kAudioCountdown = 15;
// read_index cycles 0 to 5 over recorder_video_slots.
constexpr int kVideoSlots = 6;

// Indexes into the array handed to wait_for_any; its result is compared with these values.
enum RecorderSemaphore { kStopSem = 0, kVideoSem = 1, kAudioSem = 2 };

// Text longer than 511 bytes is cut by snprintf before it is posted.
void format_status(ViewerState* state, const char* format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    append_recorder_status(state, text);
}

// Free space of the recording's folder; the starting value stays when it cannot be asked.
void measure_free_space(ViewerState* state) {
    state->recorder_free_bytes = kStartingFreeBytes;
    char folder[sizeof state->recorder_path * 2];
    // The folder comes from the split path: "c:" and "\rec\" give "c:\rec\". An empty result
    // measures the current directory.
    std::snprintf(folder, sizeof folder, "%s%s", state->recorder_drive, state->recorder_dir);
    if (const auto free = free_disk_bytes(folder[0] ? folder : "."))
        state->recorder_free_bytes = *free;
}

bool open_file(ViewerState* state) {
    measure_free_space(state);
    if (state->recorder_free_bytes < state->recorder_low_space_bytes) {
        avi_writer_set_error(state, kAviDiskFull);
        // Said, and the controls given back: otherwise the dialog would show a recording that
        // never began until the user pressed STOP.
        append_recorder_status(state, "DiskFull, record stop\r\n");
        enable_recorder_controls(state);
        return false;
    }
    const RecorderWriterOps& writer = *state->recorder_writer;
    bool opened = false;
    // Codes are tried in order. Each failed open is closed before the next try, and an
    // access-denied result stops the tries at once.
    for (const uint32_t code : {make_fourcc("IYUV"), make_fourcc("IYUV"), make_fourcc("DIB ")}) {
        const int32_t result = writer.open(state, code);
        if (result == 0) {
            opened = true;
            break;
        }
        writer.close(state);
        if (result == kAviAccessDenied) break;
    }
    if (!opened) {
        append_recorder_status(state, "can't open file\r\n");
        enable_recorder_controls(state);
        return false;
    }
    int32_t width = 0, height = 0;
    recorded_size(state, &width, &height);
    format_status(state, "%d*%d %d f/s Pid %d\r\n", width, height,
                  state->recorder_frame_rate.load(), int(state->instance_number));
    return true;
}

void finish_file(ViewerState* state) {
    // Checked before the writer is closed so the summary can add the disk-full notice.
    const bool disk_full = avi_writer_error(state) == kAviDiskFull;
    state->recorder_writer->close(state);
    const auto length = file_length(state->recorder_path);
    // No summary is given when the file's length cannot be read.
    if (!length) return;
    const int32_t frames = state->recorder_frames;
    // Guards the division below; at 5 f/s, 42 frames show as 8 sec.
    const int32_t rate = state->recorder_frame_rate > 0 ? state->recorder_frame_rate.load() : 1;
    char line[256];
    std::snprintf(line, sizeof line, "%d frame , %d sec ,%lld bytes\r\n", frames, frames / rate,
                  static_cast<long long>(*length));
    if (disk_full) {
        char full[300];
        std::snprintf(full, sizeof full, "%sDiskFull, record stop", line);
        append_recorder_status(state, full);
    } else {
        append_recorder_status(state, line);
    }
}

// The semaphores live as long as the record; a new recording starts them at 0.
void prepare_semaphores(ViewerState* state) {
    // Each semaphore is created once and reused. Leftover counts from an earlier recording are
    // drained first, so no stale stop or picture signal wakes the new loop; only then is it stored
    // in the atomic slot other threads read.
    std::atomic<Semaphore*>* slots[3] = {&state->recorder_stop_sem, &state->recorder_video_sem,
                                         &state->recorder_audio_sem};
    for (int i = 0; i < 3; ++i) {
        if (!state->recorder_semaphores[i])
            state->recorder_semaphores[i] =
                std::make_unique<Semaphore>(0, 1, &state->recorder_wake);
        while (state->recorder_semaphores[i]->try_wait()) {
        }
        slots[i]->store(state->recorder_semaphores[i].get());
    }
}

// Runs `change` on the frame buffers under the picture lock. The lock outlives every decode
// thread, so it is taken whether one runs or not.
template <typename Change>
void with_video_lock(ViewerState* state, Change change) {
    CriticalSectionGuard guard(state->recorder_video_lock_object);
    change();
}

// Every slot is emptied (busy = 0) and gets a new zeroed buffer of the given size, under the
// picture lock so decode threads never touch a buffer being replaced.
void allocate_frame_buffers(ViewerState* state, uint32_t bytes) {
    with_video_lock(state, [&] {
        for (auto& slot : state->recorder_video_slots) {
            slot.busy = 0;
            delete[] slot.destination;
            slot.destination = new uint8_t[bytes]();
            slot.capacity = bytes;
        }
    });
}

void free_frame_buffers(ViewerState* state) {
    with_video_lock(state, [&] {
        for (auto& slot : state->recorder_video_slots) {
            slot.busy = 0;
            delete[] slot.destination;
            slot.destination = nullptr;
            slot.capacity = 0;
        }
    });
}

void end_thread(ViewerState* state) {
    state->recorder_stop = 1;
    close_own_thread_handle(state->recorder_thread);
}

// The recording loop; returns when the recording ends, for whatever reason.
void record(ViewerState* state, const uint8_t* filler) {
    const RecorderWriterOps& writer = *state->recorder_writer;
    // A rate of 0, below 0 or 1 becomes 1, which also keeps the divisions below away from zero.
    if (state->recorder_frame_rate <= 1) state->recorder_frame_rate = 1;
    const int32_t rate = state->recorder_frame_rate;
    // Timeout in ms: 1,000 at 1 f/s, 333 at 3, 200 at 5 and 100 at 10; never below 100.
    const uint32_t wait_limit = std::max<uint32_t>(100, static_cast<uint32_t>(1000 / rate));

    int read_index = 0;
    int64_t frames_written = 0, audio_bytes = 0;
    int countdown = kAudioCountdown;
    uint32_t file_start = tick_count();
    Semaphore* semaphores[3] = {state->recorder_stop_sem, state->recorder_video_sem,
                                state->recorder_audio_sem};
    auto fail = [&] {
        enable_recorder_controls(state);
        state->recorder_state = 0;
    };

    for (;;) {
        const int woken = wait_for_any(semaphores, 3, state->recorder_wake, wait_limit);
        // Whole seconds since the current file opened. The clock figures are taken before this
        // pass writes, so catch-up compares against earlier totals.
        const int64_t elapsed = (tick_count() - file_start) / 1000;
        const int64_t audio_seconds =
            avi_writer_has_audio(state) ? audio_bytes / kAudioBytesPerSecond : 0;
        const int64_t video_seconds = frames_written / rate;
        if (woken == kStopSem) return;
        auto& slot = state->recorder_video_slots[read_index];
        if (woken < 0) {
            // Ask for a picture at once. One request stands for any number of waits: requests
            // stacked up while the camera paused would come back as a burst of pictures on top
            // of the repeats that already make up for the pause.
            int32_t none = 0;
            state->recorder_frames_wanted.compare_exchange_strong(none, 1);
            // With nothing in the current slot the loop waits again; a filled slot is written even
            // though its signal was not seen.
            if (slot.busy == 0) continue;
        }

        const int32_t width = state->shown_width;
        // A change in shown width ends the recording, except a change to 704, which keeps going.
        if (width != state->recorder_width && width != 704) {
            fail();
            return;
        }

        if (slot.busy > 0) {
            // return fail() gives back the controls, clears recorder_state and leaves the loop.
            if (writer.write_video(state, slot.destination) != 0) return fail();
            ++frames_written;
            // Pictures that lag the clock by more than a second are made up by repeating this one.
            if (elapsed - video_seconds > 1)
                for (int64_t k = 0; k < elapsed - video_seconds; ++k) {
                    if (writer.write_video(state, slot.destination) != 0) return fail();
                    ++frames_written;
                }
            // The slot goes back to the decode side, and reading moves to the next slot in ring
            // order.
            slot.busy.fetch_sub(1);
            read_index = read_index == kVideoSlots - 1 ? 0 : read_index + 1;
        }

        ViewerState::RecorderAudioBuffer& sound = state->recorder_audio_buffer;
        // countdown drops only on passes with full sound, so the first 14 such passes leave the
        // buffer full and unwritten; after that, every full buffer is written.
        if (sound.full > 0 && --countdown <= 0) {
            if (writer.write_audio(state, sound.data, sound.length) != 0) return fail();
            audio_bytes += sound.length;
            // Silence is padded in 1,024-byte zeroed blocks, one per whole second the sound lags:
            // with 2 seconds of sound and 5 elapsed, three blocks are added.
            if (avi_writer_has_audio(state) && elapsed - audio_seconds > 1)
                for (int64_t k = 0; k < elapsed - audio_seconds; ++k) {
                    if (writer.write_audio(state, filler, kFillerBytes) != 0) return fail();
                    audio_bytes += kFillerBytes;
                }
            sound.full.fetch_sub(1);
        }

        // Per-file counts restart and the next name comes from recorder_seq, so the first rollover
        // from cam.avi writes cam01.avi in the same folder.
        if (avi_writer_bytes_written(state) >= state->recorder_split_bytes) {
            finish_file(state);
            frames_written = 0;
            audio_bytes = 0;
            state->recorder_frames = 0;
            ++state->recorder_seq;
            continuation_path(state, state->recorder_seq, state->recorder_path,
                              sizeof state->recorder_path);
            // A continuation that cannot be opened ends the recording at the next write.
            open_file(state);
            // The clock restarts with each file, so catch-up is measured per file.
            file_start = tick_count();
        }

        // Any recorder_state other than 1 ends the loop through fail.
        if (state->recorder_state != 1) return fail();
    }
}

}  // namespace

// Example: "c:\rec\cam.avi" gives drive "c:", dir "\rec\", name "cam" and ext ".avi". Only the
// last dot after the last separator counts, and a name without a dot gets an empty extension.
void split_recorder_path(ViewerState* state) {
    const char* path = state->recorder_path;
    const char* rest = path;
    state->recorder_drive[0] = 0;
    if (std::strlen(path) >= 2 && path[1] == ':') {
        std::snprintf(state->recorder_drive, sizeof state->recorder_drive, "%.2s", path);
        rest = path + 2;
    }
    const char* name = rest;
    for (const char* p = rest; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    std::snprintf(state->recorder_dir, sizeof state->recorder_dir, "%.*s", int(name - rest), rest);
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) dot = name + std::strlen(name);
    std::snprintf(state->recorder_fname, sizeof state->recorder_fname, "%.*s", int(dot - name),
                  name);
    copy_text(state->recorder_ext, dot);
}

void continuation_path(const ViewerState* state, int seq, char* out, size_t size) {
    char full[sizeof state->recorder_path * 5];
    // seq is written with at least two digits: 3 gives "cam03", 120 gives "cam120". The five-path
    // buffer holds the joined pieces before copy_text cuts the result to size.
    std::snprintf(full, sizeof full, "%s%s%s%02d%s", state->recorder_drive, state->recorder_dir,
                  state->recorder_fname, seq, state->recorder_ext);
    copy_text(out, size, full);
}

bool start_record_thread(ViewerState* state) {
    // While recorder_thread is still set, no new thread starts, and the dialog restores its
    // controls.
    if (state->recorder_thread.load() != nullptr) return false;
    split_recorder_path(state);
    state->recorder_seq = 0;
    // Made ready here, not by the thread: a STOP pressed while the thread still opens its file
    // must find the stop semaphore that the thread will wait on, or it is lost and the recording
    // never ends.
    prepare_semaphores(state);
    return start_thread(state->recorder_thread, record_thread_main, state, "lumo-recorder");
}

void request_record_stop(ViewerState* state) {
    if (state->recorder_thread.load() == nullptr) return;
    // Before prepare_semaphores has run, the stop slot is null and nothing is released.
    if (Semaphore* stop = state->recorder_stop_sem) stop->release(1);
}

int record_thread_main(void* argument) {
    auto* state = static_cast<ViewerState*>(argument);
    const std::unique_ptr<uint8_t[]> filler(new uint8_t[kFillerBytes]());
    state->recorder_width = state->shown_width;
    state->recorder_height = state->shown_height;
    // State 2 marks the opening phase. It becomes 1 only once the file and buffers are ready, and
    // record ends when it leaves 1.
    state->recorder_state = 2;
    state->recorder_video_index = 0;
    if (state->recorder_writer == nullptr || !open_file(state)) {
        state->recorder_state = 0;
        end_thread(state);
        return 0;
    }

    // Three bytes per pixel at the size fixed above. A later width change ends the recording
    // rather than resizing these buffers.
    allocate_frame_buffers(state, static_cast<uint32_t>(state->recorder_width) *
                                      static_cast<uint32_t>(state->recorder_height) * 3);
    state->recorder_audio_buffer.full = 0;
    state->recorder_state = 1;
    // Setting recorder_stop to 0 lets the decode side offer pictures now that the slots exist.
    state->recorder_stop = 0;

    record(state, filler.get());

    // The decode thread offers nothing from here on.
    state->recorder_stop = 1;
    finish_file(state);
    free_frame_buffers(state);
    // Any outstanding picture request is cleared so it does not carry into the next recording; the
    // loop retries if the count changes meanwhile.
    int32_t wanted = state->recorder_frames_wanted;
    while (wanted > 0 && !state->recorder_frames_wanted.compare_exchange_weak(wanted, 0)) {
    }
    end_thread(state);
    return 0;
}

}  // namespace lumo482
