// The window system: its lifetime, window creation and destruction, the window tree and its
// geometry, window texts.

#include "platform/windows/window_system.h"

#include <algorithm>
#include <cstring>

#include "platform/windows/controls.h"

namespace lumo482 {

// Makes the backend for `kind` and writes the kind in use to `chosen`; an empty result means
// failure.
std::unique_ptr<DisplayBackend> choose_display(const DisplayKind* kind, DisplayKind* chosen);

namespace {

// Set by init_window_system and cleared by shutdown_window_system; read without a lock.
WindowSystem* the_system = nullptr;

}  // namespace

WindowSystem* sys() {
    return the_system;
}

// Membership in live is read under the lock, so any thread may ask. Null is never alive.
bool WindowSystem::alive(Window* w) {
    std::lock_guard guard(lock);
    return w != nullptr && live.count(w) != 0;
}

// Walks parents only, not owners; a window is not its own descendant.
bool WindowSystem::is_descendant(Window* ancestor, Window* w) {
    for (Window* p = w ? w->parent_ : nullptr; p != nullptr; p = p->parent_)
        if (p == ancestor) return true;
    return false;
}

// Follows parents only, so an owned popup or dialog is its own top.
Window* WindowSystem::top_of(Window* w) {
    while (w != nullptr && w->parent_ != nullptr) w = w->parent_;
    return w;
}

void WindowSystem::destroy(Window* w) {
    // A window that is not live, or that finished destruction, is left alone.
    if (!alive(w) || w->destroyed_) return;
    // Windows it owns (menus, dialogs) go first.
    std::vector<Window*> owned;
    for (Window* top : tops)
        if (top->owner_ == w) owned.push_back(top);
    for (Window* o : owned) destroy(o);

    // Cleared before WM_DESTROY, and again after it, because handlers may have given w focus or
    // capture in between.
    if (capture == w) capture = nullptr;
    if (focus == w) focus = nullptr;
    timers.erase(
        std::remove_if(timers.begin(), timers.end(), [w](const Timer& t) { return t.window == w; }),
        timers.end());
    // The parent gets WM_DESTROY before its children. Each child finishes with its WM_NCDESTROY
    // before the parent's; after that, dispatch drops messages to w.
    dispatch(w, WM_DESTROY, 0, 0);
    std::vector<Window*> kids = w->children_;
    for (Window* child : kids) destroy(child);
    dispatch(w, WM_NCDESTROY, 0, 0);
    w->destroyed_ = true;
    if (capture == w) capture = nullptr;
    if (focus == w) focus = nullptr;
    // Queued messages for w are removed under the lock. Their waiting senders are released with 0
    // outside it.
    std::vector<std::shared_ptr<SentCall>> dropped;
    {
        std::lock_guard guard(lock);
        live.erase(w);
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->window == w) {
                if (it->sent) dropped.push_back(it->sent);
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& call : dropped) complete(call, 0);
    if (w->parent_ != nullptr) {
        auto& siblings = w->parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
        Rect area = w->rect_;
        // The parent repaints the area w covered, unless the parent is itself being destroyed.
        if (!w->parent_->destroyed_) invalidate(w->parent_, &area, true);
    } else {
        tops.erase(std::remove(tops.begin(), tops.end(), w), tops.end());
        backend->window_destroyed(w);
        // A worker may still hold a context on the surface; it no longer wakes anyone.
        w->surface_->set_changed_hook(nullptr);
    }
    // Freed by reap once no dispatch is running, so handler frames that still refer to w stay
    // valid.
    graveyard.emplace_back(w);
}

LResult Window::default_message(uint32_t message, WParam wparam, LParam lparam) {
    switch (message) {
        case WM_PAINT: {
            // Only validates: begin_paint erases when asked to, and nothing else is drawn.
            PaintInfo info;
            DeviceContext* dc = begin_paint(this, &info);
            end_paint(this, dc);
            return 0;
        }
        case WM_ERASEBKGND: {
            auto* dc = reinterpret_cast<DeviceContext*>(wparam);
            // Fills with the inherited background and returns 1, meaning the background was
            // erased.
            if (dc != nullptr) dc->fill_rect(get_client_rect(this), background());
            return 1;
        }
        case WM_SETTEXT:
            // A null lParam clears the text; the whole window is repainted.
            text_ = lparam != 0 ? reinterpret_cast<const char*>(lparam) : "";
            invalidate_rect(this, nullptr, true);
            return 1;
        case WM_GETTEXT: {
            char* out = reinterpret_cast<char*>(lparam);
            // wparam is the buffer size including the terminator. For the text "hello" and size 4,
            // it copies "hel" plus 0 and returns 3. A size of 0 returns 0.
            if (out == nullptr || wparam == 0) return 0;
            size_t n = std::min<size_t>(text_.size(), wparam - 1);
            std::memcpy(out, text_.data(), n);
            out[n] = 0;
            return static_cast<LResult>(n);
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LResult>(text_.size());
        case WM_CLOSE:
            destroy_window(this);
            return 0;
        default:
            return 0;
    }
}

// Inherits up the parent chain, not the owner; a top-level window without its own colour gets
// 0x000000.
ColorRef Window::background() const {
    if (has_background_) return background_;
    if (parent_ != nullptr) return parent_->background();
    return 0x000000;
}

bool init_window_system(const DisplayKind* kind) {
    // A second call succeeds and keeps the first thread and backend, ignoring `kind`.
    if (the_system != nullptr) return true;
    auto system = std::make_unique<WindowSystem>();
    system->backend = choose_display(kind, &system->kind);
    if (!system->backend) return false;
    // This thread becomes the one on_window_thread accepts.
    system->thread = std::this_thread::get_id();
    the_system = system.release();
    return true;
}

void shutdown_window_system() {
    WindowSystem* s = sys();
    if (s == nullptr) return;
    // Copied because destroy removes entries from tops. The graveyard is cleared directly because
    // no dispatch is running.
    std::vector<Window*> tops = s->tops;
    for (Window* top : tops) s->destroy(top);
    s->graveyard.clear();
    {
        std::lock_guard guard(s->lock);
        // Senders still waiting are released with 0.
        for (auto& m : s->queue) complete(m.sent, 0);
        s->queue.clear();
    }
    // Cleared before the delete so sys() already reports no system.
    the_system = nullptr;
    delete s;
}

bool window_system_running() {
    return the_system != nullptr;
}
DisplayKind display_kind() {
    return sys() ? sys()->kind : DisplayKind::headless;
}
bool on_window_thread() {
    return sys() != nullptr && std::this_thread::get_id() == sys()->thread;
}

Window* create_window(const WindowSpec& spec) {
    // make_control picks a class by name; an unknown name or "" gives a plain Window.
    std::unique_ptr<Window> object = make_control(spec.class_name);
    if (!object) object = std::make_unique<Window>();
    return create_window_object(std::move(object), spec);
}

Window* create_window_object(std::unique_ptr<Window> object, const WindowSpec& spec) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread() || !object) return nullptr;
    // A child needs a live parent. Without WS_CHILD, spec.parent becomes the owner, and the window
    // gets its own surface of its size.
    if ((spec.style & WS_CHILD) && (spec.parent == nullptr || !s->alive(spec.parent)))
        return nullptr;
    Window* w = object.release();
    w->system_ = s;
    w->class_name_ = spec.class_name != nullptr ? spec.class_name : "";
    w->text_ = spec.text != nullptr ? spec.text : "";
    w->style_ = spec.style;
    w->id_ = spec.id;
    w->rect_ = spec.rect;
    // Negative sizes are clamped to zero: (10,10,5,30) becomes (10,10,10,30).
    if (rect_width(w->rect_) < 0) w->rect_.right = w->rect_.left;
    if (rect_height(w->rect_) < 0) w->rect_.bottom = w->rect_.top;
    w->handler_ = spec.handler;
    if (spec.style & WS_CHILD) {
        w->parent_ = spec.parent;
        spec.parent->children_.push_back(w);
    } else {
        w->owner_ = spec.parent;
        w->surface_ = std::make_shared<Surface>(rect_width(w->rect_), rect_height(w->rect_));
        // Only the first change since the last present wakes the backend; later changes find the
        // flag already set.
        w->surface_->set_changed_hook([s] {
            if (!s->present_pending.exchange(true)) s->backend->wake();
        });
        s->tops.push_back(w);
    }
    {
        std::lock_guard guard(s->lock);
        s->live.insert(w);
    }
    if (w->parent_ == nullptr) s->backend->window_created(w);
    // WM_CREATE returning -1 destroys the window, and creation returns nullptr. So does a handler
    // that destroys the window during WM_CREATE.
    if (s->dispatch(w, WM_CREATE, 0, spec.create_param) == -1) {
        s->destroy(w);
        return nullptr;
    }
    if (!s->alive(w)) return nullptr;
    // Marks the whole window so the loop sends its first WM_PAINT.
    s->invalidate(w, nullptr, true);
    return w;
}

