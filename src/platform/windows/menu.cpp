/*
 * Keeps a tree of menus and shows it as popup windows that it draws itself. append_menu builds the
 * tree: each submenu entry owns its child menu, and the child's parent link lets destroy_menu
 * unhook it first. track_popup_menu_ex takes a deep copy of the tree (MenuLevel) and opens a root
 * PopupMenuWindow that holds the mouse capture. Each open submenu is a child window that the root
 * reaches through child_ links. The root turns mouse and key input into hot rows, opened submenus
 * and, on a choice, a posted WM_COMMAND. The one open root is kept in root_menu, so at most one
 * popup menu is tracked at a time.
 */
#include "platform/windows/menu.h"

#include <algorithm>

namespace lumo482 {

// Frees each owned submenu, and their destructors free their own submenus in turn. For command
// items submenu is null, so the delete does nothing. The parent's item still points here unless
// destroy_menu removed it.
Menu::~Menu() {
    for (Item& item : items) delete item.submenu;
}

Menu* create_popup_menu() {
    return new Menu;
}

// Fails on a null menu, or on MF_POPUP with no submenu. A submenu entry stores id 0 and a command
// entry stores a null submenu. A null text is stored as an empty string.
bool append_menu(Menu* menu, uint32_t flags, int32_t id, const char* text, Menu* submenu) {
    if (menu == nullptr) return false;
    if ((flags & MF_POPUP) && submenu == nullptr) return false;
    if (submenu != nullptr) submenu->parent = menu;
    menu->items.push_back(Menu::Item{(flags & MF_POPUP) ? 0 : id, text != nullptr ? text : "",
                                     flags, (flags & MF_POPUP) ? submenu : nullptr});
    return true;
}

// Returns null for a position out of range and also for a command item, whose submenu is null.
Menu* get_sub_menu(Menu* menu, int position) {
    if (menu == nullptr || position < 0 || position >= static_cast<int>(menu->items.size()))
        return nullptr;
    return menu->items[position].submenu;
}

namespace {
// Searches depth first in item order, so with duplicate ids the first match wins. Submenu entries
// are never matched themselves, so looking up id 0 does not return one.
Menu::Item* find_item(Menu* menu, int32_t id) {
    for (Menu::Item& item : menu->items) {
        if (item.submenu != nullptr) {
            if (Menu::Item* found = find_item(item.submenu, id)) return found;
        } else if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}
}  // namespace

// Only the MF_CHECKED bit of check counts. Example: an item with flags 0x8 and check MF_UNCHECKED
// returns 8 and leaves the flag cleared.
int32_t check_menu_item(Menu* menu, int32_t id, uint32_t check) {
    if (menu == nullptr) return -1;
    Menu::Item* item = find_item(menu, id);
    if (item == nullptr) return -1;
    const int32_t previous = (item->flags & MF_CHECKED) ? MF_CHECKED : MF_UNCHECKED;
    if (check & MF_CHECKED)
        item->flags |= MF_CHECKED;
    else
        item->flags &= ~MF_CHECKED;
    return previous;
}

// 0xFFFFFFFF tells "no such item" apart from a real item whose flags are 0.
uint32_t get_menu_state(Menu* menu, int32_t id) {
    if (menu == nullptr) return 0xFFFFFFFF;
    Menu::Item* item = find_item(menu, id);
    return item != nullptr ? item->flags : 0xFFFFFFFF;
}

// Returns false only for null.
bool destroy_menu(Menu* menu) {
    if (menu == nullptr) return false;
    if (menu->parent != nullptr) {
        auto& siblings = menu->parent->items;
        // Clearing the pointer first keeps the parent's destructor from deleting this menu a
        // second time.
        for (Menu::Item& item : siblings)
            if (item.submenu == menu) item.submenu = nullptr;
        // Removes the now-empty submenu entry. Every other MF_POPUP entry still has a non-null
        // submenu, because append_menu refuses one without it.
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                      [](const Menu::Item& i) {
                                          return (i.flags & MF_POPUP) && i.submenu == nullptr;
                                      }),
                       siblings.end());
    }
    delete menu;
    return true;
}

