// The record dialog (resource 218, "avictrl"), run modally from the context menu and the
// scripting method: frame rate radios, the file name, a status box, START, STOP and CANCEL.
// Escape and the window's close box leave it open; only CANCEL (disabled while recording)
// ends it.
//
// Threads: the dialog runs on the window thread. The record thread reaches it only through the
// three functions below, which post to it (safe from any thread).
#pragma once

#include <cstdint>

#include "core/viewer_state.h"

namespace lumo482 {

// Control ids of the dialog.
inline constexpr int32_t kRecordRate1 = 216, kRecordRate3 = 213, kRecordRate5 = 214,
                         kRecordRate10 = 215;
inline constexpr int32_t kRecordFileEdit = 211, kRecordStatusBox = 219;
inline constexpr int32_t kRecordStart = 202, kRecordStop = 204, kRecordCancel = 201;

// Returns the dialog's result (201 for CANCEL), -1 when it could not be shown.
intptr_t run_record_dialog(ViewerState* state, Window* parent);

// Appends `text` to the status box (its lines are kept until the dialog shows them).
void append_recorder_status(ViewerState* state, const char* text);
// Returns the dialog's controls to their state outside a recording.
void enable_recorder_controls(ViewerState* state);
// Has the dialog tell the user that `path` cannot be written ("in use").
void report_recorder_file_in_use(ViewerState* state, const char* path);

// The status box's text after appending `text` to `current` (kept to its last 1,024 bytes when
// it is longer than 3,072).
void append_status_text(char* current, size_t size, const char* text);

}  // namespace lumo482
