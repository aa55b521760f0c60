// The record thread: writes the pictures the decode thread hands over (six frame buffers) and
// the sound the audio receiver hands over (one buffer) into AVI files through the viewer's
// recorder writer, keeping the file in step with the clock (a picture is repeated when pictures
// lag the elapsed seconds, silence fills gaps in the sound), going on in numbered files when a
// file reaches recorder_split_bytes and stopping when the disk runs low (or is low already at
// START, which it says as "DiskFull, record stop"). It reports through the
// record dialog's status box and ends at STOP (recorder_stop_sem).
#pragma once

#include "core/viewer_state.h"

namespace lumo482 {

// Splits recorder_path into recorder_drive ("c:" or empty), recorder_dir (with its trailing
// separator), recorder_fname and recorder_ext (with its dot).
void split_recorder_path(ViewerState* state);
// The name of continuation file `seq`: drive, folder, name, two digits, extension.
void continuation_path(const ViewerState* state, int seq, char* out, size_t size);

// What START does once recorder_path is set: splits it, recorder_seq := 0 and starts the
// record thread. False (nothing started) while an earlier record thread is still finishing.
bool start_record_thread(ViewerState* state);

// Asks a running record thread to end (STOP). Does nothing when none waits.
void request_record_stop(ViewerState* state);

int record_thread_main(void* argument);

}  // namespace lumo482
