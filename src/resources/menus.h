// Menu resources.
#pragma once

#include <cstdint>

#include "platform/windows/menu.h"

namespace lumo482 {

inline constexpr int32_t kContextMenuResource = 210;

// Command ids of menu 210.
inline constexpr int32_t kCmdRecord = 211;
inline constexpr int32_t kCmdZoom = 212;
inline constexpr int32_t kCmdImage = 213;
inline constexpr int32_t kCmdRegion1 = 224;
inline constexpr int32_t kCmdRegion2 = 225;
inline constexpr int32_t kCmdRegion3 = 226;  // no menu item carries 226 and 227
inline constexpr int32_t kCmdRegion4 = 227;
inline constexpr int32_t kCmdMotionSettings = 229;

// One line of a menu drawing: depth 0 items belong to the menu bar, depth 1 to its popups...
struct MenuTemplateItem {
    int depth;
    int32_t id;  // 0 for a submenu entry
    const char* text;
    bool submenu;
};

// A new menu built from resource `resource_id`; nullptr when there is none.
Menu* load_menu(int32_t resource_id);

}  // namespace lumo482
