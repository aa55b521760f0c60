// The X11 display: one Xlib connection, used only on the window thread. Workers never touch it;
// they draw into surfaces and wake the window thread through an eventfd, which then presents the
// changed area (MIT-SHM when the server offers it, XPutImage otherwise).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#ifdef LUMO482_HAVE_XSHM
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/windows/display_backend.h"
#include "platform/windows/window.h"

namespace lumo482 {
namespace {

// Per-window native state, reached through Window::native: the X window, the image that presents
// copy through, whether a shared memory segment backs that image, the last size sent to or
// reported by the server, and whether a pointer grab is held.
struct NativeWindow {
    ::Window xid = 0;
    // Rebuilt by ensure_image whenever the surface size differs from image_width and image_height;
    // null until the first present.
    XImage* image = nullptr;
    int32_t image_width = 0, image_height = 0;
    // True only while the image data lives in an attached MIT-SHM segment; free_image must then
    // detach before the memory is released.
    bool shared = false;
#ifdef LUMO482_HAVE_XSHM
    XShmSegmentInfo shm{};
#endif
    std::vector<char> plain_pixels;  // backing store of a plain XImage
    // Kept unclamped, so a zero-width window stays equal to its rect and window_changed does not
    // resize again; ConfigureNotify updates it so a size the server reports is not sent back.
    int32_t known_width = 0, known_height = 0;
    // Set by map when XGrabPointer succeeds; window_destroyed releases the grab, and map does not
    // grab twice.
    bool grabbed = false;
};

// Translates an X state mask into MK_* bits; only Shift, Control and buttons 1 to 3 are carried,
// other modifiers are dropped.
WParam key_flags(unsigned int state) {
    WParam keys = 0;
    if (state & ShiftMask) keys |= MK_SHIFT;
    if (state & ControlMask) keys |= MK_CONTROL;
    if (state & Button1Mask) keys |= MK_LBUTTON;
    if (state & Button2Mask) keys |= MK_MBUTTON;
    if (state & Button3Mask) keys |= MK_RBUTTON;
    return keys;
}

// Buttons other than 1 to 3 give 0, so callers can add or clear the result without effect.
WParam button_flag(unsigned int button) {
    switch (button) {
        case Button1:
            return MK_LBUTTON;
        case Button2:
            return MK_MBUTTON;
        case Button3:
            return MK_RBUTTON;
        default:
            return 0;
    }
}

// Maps a keysym to a virtual key code, or 0 when no key message should be sent.
WParam virtual_key(KeySym sym) {
    switch (sym) {
        case XK_BackSpace:
            return VK_BACK;
        case XK_Tab:
        case XK_ISO_Left_Tab:
            return VK_TAB;
        case XK_Return:
        case XK_KP_Enter:
            return VK_RETURN;
        case XK_Escape:
            return VK_ESCAPE;
        case XK_Left:
            return VK_LEFT;
        case XK_Right:
            return VK_RIGHT;
        case XK_Up:
            return VK_UP;
        case XK_Down:
            return VK_DOWN;
        case XK_Home:
            return VK_HOME;
        case XK_End:
            return VK_END;
        case XK_Prior:
            return VK_PRIOR;
        case XK_Next:
            return VK_NEXT;
        case XK_Delete:
            return VK_DELETE;
        case XK_Shift_L:
        case XK_Shift_R:
            return VK_SHIFT;
        case XK_Control_L:
        case XK_Control_R:
            return VK_CONTROL;
        case XK_space:
            return VK_SPACE;
        default:
            // Both cases give the uppercase code: XK_c gives 'A' + 2, which is 'C'. Only the main
            // row digits match; keypad digits give 0.
            if (sym >= XK_a && sym <= XK_z) return 'A' + (sym - XK_a);
            if (sym >= XK_A && sym <= XK_Z) return 'A' + (sym - XK_A);
            if (sym >= XK_0 && sym <= XK_9) return '0' + (sym - XK_0);
            return 0;
    }
}

// Global because an Xlib error handler is a plain function with no context pointer; ensure_image
// clears it before the attach and reads it after the sync.
bool shm_failed = false;
// Returning instead of letting the default Xlib handler run, which would end the process on the
// attach error.
int shm_error_handler(Display*, XErrorEvent*) {
    shm_failed = true;
    return 0;
}

class X11Display final : public DisplayBackend {
  public:
    // Closing the connection frees the server-side windows too; NativeWindow objects are freed
    // only in window_destroyed.
    ~X11Display() override {
        if (display_ != nullptr) XCloseDisplay(display_);
        if (wake_fd_ >= 0) close(wake_fd_);
    }

