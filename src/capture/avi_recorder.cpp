#include "capture/avi_recorder.h"

#include <cstdio>

#include "capture/avi_writer.h"
#include "capture/record_thread.h"

namespace lumo482 {
namespace {

// Five seconds for a recording to finish its file at Stop, looked at often so that Stop goes on as
// soon as it has.
constexpr int kReleaseWaits = 500;
constexpr uint32_t kReleaseWaitMs = 10;

}  // namespace

void recorder_step(ViewerState* state) {
    state->recorder_stop = 1;
    if (state->stop_flag) {
        for (int waits = 0; state->recorder_thread.load() != nullptr && waits < kReleaseWaits;
             ++waits) {
            request_record_stop(state);
            sleep_ms(kReleaseWaitMs);
        }
        // A writer still in use by a thread that did not end is left to it.
        if (state->recorder_thread.load() == nullptr) {
            free_avi_writer_state(state->recorder_writer_state);
            state->recorder_writer_state = nullptr;
        }
        return;
    }
    state->recorder_frames = 0;
    state->recorder_video_index = 0;
    state->recorder_frames_wanted = 0;
    state->recorder_state = 2;
    state->recorder_frame_rate = 1;
    std::snprintf(state->recorder_path, sizeof state->recorder_path, "c:\\tmp\\webcam\\a%s.avi",
                  state->webcamID);
    state->recorder_width = 320;
    state->recorder_height = 240;
    state->recorder_writer = &kAviWriterOps;
    if (state->recorder_writer_state == nullptr)
        state->recorder_writer_state = make_avi_writer_state();
}

}  // namespace lumo482
