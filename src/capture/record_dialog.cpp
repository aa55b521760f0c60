/*
 * Runs the modal record dialog on the window thread and keeps it in step with the record thread.
 * The record thread never touches controls itself. append_recorder_status,
 * enable_recorder_controls and report_recorder_file_in_use store any text under
 * recorder_status_lock and post one of three private messages to the window held in
 * recorder_dialog. The dialog procedure then reads that text back under the same lock. START and
 * STOP hand over to start_record_thread and request_record_stop, while the rate radios set
 * recorder_frame_rate. recorder_dialog is set in WM_INITDIALOG and cleared on WM_DESTROY and after
 * the dialog returns, so posts made while no dialog is open are dropped.
 */
#include "capture/record_dialog.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "capture/record_thread.h"
#include "platform/windows/dialog.h"
#include "resources/dialog_templates.h"

namespace lumo482 {
namespace {

// Posted to the dialog by the record thread.
constexpr uint32_t kStatusArrived = WM_USER + 0x180;
constexpr uint32_t kRecordingEnded = WM_USER + 0x181;
constexpr uint32_t kFileInUse = WM_USER + 0x182;

// Status text is read and trimmed with these: at most 4,096 bytes are looked at, and once more
// than 3,072 are held, only the last 1,024 are kept before new text is added.
constexpr size_t kStatusReadLimit = 4096;
constexpr size_t kStatusKeepAbove = 3072;
constexpr size_t kStatusKept = 1024;

// Parallel arrays: the radio at index i selects the rate at the same index, so kRecordRate5 gives
// 5 frames per second.
constexpr int32_t kRateRadios[] = {kRecordRate1, kRecordRate3, kRecordRate5, kRecordRate10};
constexpr int32_t kRates[] = {1, 3, 5, 10};

// While recording, the radios, the file name, START and CANCEL are off and STOP is on.
void set_recording_controls(Window* dialog, bool recording) {
    for (int32_t id : kRateRadios) enable_window(get_dlg_item(dialog, id), !recording);
    enable_window(get_dlg_item(dialog, kRecordFileEdit), !recording);
    enable_window(get_dlg_item(dialog, kRecordStart), !recording);
    enable_window(get_dlg_item(dialog, kRecordCancel), !recording);
    enable_window(get_dlg_item(dialog, kRecordStop), recording);
}

// Reads the box (at most 4,096 bytes plus terminator), appends text with the same trimming used
// for pending text, and writes the result back; the extra 512 bytes give the appended text room.
// Only the new text goes to the optional status sink.
void show_status(ViewerState* state, Window* dialog, const char* text) {
    char box[kStatusReadLimit + 512];
    copy_text(box, kStatusReadLimit + 1, get_dlg_item_text(dialog, kRecordStatusBox).c_str());
    append_status_text(box, sizeof box, text);
    set_dlg_item_text(dialog, kRecordStatusBox, box);
    if (state->recorder_status_sink)
        state->recorder_status_sink(state->recorder_status_sink_context, text);
}

// Shows what the record thread has appended since the last look.
void show_pending_status(ViewerState* state, Window* dialog) {
    // The pending text is copied and emptied inside the lock and shown outside it, so the record
    // thread is not held up while the control is redrawn.
    char pending[sizeof state->recorder_status_pending];
    {
        std::lock_guard lock(state->recorder_status_lock);
        copy_text(pending, state->recorder_status_pending);
        state->recorder_status_pending[0] = 0;
    }
    if (pending[0]) show_status(state, dialog, pending);
}

// recorder_dialog is loaded once. With no dialog open the message is dropped, and the text stays
// in recorder_status_pending until on_init shows it.
void post_to_dialog(ViewerState* state, uint32_t message) {
    if (Window* dialog = state->recorder_dialog.load()) post_message(dialog, message);
}

void on_init(ViewerState* state, Window* dialog) {
    state->recorder_dialog = dialog;
    set_recording_controls(dialog, false);
    // Radio "1" is marked; the rate chosen before stays until a radio is clicked.
    for (int32_t id : kRateRadios)
        check_dlg_button(dialog, id, id == kRecordRate1 ? BST_CHECKED : BST_UNCHECKED);
    set_dlg_item_text(dialog, kRecordFileEdit, state->recorder_path);
    state->recorder_width = state->shown_width;
    state->recorder_height = state->shown_height;
    int32_t width = state->recorder_width, height = state->recorder_height;
    // The size line is adjusted for display: 160 wide shows as 160*120, and 640 or wider shows as
    // 640*480, so a 704*240 stream reports "640*480 pid N".
    if (width == 160) {
        height = 120;
    } else if (width >= 640) {
        width = 640, height = 480;
    }
    char line[96];
    std::snprintf(line, sizeof line, "%d*%d pid %d\r\n", width, height,
                  int(state->instance_number));
    show_status(state, dialog, line);
    // Text the record thread appended while no dialog was open appears after the size line.
    show_pending_status(state, dialog);
}

void on_start(ViewerState* state, Window* dialog) {
    // The edited name becomes recorder_path before start_record_thread splits it. The controls
    // switch before the thread starts; a quick failure's kRecordingEnded is handled after this
    // returns and restores them.
    copy_text(state->recorder_path, get_dlg_item_text(dialog, kRecordFileEdit).c_str());
    set_recording_controls(dialog, true);
    // An earlier recording still finishing its file keeps the dialog as it was.
    if (!start_record_thread(state)) set_recording_controls(dialog, false);
}

bool on_command(ViewerState* state, Window* dialog, WParam wparam) {
    // Only notification code 0 (a click or menu command) acts; other notifications, such as edits
    // to the file name, are reported handled and ignored.
    if (high_word(wparam) != 0) return true;
    const int32_t id = low_word(wparam);
    // A rate radio only sets recorder_frame_rate; record reads it once when its loop starts.
    for (size_t i = 0; i < std::size(kRateRadios); ++i)
        if (id == kRateRadios[i]) state->recorder_frame_rate = kRates[i];
    switch (id) {
        case kRecordStart:
            on_start(state, dialog);
            break;
        case kRecordStop:
            // The controls are given back at once rather than on kRecordingEnded;
            // request_record_stop does nothing when no thread runs.
            set_recording_controls(dialog, false);
            request_record_stop(state);
            break;
        case kRecordCancel:
            end_dialog(dialog, kRecordCancel);
            break;
        default:
            break;  // Escape and the close box (IDCANCEL) leave the dialog open
    }
    return true;
}

}  // namespace

void append_status_text(char* current, size_t size, const char* text) {
    size_t length = strnlen(current, kStatusReadLimit);
    // Terminates at the read limit, so a longer or unterminated buffer counts as its first 4,096
    // bytes.
    current[length] = 0;
    // Example: with 3,500 bytes held, the last 1,024 (bytes 2,476 to 3,499) move to the front and
    // text follows them; with 3,000 held, text goes straight after them. copy_text gets only the
    // room left after the kept text.
    if (length > kStatusKeepAbove) {
        std::memmove(current, current + length - kStatusKept, kStatusKept);
        length = kStatusKept;
        current[length] = 0;
    }
    copy_text(current + length, size - length, text);
}

void append_recorder_status(ViewerState* state, const char* text) {
    {
        std::lock_guard lock(state->recorder_status_lock);
        // Kept for the dialog; when nobody shows them for long, the oldest go first.
        append_status_text(state->recorder_status_pending, sizeof state->recorder_status_pending,
                           text);
    }
    post_to_dialog(state, kStatusArrived);
}

void enable_recorder_controls(ViewerState* state) {
    post_to_dialog(state, kRecordingEnded);
}

// Only one path is kept; a second report before the dialog reads it replaces the first.
void report_recorder_file_in_use(ViewerState* state, const char* path) {
    {
        std::lock_guard lock(state->recorder_status_lock);
        copy_text(state->recorder_in_use_path, path);
    }
    post_to_dialog(state, kFileInUse);
}

intptr_t run_record_dialog(ViewerState* state, Window* parent) {
    const intptr_t result = dialog_box_param(
        find_dialog_template(kRecordDialogResource), parent,
        [state](Window* dialog, uint32_t message, WParam wparam, LParam) {
            switch (message) {
                case WM_INITDIALOG:
                    on_init(state, dialog);
                    return true;
                case WM_COMMAND:
                    return on_command(state, dialog, wparam);
                case kStatusArrived:
                    show_pending_status(state, dialog);
                    return true;
                case kRecordingEnded:
                    set_recording_controls(dialog, false);
                    return true;
                case kFileInUse: {
                    char path[sizeof state->recorder_in_use_path];
                    {
                        std::lock_guard lock(state->recorder_status_lock);
                        copy_text(path, state->recorder_in_use_path);
                    }
                    char text[sizeof path + 96];
                    std::snprintf(text, sizeof text,
                                  "Cannot access %s , other application is opening this file. ",
                                  path);
                    // The box opens only after the lock is released; the record thread takes the
                    // same lock to report status, and a modal box held under it would stall
                    // recording.
                    message_box(nullptr, text, "Warnning");
                    return true;
                }
                case WM_DESTROY:
                    // Cleared here so posts from the record thread stop reaching a window being
                    // destroyed.
                    state->recorder_dialog = nullptr;
                    return false;
                default:
                    return false;
            }
        },
        0);
    // Cleared again after the dialog returns, so recorder_dialog is null whatever ended it.
    state->recorder_dialog = nullptr;
    return result;
}

}  // namespace lumo482