    // Must succeed before any other method is used; fails when no display can be opened or the
    // eventfd cannot be made.
    bool start() override {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return false;
        screen_ = DefaultScreen(display_);
        visual_ = DefaultVisual(display_, screen_);
        depth_ = DefaultDepth(display_, screen_);
        // When the server stores pixels as 0xRRGGBB in 32 bits, the same layout the surface rows
        // use, present copies whole rows; any other visual goes pixel by pixel through convert.
        direct_ = depth_ >= 24 && visual_->red_mask == 0xFF0000 && visual_->green_mask == 0xFF00 &&
                  visual_->blue_mask == 0xFF;
#ifdef LUMO482_HAVE_XSHM
        // Setting LUMO482_NO_XSHM to a value starting with '1' turns shared memory off; any other
        // value leaves it on.
        const char* no_shm = std::getenv("LUMO482_NO_XSHM");
        use_shm_ = XShmQueryExtension(display_) && !(no_shm != nullptr && *no_shm == '1');
#endif
        // Registered on every window so the close button arrives as a ClientMessage instead of the
        // window manager ending the connection.
        wm_delete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        // A held key repeats as presses only, so a control sees one key-up when it is let go.
        XkbSetDetectableAutoRepeat(display_, True, nullptr);
        // Nonblocking, so wake never blocks and wait can drain the counter in one read.
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        return wake_fd_ >= 0;
    }

    // Creates the X window for a top-level and records it in windows_, mapping it at once if the
    // window is visible.
    void window_created(Window* top) override {
        auto* native = new NativeWindow;
        top->native = native;
        const Rect& r = top->rect();
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display_, screen_);
        // Popups (menus) bypass the window manager, which then neither frames nor moves them.
        attributes.override_redirect = (top->style() & WS_POPUP) ? True : False;
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | KeyPressMask | KeyReleaseMask |
                                StructureNotifyMask | FocusChangeMask;
        // X refuses zero-sized windows, hence the clamp to 1 in each dimension.
        native->xid = XCreateWindow(display_, RootWindow(display_, screen_), r.left, r.top,
                                    std::max(1, rect_width(r)), std::max(1, rect_height(r)), 0,
                                    CopyFromParent, InputOutput, CopyFromParent,
                                    CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
        native->known_width = rect_width(r);
        native->known_height = rect_height(r);
        XSetWMProtocols(display_, native->xid, &wm_delete_, 1);
        XStoreName(display_, native->xid, top->text().c_str());
        // Owned windows (dialogs) are placed by us, over their owner: ask the window manager to
        // keep that position.
        if (top->owner() != nullptr) {
            XSizeHints hints{};
            hints.flags = PPosition | USPosition;
            hints.x = r.left;
            hints.y = r.top;
            XSetWMNormalHints(display_, native->xid, &hints);
        }
        // Only possible when the owner's top-level already has its X window; the hint keeps the
        // dialog above its owner.
        if (top->owner() != nullptr && top_level_of(top->owner())->native != nullptr)
            XSetTransientForHint(
                display_, native->xid,
                static_cast<NativeWindow*>(top_level_of(top->owner())->native)->xid);
        // Registered before mapping, so the first Expose and ConfigureNotify already find their
        // Window.
        windows_[native->xid] = top;
        if (top->visible()) map(top, native);
    }

    // Order matters: release the grab, detach the image, then drop the id from windows_ so events
    // still queued for it are skipped by dispatch_native.
    void window_destroyed(Window* top) override {
        auto* native = static_cast<NativeWindow*>(top->native);
        if (native == nullptr) return;
        if (native->grabbed) XUngrabPointer(display_, CurrentTime);
        free_image(native);
        windows_.erase(native->xid);
        XDestroyWindow(display_, native->xid);
        XFlush(display_);
        delete native;
        top->native = nullptr;
    }

