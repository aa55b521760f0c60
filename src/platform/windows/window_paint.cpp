// The window system's painting: repaint marks, WM_PAINT in tree order, presenting changed
// surfaces, and the device contexts of painting and of workers.

#include "platform/windows/window_system.h"

namespace lumo482 {

// Adds the offsets of the window and its ancestors, but not the top-level's screen position. A
// child at (10,20) inside a child at (5,5) of the top gives (15,25).
Point WindowSystem::origin_on_surface(Window* w) {
    Point p{0, 0};
    for (; w != nullptr && w->parent_ != nullptr; w = w->parent_) {
        p.x += w->rect_.left;
        p.y += w->rect_.top;
    }
    return p;
}

// The part of the surface where `w` may draw: its client area cut by every ancestor's.
Rect WindowSystem::visible_on_surface(Window* w) {
    // Starts from the window's client area on the surface and cuts it by each ancestor's client
    // area. A hidden window anywhere up the chain gives an empty rectangle.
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

// Callable from any thread; the marks are read and written under the lock. Areas are clipped to
// the client area, and empty marks do nothing.
void WindowSystem::invalidate(Window* w, const Rect* area, bool erase) {
    {
        std::lock_guard guard(lock);
        if (live.count(w) == 0) return;
        Rect client{0, 0, rect_width(w->rect_), rect_height(w->rect_)};
        Rect marked = area != nullptr ? rect_intersect(*area, client) : client;
        if (rect_empty(marked)) return;
        // Marks merge into one rectangle, and erase stays set once asked for. Marking (0,0,10,10)
        // and then (20,20,30,30) gives (0,0,30,30).
        w->invalid_ = rect_union(w->invalid_, marked);
        w->erase_ = w->erase_ || erase;
        paint_pending = true;
    }
    backend->wake();
}

// WM_PAINT for every marked window, parents before children; a child under a repainted part
// of its parent is repainted as well.
bool WindowSystem::paint_all() {
    {
        std::lock_guard guard(lock);
        if (!paint_pending) return false;
        // Cleared before painting, so anything marked during WM_PAINT sets it again and is painted
        // on a later turn.
        paint_pending = false;
    }
    // Copied because paint handlers may create or destroy top-level windows.
    std::vector<Window*> roots = tops;
    for (Window* top : roots)
        if (alive(top)) paint_tree(top);
    return true;
}

void WindowSystem::paint_tree(Window* w) {
    Rect area;
    bool erase;
    {
        // Marks are taken and cleared together under the lock; marks added during this window's
        // WM_PAINT wait for the next round.
        std::lock_guard guard(lock);
        area = w->invalid_;
        erase = w->erase_;
        w->invalid_ = Rect{0, 0, 0, 0};
        w->erase_ = false;
    }
    // A hidden window loses its marks, and its children are not painted.
    if (!w->visible()) return;
    if (!rect_empty(area)) {
        // begin_paint reads these during WM_PAINT. paint_erase_ is reset afterwards so that
        // erasing happens for this paint only.
        w->paint_area_ = area;
        w->paint_erase_ = erase;
        dispatch(w, WM_PAINT, 0, 0);
        w->paint_erase_ = false;
    }
    std::vector<Window*> kids = w->children_;
    for (Window* child : kids) {
        if (!alive(child)) continue;
        if (!rect_empty(area)) {
            // The parent's area in the child's coordinates: (0,0,100,100) with a child at (30,40)
            // of size 50x50 gives (-30,-40,70,60), clipped to (0,0,50,50). The child is erased
            // because its parent may have painted over it.
            Rect in_child = rect_offset(area, -child->rect_.left, -child->rect_.top);
            std::lock_guard guard(lock);
            Rect client{0, 0, rect_width(child->rect_), rect_height(child->rect_)};
            Rect marked = rect_intersect(in_child, client);
            if (!rect_empty(marked)) {
                child->invalid_ = rect_union(child->invalid_, marked);
                child->erase_ = true;
            }
        }
        // Every child is visited even when the parent painted nothing, so the child's own marks
        // get painted.
        paint_tree(child);
    }
}

void WindowSystem::present_changed() {
    // The flag is set by each surface's change hook. A hidden top-level's changed area is taken
    // and not shown.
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

void invalidate_rect(Window* window, const Rect* area, bool erase) {
    if (sys() != nullptr) sys()->invalidate(window, area, erase);
}

void update_window(Window* window) {
    WindowSystem* s = sys();
    // Paints only this window's subtree, ignoring paint_pending, and presents at once rather than
    // on a later turn.
    if (s == nullptr || !on_window_thread() || !s->alive(window)) return;
    s->paint_tree(window);
    s->present_changed();
}

DeviceContext* begin_paint(Window* window, PaintInfo* info) {
    WindowSystem* s = sys();
    if (s == nullptr || !s->alive(window)) return nullptr;
    Window* top = WindowSystem::top_of(window);
    Point origin = WindowSystem::origin_on_surface(window);
    // The clip is the visible part of the window cut by the area that paint_tree stored, moved
    // onto the surface.
    Rect clip = rect_intersect(WindowSystem::visible_on_surface(window),
                               rect_offset(window->paint_area_, origin.x, origin.y));
    auto* dc = new DeviceContext(top->surface_.get(), origin, clip);
    if (info != nullptr) *info = PaintInfo{window->paint_area_, window->paint_erase_};
    // The flag is cleared before WM_ERASEBKGND, so a second begin_paint in the same paint does not
    // erase again. The handler gets the same context that is returned.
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
    // Holds a reference so the surface outlives a destroyed top-level while a worker still draws
    // into it.
    HeldDeviceContext(std::shared_ptr<Surface> surface, Point origin, Rect clip)
        : DeviceContext(surface.get(), origin, clip), keep_(std::move(surface)) {}

  private:
    std::shared_ptr<Surface> keep_;
};
}  // namespace

DeviceContext* get_dc(Window* window) {
    WindowSystem* s = sys();
    if (s == nullptr || !s->alive(window)) return nullptr;
    // Geometry and style are read under the lock that the window thread changes them under. The
    // clip is fixed now, so later moves do not change it.
    std::lock_guard guard(s->lock);
    Window* top = WindowSystem::top_of(window);
    return new HeldDeviceContext(top->surface_, WindowSystem::origin_on_surface(window),
                                 WindowSystem::visible_on_surface(window));
}

void release_dc(Window* window, DeviceContext* dc) {
    (void)window;
    // Only for contexts from get_dc; deleting as HeldDeviceContext releases the held surface
    // reference.
    delete static_cast<HeldDeviceContext*>(dc);
}

std::shared_ptr<Surface> window_surface(Window* window) {
    Window* top = WindowSystem::top_of(window);
    // A null window gives no surface.
    return top != nullptr ? top->surface_ : nullptr;
}

Point surface_origin(Window* window) {
    return WindowSystem::origin_on_surface(window);
}

}  // namespace lumo482
