// Windows: objects with a message handler, a parent, children and a client rectangle, served by
// one message queue on the window thread (the thread that called init_window_system).
//
// Threads: post_message, invalidate_rect, get_dc/release_dc and drawing through a device context
// are safe from any thread. send_message from another thread waits for the window thread (with a
// time-out, so a worker never hangs on a window thread that is itself waiting for it). Everything
// else (creating, destroying, focus, capture, message loops) belongs to the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/drawing/device_context.h"
#include "platform/drawing/surface.h"
#include "platform/geometry.h"
#include "platform/windows/messages.h"

namespace lumo482 {

class Window;
class WindowSystem;

// Returns true when it handled the message (and set *result); false passes it on to the window
// class's own behaviour.
using MessageHandler = std::function<bool(Window* window, uint32_t message, WParam wparam,
                                          LParam lparam, LResult* result)>;

struct WindowSpec {
    const char* class_name = "";  // "Static", "Button", "Edit", "ScrollBar", "" (plain)
    const char* text = "";
    uint32_t style = WS_VISIBLE;
    Rect rect{0, 0, 0, 0};     // in the parent's client area; on the screen for a top-level window
    Window* parent = nullptr;  // the parent with WS_CHILD, otherwise the owner (or none)
    int32_t id = 0;
    MessageHandler handler;
    LParam create_param = 0;  // lParam of WM_CREATE
};

// Painting inside WM_PAINT: a context clipped to the marked area; erases first when asked to.
struct PaintInfo {
    Rect area;
    bool erase;
};

class Window {
  public:
    Window() = default;
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The class's own handling of a message that the handler left alone.
    virtual LResult default_message(uint32_t message, WParam wparam, LParam lparam);
    // Statics let mouse input through to the window beneath (their parent).
    virtual bool transparent_to_mouse() const { return false; }
    // Dialogs take Enter, Escape and Tab before the focused control sees them.
    virtual bool pre_translate_key(uint32_t message, WParam key) {
        (void)message, (void)key;
        return false;
    }

    int32_t id() const { return id_; }
    uint32_t style() const { return style_; }
    void set_style(uint32_t style) { style_ = style; }
    Window* parent() const { return parent_; }
    Window* owner() const { return owner_; }
    const std::vector<Window*>& children() const { return children_; }
    const std::string& text() const { return text_; }
    const std::string& class_name() const { return class_name_; }
    bool is_child() const { return (style_ & WS_CHILD) != 0; }
    bool visible() const { return (style_ & WS_VISIBLE) != 0; }
    bool enabled() const { return (style_ & WS_DISABLED) == 0; }
    // Position in the parent's client area (on the screen for a top-level window).
    const Rect& rect() const { return rect_; }
    // Colour that erasing fills with; by default the parent's.
    ColorRef background() const;
    void set_background(ColorRef color) {
        background_ = color;
        has_background_ = true;
    }
    void set_handler(MessageHandler handler) { handler_ = std::move(handler); }
    void* user_data = nullptr;
    // Backend data of a top-level window.
    void* native = nullptr;