    // Only a change of size sends XMoveResizeWindow, with the current position; the title is sent
    // again every time, and visibility maps or unmaps.
    void window_changed(Window* top) override {
        auto* native = static_cast<NativeWindow*>(top->native);
        if (native == nullptr) return;
        const Rect& r = top->rect();
        if (rect_width(r) != native->known_width || rect_height(r) != native->known_height) {
            native->known_width = rect_width(r);
            native->known_height = rect_height(r);
            XMoveResizeWindow(display_, native->xid, r.left, r.top, std::max(1, rect_width(r)),
                              std::max(1, rect_height(r)));
        }
        XStoreName(display_, native->xid, top->text().c_str());
        if (top->visible())
            map(top, native);
        else
            XUnmapWindow(display_, native->xid);
        XFlush(display_);
    }

    // Copies the given area of the window's surface into the native image under the surface lock,
    // then sends it to the server outside the lock.
    void present(Window* top, const Rect& area) override {
        auto* native = static_cast<NativeWindow*>(top->native);
        std::shared_ptr<Surface> surface = window_surface(top);
        if (native == nullptr || !surface) return;
        Rect copy;
        {
            std::lock_guard guard(surface->lock());
            // Inside the lock so the surface size cannot change between sizing the image and
            // copying rows.
            if (!ensure_image(native, surface->width(), surface->height())) return;
            // Clips to the surface: area {-10, 0, 50, 20} on a 40 by 30 surface gives {0, 0, 40,
            // 20}; nothing is sent when the result is empty.
            copy = rect_intersect(area, Rect{0, 0, surface->width(), surface->height()});
            if (rect_empty(copy)) return;
            for (int32_t y = copy.top; y < copy.bottom; ++y) {
                const uint32_t* in = surface->row(y) + copy.left;
                if (direct_) {
                    // Destination offset is y * bytes_per_line + left * 4, since each pixel takes
                    // 4 bytes in the direct layout.
                    std::memcpy(
                        native->image->data + y * native->image->bytes_per_line + copy.left * 4, in,
                        rect_width(copy) * 4);
                } else {
                    for (int32_t x = 0; x < rect_width(copy); ++x)
                        XPutPixel(native->image, copy.left + x, y, convert(in[x]));
                }
            }
        }
        GC gc = DefaultGC(display_, screen_);
#ifdef LUMO482_HAVE_XSHM
        // Shared images go straight from the segment; plain images are sent over the connection by
        // XPutImage.
        if (native->shared) {
            XShmPutImage(display_, native->xid, gc, native->image, copy.left, copy.top, copy.left,
                         copy.top, rect_width(copy), rect_height(copy), False);
            // The image memory is written again by the next present: wait until the server read it.
            XSync(display_, False);
            return;
        }
#endif
        XPutImage(display_, native->xid, gc, native->image, copy.left, copy.top, copy.left,
                  copy.top, rect_width(copy), rect_height(copy));
        XFlush(display_);
    }

