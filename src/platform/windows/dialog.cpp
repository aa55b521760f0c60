#include "platform/windows/dialog.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/windows/controls.h"

namespace lumo482 {
namespace {

// A running modal loop. It lives on dialog_box_param's stack, not in the window, so that a dialog
// destroyed by someone else (its owner closing) cannot leave the loop reading a freed window.
struct ModalRun {
    Window* window;
    bool ended;
    intptr_t result;
};
std::vector<ModalRun*> modal_stack;

class DialogWindow : public Window {
  public:
    explicit DialogWindow(DialogProc proc) : proc_(std::move(proc)) { set_background(kFaceColor); }

    bool call_proc(uint32_t message, WParam wparam, LParam lparam) {
        return proc_ ? proc_(this, message, wparam, lparam) : false;
    }

    LResult default_message(uint32_t message, WParam wparam, LParam lparam) override {
        if (message == WM_CLOSE) {
            // The window's close box asks as Escape does.
            post_message(this, WM_COMMAND, IDCANCEL, 0);
            return 0;
        }
        return Window::default_message(message, wparam, lparam);
    }

    // The keyboard of a dialog: Escape cancels, Return presses the focused push button or else
    // the default one, Tab and Shift-Tab move between the tab stops, and the arrows move between
    // the buttons of a group (checking an auto radio button as they reach it). Every other key
    // goes to the focused control.
    bool pre_translate_key(uint32_t message, WParam key) override {
        if (message != WM_KEYDOWN) return false;
        if (key == VK_ESCAPE) {
            send_message(this, WM_COMMAND, IDCANCEL, 0);
            return true;
        }
        if (key == VK_RETURN) {
            Window* focus = get_focus();
            int32_t id = IDOK;
            if (focus != nullptr && focus->parent() == this && is_push_button(focus))
                id = focus->id();
            else
                for (Window* child : children())
                    if (child->class_name() == "Button" &&
                        (child->style() & BS_TYPEMASK) == BS_DEFPUSHBUTTON && child->enabled()) {
                        id = child->id();
                        break;
                    }
            Window* button = get_dlg_item(this, id);
            send_message(this, WM_COMMAND, static_cast<WParam>(id & 0xFFFF),
                         reinterpret_cast<LParam>(button));
            return true;
        }
        if (key == VK_TAB) {
            if (key_is_down(VK_CONTROL)) return false;
            next_tab_stop(key_is_down(VK_SHIFT) ? -1 : 1);
            return true;
        }
        if (key == VK_LEFT || key == VK_UP || key == VK_RIGHT || key == VK_DOWN) {
            Window* focus = get_focus();
            if (focus == nullptr || focus->parent() != this || focus->class_name() != "Button")
                return false;
            next_in_group(focus, key == VK_LEFT || key == VK_UP ? -1 : 1);
            return true;
        }
        return false;
    }

    // Focus to the next (+1) or previous (-1) tab stop, wrapping; into a radio group at its
    // checked button.
    void next_tab_stop(int direction) {
        std::vector<Window*> stops;
        for (Window* child : children())
            if ((child->style() & WS_TABSTOP) && takes_focus(child)) stops.push_back(child);
        if (stops.empty()) return;
        const int count = static_cast<int>(stops.size());
        int at = direction > 0 ? 0 : count - 1;
        Window* focus = get_focus();
        for (int i = 0; i < count; ++i)
            if (stops[i] == focus || (is_radio(focus) && same_group(stops[i], focus)))
                at = (i + direction + count) % count;
        Window* target = stops[at];
        if (is_radio(target))
            for (Window* member : group_of(target))
                if (is_radio(member) && takes_focus(member) &&
                    send_message(member, BM_GETCHECK) == BST_CHECKED)
                    target = member;
        focus_control(target);
    }

    // The first tab stop that can take the focus, or nullptr.
    Window* first_tab_stop() const {
        for (Window* child : children())
            if ((child->style() & WS_TABSTOP) && takes_focus(child)) return child;
        return nullptr;
    }

    // Gives a control the focus as the keyboard does: an edit's text is then selected, so that
    // typing replaces it.
    static void focus_control(Window* control) {
        set_focus(control);
        if (control->class_name() == "Edit" && !(control->style() & ES_MULTILINE))
            send_message(control, EM_SETSEL, 0, -1);
    }

