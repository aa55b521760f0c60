#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/threads.h"
#include "platform/windows/controls.h"
#include "platform/windows/display_backend.h"
#include "platform/windows/window.h"

namespace lumo482 {

std::unique_ptr<DisplayBackend> choose_display(const DisplayKind* kind, DisplayKind* chosen);

namespace {

// Work that other threads hand to the window thread as messages of their own.
constexpr uint32_t kMsgEnable = 0x7F01;

// How long a worker waits for the window thread to handle a message it sends.
constexpr auto kSendTimeout = std::chrono::milliseconds(5000);

// A message sent from another thread: the sender waits for `state` to become done.
struct SentCall {
    enum State { pending, running, done, cancelled };
    std::mutex lock;
    std::condition_variable finished;
    State state = pending;
    LResult result = 0;
};

struct QueuedMessage {
    Window* window;
    uint32_t message;
    WParam wparam;
    LParam lparam;
    std::shared_ptr<SentCall> sent;
};

void complete(const std::shared_ptr<SentCall>& call, LResult result) {
    if (!call) return;
    {
        std::lock_guard guard(call->lock);
        call->result = result;
        call->state = SentCall::done;
    }
    call->finished.notify_all();
}

}  // namespace

class WindowSystem {
  public:
    std::thread::id thread;
    std::unique_ptr<DisplayBackend> backend;
    DisplayKind kind = DisplayKind::headless;

    std::mutex lock;  // queue, live set, repaint marks
    std::deque<QueuedMessage> queue;
    std::unordered_set<Window*> live;
    bool paint_pending = false;
    std::atomic<bool> present_pending{false};

    // Window thread only.
    std::vector<Window*> tops;
    std::vector<std::unique_ptr<Window>> graveyard;
    int depth = 0;
    bool quit = false;
    int quit_code = 0;
    Window* capture = nullptr;
    Window* focus = nullptr;
    bool shift_down = false;
    bool control_down = false;

    bool alive(Window* w) {
        std::lock_guard guard(lock);
        return w != nullptr && live.count(w) != 0;
    }

    LResult dispatch(Window* w, uint32_t message, WParam wparam, LParam lparam) {
        if (w->destroyed_ && message != WM_DESTROY && message != WM_NCDESTROY) return 0;
        ++depth;
        LResult result = 0;
        bool handled = false;
        if (message == kMsgEnable) {
            set_enabled(w, wparam != 0);
            handled = true;
        } else if (w->handler_) {
            handled = w->handler_(w, message, wparam, lparam, &result);
        }
        if (!handled) result = w->default_message(message, wparam, lparam);
        --depth;
        return result;
    }

    void set_enabled(Window* w, bool enable) {
        const bool was = w->enabled();
        if (was == enable) return;
        {
            // Workers read styles and rectangles (get_dc, is_window_enabled) under the lock.
            std::lock_guard guard(lock);
            if (enable)
                w->style_ &= ~WS_DISABLED;
            else
                w->style_ |= WS_DISABLED;
        }
        if (!enable && focus != nullptr && (focus == w || is_descendant(w, focus))) focus = nullptr;
        dispatch(w, WM_ENABLE, enable ? 1 : 0, 0);
        invalidate(w, nullptr, true);
    }

    static bool is_descendant(Window* ancestor, Window* w) {
        for (Window* p = w ? w->parent_ : nullptr; p != nullptr; p = p->parent_)
            if (p == ancestor) return true;
        return false;
    }

    static Window* top_of(Window* w) {
        while (w != nullptr && w->parent_ != nullptr) w = w->parent_;
        return w;
    }

    static Point origin_on_surface(Window* w) {
        Point p{0, 0};
        for (; w != nullptr && w->parent_ != nullptr; w = w->parent_) {
            p.x += w->rect_.left;
            p.y += w->rect_.top;
        }
        return p;
    }

    // The part of the surface where `w` may draw: its client area cut by every ancestor's.
    static Rect visible_on_surface(Window* w) {
        Point o = origin_on_surface(w);
        Rect clip{o.x, o.y, o.x + rect_width(w->rect_), o.y + rect_height(w->rect_)};
        for (Window* p = w; p != nullptr; p = p->parent_) {
            if (!p->visible()) return Rect{0, 0, 0, 0};
            if (p->parent_ == nullptr) break;
            Point po = origin_on_surface(p->parent_);
            clip = rect_intersect(clip, Rect{po.x, po.y, po.x + rect_width(p->parent_->rect_),
                                             po.y + rect_height(p->parent_->rect_)});
        }
        return clip;
    }