    // Drains every event Xlib has queued and routes it by X window id; events for windows not in
    // windows_ are dropped.
    void dispatch_native() override {
        while (display_ != nullptr && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            auto found = windows_.find(event.xany.window);
            if (found == windows_.end()) continue;
            Window* top = found->second;
            switch (event.type) {
                case Expose: {
                    // X gives origin and size; Rect wants right and bottom edges.
                    Rect area{event.xexpose.x, event.xexpose.y,
                              event.xexpose.x + event.xexpose.width,
                              event.xexpose.y + event.xexpose.height};
                    present(top, area);
                    break;
                }
                case ButtonPress:
                case ButtonRelease: {
                    const bool down = event.type == ButtonPress;
                    const unsigned int b = event.xbutton.button;
                    // Buttons other than 1 to 3 give 0 and send no message.
                    uint32_t message = b == Button1   ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP)
                                       : b == Button3 ? (down ? WM_RBUTTONDOWN : WM_RBUTTONUP)
                                       : b == Button2 ? (down ? WM_MBUTTONDOWN : WM_MBUTTONUP)
                                                      : 0;
                    if (message == 0) break;
                    // X reports the buttons held before the event; the messages report after.
                    WParam keys = key_flags(event.xbutton.state);
                    if (down)
                        keys |= button_flag(b);
                    else
                        keys &= ~button_flag(b);
                    deliver_mouse(top, message, Point{event.xbutton.x, event.xbutton.y}, keys);
                    break;
                }
                case MotionNotify:
                    deliver_mouse(top, WM_MOUSEMOVE, Point{event.xmotion.x, event.xmotion.y},
                                  key_flags(event.xmotion.state));
                    break;
                case KeyPress:
                case KeyRelease: {
                    char text[8] = {};
                    KeySym sym = 0;
                    // Gives both the keysym for the key message and the text for WM_CHAR; n is the
                    // number of text bytes.
                    int n = XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
                    note_modifier_keys((event.xkey.state & ShiftMask) != 0,
                                       (event.xkey.state & ControlMask) != 0);
                    WParam vk = virtual_key(sym);
                    if (vk != 0)
                        deliver_key(top, event.type == KeyPress ? WM_KEYDOWN : WM_KEYUP, vk);
                    // WM_CHAR only for a single printable byte, leaving out control codes below 32
                    // and 127; is_window is checked again after the key-down delivery.
                    if (event.type == KeyPress && n == 1 &&
                        static_cast<unsigned char>(text[0]) >= 32 && text[0] != 127 &&
                        is_window(top))
                        deliver_key(top, WM_CHAR, static_cast<unsigned char>(text[0]));
                    break;
                }
                // Synthetic events (send_event) carry root coordinates from the window manager and
                // update the position; real ones are relative to the parent frame, so only their
                // size is used.
                case ConfigureNotify: {
                    auto* native = static_cast<NativeWindow*>(top->native);
                    const XConfigureEvent& c = event.xconfigure;
                    Rect r = top->rect();
                    if (c.send_event) r = Rect{c.x, c.y, c.x + rect_width(r), c.y + rect_height(r)};
                    if (c.width != rect_width(r) || c.height != rect_height(r)) {
                        // Recording the size here keeps the move_window below from making
                        // window_changed resize the X window again.
                        native->known_width = c.width;
                        native->known_height = c.height;
                        r.right = r.left + c.width;
                        r.bottom = r.top + c.height;
                    }
                    if (!(r == top->rect())) move_window(top, r);
                    break;
                }
                // Only NotifyNormal focus changes are followed, not those caused by grabs, and
                // nothing is done when focus is already in top or one of its children.
                case FocusIn:
                    // The window system's focus follows the keyboard into this window.
                    if (event.xfocus.mode == NotifyNormal && !is_child_of(top, get_focus()) &&
                        get_focus() != top && top->enabled())
                        set_focus(top);
                    break;
                case ClientMessage:
                    // Posted rather than delivered, so the close is handled from the message
                    // queue.
                    if (static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_)
                        post_message(top, WM_CLOSE);
                    break;
                default:
                    break;
            }
        }
    }

    // Requests are flushed first; if Xlib already holds events in its buffer, poll on the socket
    // would not see them, so return at once.
    void wait(uint32_t timeout_ms) override {
        XFlush(display_);
        if (XPending(display_) > 0) return;
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // The timeout is clamped to the largest int poll accepts: 0xFFFFFFFF becomes 0x7FFFFFFF
        // ms.
        poll(fds, 2, static_cast<int>(std::min<uint32_t>(timeout_ms, 0x7FFFFFFF)));
        uint64_t count;
        // Reading resets the eventfd counter, so the next wait blocks again until another wake.
        if (fds[1].revents & POLLIN) (void)!read(wake_fd_, &count, sizeof count);
    }

    // Callable from any thread; it touches only the eventfd, never the Xlib connection.
    void wake() override {
        uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof one);
    }