void destroy_window(Window* window) {
    // Calls from other threads are ignored.
    if (sys() != nullptr && on_window_thread()) sys()->destroy(window);
}

bool is_window(Window* window) {
    return sys() != nullptr && sys()->alive(window);
}

Rect get_client_rect(Window* window) {
    // No liveness check; the client area is the rectangle's size at (0,0).
    if (window == nullptr) return Rect{0, 0, 0, 0};
    return Rect{0, 0, rect_width(window->rect()), rect_height(window->rect())};
}

Rect get_window_rect(Window* window) {
    Point p{0, 0};
    if (!client_to_screen(window, &p)) return Rect{0, 0, 0, 0};
    return Rect{p.x, p.y, p.x + rect_width(window->rect()), p.y + rect_height(window->rect())};
}

// Adds the rectangles of the window and every ancestor, including the top's screen position. A
// child at (10,20) in a top at (100,50) maps (0,0) to (110,70).
bool client_to_screen(Window* window, Point* point) {
    if (window == nullptr || point == nullptr) return false;
    for (Window* w = window; w != nullptr; w = w->parent()) {
        point->x += w->rect().left;
        point->y += w->rect().top;
    }
    return true;
}

// Subtracts the same origin that client_to_screen adds for the client point (0,0).
bool screen_to_client(Window* window, Point* point) {
    Point origin{0, 0};
    if (!client_to_screen(window, &origin)) return false;
    point->x -= origin.x;
    point->y -= origin.y;
    return true;
}