    void invalidate(Window* w, const Rect* area, bool erase) {
        {
            std::lock_guard guard(lock);
            if (live.count(w) == 0) return;
            Rect client{0, 0, rect_width(w->rect_), rect_height(w->rect_)};
            Rect marked = area != nullptr ? rect_intersect(*area, client) : client;
            if (rect_empty(marked)) return;
            w->invalid_ = rect_union(w->invalid_, marked);
            w->erase_ = w->erase_ || erase;
            paint_pending = true;
        }
        backend->wake();
    }

    void post(QueuedMessage m) {
        {
            std::lock_guard guard(lock);
            queue.push_back(std::move(m));
        }
        backend->wake();
    }

    void handle(QueuedMessage& m) {
        if (m.message == WM_QUIT && m.window == nullptr) {
            quit = true;
            quit_code = static_cast<int>(m.wparam);
            return;
        }
        if (m.sent) {
            std::lock_guard guard(m.sent->lock);
            if (m.sent->state == SentCall::cancelled) return;
            m.sent->state = SentCall::running;
        }
        LResult result = alive(m.window) ? dispatch(m.window, m.message, m.wparam, m.lparam) : 0;
        complete(m.sent, result);
    }

    // WM_PAINT for every marked window, parents before children; a child under a repainted part
    // of its parent is repainted as well.
    bool paint_all() {
        {
            std::lock_guard guard(lock);
            if (!paint_pending) return false;
            paint_pending = false;
        }
        std::vector<Window*> roots = tops;
        for (Window* top : roots)
            if (alive(top)) paint_tree(top);
        return true;
    }

    void paint_tree(Window* w) {
        Rect area;
        bool erase;
        {
            std::lock_guard guard(lock);
            area = w->invalid_;
            erase = w->erase_;
            w->invalid_ = Rect{0, 0, 0, 0};
            w->erase_ = false;
        }
        if (!w->visible()) return;
        if (!rect_empty(area)) {
            w->paint_area_ = area;
            w->paint_erase_ = erase;
            dispatch(w, WM_PAINT, 0, 0);
            w->paint_erase_ = false;
        }
        std::vector<Window*> kids = w->children_;
        for (Window* child : kids) {
            if (!alive(child)) continue;
            if (!rect_empty(area)) {
                Rect in_child = rect_offset(area, -child->rect_.left, -child->rect_.top);
                std::lock_guard guard(lock);
                Rect client{0, 0, rect_width(child->rect_), rect_height(child->rect_)};
                Rect marked = rect_intersect(in_child, client);
                if (!rect_empty(marked)) {
                    child->invalid_ = rect_union(child->invalid_, marked);
                    child->erase_ = true;
                }
            }
            paint_tree(child);
        }
    }

    void present_changed() {
        if (!present_pending.exchange(false)) return;
        for (Window* top : tops) {
            if (!top->surface_) continue;
            Rect area;
            {
                std::lock_guard guard(top->surface_->lock());
                area = top->surface_->take_changed();
            }
            if (!rect_empty(area) && top->visible()) backend->present(top, area);
        }
    }

    void reap() {
        if (depth == 0) graveyard.clear();
    }

    // One turn of the loop; returns true when it did something.
    bool step(bool wait, uint32_t wait_ms) {
        backend->dispatch_native();
        QueuedMessage m{};
        bool have = false;
        {
            std::lock_guard guard(lock);
            if (!queue.empty()) {
                m = std::move(queue.front());
                queue.pop_front();
                have = true;
            }
        }
        if (have) {
            handle(m);
            reap();
            return true;
        }
        bool painted = paint_all();
        present_changed();
        bool ticked = !painted && fire_timers();
        reap();
        if (painted || ticked) return true;
        if (wait) backend->wait(std::min(wait_ms, until_next_timer()));
        return false;
    }

    // Timers: WM_TIMER when due, one turn of the loop at a time; never more than one pending
    // per timer, however late the loop is.
    struct Timer {
        Window* window;
        uintptr_t id;
        uint32_t interval;
        uint32_t due;
    };
    std::vector<Timer> timers;