  private:
    friend class WindowSystem;
    friend Window* create_window_object(std::unique_ptr<Window> object, const WindowSpec& spec);
    friend DeviceContext* begin_paint(Window* window, PaintInfo* info);
    friend DeviceContext* get_dc(Window* window);
    friend void move_window(Window* window, const Rect& rect);
    friend void show_window(Window* window, bool show);
    friend std::shared_ptr<Surface> window_surface(Window* window);
    WindowSystem* system_ = nullptr;
    Window* parent_ = nullptr;
    Window* owner_ = nullptr;
    std::vector<Window*> children_;
    std::string class_name_;
    std::string text_;
    uint32_t style_ = 0;
    int32_t id_ = 0;
    Rect rect_{0, 0, 0, 0};
    ColorRef background_ = 0;
    bool has_background_ = false;
    MessageHandler handler_;
    bool destroyed_ = false;
    // Repaint bookkeeping, guarded by the window system's lock.
    Rect invalid_{0, 0, 0, 0};
    bool erase_ = false;
    // Area of the paint under way (client coordinates) and whether it asked for erasing.
    Rect paint_area_{0, 0, 0, 0};
    bool paint_erase_ = false;
    // The pixels of a top-level window and its children.
    std::shared_ptr<Surface> surface_;
};

// Which backend shows the windows.
enum class DisplayKind { headless, x11, web };

// Starts the window system on the calling thread, which becomes the window thread. `kind`
// nullptr: chosen from the environment (LUMO482_DISPLAY=headless|x11|web, else X11 when DISPLAY
// is set and X11 is built in, else headless; web only when named). Returns false when the asked
// backend cannot start.
bool init_window_system(const DisplayKind* kind = nullptr);
// Destroys every remaining window and stops the backend.
void shutdown_window_system();
bool window_system_running();
DisplayKind display_kind();
bool on_window_thread();

Window* create_window(const WindowSpec& spec);
// Creates a window whose object the caller made (a control or dialog class), then as create_window.
Window* create_window_object(std::unique_ptr<Window> object, const WindowSpec& spec);
// Sends WM_DESTROY to the window and then to its children; the objects go away once no handler
// of theirs is running any more.
void destroy_window(Window* window);
// True while the window exists (any thread).
bool is_window(Window* window);

LResult send_message(Window* window, uint32_t message, WParam wparam = 0, LParam lparam = 0);
bool post_message(Window* window, uint32_t message, WParam wparam = 0, LParam lparam = 0);
void post_quit_message(int code);

// Marks `area` (client coordinates; nullptr: the whole client area) for repainting. Requests
// coalesce: the window gets one WM_PAINT for everything marked since its last one.
void invalidate_rect(Window* window, const Rect* area, bool erase);
// Paints now whatever of this window (and its children) is marked.
void update_window(Window* window);

// begin_paint: a context clipped to the marked area; erases first when asked to.
DeviceContext* begin_paint(Window* window, PaintInfo* info);
void end_paint(Window* window, DeviceContext* dc);
// A context for the whole client area, for any thread; what it draws is presented soon after.
DeviceContext* get_dc(Window* window);
void release_dc(Window* window, DeviceContext* dc);

Rect get_client_rect(Window* window);
Rect get_window_rect(Window* window);  // on the screen
bool client_to_screen(Window* window, Point* point);
bool screen_to_client(Window* window, Point* point);
void move_window(Window* window, const Rect& rect);
void show_window(Window* window, bool show);
bool enable_window(Window* window, bool enable);
bool is_window_enabled(Window* window);
void set_window_text(Window* window, const char* text);
std::string get_window_text(Window* window);
Window* get_dlg_item(Window* dialog, int32_t id);
Window* top_level_of(Window* window);
bool is_child_of(Window* parent, Window* window);

// WM_TIMER (wParam: the id) to the window every interval (at least 10 ms) from the loop of the
// window thread; setting an existing id restarts it.
bool set_timer(Window* window, uintptr_t id, uint32_t interval_ms);
bool kill_timer(Window* window, uintptr_t id);

Window* set_capture(Window* window);
void release_capture();
Window* get_capture();
Window* set_focus(Window* window);
Window* get_focus();

// Message loops. run_message_loop serves messages, repaints and input until post_quit_message,
// and returns its code. pump_messages handles everything pending without waiting and returns how
// many messages it handled. run_until runs the loop until done() holds or quit.
int run_message_loop();
int pump_messages();
bool run_until(const std::function<bool()>& done, uint32_t timeout_ms = 0xFFFFFFFF);

// Input as the backend delivers it, also used by tests to drive the headless backend: a mouse
// message at a point of `top`'s client area with the mouse-key flags, routed to the captured
// window or the window under the point; key messages go to the focused window of `top`.
void deliver_mouse(Window* top, uint32_t message, Point point, WParam keys);
void deliver_key(Window* top, uint32_t message, WParam key);
// Whether Shift (VK_SHIFT) or Control (VK_CONTROL) is held, as the window thread has seen it:
// delivered down and not yet up. Other keys read as not held.
bool key_is_down(WParam key);
// A backend that reports the modifiers with every key event calls this first, so that a key held
// since before the window had the keyboard counts as well.
void note_modifier_keys(bool shift, bool control);

// The surface a window draws into (its top-level window's).
std::shared_ptr<Surface> window_surface(Window* window);
// Where the window's client area lies on that surface.
Point surface_origin(Window* window);

}  // namespace lumo482