void move_window(Window* window, const Rect& rect) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread() || !s->alive(window)) return;
    // The old rectangle is kept so a child's parent can repaint the area the child left.
    Rect old = window->rect_;
    {
        std::lock_guard guard(s->lock);
        window->rect_ = rect;
        if (rect_width(window->rect_) < 0) window->rect_.right = window->rect_.left;
        if (rect_height(window->rect_) < 0) window->rect_.bottom = window->rect_.top;
    }
    if (window->parent_ == nullptr) {
        // A top-level's surface is resized only when the size changes; a pure move keeps its
        // pixels.
        if (rect_width(old) != rect_width(rect) || rect_height(old) != rect_height(rect)) {
            std::lock_guard guard(window->surface_->lock());
            window->surface_->resize(rect_width(window->rect_), rect_height(window->rect_));
        }
        s->backend->window_changed(window);
    } else {
        s->invalidate(window->parent_, &old, true);
    }
    // lParam packs the clamped width and height; the whole window is then marked for repainting.
    s->dispatch(window, WM_SIZE, 0,
                make_long(rect_width(window->rect_), rect_height(window->rect_)));
    s->invalidate(window, nullptr, true);
}

void show_window(Window* window, bool show) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread() || !s->alive(window)) return;
    // A call that matches the current state does nothing.
    if (window->visible() == show) return;
    {
        std::lock_guard guard(s->lock);
        if (show)
            window->style_ |= WS_VISIBLE;
        else
            window->style_ &= ~WS_VISIBLE;
    }
    // Hiding or showing a child marks the parent's area under it; showing also marks the window
    // itself.
    if (window->parent_ == nullptr)
        s->backend->window_changed(window);
    else {
        Rect area = window->rect_;
        s->invalidate(window->parent_, &area, true);
    }
    if (show) s->invalidate(window, nullptr, true);
}

void set_window_text(Window* window, const char* text) {
    // Goes through send_message, so a worker waits for the window thread; null text sets "".
    send_message(window, WM_SETTEXT, 0, reinterpret_cast<LParam>(text != nullptr ? text : ""));
}

std::string get_window_text(Window* window) {
    if (!is_window(window)) return std::string();
    // The window thread reads the stored text directly, without asking the handler.
    if (on_window_thread()) return window->text();
    LResult length = send_message(window, WM_GETTEXTLENGTH);
    // Other threads ask twice, for the length and then the text. Resizing to the count copied
    // trims the string if the text shrank in between.
    std::string out(static_cast<size_t>(length) + 1, '\0');
    LResult n = send_message(window, WM_GETTEXT, out.size(), reinterpret_cast<LParam>(out.data()));
    out.resize(static_cast<size_t>(std::max<LResult>(0, n)));
    return out;
}

Window* get_dlg_item(Window* dialog, int32_t id) {
    if (!is_window(dialog)) return nullptr;
    // Searches direct children only and returns the first with a matching id.
    for (Window* child : dialog->children())
        if (child->id() == id) return child;
    return nullptr;
}

Window* top_level_of(Window* window) {
    return WindowSystem::top_of(window);
}

bool is_child_of(Window* parent, Window* window) {
    // A window is not a child of itself, and owned windows do not count.
    return parent != nullptr && WindowSystem::is_descendant(parent, window);
}

}  // namespace lumo482