    bool fire_timers() {
        const uint32_t now = tick_count();
        for (Timer& t : timers) {
            if (static_cast<int32_t>(now - t.due) < 0) continue;
            t.due = now + t.interval;
            Window* w = t.window;
            const uintptr_t id = t.id;
            if (alive(w)) dispatch(w, WM_TIMER, id, 0);
            return true;  // the handler may have changed the list
        }
        return false;
    }

    uint32_t until_next_timer() const {
        uint32_t wait = 0xFFFFFFFF;
        const uint32_t now = tick_count();
        for (const Timer& t : timers) {
            const int32_t left = static_cast<int32_t>(t.due - now);
            wait = std::min<uint32_t>(wait, left < 0 ? 0 : static_cast<uint32_t>(left));
        }
        return wait;
    }

    void destroy(Window* w) {
        if (!alive(w) || w->destroyed_) return;
        // Windows it owns (menus, dialogs) go first.
        std::vector<Window*> owned;
        for (Window* top : tops)
            if (top->owner_ == w) owned.push_back(top);
        for (Window* o : owned) destroy(o);

        if (capture == w) capture = nullptr;
        if (focus == w) focus = nullptr;
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [w](const Timer& t) { return t.window == w; }),
                     timers.end());
        dispatch(w, WM_DESTROY, 0, 0);
        std::vector<Window*> kids = w->children_;
        for (Window* child : kids) destroy(child);
        dispatch(w, WM_NCDESTROY, 0, 0);
        w->destroyed_ = true;
        if (capture == w) capture = nullptr;
        if (focus == w) focus = nullptr;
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
            if (!w->parent_->destroyed_) invalidate(w->parent_, &area, true);
        } else {
            tops.erase(std::remove(tops.begin(), tops.end(), w), tops.end());
            backend->window_destroyed(w);
            // A worker may still hold a context on the surface; it no longer wakes anyone.
            w->surface_->set_changed_hook(nullptr);
        }
        graveyard.emplace_back(w);
    }
};

namespace {

WindowSystem* the_system = nullptr;

WindowSystem* sys() {
    return the_system;
}

}  // namespace

