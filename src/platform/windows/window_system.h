// The window system's one record and the pieces its parts share: the message queue, the live
// windows, the timers, focus and capture. Internal to src/platform/windows; users include window.h.
//
// Its parts live in one file each: window_system.cpp (window lifetime and the tree),
// window_loop.cpp (the message loop, sent and posted messages, timers), window_paint.cpp (repaint
// marks, painting, presenting, device contexts) and window_input.cpp (mouse and keys, focus,
// capture, enabling).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/windows/display_backend.h"
#include "platform/windows/window.h"

namespace lumo482 {

// Work that other threads hand to the window thread as messages of their own.
inline constexpr uint32_t kMsgEnable = 0x7F01;

// How long a worker waits for the window thread to handle a message it sends.
inline constexpr auto kSendTimeout = std::chrono::milliseconds(5000);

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

inline void complete(const std::shared_ptr<SentCall>& call, LResult result) {
    if (!call) return;
    {
        std::lock_guard guard(call->lock);
        call->result = result;
        call->state = SentCall::done;
    }
    call->finished.notify_all();
}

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
    // Modifier keys as delivered (key_is_down).
    bool shift_down = false;
    bool control_down = false;
    // Timers: WM_TIMER when due, one turn of the loop at a time; never more than one pending
    // per timer, however late the loop is.
    struct Timer {
        Window* window;
        uintptr_t id;
        uint32_t interval;
        uint32_t due;
    };
    std::vector<Timer> timers;

    bool alive(Window* w);
    LResult dispatch(Window* w, uint32_t message, WParam wparam, LParam lparam);
    void set_enabled(Window* w, bool enable);
    static bool is_descendant(Window* ancestor, Window* w);
    static Window* top_of(Window* w);
    static Point origin_on_surface(Window* w);
    // The part of the surface where `w` may draw: its client area cut by every ancestor's.
    static Rect visible_on_surface(Window* w);
    void invalidate(Window* w, const Rect* area, bool erase);
    void post(QueuedMessage m);
    void handle(QueuedMessage& m);
    // WM_PAINT for every marked window, parents before children; a child under a repainted part
    // of its parent is repainted as well.
    bool paint_all();
    void paint_tree(Window* w);
    void present_changed();
    void reap();
    // One turn of the loop; returns true when it did something.
    bool step(bool wait, uint32_t wait_ms);
    bool fire_timers();
    uint32_t until_next_timer() const;
    void destroy(Window* w);
};

// The one window system of the process, or null before init_window_system and after shutdown.
WindowSystem* sys();

}  // namespace lumo482