  private:
    static bool is_push_button(Window* w) {
        return w->class_name() == "Button" && (w->style() & BS_TYPEMASK) <= BS_DEFPUSHBUTTON;
    }
    static bool is_radio(Window* w) {
        return w != nullptr && w->class_name() == "Button" &&
               (w->style() & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
    }
    static bool takes_focus(Window* w) {
        return w->visible() && w->enabled() && w->class_name() != "Static";
    }

    // The controls of `w`'s group: from the last WS_GROUP at or before it up to the next one.
    std::vector<Window*> group_of(Window* w) const {
        const auto& all = children();
        auto me = std::find(all.begin(), all.end(), w);
        if (me == all.end()) return {};
        auto first = me;
        while (first != all.begin() && !((*first)->style() & WS_GROUP)) --first;
        std::vector<Window*> group;
        for (auto it = first; it != all.end(); ++it) {
            if (it != first && ((*it)->style() & WS_GROUP)) break;
            group.push_back(*it);
        }
        return group;
    }
    bool same_group(Window* a, Window* b) const {
        const std::vector<Window*> group = group_of(a);
        return std::find(group.begin(), group.end(), b) != group.end();
    }

    void next_in_group(Window* from, int direction) {
        std::vector<Window*> members;
        for (Window* w : group_of(from))
            if (w == from || takes_focus(w)) members.push_back(w);
        const int count = static_cast<int>(members.size());
        if (count < 2) return;
        const int at =
            static_cast<int>(std::find(members.begin(), members.end(), from) - members.begin());
        Window* target = members[(at + direction + count) % count];
        focus_control(target);
        if (is_radio(target)) send_message(target, BM_CLICK);
    }

  private:
    DialogProc proc_;
};

Rect centred(Window* owner, int32_t width, int32_t height) {
    Rect area{0, 0, 640, 480};
    if (owner != nullptr) area = get_window_rect(top_level_of(owner));
    int32_t x = area.left + (rect_width(area) - width) / 2;
    int32_t y = area.top + (rect_height(area) - height) / 2;
    return Rect{x, y, x + width, y + height};
}

}  // namespace

intptr_t dialog_box_param(const DialogTemplate* dialog, Window* parent, DialogProc proc,
                          LParam init_param) {
    if (dialog == nullptr || !on_window_thread()) return -1;
    if (parent != nullptr && !is_window(parent)) return -1;
    Window* owner = parent != nullptr ? top_level_of(parent) : nullptr;

    auto object = std::make_unique<DialogWindow>(proc);
    DialogWindow* self = object.get();
    WindowSpec spec;
    spec.class_name = "#dialog";
    spec.text = dialog->caption;
    spec.style = WS_CAPTION | WS_SYSMENU;  // shown once its controls exist
    spec.rect = centred(owner, dialog->cx * kDialogUnit, dialog->cy * kDialogUnit);
    spec.parent = owner;
    spec.handler = [self](Window*, uint32_t message, WParam wparam, LParam lparam, LResult* r) {
        *r = 0;
        return self->call_proc(message, wparam, lparam);
    };
    Window* window = create_window_object(std::move(object), spec);
    if (window == nullptr) return -1;

    for (size_t i = 0; i < dialog->item_count; ++i) {
        const DialogItemTemplate& item = dialog->items[i];
        WindowSpec child;
        child.class_name = item.class_name;
        child.text = item.text;
        child.style = item.style | WS_CHILD;
        child.id = item.id;
        child.parent = window;
        child.rect = Rect{item.x * kDialogUnit, item.y * kDialogUnit,
                          (item.x + item.cx) * kDialogUnit, (item.y + item.cy) * kDialogUnit};
        create_window(child);
    }
    Window* first_stop = self->first_tab_stop();

    Window* previous_focus = get_focus();
    ModalRun run{window, false, 0};
    modal_stack.push_back(&run);
    const bool owner_was_enabled = owner != nullptr && is_window_enabled(owner);
    send_message(window, WM_INITDIALOG, reinterpret_cast<WParam>(first_stop), init_param);
    // The first tab stop that can take it (the dialog may have disabled some) gets the focus,
    // unless the dialog gave it elsewhere.
    if (get_focus() == previous_focus && !run.ended && is_window(window))
        if (Window* stop = self->first_tab_stop()) DialogWindow::focus_control(stop);
    if (!run.ended) {
        if (owner_was_enabled) enable_window(owner, false);
        show_window(window, true);
        run_until([&] { return run.ended || !is_window(window); });
        if (owner_was_enabled && is_window(owner)) enable_window(owner, true);
    }
    // Destroyed without end_dialog: a failure.
    const intptr_t result = run.ended ? run.result : -1;
    modal_stack.erase(std::remove(modal_stack.begin(), modal_stack.end(), &run), modal_stack.end());
    if (is_window(window)) destroy_window(window);
    if (previous_focus != nullptr && is_window(previous_focus)) set_focus(previous_focus);
    return result;
}

bool end_dialog(Window* dialog, intptr_t result) {
    for (ModalRun* run : modal_stack)
        if (run->window == dialog && is_window(dialog)) {
            run->ended = true;
            run->result = result;
            return true;
        }
    return false;
}

Window* active_modal_dialog() {
    return modal_stack.empty() ? nullptr : modal_stack.back()->window;
}

bool set_dlg_item_text(Window* dialog, int32_t id, const char* text) {
    Window* item = get_dlg_item(dialog, id);
    if (item == nullptr) return false;
    set_window_text(item, text);
    return true;
}

std::string get_dlg_item_text(Window* dialog, int32_t id) {
    return get_window_text(get_dlg_item(dialog, id));
}

LResult send_dlg_item_message(Window* dialog, int32_t id, uint32_t message, WParam wparam,
                              LParam lparam) {
    Window* item = get_dlg_item(dialog, id);
    return item != nullptr ? send_message(item, message, wparam, lparam) : 0;
}

bool check_dlg_button(Window* dialog, int32_t id, uint32_t check) {
    Window* item = get_dlg_item(dialog, id);
    if (item == nullptr) return false;
    send_message(item, BM_SETCHECK, check, 0);
    return true;
}

uint32_t is_dlg_button_checked(Window* dialog, int32_t id) {
    return static_cast<uint32_t>(send_dlg_item_message(dialog, id, BM_GETCHECK));
}

int set_scroll_pos(Window* scroll_bar, int bar, int position, bool redraw) {
    if (bar != SB_CTL || scroll_bar == nullptr) return 0;
    return static_cast<int>(
        send_message(scroll_bar, SBM_SETPOS, static_cast<WParam>(position), redraw));
}

int get_scroll_pos(Window* scroll_bar, int bar) {
    if (bar != SB_CTL || scroll_bar == nullptr) return 0;
    return static_cast<int>(send_message(scroll_bar, SBM_GETPOS));
}

bool set_scroll_range(Window* scroll_bar, int bar, int minimum, int maximum, bool redraw) {
    if (bar != SB_CTL || scroll_bar == nullptr) return false;
    send_message(scroll_bar, SBM_SETRANGE, static_cast<WParam>(minimum), maximum);
    if (redraw) invalidate_rect(scroll_bar, nullptr, true);
    return true;
}

int message_box(Window* owner, const char* text, const char* caption) {
    size_t length = text != nullptr ? std::strlen(text) : 0;
    int16_t width =
        static_cast<int16_t>(std::max<size_t>(80, std::min<size_t>(300, length * 4 + 20)));
    const DialogItemTemplate items[] = {
        {"Static", text, -1, WS_VISIBLE, 10, 10, static_cast<int16_t>(width - 20), 10},
        {"Button", "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
         static_cast<int16_t>(width / 2 - 20), 28, 40, 14},
    };
    const DialogTemplate box{0, caption, width, 50, items, 2};
    dialog_box_param(
        &box, owner,
        [](Window* d, uint32_t m, WParam wp, LParam) {
            if (m == WM_COMMAND && (low_word(wp) == IDOK || low_word(wp) == IDCANCEL)) {
                end_dialog(d, IDOK);
                return true;
            }
            return false;
        },
        0);
    return IDOK;
}

}  // namespace lumo482