LResult Window::default_message(uint32_t message, WParam wparam, LParam lparam) {
    switch (message) {
        case WM_PAINT: {
            PaintInfo info;
            DeviceContext* dc = begin_paint(this, &info);
            end_paint(this, dc);
            return 0;
        }
        case WM_ERASEBKGND: {
            auto* dc = reinterpret_cast<DeviceContext*>(wparam);
            if (dc != nullptr) dc->fill_rect(get_client_rect(this), background());
            return 1;
        }
        case WM_SETTEXT:
            text_ = lparam != 0 ? reinterpret_cast<const char*>(lparam) : "";
            invalidate_rect(this, nullptr, true);
            return 1;
        case WM_GETTEXT: {
            char* out = reinterpret_cast<char*>(lparam);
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

ColorRef Window::background() const {
    if (has_background_) return background_;
    if (parent_ != nullptr) return parent_->background();
    return 0x000000;
}

bool init_window_system(const DisplayKind* kind) {
    if (the_system != nullptr) return true;
    auto system = std::make_unique<WindowSystem>();
    system->backend = choose_display(kind, &system->kind);
    if (!system->backend) return false;
    system->thread = std::this_thread::get_id();
    the_system = system.release();
    return true;
}

void shutdown_window_system() {
    WindowSystem* s = sys();
    if (s == nullptr) return;
    std::vector<Window*> tops = s->tops;
    for (Window* top : tops) s->destroy(top);
    s->graveyard.clear();
    {
        std::lock_guard guard(s->lock);
        for (auto& m : s->queue) complete(m.sent, 0);
        s->queue.clear();
    }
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
    std::unique_ptr<Window> object = make_control(spec.class_name);
    if (!object) object = std::make_unique<Window>();
    return create_window_object(std::move(object), spec);
}

Window* create_window_object(std::unique_ptr<Window> object, const WindowSpec& spec) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread() || !object) return nullptr;
    if ((spec.style & WS_CHILD) && (spec.parent == nullptr || !s->alive(spec.parent)))
        return nullptr;
    Window* w = object.release();
    w->system_ = s;
    w->class_name_ = spec.class_name != nullptr ? spec.class_name : "";
    w->text_ = spec.text != nullptr ? spec.text : "";
    w->style_ = spec.style;
    w->id_ = spec.id;
    w->rect_ = spec.rect;
    if (rect_width(w->rect_) < 0) w->rect_.right = w->rect_.left;
    if (rect_height(w->rect_) < 0) w->rect_.bottom = w->rect_.top;
    w->handler_ = spec.handler;
    if (spec.style & WS_CHILD) {
        w->parent_ = spec.parent;
        spec.parent->children_.push_back(w);
    } else {
        w->owner_ = spec.parent;
        w->surface_ = std::make_shared<Surface>(rect_width(w->rect_), rect_height(w->rect_));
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
    if (s->dispatch(w, WM_CREATE, 0, spec.create_param) == -1) {
        s->destroy(w);
        return nullptr;
    }
    if (!s->alive(w)) return nullptr;
    s->invalidate(w, nullptr, true);
    return w;
}

void destroy_window(Window* window) {
    if (sys() != nullptr && on_window_thread()) sys()->destroy(window);
}

bool is_window(Window* window) {
    return sys() != nullptr && sys()->alive(window);
}

LResult send_message(Window* window, uint32_t message, WParam wparam, LParam lparam) {
    WindowSystem* s = sys();
    if (s == nullptr || !s->alive(window)) return 0;
    if (on_window_thread()) return s->dispatch(window, message, wparam, lparam);
    auto call = std::make_shared<SentCall>();
    s->post(QueuedMessage{window, message, wparam, lparam, call});
    std::unique_lock guard(call->lock);
    if (!call->finished.wait_for(guard, kSendTimeout,
                                 [&] { return call->state == SentCall::done; })) {
        // Not started yet: withdraw it, since its parameters may point at the sender's stack.
        if (call->state == SentCall::pending) {
            call->state = SentCall::cancelled;
            return 0;
        }
        call->finished.wait(guard, [&] { return call->state == SentCall::done; });
    }
    return call->result;
}

bool post_message(Window* window, uint32_t message, WParam wparam, LParam lparam) {
    WindowSystem* s = sys();
    if (s == nullptr || !s->alive(window)) return false;
    s->post(QueuedMessage{window, message, wparam, lparam, nullptr});
    return true;
}

void post_quit_message(int code) {
    if (sys() != nullptr) sys()->post(QueuedMessage{nullptr, WM_QUIT, WParam(code), 0, nullptr});
}

void invalidate_rect(Window* window, const Rect* area, bool erase) {
    if (sys() != nullptr) sys()->invalidate(window, area, erase);
}

void update_window(Window* window) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread() || !s->alive(window)) return;
    s->paint_tree(window);
    s->present_changed();
}

DeviceContext* begin_paint(Window* window, PaintInfo* info) {
    WindowSystem* s = sys();
    if (s == nullptr || !s->alive(window)) return nullptr;
    Window* top = WindowSystem::top_of(window);
    Point origin = WindowSystem::origin_on_surface(window);
    Rect clip = rect_intersect(WindowSystem::visible_on_surface(window),
                               rect_offset(window->paint_area_, origin.x, origin.y));
    auto* dc = new DeviceContext(top->surface_.get(), origin, clip);
    if (info != nullptr) *info = PaintInfo{window->paint_area_, window->paint_erase_};
    if (window->paint_erase_) {
        window->paint_erase_ = false;
        s->dispatch(window, WM_ERASEBKGND, reinterpret_cast<WParam>(dc), 0);
    }
    return dc;
}

void end_paint(Window* window, DeviceContext* dc) {
    (void)window;
    delete dc;
}

namespace {
// A context that keeps its surface alive while a worker holds it.
class HeldDeviceContext : public DeviceContext {
  public:
    HeldDeviceContext(std::shared_ptr<Surface> surface, Point origin, Rect clip)
        : DeviceContext(surface.get(), origin, clip), keep_(std::move(surface)) {}

  private:
    std::shared_ptr<Surface> keep_;
};
}  // namespace

DeviceContext* get_dc(Window* window) {
    WindowSystem* s = sys();
    if (s == nullptr || !s->alive(window)) return nullptr;
    std::lock_guard guard(s->lock);
    Window* top = WindowSystem::top_of(window);
    return new HeldDeviceContext(top->surface_, WindowSystem::origin_on_surface(window),
                                 WindowSystem::visible_on_surface(window));
}

void release_dc(Window* window, DeviceContext* dc) {
    (void)window;
    delete static_cast<HeldDeviceContext*>(dc);
}

