// Popup menus with submenus and check marks, drawn by us. track_popup_menu_ex shows a menu and
// returns at once; the chosen command arrives later as WM_COMMAND (low word: the id) posted to
// the owner. The open menu works on a copy of the items, so changing or destroying the menu while
// it is shown is safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/window.h"

namespace lumo482 {

class Menu {
  public:
    struct Item {
        int32_t id;  // command id; 0 for a submenu entry
        std::string text;
        uint32_t flags;  // MF_CHECKED, MF_POPUP
        Menu* submenu;   // owned by this menu
    };
    ~Menu();
    std::vector<Item> items;
    Menu* parent = nullptr;
};

Menu* create_popup_menu();
// Appends a command (flags without MF_POPUP) or a submenu (MF_POPUP, which the menu then owns).
bool append_menu(Menu* menu, uint32_t flags, int32_t id, const char* text, Menu* submenu = nullptr);
Menu* get_sub_menu(Menu* menu, int position);
// Sets or clears the check mark of command `id` (searched in submenus too). Returns the previous
// state (MF_CHECKED or MF_UNCHECKED), or -1 when there is no such item.
int32_t check_menu_item(Menu* menu, int32_t id, uint32_t check);
uint32_t get_menu_state(Menu* menu, int32_t id);  // flags of command `id`, 0xFFFFFFFF if none
// Destroys the menu and its submenus; a submenu is first taken out of its parent.
bool destroy_menu(Menu* menu);

// Shows `menu` with its top-left corner at the screen point; `flags` (TPM_*) only choose the
// placement. Returns false for a null menu or owner.
bool track_popup_menu_ex(Menu* menu, uint32_t flags, int32_t x, int32_t y, Window* owner,
                         const Rect* exclude);
// The open popup menu, if any (tests drive it), and closing it without a choice.
Window* open_popup_menu();
void close_popup_menus();

// Layout, for tests that click items: each item is this many pixels high, below a 2-pixel border.
inline constexpr int32_t kMenuItemHeight = 20;
inline constexpr int32_t kMenuBorder = 2;

}  // namespace lumo482
