// Dialogs: templates as data, modal dialogs run by a nested loop on the window thread that
// disables their owner until end_dialog, and the usual helpers on dialog items.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/windows/window.h"

namespace lumo482 {

// One control of a template, in dialog units (2 pixels each way with the system face).
struct DialogItemTemplate {
    const char* class_name;  // "Static", "Button", "Edit", "ScrollBar"
    const char* text;
    int32_t id;  // -1 for items nobody asks for
    uint32_t style;
    int16_t x, y, cx, cy;
};

struct DialogTemplate {
    int32_t resource_id;
    const char* caption;
    int16_t cx, cy;
    const DialogItemTemplate* items;
    size_t item_count;
};

inline constexpr int32_t kDialogUnit = 2;  // pixels per dialog unit

// Returns true when it handled the message (the dialog's own handling is skipped).
using DialogProc =
    std::function<bool(Window* dialog, uint32_t message, WParam wparam, LParam lparam)>;

// Creates the dialog centred on the owner's top-level window, sends WM_INITDIALOG with
// `init_param`, disables the owner and serves messages until end_dialog; then enables the owner,
// destroys the dialog and returns end_dialog's result. Returns -1 when the dialog cannot be made.
// Enter presses the default push button (or sends IDOK), Escape sends IDCANCEL, Tab moves focus.
intptr_t dialog_box_param(const DialogTemplate* dialog, Window* parent, DialogProc proc,
                          LParam init_param);
bool end_dialog(Window* dialog, intptr_t result);
// The innermost dialog now running modally (tests drive it), or nullptr.
Window* active_modal_dialog();

bool set_dlg_item_text(Window* dialog, int32_t id, const char* text);
std::string get_dlg_item_text(Window* dialog, int32_t id);
LResult send_dlg_item_message(Window* dialog, int32_t id, uint32_t message, WParam wparam = 0,
                              LParam lparam = 0);
bool check_dlg_button(Window* dialog, int32_t id, uint32_t check);
uint32_t is_dlg_button_checked(Window* dialog, int32_t id);

// Scroll bar controls (bar must be SB_CTL).
int set_scroll_pos(Window* scroll_bar, int bar, int position, bool redraw);
int get_scroll_pos(Window* scroll_bar, int bar);
bool set_scroll_range(Window* scroll_bar, int bar, int minimum, int maximum, bool redraw);

// A modal box with the text and an OK button; returns IDOK.
int message_box(Window* owner, const char* text, const char* caption);

}  // namespace lumo482