Rect get_client_rect(Window* window) {
    if (window == nullptr) return Rect{0, 0, 0, 0};
    return Rect{0, 0, rect_width(window->rect()), rect_height(window->rect())};
}

Rect get_window_rect(Window* window) {
    Point p{0, 0};
    if (!client_to_screen(window, &p)) return Rect{0, 0, 0, 0};
    return Rect{p.x, p.y, p.x + rect_width(window->rect()), p.y + rect_height(window->rect())};
}

bool client_to_screen(Window* window, Point* point) {
    if (window == nullptr || point == nullptr) return false;
    for (Window* w = window; w != nullptr; w = w->parent()) {
        point->x += w->rect().left;
        point->y += w->rect().top;
    }
    return true;
}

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
    Rect old = window->rect_;
    {
        std::lock_guard guard(s->lock);
        window->rect_ = rect;
        if (rect_width(window->rect_) < 0) window->rect_.right = window->rect_.left;
        if (rect_height(window->rect_) < 0) window->rect_.bottom = window->rect_.top;
    }
    if (window->parent_ == nullptr) {
        if (rect_width(old) != rect_width(rect) || rect_height(old) != rect_height(rect)) {
            std::lock_guard guard(window->surface_->lock());
            window->surface_->resize(rect_width(window->rect_), rect_height(window->rect_));
        }
        s->backend->window_changed(window);
    } else {
        s->invalidate(window->parent_, &old, true);
    }
    s->dispatch(window, WM_SIZE, 0,
                make_long(rect_width(window->rect_), rect_height(window->rect_)));
    s->invalidate(window, nullptr, true);
}

void show_window(Window* window, bool show) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread() || !s->alive(window)) return;
    if (window->visible() == show) return;
    {
        std::lock_guard guard(s->lock);
        if (show)
            window->style_ |= WS_VISIBLE;
        else
            window->style_ &= ~WS_VISIBLE;
    }
    if (window->parent_ == nullptr)
        s->backend->window_changed(window);
    else {
        Rect area = window->rect_;
        s->invalidate(window->parent_, &area, true);
    }
    if (show) s->invalidate(window, nullptr, true);
}

bool enable_window(Window* window, bool enable) {
    WindowSystem* s = sys();
    if (s == nullptr) return false;
    bool was_disabled;
    {
        std::lock_guard guard(s->lock);
        if (s->live.count(window) == 0) return false;
        was_disabled = !window->enabled();
    }
    if (on_window_thread())
        s->set_enabled(window, enable);
    else
        send_message(window, kMsgEnable, enable ? 1 : 0, 0);
    return was_disabled;
}

bool is_window_enabled(Window* window) {
    WindowSystem* s = sys();
    if (s == nullptr) return false;
    std::lock_guard guard(s->lock);
    return s->live.count(window) != 0 && window->enabled();
}

void set_window_text(Window* window, const char* text) {
    send_message(window, WM_SETTEXT, 0, reinterpret_cast<LParam>(text != nullptr ? text : ""));
}

std::string get_window_text(Window* window) {
    if (!is_window(window)) return std::string();
    if (on_window_thread()) return window->text();
    LResult length = send_message(window, WM_GETTEXTLENGTH);
    std::string out(static_cast<size_t>(length) + 1, '\0');
    LResult n = send_message(window, WM_GETTEXT, out.size(), reinterpret_cast<LParam>(out.data()));
    out.resize(static_cast<size_t>(std::max<LResult>(0, n)));
    return out;
}

Window* get_dlg_item(Window* dialog, int32_t id) {
    if (!is_window(dialog)) return nullptr;
    for (Window* child : dialog->children())
        if (child->id() == id) return child;
    return nullptr;
}

Window* top_level_of(Window* window) {
    return WindowSystem::top_of(window);
}

bool is_child_of(Window* parent, Window* window) {
    return parent != nullptr && WindowSystem::is_descendant(parent, window);
}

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
    if (old != nullptr && s->alive(old)) s->dispatch(old, WM_CAPTURECHANGED, 0, 0);
}

bool set_timer(Window* window, uintptr_t id, uint32_t interval_ms) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread() || !s->alive(window)) return false;
    interval_ms = std::max<uint32_t>(interval_ms, 10);
    for (WindowSystem::Timer& t : s->timers)
        if (t.window == window && t.id == id) {
            t.interval = interval_ms;
            t.due = tick_count() + interval_ms;
            return true;
        }
    s->timers.push_back(WindowSystem::Timer{window, id, interval_ms, tick_count() + interval_ms});
    return true;
}