  private:
    // Maps and raises the window; a popup also grabs the pointer so clicks outside it reach it.
    void map(Window* top, NativeWindow* native) {
        XMapRaised(display_, native->xid);
        if ((top->style() & WS_POPUP) && !native->grabbed) {
            // Menus see every click, also outside them, so that one there can close them.
            XSync(display_, False);
            native->grabbed =
                XGrabPointer(display_, native->xid, False,
                             ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                             GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        }
    }

    // Places each 8-bit channel of a 0xRRGGBB pixel into the visual's masks: with red_mask 0xF800
    // the shift is 11 and bits 5, so red 0xFF becomes 0x1F << 11 = 0xF800.
    unsigned long convert(uint32_t pixel) const {
        auto place = [](uint32_t value, unsigned long mask) -> unsigned long {
            if (mask == 0) return 0;
            int shift = 0;
            while (!((mask >> shift) & 1)) ++shift;
            int bits = 0;
            while ((mask >> (shift + bits)) & 1) ++bits;
            unsigned long v = bits >= 8 ? (value << (bits - 8)) : (value >> (8 - bits));
            return (v << shift) & mask;
        };
        return place((pixel >> 16) & 0xFF, visual_->red_mask) |
               place((pixel >> 8) & 0xFF, visual_->green_mask) |
               place(pixel & 0xFF, visual_->blue_mask);
    }

    // Keeps the image when its size matches; otherwise frees it and builds a new one, trying a
    // shared segment first and falling back to a plain image.
    bool ensure_image(NativeWindow* native, int32_t width, int32_t height) {
        if (native->image != nullptr && native->image_width == width &&
            native->image_height == height)
            return true;
        free_image(native);
        if (width <= 0 || height <= 0) return false;
#ifdef LUMO482_HAVE_XSHM
        if (use_shm_) {
            native->image = XShmCreateImage(display_, visual_, depth_, ZPixmap, nullptr,
                                            &native->shm, width, height);
            if (native->image != nullptr) {
                // Sized from the image's own bytes_per_line, which may include padding beyond
                // width * 4.
                native->shm.shmid =
                    shmget(IPC_PRIVATE, native->image->bytes_per_line * height, IPC_CREAT | 0600);
                if (native->shm.shmid >= 0) {
                    native->shm.shmaddr = native->image->data =
                        static_cast<char*>(shmat(native->shm.shmid, nullptr, 0));
                    native->shm.readOnly = False;
                    shm_failed = false;
                    // An attach failure arrives as an asynchronous X error; the XSync makes it
                    // arrive while the temporary handler is installed.
                    XErrorHandler old = XSetErrorHandler(shm_error_handler);
                    XShmAttach(display_, &native->shm);
                    XSync(display_, False);
                    XSetErrorHandler(old);
                    // Marked for removal at once, so the segment is freed when the last attachment
                    // goes, even if the program exits without detaching.
                    shmctl(native->shm.shmid, IPC_RMID, nullptr);
                    // shmat signals failure with (char*)-1, not null.
                    if (!shm_failed && native->shm.shmaddr != reinterpret_cast<char*>(-1)) {
                        native->shared = true;
                        native->image_width = width;
                        native->image_height = height;
                        return true;
                    }
                    if (native->shm.shmaddr != reinterpret_cast<char*>(-1))
                        shmdt(native->shm.shmaddr);
                }
                // Cleared so XDestroyImage does not free memory Xlib did not allocate.
                native->image->data = nullptr;
                XDestroyImage(native->image);
                native->image = nullptr;
            }
            use_shm_ = false;  // a remote server: plain images from now on
        }
#endif
        // Computed in size_t so large windows do not overflow int; rows are width * 4 bytes with
        // 32-bit padding, matching the direct copy in present.
        native->plain_pixels.assign(static_cast<size_t>(width) * height * 4, 0);
        native->image = XCreateImage(display_, visual_, depth_, ZPixmap, 0,
                                     native->plain_pixels.data(), width, height, 32, width * 4);
        if (native->image == nullptr) return false;
        native->image_width = width;
        native->image_height = height;
        return true;
    }

    // Detaches and syncs before shmdt so the server has stopped using the segment when its memory
    // goes away.
    void free_image(NativeWindow* native) {
        if (native->image == nullptr) return;
#ifdef LUMO482_HAVE_XSHM
        if (native->shared) {
            XShmDetach(display_, &native->shm);
            XSync(display_, False);
            shmdt(native->shm.shmaddr);
            native->shared = false;
        }
#endif
        native->image->data = nullptr;  // owned by the segment or by plain_pixels
        XDestroyImage(native->image);
        native->image = nullptr;
        // Image data is cleared before XDestroyImage, then the plain buffer is released; shared
        // memory was already detached above.
        native->plain_pixels.clear();
    }

    // Owned by this backend and used only on the window thread.
    Display* display_ = nullptr;
    int screen_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    bool direct_ = false;
    bool use_shm_ = false;
    Atom wm_delete_ = 0;
    int wake_fd_ = -1;
    // X window id to top-level Window; entries are added in window_created and removed in
    // window_destroyed.
    std::unordered_map<::Window, Window*> windows_;
};

}  // namespace

// Returns an unopened backend; start must be called before use.
std::unique_ptr<DisplayBackend> make_x11_display() {
    return std::make_unique<X11Display>();
}

}  // namespace lumo482