namespace {

// What an open menu level shows: a copy of the items taken when it opened.
struct MenuLevel {
    // submenu is a vector because MenuLevel is still incomplete here, and std::vector accepts an
    // incomplete element type.
    struct Entry {
        int32_t id;
        std::string text;
        bool checked;
        bool has_submenu;
        std::vector<MenuLevel> submenu;  // 0 or 1 element
    };
    std::vector<Entry> entries;
};

// Copies text, id, check state and submenus recursively. Later changes to the Menu tree therefore
// do not reach an open popup.
MenuLevel snapshot(const Menu* menu) {
    MenuLevel level;
    for (const Menu::Item& item : menu->items) {
        MenuLevel::Entry entry{
            item.id, item.text, (item.flags & MF_CHECKED) != 0, item.submenu != nullptr, {}};
        if (item.submenu != nullptr) entry.submenu.push_back(snapshot(item.submenu));
        level.entries.push_back(std::move(entry));
    }
    return level;
}

constexpr int32_t kTextLeft = 20;  // room for the check mark
// Fill of the hot row; its text is drawn in white on top.
constexpr ColorRef kHighlight = 0x804020;

class PopupMenuWindow;
// The open root level, or null. WM_DESTROY of the root and close_popup_menus clear it.
PopupMenuWindow* root_menu = nullptr;

// One open level. The root level holds the mouse capture and serves the input of all levels.
class PopupMenuWindow : public Window {
  public:
    // A null root makes this window its own root, which is the case for the first level.
    PopupMenuWindow(MenuLevel level, Window* owner, PopupMenuWindow* root)
        : level_(std::move(level)), owner_window_(owner), root_(root != nullptr ? root : this) {}

    // Width assumes 8 pixels per character and at least 4 characters. Example: widest text "Open"
    // and 3 entries gives width 20+32+24=76 and height 3*20+2*2=64.
    static Rect size_for(const MenuLevel& level, Point at) {
        size_t widest = 4;
        for (const auto& e : level.entries) widest = std::max(widest, e.text.size());
        int32_t width = kTextLeft + static_cast<int32_t>(widest) * 8 + 24;
        int32_t height =
            static_cast<int32_t>(level.entries.size()) * kMenuItemHeight + 2 * kMenuBorder;
        return Rect{at.x, at.y, at.x + width, at.y + height};
    }

    // Only the root acts on mouse and key messages because it holds the capture. It then finds the
    // level under the pointer itself.
    LResult default_message(uint32_t message, WParam wparam, LParam lparam) override {
        switch (message) {
            case WM_PAINT:
                paint();
                return 0;
            case WM_MOUSEMOVE:
            case WM_LBUTTONDOWN:
            case WM_LBUTTONUP:
            case WM_RBUTTONDOWN:
            case WM_RBUTTONUP:
                if (this == root_)
                    root_mouse(message,
                               Point{int16_t(low_word(lparam)), int16_t(high_word(lparam))});
                return 0;
            case WM_KEYDOWN:
                if (this == root_) root_key(wparam);
                return 0;
            case WM_CAPTURECHANGED:
                return 0;
            case WM_DESTROY:
                if (root_menu == this) root_menu = nullptr;
                // Releases the capture only if this root still holds it.
                if (this == root_ && get_capture() == this) set_capture(nullptr);
                return 0;
            default:
                return Window::default_message(message, wparam, lparam);
        }
    }

    // The levels from the root outwards.
    std::vector<PopupMenuWindow*> chain() {
        std::vector<PopupMenuWindow*> levels;
        for (PopupMenuWindow* p = this; p != nullptr; p = p->child_) levels.push_back(p);
        return levels;
    }

    // Owner and id are read before the root is destroyed, since every level's window goes with it.
    // The command is posted, so it arrives after the menu has closed. Only the low 16 bits of the
    // id travel: 0x12345 arrives as 0x2345.
    void choose(int index) {
        if (index < 0 || index >= static_cast<int>(level_.entries.size())) return;
        const auto& entry = level_.entries[index];
        if (entry.has_submenu) {
            open_submenu(index);
            return;
        }
        Window* owner = root_->owner_window_;
        int32_t id = entry.id;
        destroy_window(root_);
        post_message(owner, WM_COMMAND, static_cast<WParam>(id & 0xFFFF), 0);
    }

