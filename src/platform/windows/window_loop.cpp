// The window system's message loop: posted and sent messages, dispatch, the loop's turns and its
// timers.

#include "platform/windows/window_system.h"

#include <algorithm>

#include "platform/threads.h"

namespace lumo482 {

// Messages to a window past its destruction are dropped with result 0, except the two destroy
// messages. depth counts nested dispatches so that reap frees no object while a handler frame may
// still use it.
LResult WindowSystem::dispatch(Window* w, uint32_t message, WParam wparam, LParam lparam) {
    if (w->destroyed_ && message != WM_DESTROY && message != WM_NCDESTROY) return 0;
    ++depth;
    LResult result = 0;
    bool handled = false;
    // kMsgEnable never reaches the handler; this is how a worker's enable_window runs set_enabled
    // on the window thread.
    if (message == kMsgEnable) {
        set_enabled(w, wparam != 0);
        handled = true;
    } else if (w->handler_) {
        handled = w->handler_(w, message, wparam, lparam, &result);
    }
    // A handler that returns false has any result it set replaced by the class's default.
    if (!handled) result = w->default_message(message, wparam, lparam);
    --depth;
    return result;
}

void WindowSystem::post(QueuedMessage m) {
    {
        std::lock_guard guard(lock);
        queue.push_back(std::move(m));
    }
    // Woken outside the lock so that a loop waiting in step takes the message on this turn.
    backend->wake();
}

void WindowSystem::handle(QueuedMessage& m) {
    // A quit message with no window only sets the flag and code that the loops check.
    if (m.message == WM_QUIT && m.window == nullptr) {
        quit = true;
        quit_code = static_cast<int>(m.wparam);
        return;
    }
    // Under the call's own lock, a call whose sender gave up is skipped. Marking it running stops
    // the sender from withdrawing it, so that sender then waits for the result.
    if (m.sent) {
        std::lock_guard guard(m.sent->lock);
        if (m.sent->state == SentCall::cancelled) return;
        m.sent->state = SentCall::running;
    }
    // A window destroyed since posting yields 0; complete hands the result to a waiting sender.
    LResult result = alive(m.window) ? dispatch(m.window, m.message, m.wparam, m.lparam) : 0;
    complete(m.sent, result);
}

void WindowSystem::reap() {
    // Frees destroyed window objects only when no dispatch is on the stack.
    if (depth == 0) graveyard.clear();
}

// One turn of the loop; returns true when it did something.
bool WindowSystem::step(bool wait, uint32_t wait_ms) {
    // Native events are taken first so backend input reaches the windows before queued messages.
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
    // Queued messages come first. Each turn handles at most one message, and painting and timers
    // wait until the queue is empty.
    if (have) {
        handle(m);
        reap();
        return true;
    }
    bool painted = paint_all();
    present_changed();
    // Timers fire only on a turn that painted nothing, and at most one timer fires per turn.
    bool ticked = !painted && fire_timers();
    reap();
    if (painted || ticked) return true;
    // The wait ends by the next timer's due time. A post, an invalidate or a surface change wakes
    // the backend earlier.
    if (wait) backend->wait(std::min(wait_ms, until_next_timer()));
    return false;
}

bool WindowSystem::fire_timers() {
    const uint32_t now = tick_count();
    for (Timer& t : timers) {
        // The signed difference stays correct across tick wraparound. For due 0xFFFFFFF0 and now
        // 0x10 the difference is 0x20, so the timer is due.
        if (static_cast<int32_t>(now - t.due) < 0) continue;
        // The next due time counts from now, not from the old due time, so missed periods are not
        // caught up.
        t.due = now + t.interval;
        Window* w = t.window;
        const uintptr_t id = t.id;
        if (alive(w)) dispatch(w, WM_TIMER, id, 0);
        return true;  // the handler may have changed the list
    }
    return false;
}

// Milliseconds until the earliest timer: 0 when one is overdue and 0xFFFFFFFF when there are none.
// A timer due at now+250 gives 250.
uint32_t WindowSystem::until_next_timer() const {
    uint32_t wait = 0xFFFFFFFF;
    const uint32_t now = tick_count();
    for (const Timer& t : timers) {
        const int32_t left = static_cast<int32_t>(t.due - now);
        wait = std::min<uint32_t>(wait, left < 0 ? 0 : static_cast<uint32_t>(left));
    }
    return wait;
}

LResult send_message(Window* window, uint32_t message, WParam wparam, LParam lparam) {
    WindowSystem* s = sys();
    if (s == nullptr || !s->alive(window)) return 0;
    // On the window thread this is a direct, nested dispatch.
    if (on_window_thread()) return s->dispatch(window, message, wparam, lparam);
    auto call = std::make_shared<SentCall>();
    s->post(QueuedMessage{window, message, wparam, lparam, call});
    // handle takes this same lock to mark the call running, so cancelling here and starting there
    // cannot interleave.
    std::unique_lock guard(call->lock);
    if (!call->finished.wait_for(guard, kSendTimeout,
                                 [&] { return call->state == SentCall::done; })) {
        // Not started yet: withdraw it, since its parameters may point at the sender's stack.
        if (call->state == SentCall::pending) {
            call->state = SentCall::cancelled;
            return 0;
        }
        // Once started, the call is waited for without a limit, since the handler may be using the
        // parameters.
        call->finished.wait(guard, [&] { return call->state == SentCall::done; });
    }
    // Set by complete; 0 when the window was destroyed while the message was queued.
    return call->result;
}

bool post_message(Window* window, uint32_t message, WParam wparam, LParam lparam) {
    WindowSystem* s = sys();
    // Fails only for a stopped system or a window that is not live; it does not wait for handling.
    if (s == nullptr || !s->alive(window)) return false;
    s->post(QueuedMessage{window, message, wparam, lparam, nullptr});
    return true;
}

void post_quit_message(int code) {
    // The quit goes through the queue, so messages posted before it are handled first.
    if (sys() != nullptr) sys()->post(QueuedMessage{nullptr, WM_QUIT, WParam(code), 0, nullptr});
}

bool set_timer(Window* window, uintptr_t id, uint32_t interval_ms) {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread() || !s->alive(window)) return false;
    // Timers are keyed by window and id; intervals below 10 ms are raised, so 0 becomes 10.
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

// Returns whether a timer matched. It needs no live window, so timers of a destroyed window can
// still be removed.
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

int run_message_loop() {
    WindowSystem* s = sys();
    if (s == nullptr || !on_window_thread()) return 0;
    while (!s->quit) s->step(true, 1000);
    // Reset so that a later loop can run; returns the code of the quit that ended this one.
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
    // done() is checked before each turn. A quit returns false and stays set.
    while (!done()) {
        if (s->quit) return false;
        uint32_t elapsed = tick_count() - start;
        if (timeout_ms != 0xFFFFFFFF && elapsed >= timeout_ms) return false;
        // Each wait is at most 100 ms, so done() is re-checked without events. With timeout 250
        // and 200 elapsed, the wait is at most 50.
        uint32_t left =
            timeout_ms == 0xFFFFFFFF ? 100 : std::min<uint32_t>(100, timeout_ms - elapsed);
        s->step(true, left);
    }
    return true;
}

}  // namespace lumo482
