// The window system's input: mouse and keys to their window, keyboard focus, mouse capture,
// enabling and disabling windows.

#include "platform/windows/window_system.h"

namespace lumo482 {

// Runs on the window thread; enable_window routes other threads here through kMsgEnable. When the
// state already matches, it returns before any WM_ENABLE or repaint.
void WindowSystem::set_enabled(Window* w, bool enable) {
    const bool was = w->enabled();
    if (was == enable) return;
    {
        // Workers read styles and rectangles (get_dc, is_window_enabled) under the lock.
        std::lock_guard guard(lock);
        // The bit changes under the lock because is_window_enabled reads it from other threads.
        if (enable)
            w->style_ &= ~WS_DISABLED;
        else
            w->style_ |= WS_DISABLED;
    }
    // Focus on the window, or on any window below it (a grandchild as well), is dropped without
    // WM_KILLFOCUS.
    if (!enable && focus != nullptr && (focus == w || is_descendant(w, focus))) focus = nullptr;
    // WM_ENABLE carries 1 when enabling and 0 when disabling. The whole client area is then marked
    // with erase so that the new look gets painted.
    dispatch(w, WM_ENABLE, enable ? 1 : 0, 0);
    invalidate(w, nullptr, true);
}

// Both the live check and the old state are read under the lock, so any thread may call this. A
// stopped system or a window that is not live returns false without change.
bool enable_window(Window* window, bool enable) {
    WindowSystem* s = sys();
    if (s == nullptr) return false;
    bool was_disabled;
    {
        std::lock_guard guard(s->lock);
        if (s->live.count(window) == 0) return false;
        was_disabled = !window->enabled();
    }
    // From another thread the private kMsgEnable goes through send_message, and dispatch turns it
    // into set_enabled on the window thread.
    if (on_window_thread())
        s->set_enabled(window, enable);
    else
        send_message(window, kMsgEnable, enable ? 1 : 0, 0);
    // Reports the state before the call, not success: disabling an enabled window returns false,
    // and re-enabling it then returns true.
    return was_disabled;
}

// Works from any thread; a destroyed window reads as disabled.
bool is_window_enabled(Window* window) {
    WindowSystem* s = sys();
    if (s == nullptr) return false;
    std::lock_guard guard(s->lock);
    return s->live.count(window) != 0 && window->enabled();
}

// Only works on the window thread. Null or a window that is not live clears the capture. Unlike
// release_capture, this sends no WM_CAPTURECHANGED to the previous holder.
Window* set_capture(Window* window) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread()) return nullptr;
    Window* old = s->capture;
    s->capture = s->alive(window) ? window : nullptr;
    return old;
}

void release_capture() {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread()) return;
    Window* old = s->capture;
    s->capture = nullptr;
    // The old holder is told only when it still exists.
    if (old != nullptr && s->alive(old)) s->dispatch(old, WM_CAPTURECHANGED, 0, 0);
}

Window* get_capture() {
    return sys() != nullptr ? sys()->capture : nullptr;
}

// Null clears focus; a window that is not live returns nullptr and leaves focus as it was; setting
// the current focus again sends nothing.
Window* set_focus(Window* window) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread()) return nullptr;
    if (window != nullptr && !s->alive(window)) return nullptr;
    Window* old = s->focus;
    if (old == window) return old;
    // Focus is stored before the messages, so get_focus inside their handlers already sees the new
    // window.
    s->focus = window;
    if (old != nullptr && s->alive(old))
        s->dispatch(old, WM_KILLFOCUS, reinterpret_cast<WParam>(window), 0);
    // Checked again because the old window's WM_KILLFOCUS handler may have moved focus elsewhere;
    // the window then gets no WM_SETFOCUS.
    if (window != nullptr && s->focus == window)
        s->dispatch(window, WM_SETFOCUS, reinterpret_cast<WParam>(old), 0);
    return old;
}

Window* get_focus() {
    return sys() != nullptr ? sys()->focus : nullptr;
}

void deliver_mouse(Window* top, uint32_t message, Point point, WParam keys) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread() || !s->alive(top)) return;
    // A captured window gets every mouse message, with no hit test and no enabled check.
    Window* target = s->capture;
    if (target == nullptr) {
        // The deepest visible window under the point; statics let it through to their parent.
        target = top;
        Point local = point;
        // Each pass descends one level. Children are tried last to first, so a later child wins
        // where siblings overlap. local becomes the child's client point: (50,40) in a child at
        // left 10, top 20 gives (40,20).
        for (bool found = true; found;) {
            found = false;
            const auto& kids = target->children();
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
                Window* child = *it;
                if (child->visible() && rect_contains(child->rect(), local)) {
                    local.x -= child->rect().left;
                    local.y -= child->rect().top;
                    target = child;
                    found = true;
                    break;
                }
            }
        }
        while (target->transparent_to_mouse() && target->parent() != nullptr)
            target = target->parent();
        // The message is dropped when the target or any ancestor is disabled.
        for (Window* w = target; w != nullptr; w = w->parent())
            if (!w->enabled())
                return;  // disabled windows (and those under a modal dialog) get no input
    }
    // Converts from top's client area to target's through the screen. For a captured window the
    // result may lie outside its client area or be negative.
    Point screen = point;
    client_to_screen(top, &screen);
    screen_to_client(target, &screen);
    s->dispatch(target, message, keys,
                make_long(static_cast<uint32_t>(screen.x), static_cast<uint32_t>(screen.y)));
}

void deliver_key(Window* top, uint32_t message, WParam key) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread() || !s->alive(top)) return;
    // Shift and Control are tracked before any routing, so a key that is dropped below still
    // updates key_is_down.
    if ((message == WM_KEYDOWN || message == WM_KEYUP) && (key == VK_SHIFT || key == VK_CONTROL))
        (key == VK_SHIFT ? s->shift_down : s->control_down) = message == WM_KEYDOWN;
    // The focused window counts only when it belongs to `top`; otherwise the key goes to `top`
    // itself.
    Window* target = s->focus != nullptr && WindowSystem::top_of(s->focus) == top ? s->focus : top;
    // An open popup menu holds the capture and takes the keys as well.
    if (s->capture != nullptr && s->capture->parent() == nullptr &&
        (s->capture->style() & WS_POPUP)) {
        s->dispatch(s->capture, message, key, 0);
        return;
    }
    // A disabled target or disabled ancestor drops the key; the popup branch above skips this
    // check.
    for (Window* w = target; w != nullptr; w = w->parent())
        if (!w->enabled()) return;
    // The top-level window (a dialog) may consume the key before the target sees it.
    if (top->pre_translate_key(message, key)) return;
    // Checked again because pre_translate_key ran code that may have destroyed the target.
    if (s->alive(target)) s->dispatch(target, message, key, 0);
}

// Only Shift and Control are tracked; every other key reads as not held.
bool key_is_down(WParam key) {
    WindowSystem* s = sys();
    if (s == nullptr) return false;
    if (key == VK_SHIFT) return s->shift_down;
    if (key == VK_CONTROL) return s->control_down;
    return false;
}

// Overwrites both flags at once; calls off the window thread are ignored.
void note_modifier_keys(bool shift, bool control) {
    if (WindowSystem* s = sys(); s != nullptr && on_window_thread()) {
        s->shift_down = shift;
        s->control_down = control;
    }
}

}  // namespace lumo482