    // Returns -1 for a point left or right of the window, in the top border, or below the last
    // row. Example: y=45 gives (45-2)/20 = row 2.
    int item_at(Point client) const {
        if (client.x < 0 || client.x >= rect_width(rect())) return -1;
        int32_t y = client.y - kMenuBorder;
        if (y < 0) return -1;
        int index = y / kMenuItemHeight;
        return index < static_cast<int>(level_.entries.size()) ? index : -1;
    }

  private:
    // Each row is kMenuItemHeight pixels high and starts kMenuBorder pixels down. Text begins
    // kTextLeft pixels in, leaving room for the tick.
    void paint() {
        PaintInfo info;
        DeviceContext* dc = begin_paint(this, &info);
        if (dc == nullptr) return;
        Rect all = get_client_rect(this);
        dc->fill_rect(all, 0xF4F4F4);
        dc->select_brush(stock_brush(kNullBrush));
        dc->select_pen(create_pen(kPenSolid, 1, 0x606060));
        dc->rectangle(all.left, all.top, all.right, all.bottom);
        dc->set_bk_mode(kTransparent);
        for (size_t i = 0; i < level_.entries.size(); ++i) {
            const auto& e = level_.entries[i];
            Rect row{kMenuBorder, kMenuBorder + static_cast<int32_t>(i) * kMenuItemHeight,
                     all.right - kMenuBorder,
                     kMenuBorder + static_cast<int32_t>(i + 1) * kMenuItemHeight};
            const bool lit = static_cast<int>(i) == hot_;
            if (lit) dc->fill_rect(row, kHighlight);
            const ColorRef ink = lit ? 0xFFFFFF : 0x000000;
            dc->set_text_color(ink);
            Rect text_area{row.left + kTextLeft, row.top, row.right - 12, row.bottom};
            dc->draw_text(e.text.c_str(), -1, &text_area, kDtLeft | kDtVCenter | kDtSingleLine);
            dc->select_pen(create_pen(kPenSolid, 1, ink));
            if (e.checked) {  // a tick
                int32_t x = row.left + 5, y = row.top + 10;
                // The tick is drawn twice, one pixel apart, to make it two pixels thick.
                for (int t = 0; t < 2; ++t) {
                    dc->move_to(x, y + t);
                    dc->line_to(x + 3, y + 3 + t);
                    dc->line_to(x + 10, y - 4 + t);
                }
            }
            if (e.has_submenu) {  // a small arrow
                int32_t x = row.right - 9, y = row.top + 6;
                // Four vertical strokes, each shorter than the last, form a right-pointing
                // triangle: k=0 spans y..y+8 and k=3 spans y+3..y+5.
                for (int k = 0; k < 4; ++k) {
                    dc->move_to(x + k, y + k);
                    dc->line_to(x + k, y + 8 - k);
                }
            }
        }
        end_paint(this, dc);
    }

    // Repaints the whole window, and only when the hot row actually changes.
    void set_hot(int index) {
        if (hot_ == index) return;
        hot_ = index;
        invalidate_rect(this, nullptr, false);
    }

    void close_child() {
        if (child_ != nullptr) {
            destroy_window(child_);
            child_ = nullptr;
        }
    }

    // Does nothing if this entry's submenu is already open; otherwise replaces the open child. The
    // new level overlaps this one by 2 pixels and lines up with the row. Example: index 2 with top
    // 100 opens at y 142. Callers check has_submenu, so at(0) finds the copied level.
    void open_submenu(int index) {
        if (child_ != nullptr && child_index_ == index) return;
        close_child();
        Point at{rect().right - 2, rect().top + kMenuBorder + index * kMenuItemHeight};
        auto window = std::make_unique<PopupMenuWindow>(level_.entries[index].submenu.at(0),
                                                        root_->owner_window_, root_);
        WindowSpec spec;
        spec.class_name = "#menu";
        spec.style = WS_POPUP | WS_VISIBLE;
        spec.rect = size_for(level_.entries[index].submenu.at(0), at);
        spec.parent = this;  // owned: goes away with this level
        child_ = static_cast<PopupMenuWindow*>(create_window_object(std::move(window), spec));
        child_index_ = index;
    }