bool kill_timer(Window* window, uintptr_t id) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread()) return false;
    auto& timers = s->timers;
    auto end = std::remove_if(timers.begin(), timers.end(), [&](const WindowSystem::Timer& t) {
        return t.window == window && t.id == id;
    });
    const bool found = end != timers.end();
    timers.erase(end, timers.end());
    return found;
}

Window* get_capture() {
    return sys() != nullptr ? sys()->capture : nullptr;
}

Window* set_focus(Window* window) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread()) return nullptr;
    if (window != nullptr && !s->alive(window)) return nullptr;
    Window* old = s->focus;
    if (old == window) return old;
    s->focus = window;
    if (old != nullptr && s->alive(old))
        s->dispatch(old, WM_KILLFOCUS, reinterpret_cast<WParam>(window), 0);
    if (window != nullptr && s->focus == window)
        s->dispatch(window, WM_SETFOCUS, reinterpret_cast<WParam>(old), 0);
    return old;
}

Window* get_focus() {
    return sys() != nullptr ? sys()->focus : nullptr;
}

int run_message_loop() {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread()) return 0;
    while (!s->quit) s->step(true, 1000);
    s->quit = false;
    return s->quit_code;
}

int pump_messages() {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread()) return 0;
    int handled = 0;
    while (!s->quit && s->step(false, 0)) ++handled;
    return handled;
}

bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread()) return false;
    const uint32_t start = tick_count();
    while (!done()) {
        if (s->quit) return false;
        uint32_t elapsed = tick_count() - start;
        if (timeout_ms != 0xFFFFFFFF && elapsed >= timeout_ms) return false;
        uint32_t left =
            timeout_ms == 0xFFFFFFFF ? 100 : std::min<uint32_t>(100, timeout_ms - elapsed);
        s->step(true, left);
    }
    return true;
}

void deliver_mouse(Window* top, uint32_t message, Point point, WParam keys) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread() || !s->alive(top)) return;
    Window* target = s->capture;
    if (target == nullptr) {
        // The deepest visible window under the point; statics let it through to their parent.
        target = top;
        Point local = point;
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
        for (Window* w = target; w != nullptr; w = w->parent())
            if (!w->enabled())
                return;  // disabled windows (and those under a modal dialog) get no input
    }
    Point screen = point;
    client_to_screen(top, &screen);
    screen_to_client(target, &screen);
    s->dispatch(target, message, keys,
                make_long(static_cast<uint32_t>(screen.x), static_cast<uint32_t>(screen.y)));
}

void deliver_key(Window* top, uint32_t message, WParam key) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread() || !s->alive(top)) return;
    if ((message == WM_KEYDOWN || message == WM_KEYUP) && (key == VK_SHIFT || key == VK_CONTROL))
        (key == VK_SHIFT ? s->shift_down : s->control_down) = message == WM_KEYDOWN;
    Window* target = s->focus != nullptr && WindowSystem::top_of(s->focus) == top ? s->focus : top;
    // An open popup menu holds the capture and takes the keys as well.
    if (s->capture != nullptr && s->capture->parent() == nullptr &&
        (s->capture->style() & WS_POPUP)) {
        s->dispatch(s->capture, message, key, 0);
        return;
    }
    for (Window* w = target; w != nullptr; w = w->parent())
        if (!w->enabled()) return;
    if (top->pre_translate_key(message, key)) return;
    if (s->alive(target)) s->dispatch(target, message, key, 0);
}

bool key_is_down(WParam key) {
    WindowSystem* s = sys();
    if (s == nullptr) return false;
    if (key == VK_SHIFT) return s->shift_down;
    if (key == VK_CONTROL) return s->control_down;
    return false;
}

void note_modifier_keys(bool shift, bool control) {
    if (WindowSystem* s = sys(); s != nullptr && on_window_thread()) {
        s->shift_down = shift;
        s->control_down = control;
    }
}

std::shared_ptr<Surface> window_surface(Window* window) {
    Window* top = WindowSystem::top_of(window);
    return top != nullptr ? top->surface_ : nullptr;
}

Point surface_origin(Window* window) {
    return WindowSystem::origin_on_surface(window);
}

}  // namespace lumo482
