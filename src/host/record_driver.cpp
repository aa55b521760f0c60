/*
 * Drives the record dialog from a timer on a hidden window, as a user would. Every 50 ms the timer
 * runs step. When a modal box sits over the dialog, step answers it with OK. Otherwise it moves
 * the Driver's phase from choose through recording and stopping to done, clicking controls as it
 * goes. run_scripted_recording sets the status sink, starts the clock and then blocks in
 * run_record_dialog. The timer handler holds the Driver by reference, so the Driver lives on that
 * stack frame and the timer is killed before the frame ends.
 */
#include "host/record_driver.h"

#include <cstdio>
#include <string>

#include "capture/record_dialog.h"
#include "platform/windows/dialog.h"

namespace lumo482::host {
namespace {

constexpr uintptr_t kTimerId = 1;
constexpr uint32_t kTimerMs = 50;

enum class Phase { choose, recording, stopping, done };

struct Driver {
    ViewerState* state;
    std::string file;
    int32_t radio;
    std::function<bool()> should_end;
    Phase phase = Phase::choose;
};

// Any rate other than 3, 5 or 10 selects kRecordRate1; for example, 7 gives kRecordRate1.
int32_t radio_for(int rate) {
    switch (rate) {
        case 3:
            return kRecordRate3;
        case 5:
            return kRecordRate5;
        case 10:
            return kRecordRate10;
        default:
            return kRecordRate1;
    }
}

// A click with the left button in the middle of a control, as the mouse gives it.
void click(Window* dialog, int32_t id) {
    Window* control = get_dlg_item(dialog, id);
    if (control == nullptr || !is_window_enabled(control)) return;
    const Rect& r = control->rect();
    // The centre of a control with left 10 and width 80 is at x = 10 + 40 = 50.
    const Point centre{r.left + rect_width(r) / 2, r.top + rect_height(r) / 2};
    // The down and up messages go to the dialog at the same point, in that order, as a real click
    // would.
    deliver_mouse(dialog, WM_LBUTTONDOWN, centre, MK_LBUTTON);
    deliver_mouse(dialog, WM_LBUTTONUP, centre, 0);
}

void print_status(void*, const char* text) {
    // The box's lines end in "\r\n"; standard error gets plain lines.
    std::string lines(text);
    std::string out;
    for (char c : lines)
        if (c != '\r') out += c;
    // "Saved\r\n" becomes "Saved\n", and "Done" gains its missing "\n".
    if (!out.empty() && out.back() != '\n') out += '\n';
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
}

void step(Driver* d) {
    // recorder_dialog is null before the dialog exists and after it closes; such a tick does
    // nothing.
    Window* dialog = d->state->recorder_dialog.load();
    Window* top = active_modal_dialog();
    if (dialog == nullptr || top == nullptr) return;
    // Any active modal dialog other than the record dialog is taken to be a box raised over it.
    if (top != dialog) {
        // A message box over the dialog: read it and answer OK.
        for (Window* child : top->children())
            if (child->class_name() == "Static") print_status(nullptr, child->text().c_str());
        click(top, IDOK);
        return;
    }
    switch (d->phase) {
        case Phase::choose:
            // The radio, the file name and START are all handled in one tick, in that order, so
            // START sees the chosen rate and name.
            click(dialog, d->radio);
            set_dlg_item_text(dialog, kRecordFileEdit, d->file.c_str());
            click(dialog, kRecordStart);
            d->phase = Phase::recording;
            break;
        case Phase::recording:
            // should_end is polled once per tick while recording.
            if (d->should_end()) {
                click(dialog, kRecordStop);
                d->phase = Phase::stopping;
            }
            break;
        case Phase::stopping:
            // CANCEL once the record thread has finished its file.
            if (d->state->recorder_thread.load() == nullptr) {
                pump_messages();
                click(dialog, kRecordCancel);
                d->phase = Phase::done;
            }
            break;
        case Phase::done:
            break;
    }
}

}  // namespace

intptr_t run_scripted_recording(ViewerState* state, Window* parent, const std::string& file,
                                int rate, const std::function<bool()>& should_end) {
    // The Driver keeps its own copies of the file name and of should_end.
    Driver driver{state, file, radio_for(rate), should_end};
    // The sink is set before the dialog runs, so its first status texts already reach standard
    // error.
    state->recorder_status_sink = print_status;
    WindowSpec spec;
    spec.style = 0;  // never shown: it only keeps the time
    spec.rect = Rect{0, 0, 1, 1};
    // The handler captures driver by reference. This holds only because the timer is killed and
    // the window destroyed before this function returns.
    spec.handler = [&driver](Window*, uint32_t message, WParam, LParam, LResult* result) {
        if (message != WM_TIMER) return false;
        step(&driver);
        *result = 0;
        return true;
    };
    Window* clock = create_window(spec);
    if (clock == nullptr) return -1;
    set_timer(clock, kTimerId, kTimerMs);
    // The ticks that drive step arrive while this call runs; it returns the dialog's result.
    const intptr_t result = run_record_dialog(state, parent);
    kill_timer(clock, kTimerId);
    destroy_window(clock);
    state->recorder_status_sink = nullptr;
    return result;
}

}  // namespace lumo482::host