    // Works in screen coordinates because the captured input arrives relative to the root. Of the
    // levels containing the point, the last in the chain (the deepest) wins. A button press
    // outside every level closes the menu, and moves outside are ignored. A button release chooses
    // a row, while a press only opens submenus.
    void root_mouse(uint32_t message, Point client) {
        Point screen = client;
        client_to_screen(this, &screen);
        // The deepest level under the pointer.
        PopupMenuWindow* target = nullptr;
        for (PopupMenuWindow* level : chain())
            if (rect_contains(level->rect(), screen)) target = level;
        if (target == nullptr) {
            if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) destroy_window(this);
            return;
        }
        Point local = screen;
        screen_to_client(target, &local);
        int index = target->item_at(local);
        target->set_hot(index);
        if (index < 0) return;
        const bool has_submenu = target->level_.entries[index].has_submenu;
        if (message == WM_MOUSEMOVE) {
            if (has_submenu)
                target->open_submenu(index);
            else
                target->close_child();
        } else if (message == WM_LBUTTONUP || message == WM_RBUTTONUP) {
            target->choose(index);
        } else if (has_submenu) {
            target->open_submenu(index);
        }
    }

    // Keys act on the deepest open level. Down wraps from the last row to the first, and from no
    // row (-1) to row 0. Up from row 0 goes to count-1. Escape and Left close one level, but
    // Escape at the root closes the whole menu. Right and Return open a submenu and light its
    // first row; only Return chooses a command.
    void root_key(WParam key) {
        std::vector<PopupMenuWindow*> levels = chain();
        PopupMenuWindow* level = levels.back();
        const int count = static_cast<int>(level->level_.entries.size());
        switch (key) {
            case VK_ESCAPE:
                if (levels.size() == 1)
                    destroy_window(this);
                else
                    levels[levels.size() - 2]->close_child();
                break;
            case VK_DOWN:
                level->set_hot(count == 0 ? -1 : (level->hot_ + 1) % count);
                break;
            case VK_UP:
                level->set_hot(count == 0 ? -1 : (level->hot_ + count - 1) % count);
                break;
            case VK_LEFT:
                if (levels.size() > 1) levels[levels.size() - 2]->close_child();
                break;
            case VK_RIGHT:
            case VK_RETURN:
                if (level->hot_ >= 0) {
                    if (level->level_.entries[level->hot_].has_submenu) {
                        level->open_submenu(level->hot_);
                        if (level->child_ != nullptr) level->child_->set_hot(0);
                    } else if (key == VK_RETURN) {
                        level->choose(level->hot_);
                    }
                }
                break;
            default:
                break;
        }
    }

    // Only the root's owner_window_ is used; submenu levels carry the same pointer.
    MenuLevel level_;
    Window* owner_window_;
    PopupMenuWindow* root_;
    PopupMenuWindow* child_ = nullptr;
    // The entry whose submenu child_ shows; it lets open_submenu skip reopening it.
    int child_index_ = -1;
    int hot_ = -1;
};

}  // namespace

// Returns at once; the choice comes later through WM_COMMAND. Fails for a null or dead owner, or
// when called off the window thread.
bool track_popup_menu_ex(Menu* menu, uint32_t flags, int32_t x, int32_t y, Window* owner,
                         const Rect* exclude) {
    (void)flags, (void)exclude;
    if (menu == nullptr || owner == nullptr || !is_window(owner) || !on_window_thread())
        return false;
    // Closes any menu already open, so that root_menu names a single root.
    close_popup_menus();
    MenuLevel level = snapshot(menu);
    Rect rect = PopupMenuWindow::size_for(level, Point{x, y});
    auto window = std::make_unique<PopupMenuWindow>(std::move(level), owner, nullptr);
    WindowSpec spec;
    spec.class_name = "#menu";
    spec.style = WS_POPUP | WS_VISIBLE;
    spec.rect = rect;
    // Attaches the menu to the owner's top-level window rather than to the owner itself.
    spec.parent = top_level_of(owner);
    Window* created = create_window_object(std::move(window), spec);
    if (created == nullptr) return false;
    root_menu = static_cast<PopupMenuWindow*>(created);
    // The capture routes every mouse message to the root, including clicks outside all levels that
    // close the menu.
    set_capture(created);
    return true;
}

Window* open_popup_menu() {
    return root_menu;
}

// Closing the root also takes its submenu windows, and no WM_COMMAND is posted.
void close_popup_menus() {
    if (root_menu != nullptr) destroy_window(root_menu);
    root_menu = nullptr;
}

}  // namespace lumo482
